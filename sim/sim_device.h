// One simulated microphone-array device on the USB bus: its FTDI bridge, its
// command core with the stream engine, its two flash chips (main 200,
// reference 100) and, when configured, its webcam.
//
// It has no thread: every driver call first advances the device to the
// current time of the process clock (GetTickCount64Ns: the real monotonic
// clock, or a test's virtual clock), so that what fell due since the last
// call has happened. One lock guards the device, so a second thread (the
// control channel) may act on it between the driver calls of the worker.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "platform/ftdi/d2xx.h"
#include "platform/ftdi/ft_backend.h"
#include "sim/sim_bridge.h"
#include "sim/sim_camera.h"
#include "sim/sim_core.h"
#include "sim/sim_device_config.h"
#include "sim/sim_flash_chip.h"
#include "sim/sim_stats.h"

class QelSimDevice {
 public:
  static constexpr uint32_t kFlashReference = 100;
  static constexpr uint32_t kFlashMain = 200;

  // A freshly plugged device: every pin released, so it powers up. The
  // chips are loaded from the configured images; one that cannot be loaded
  // is logged and left erased.
  explicit QelSimDevice(QelSimDeviceConfig config);
  QelSimDevice(const QelSimDevice&) = delete;
  QelSimDevice& operator=(const QelSimDevice&) = delete;

  const QelSimDeviceConfig& Config() const { return mConfig; }

  // USB bus. Unplugging cuts the power and leaves an open handle stale: its
  // calls fail with FT_IO_ERROR, its close succeeds. Plugging in again is a
  // fresh start with every pin released. The webcam goes and comes with it.
  bool Plugged() const;
  void Unplug();
  void Plug();

  // Driver calls. Open hands out a session; a call with a session that is
  // no longer the open one fails with FT_IO_ERROR. A failing close keeps
  // the session open.
  FT_STATUS Open(uint64_t* session);
  FT_STATUS Close(uint64_t session);
  // Takes what the receive queue holds, up to size bytes; when that is less,
  // waits the read time-out once for more.
  FT_STATUS Read(uint64_t session, uint8_t* buffer, DWORD size, DWORD* done);
  // In FIFO mode, powered and booted, the device decodes all bytes at once;
  // otherwise they are accepted and dropped. A stalled link takes nothing
  // and returns after the write time-out.
  FT_STATUS Write(uint64_t session, const uint8_t* data, DWORD size, DWORD* done);
  FT_STATUS GetQueueStatus(uint64_t session, DWORD* rxBytes);
  FT_STATUS Purge(uint64_t session, ULONG mask);
  // Applies the power and chip-select effects of the pins; entering FIFO
  // mode from another mode is a firmware reset.
  FT_STATUS SetBitMode(uint64_t session, UCHAR mask, UCHAR mode);
  FT_STATUS GetBitMode(uint64_t session, UCHAR* pins);
  FT_STATUS SetLatencyTimer(uint64_t session, UCHAR ms);
  FT_STATUS SetFlowControl(uint64_t session, USHORT mode, UCHAR xon, UCHAR xoff);
  FT_STATUS SetUsbParameters(uint64_t session, ULONG in, ULONG out);
  FT_STATUS SetTimeouts(uint64_t session, ULONG readMs, ULONG writeMs);

  // Fault injection; each takes effect at once.
  // No replies at all (register values, flash bytes and status).
  void SetMuted(bool on);
  // No reply for one register.
  void MuteRegister(uint8_t reg, bool on);
  // No status packets at all, not even after a start, stop or flush.
  void SetStatusSuppressed(bool on);
  // Writes take nothing and return after the write time-out.
  void SetWriteStall(bool on);
  // The rate at which the FIFO drains towards the host, bytes per second.
  void SetUsbBandwidth(uint64_t bytesPerS);
  // The next frame is dropped as on a full FIFO; the latch is set at once.
  void ForceOverflow();
  // Bytes put into the stream as they are, at the next packet boundary
  // (at most 64 KB at a time; false for more).
  bool InjectRaw(std::span<const uint8_t> bytes);
  // The next call of this kind (OpenEx to SetTimeouts) answers this status
  // and does nothing else.
  void FailNext(QelFtCall call, FT_STATUS status);
  // A chip (100 or 200) that stays busy, or ignores program and erase.
  void SetFlashStuckBusy(uint32_t chip, bool on);
  void SetFlashWriteProtect(uint32_t chip, bool on);
  // Whether a power-on needs the program magic (takes effect at the next).
  void SetBootCheck(bool on);

  // Inspection and set-up, for tests (each advances to now first).
  bool Powered();
  // Powered, booted and in FIFO mode: host bytes reach the decoder.
  bool Listening();
  bool Acquiring();
  // The chip flash commands reach: 100 or 200.
  uint32_t FlashInUse();
  QelSimStats Stats();
  size_t FifoBytes();
  size_t ReceiveQueueBytes();
  std::vector<std::pair<uint8_t, uint32_t>> RegisterWriteLog();
  uint32_t Register(uint8_t reg);
  void PokeRegister(uint8_t reg, uint32_t value);
  uint32_t Calibration(uint32_t index);
  QelSimBridge::Parameters BridgeParameters();
  std::vector<uint8_t> FlashBytes(uint32_t chip, uint32_t address, uint32_t size);
  void LoadFlash(uint32_t chip, uint32_t address, std::span<const uint8_t> bytes);
  // The webcam; null when the device has none.
  std::shared_ptr<QelSimCamera> Camera() const { return mCamera; }

 private:
  uint64_t Now();
  // Completes what fell due and moves the device's output to the host's
  // receive queue while the data path is open. Lock held.
  void Advance();
  // Power rail and chip select from the pins. Lock held.
  void ApplyPins();
  bool Current(uint64_t session) const { return session != 0 && session == mSession; }
  // The injected status for this call, 0 when none. Lock held.
  FT_STATUS TakeFailure(QelFtCall call);
  QelSimFlashChip& Chip(uint32_t id) { return id == kFlashReference ? mReference : mMain; }
  // Runs a driver call on the open session. Lock taken here.
  template <typename Body>
  FT_STATUS OnSession(uint64_t session, QelFtCall call, Body&& body);

  const QelSimDeviceConfig mConfig;
  mutable std::mutex mLock;
  QelSimFlashChip mMain;
  QelSimFlashChip mReference;
  QelSimBridge mBridge;
  QelSimCore mCore;
  std::shared_ptr<QelSimCamera> mCamera;
  uint64_t mNowNs = 0;
  bool mPlugged = true;
  uint64_t mSession = 0;       // 0: not open
  uint64_t mLastSession = 0;
  bool mWriteStall = false;
  std::array<FT_STATUS, static_cast<size_t>(QelFtCall::Sleep)> mFailures{};
};
