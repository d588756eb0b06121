// A device's data logs over a private root, with a frame size small enough
// to write every case out byte by byte: one microphone and blocks of 32
// samples (the debug block size), so a TD frame is 128 bytes.
#pragma once

#include <cstdint>
#include <string>

#include "common/config/qel_config.h"
#include "common/runtime/locked_status.h"
#include "service/logs/datalog_collection.h"
#include "tests/support/temp_root.h"

inline constexpr uint32_t kFrameBytes = 128;

struct DeviceLogs {
  DeviceLogs();

  // The client's name text of a file in the run folder (which exists).
  static std::string Name(const std::string& file);
  // Where a name text lands on the file system.
  std::string Path(const std::string& name) const { return root.Map(name); }
  // Starts the logs of the mask under names in the run folder.
  void StartAll(uint32_t mask);
  uint32_t Bits() const { return status.Value(); }

  TempRoot root;
  QelConfig config;
  QelStatusWord status;
  QelDatalogCollection logs{config, status};
};

// The TD test stream: byte i since the count restarted is i % 251, so that
// every frame's bytes tell where in the stream they came from.
std::string StreamBytes(uint64_t offset, size_t n);
