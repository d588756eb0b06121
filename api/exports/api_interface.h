// QelApiInterface: the one object behind every export of the client library
// (the static QEL). This unit holds its link to the service and the call
// gate that every export passes; the device operations are added beside it.
#pragma once

#include <cstdint>

#include "api/link/dll_service_interface.h"
#include "common/runtime/qel_error_codes.h"

// Condition bits of the call gate.
inline constexpr uint32_t QEL_GATE_MONITOR_ONLY = 0x01;  // alone: start the monitor, nothing else
inline constexpr uint32_t QEL_GATE_ACTIVE = 0x02;        // acquisition active (or frames waiting)
inline constexpr uint32_t QEL_GATE_NOT_STARTED = 0x04;   // acquisition not started
inline constexpr uint32_t QEL_GATE_OPEN = 0x10;          // device open
inline constexpr uint32_t QEL_GATE_CLOSED = 0x20;        // device not open
inline constexpr uint32_t QEL_GATE_SERVICE = 0x40;       // service and USB only

inline constexpr QelErrorCode QEL_ERR_GATE_USB = 0x23210319;       // USB cable not connected
inline constexpr QelErrorCode QEL_ERR_NOT_ACTIVE = 0x2320040A;     // acquisition not active
inline constexpr QelErrorCode QEL_ERR_STARTED = 0x23200409;        // acquisition started
inline constexpr uint32_t QEL_SERVICE_WAIT_MS = 5000;
inline constexpr uint32_t QEL_SERVICE_POLL_MS = 100;

class QelApiInterface {
 public:
  // Opens nothing and starts no thread.
  QelApiInterface() = default;
  QelApiInterface(const QelApiInterface&) = delete;
  QelApiInterface& operator=(const QelApiInterface&) = delete;

  // The call gate: starts the connection monitor when due; unless the mask
  // is exactly QEL_GATE_MONITOR_ONLY, waits for the service and checks the
  // device state the mask names. The first failing condition throws.
  void ValidateCanCall(uint32_t mask);
  // Waits up to 5000 ms for the service, then lets the last check's code
  // escape; then waits until the service took every channel the library
  // writes.
  void WaitService();
  // 0x23200407 when the link is not connected, 0x23200402 when it does not
  // communicate.
  void ValidateService();
  // Started, or at least one whole TD or FD frame waiting in the library's
  // channel buffers.
  bool IsActive();

  // The service timing test: elapsed milliseconds of one TEST round trip.
  uint32_t RunTest(uint16_t device, uint32_t a, uint32_t b);

  void SetTest(uint32_t value);
  uint32_t Test() const;

  QelDllServiceInterface& Link() { return mLink; }

 private:
  QelDllServiceInterface mLink;
  // Frame sizes in bytes of channel 1 (TD) and 2 (FD); 0 while no frame
  // layout is known, so no buffered bytes count as a frame.
  uint32_t mTdFrameBytes = 0;
  uint32_t mFdFrameBytes = 0;
};
