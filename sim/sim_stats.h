// Counters of a simulated device, for tests and diagnostics.
#pragma once

#include <cstdint>

struct QelSimStats {
  // Command units.
  uint64_t unitsDecoded = 0;
  uint64_t decodeErrors = 0;      // bytes breaking the unit pattern (one per resynchronisation)
  uint64_t ignoredUnits = 0;      // unknown addresses, commands and operations
  uint64_t transactions = 0;
  uint64_t transactionErrors = 0; // a begin inside or an end outside a transaction
  uint64_t hostBytesDropped = 0;  // written while the device did not listen

  // Registers and replies.
  uint64_t registerReads = 0;     // reads answered
  uint64_t registerWrites = 0;
  uint64_t readOnlyWrites = 0;    // writes refused
  uint64_t replyPackets = 0;
  uint64_t bytesToHost = 0;

  // Flash.
  uint64_t flashByteReads = 0;
  uint64_t flashErases = 0;
  uint64_t flashPrograms = 0;
  uint64_t flashRefused = 0;      // erase or program without write enable, or while busy

  // Power and bridge.
  uint64_t powerOns = 0;
  uint64_t firmwareResets = 0;
};
