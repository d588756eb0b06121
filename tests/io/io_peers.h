// The device I/O object's real peers for one device, as the service wires
// them: status word, configuration, driver interface, data logs, imaging on
// fake cameras and the client interface (no client connected). Tests and
// benchmarks derive from it and build their QelIo after it:
//
//   QelIo io{h, ft, config.Registers(), status, service, logs, imaging};
//
// The client interface listens on the process's port base, which must be
// set before this is constructed.
#pragma once

#include "common/config/qel_config.h"
#include "common/runtime/locked_status.h"
#include "service/camera/imaging.h"
#include "service/client/service_dll_interface.h"
#include "service/device/ft_interface.h"
#include "service/logs/datalog_collection.h"
#include "tests/camera/fake_cameras.h"

struct IoPeers {
  QelStatusWord status;
  QelConfig config;
  FtInterface ft;
  QelDatalogCollection logs{config, status};
  FakeCameras cameras;
  QelServiceDllInterface service{status};
  QelImaging imaging{service, logs, status, cameras.Factory()};
};
