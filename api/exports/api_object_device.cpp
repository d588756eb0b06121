// QelApiInterface: the device's life: open, close, start, stop, flushes,
// the service's rescan and disconnect, and power switching.
#include <string>

#include "api/exports/api_interface.h"
#include "common/config/config_xml.h"
#include "common/config/register_map.h"
#include "common/runtime/log.h"
#include "common/runtime/status_bits.h"
#include "platform/power/execution_state.h"

namespace {
constexpr uint32_t kFlushOutput = 1;
constexpr uint32_t kFlushInput = 2;
}  // namespace

void QelApiInterface::OpenAll(uint16_t device) {
  // From a whole status word (see EndReadOnLostDevice): an open device taken
  // for closed would lose its buffered frames below.
  if (mLink.GetSystemState(QEL_STATUS_OPEN)) return;
  // A new session of the device: anything still buffered is what an earlier
  // one received before its device was lost or the service went.
  mLink.DropReceivedData();
  // Neither wait in here fails the open: a configuration that is missing
  // shows up as the failure of the requests that follow.
  mLink.ActivateDevices();
  const std::string xml = mLink.RequestConfig();
  // Identity, calibration, coordinates and camera data of the service's
  // configuration; the sample-rate family resets the copy's rate.
  mConfig.FromXml(xml, QEL_XML_MODE_FULL);
  mConfig.SetActiveDevice(device);
  mActiveDevice = device;
  mLink.SetActiveDevice(device);
  UpdateRegisters();
  UpdateReadInfo();
}

void QelApiInterface::CloseDevices() {
  QelErrorCode held = 0;
  bool started = false;
  try {
    started = mLink.IsStarted();
  } catch (QelErrorCode code) {
    held = code;
  }
  if (started) {
    try {
      DoStop(QelMsg::CTL_STOP_INPUT);
      // The frames of the ended acquisition go with it: still buffered, they
      // would be read as the first frames of the next one after a new open
      // and start.
      mLink.FlushInput();
    } catch (QelErrorCode code) {
      held = code;
    }
  }
  CloseOps();
  if (held != 0) QelThrow(held);
}

void QelApiInterface::CloseOps() {
  mPlayback.CloseSourceFiles();
  mConfig.DeactivateDevices();
  mActiveDevice = QEL_NO_DEVICE;
  mLink.CloseAll();  // its failures are only logged
}

void QelApiInterface::CommandWrite(uint16_t device, uint32_t command) {
  SetActiveDevice(device);
  if (command == QelMsg::CTL_START_INPUT) {
    DoStart(command);
  } else if (command == QelMsg::CTL_STOP_INPUT) {
    DoStop(command);
  } else {
    mLink.SendControlCommand(command);
  }
}

void QelApiInterface::DoStart(uint32_t command) {
  AllowSleep(false);
  mInitialData = 1;
  // Playback files stand in for the device: it is not started, and no log
  // begins.
  if (!SourceFileActive()) {
    mLogfiles.StartActiveLogging();
    mLink.SendControlCommand(command);
  }
  UpdateReadInfo();
  ResetImageSync();
}

void QelApiInterface::DoStop(uint32_t command) {
  mLink.SendControlCommand(command);
  mLogfiles.StopLogging();
  AllowSleep(true);
  mPlayback.CloseSourceFiles();
}

void QelApiInterface::AllowSleep(bool allow) {
  SetThreadExecutionState(allow ? ES_CONTINUOUS : ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
}

void QelApiInterface::Flush(uint16_t device, uint32_t which) {
  SetActiveDevice(device);
  switch (which) {
    case kFlushOutput:
      mLink.FlushOutput();
      return;
    case kFlushInput:
      mLink.FlushInput();
      return;
    default:
      QelThrow(QEL_ERR_FLUSH_KIND);
  }
}

void QelApiInterface::ServiceDisconnect() { mLink.DisconnectService(); }

void QelApiInterface::ServiceRescan() { mLink.RequestRescan(); }

void QelApiInterface::SetPowerState(const std::string& serial, uint32_t state) { mLink.SetPowerState(serial, state); }
