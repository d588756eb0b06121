// Counters of a simulated device, for tests and diagnostics. They count from
// the creation of the device object, across power cycles.
#pragma once

#include <array>
#include <cstdint>

struct QelSimStats {
  // Command units.
  uint64_t unitsDecoded = 0;
  uint64_t decodeErrors = 0;      // bytes breaking the unit pattern (one per resynchronisation)
  uint64_t ignoredUnits = 0;      // unknown addresses, commands and operations
  uint64_t transactions = 0;
  uint64_t transactionErrors = 0; // a begin inside or an end outside a transaction
  uint64_t hostBytesDropped = 0;  // written while the device did not listen
  uint64_t starts = 0;            // commands 8
  uint64_t stops = 0;             // commands 9
  uint64_t flushes = 0;           // commands 1

  // Registers and replies.
  uint64_t registerReads = 0;     // reads answered
  uint64_t registerWrites = 0;
  uint64_t readOnlyWrites = 0;    // writes refused
  uint64_t replyPackets = 0;
  uint64_t repliesMuted = 0;      // replies left out by fault injection
  std::array<uint32_t, 256> registerReadRequests{};  // per register, answered or not

  // Stream.
  uint64_t framesAcquired = 0;
  uint64_t framesEmitted = 0;     // into the device FIFO
  uint64_t framesSkipped = 0;     // initial skip, take-and-skip, samples off
  uint64_t framesDropped = 0;     // did not fit into the FIFO, or a forced overflow
  uint64_t samplePackets = 0;
  uint64_t sampleBytesToHost = 0; // payload only
  uint64_t statusPackets = 0;
  uint64_t bytesToHost = 0;       // everything that reached the receive queue

  // Flash.
  uint64_t flashByteReads = 0;
  uint64_t flashErases = 0;
  uint64_t flashPrograms = 0;
  uint64_t flashRefused = 0;      // erase or program without write enable, while busy or protected

  // Power and bridge.
  uint64_t powerOns = 0;
  uint64_t firmwareResets = 0;
  uint64_t failedCalls = 0;       // driver calls answered with an injected status
};
