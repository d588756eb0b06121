/*
 * Presents a simulated device through driver-style calls, guarding the bridge and the core with
 * one lock. A session call checks its session, takes a planned failure if there is one, and in
 * most cases brings the device up to the present before acting. There is no thread here: time
 * passes only when a call runs Advance, which moves due output into the bridge's receive queue
 * while the bridge is in FIFO mode. Bridge pins decide power and chip choice through ApplyPins.
 * The private helpers expect the lock to be held.
 */
#include "sim/sim_device.h"

#include <algorithm>
#include <string>

#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "sim/sim_flash_source.h"
#include "sim/sim_stream_settings.h"

namespace {

// Transfer sizes the bridge accepts: multiples of 64 from 64 to 64 KB.
bool ValidTransferSize(ULONG bytes) { return bytes >= 64 && bytes <= 65536 && bytes % 64 == 0; }

// The receive queue takes at least the largest injected piece.
constexpr size_t kMaxInjectBytes = 65536;
constexpr size_t kMinReceiveQueueBytes = kMaxInjectBytes;

QelSimFlashImageParams ImageParams(const QelSimDeviceConfig& config) {
  QelSimFlashImageParams params;
  params.microphones = QelSimMicrophones(config.hwType, config.lastMic);
  params.programAreaBytes = config.ProgramAreaBytes();
  params.series = config.series;
  params.serial = config.serial;
  params.programVersion = config.vhdlVer;
  return params;
}

// A source that cannot be parsed or loaded is only logged, and the device is still created.
void LoadChip(const std::string& text, const QelSimFlashImageParams& params, QelSimFlashChip& chip) {
  QelSimFlashSource source;
  std::string error;
  if (!QelSimParseFlashSource(text, &source, &error) || !QelSimLoadFlashSource(source, params, chip.Bytes(), &error))
    LogErrorMessage("Simulated flash chip left erased:", error);
}

}  // namespace

// The chips are filled before ApplyPins runs, because that may power the core on, and the boot
// check then looks at the program in the chip.
QelSimDevice::QelSimDevice(QelSimDeviceConfig config)
    : mConfig(std::move(config)),
      mBridge(mConfig.series, std::max<size_t>(mConfig.rxQueueBytes, kMinReceiveQueueBytes)),
      mCore(mConfig, mMain, mReference) {
  const QelSimFlashImageParams params = ImageParams(mConfig);
  LoadChip(mConfig.flashMain, params, mMain);
  // The same source text means the same image, so it is copied rather than built a second time.
  if (mConfig.flashRef == mConfig.flashMain) {
    std::copy(mMain.Bytes().begin(), mMain.Bytes().end(), mReference.Bytes().begin());
  } else {
    LoadChip(mConfig.flashRef, params, mReference);
  }
  if (mConfig.camera)
    mCamera = std::make_shared<QelSimCamera>(mConfig.cameraWidth, mConfig.cameraHeight, mConfig.cameraFps);
  std::lock_guard<std::mutex> lock(mLock);
  // ApplyPins works with the stored time, and the end of the boot time is counted from it, so the
  // clock must be read first.
  Now();
  ApplyPins();
}

// Common frame of the short session calls. The session is checked before the planned failure, so a
// call on a stale session does not use that failure up. The body runs under the lock, with the
// device up to date.
template <typename Body>
FT_STATUS QelSimDevice::OnSession(uint64_t session, QelFtCall call, Body&& body) {
  std::lock_guard<std::mutex> lock(mLock);
  if (!Current(session)) return FT_IO_ERROR;
  if (FT_STATUS failure = TakeFailure(call)) return failure;
  Advance();
  return body();
}

FT_STATUS QelSimDevice::TakeFailure(QelFtCall call) {
  if (static_cast<size_t>(call) >= mFailures.size()) return FT_OK;
  // Reading the slot also resets it, so a planned failure hits exactly one call.
  const FT_STATUS status = std::exchange(mFailures[static_cast<size_t>(call)], FT_OK);
  if (status != FT_OK) mCore.CountFailedCall();
  return status;
}

// If the clock reads 500 after 700 was seen, the time stays at 700 until the clock has passed it.
uint64_t QelSimDevice::Now() {
  // The device's time never runs backwards, whichever clock a test installs.
  mNowNs = std::max(mNowNs, GetTickCount64Ns());
  return mNowNs;
}

void QelSimDevice::Advance() {
  const uint64_t now = Now();
  // Outside FIFO mode the core gets no queue: its time still advances, but no output moves to the
  // host.
  mCore.Advance(now, mBridge.InFifoMode() ? &mBridge.received : nullptr);
}

// Acts on a change of the power rail only, so calling it again with unchanged pins does not
// restart a running device. It uses the stored time, which callers must have refreshed. A power-on
// boots from the chip selected at that moment.
void QelSimDevice::ApplyPins() {
  const bool rail = mBridge.PowerRail();
  const bool reference = mBridge.ReferenceSelected();
  if (rail && !mCore.Powered())
    mCore.PowerOn(mNowNs, reference);
  else if (!rail && mCore.Powered())
    mCore.PowerOff(mNowNs);
  mCore.SelectChip(reference);
}

bool QelSimDevice::Plugged() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mPlugged;
}

void QelSimDevice::Unplug() {
  std::lock_guard<std::mutex> lock(mLock);
  // Settles what fell due while the device was still plugged in, before the power goes.
  Advance();
  mPlugged = false;
  mSession = 0;
  mCore.PowerOff(mNowNs);
  mBridge.Unplugged();
  if (mCamera) mCamera->SetPlugged(false);
}

void QelSimDevice::Plug() {
  std::lock_guard<std::mutex> lock(mLock);
  // Plugging in a plugged device does nothing; in particular it neither ends the session nor
  // cycles the power.
  if (mPlugged) return;
  Now();
  mPlugged = true;
  mBridge.Unplugged();
  ApplyPins();
  if (mCamera) mCamera->SetPlugged(true);
}

// The plug and the existing session are checked ahead of the planned failure, so that failure
// waits for an open that would otherwise have succeeded.
FT_STATUS QelSimDevice::Open(uint64_t* session) {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mPlugged) return FT_DEVICE_NOT_FOUND;
  if (mSession != 0) return FT_DEVICE_NOT_OPENED;
  if (FT_STATUS failure = TakeFailure(QelFtCall::OpenEx)) return failure;
  Advance();
  // Each open takes the next number, so a handle from before a close or unplug does not match a
  // later session: after session 3 comes 4. Zero stands for no session.
  mSession = ++mLastSession;
  *session = mSession;
  return FT_OK;
}

FT_STATUS QelSimDevice::Close(uint64_t session) {
  std::lock_guard<std::mutex> lock(mLock);
  // A planned failure returns before the session is cleared, so the device stays open and can be
  // closed again.
  if (FT_STATUS failure = TakeFailure(QelFtCall::Close)) return failure;
  // The bridge keeps its pins and mode; a stale session closes quietly.
  if (Current(session)) mSession = 0;
  return FT_OK;
}

// Takes what is queued and, if that is too little, waits once for the full read timeout and takes
// what has arrived by then. Asking for 512 bytes with 200 queued and a timeout of 100 ms pops 200,
// sleeps 100 ms and pops up to 312 more. A short count still returns FT_OK.
FT_STATUS QelSimDevice::Read(uint64_t session, uint8_t* buffer, DWORD size, DWORD* done) {
  std::unique_lock<std::mutex> lock(mLock);
  if (!Current(session)) return FT_IO_ERROR;
  if (FT_STATUS failure = TakeFailure(QelFtCall::Read)) {
    *done = 0;
    return failure;
  }
  Advance();
  size_t got = mBridge.received.Pop(buffer, size);
  const uint32_t timeoutMs = mBridge.parameters.readTimeoutMs;
  if (got < size && timeoutMs > 0) {
    // The lock is released for the sleep, so that other threads can go on using the device, or
    // close or unplug it.
    lock.unlock();
    // The limit of 60000 ms also keeps the value within an int.
    SleepMs(static_cast<int>(std::min<uint32_t>(timeoutMs, 60000)));
    lock.lock();
    // The session may have ended during the sleep. Bytes already popped are then reported along
    // with the error, as they are no longer in the queue.
    if (!Current(session)) {
      *done = static_cast<DWORD>(got);
      return FT_IO_ERROR;
    }
    Advance();
    got += mBridge.received.Pop(buffer + got, size - got);
  }
  *done = static_cast<DWORD>(got);
  return FT_OK;
}

FT_STATUS QelSimDevice::Write(uint64_t session, const uint8_t* data, DWORD size, DWORD* done) {
  std::unique_lock<std::mutex> lock(mLock);
  if (!Current(session)) return FT_IO_ERROR;
  if (FT_STATUS failure = TakeFailure(QelFtCall::Write)) {
    *done = 0;
    return failure;
  }
  Advance();
  // A stalled write behaves like a driver timeout: it sleeps for the write timeout, then reports
  // success with no bytes taken. The timeout is copied before unlocking, and nothing guarded is
  // touched afterwards.
  if (mWriteStall) {
    const uint32_t timeoutMs = mBridge.parameters.writeTimeoutMs;
    lock.unlock();
    SleepMs(static_cast<int>(std::min<uint32_t>(timeoutMs, 60000)));
    *done = 0;
    return FT_OK;
  }
  // Outside FIFO mode or during boot the core drops the bytes, yet the write still reports them as
  // taken.
  mCore.Receive(data, size, mNowNs, mBridge.InFifoMode());
  // Runs the device once more so that replies to this write can reach the receive queue without
  // waiting for another call.
  Advance();
  *done = size;
  return FT_OK;
}

FT_STATUS QelSimDevice::GetQueueStatus(uint64_t session, DWORD* rxBytes) {
  return OnSession(session, QelFtCall::GetQueueStatus, [&] {
    *rxBytes = static_cast<DWORD>(mBridge.received.Size());
    return FT_OK;
  });
}

// Clears only the queue on the host side. Output still held in the stream engine is untouched and
// can arrive later.
FT_STATUS QelSimDevice::Purge(uint64_t session, ULONG mask) {
  return OnSession(session, QelFtCall::Purge, [&] {
    // Writes go to the device at once (or not at all, when stalled), so the
    // transmit side holds nothing.
    if (mask & FT_PURGE_RX) mBridge.received.Clear();
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::SetBitMode(uint64_t session, UCHAR mask, UCHAR mode) {
  return OnSession(session, QelFtCall::SetBitMode, [&] {
    // The reset below depends on entering FIFO mode, so the mode is noted before the change.
    // Setting FIFO mode while already in it leaves a running acquisition alone.
    const bool wasFifo = mBridge.InFifoMode();
    if (!mBridge.SetBitMode(mask, mode)) return FT_INVALID_PARAMETER;
    // Comes before the reset, because the new pins can switch the power, and the reset applies
    // only to a powered device.
    ApplyPins();
    if (!wasFifo && mBridge.InFifoMode() && mCore.Powered()) {
      mCore.FirmwareReset(mNowNs);
      mCore.CountFirmwareReset();
    }
    // OnSession advanced the device under the old mode; this call applies the new one, so output
    // can move as soon as the data path is open.
    Advance();
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::GetBitMode(uint64_t session, UCHAR* pins) {
  return OnSession(session, QelFtCall::GetBitMode, [&] {
    *pins = mBridge.PinLevels();
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::SetLatencyTimer(uint64_t session, UCHAR ms) {
  return OnSession(session, QelFtCall::SetLatencyTimer, [&] {
    // A refused value leaves the previous timer in place.
    if (ms < 2) return FT_INVALID_PARAMETER;
    mBridge.parameters.latencyMs = ms;
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::SetFlowControl(uint64_t session, USHORT mode, UCHAR, UCHAR) {
  return OnSession(session, QelFtCall::SetFlowControl, [&] {
    mBridge.parameters.flowControl = mode;
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::SetUsbParameters(uint64_t session, ULONG in, ULONG out) {
  return OnSession(session, QelFtCall::SetUsbParameters, [&] {
    // Both sizes are checked before either is stored, so a bad one leaves the pair unchanged. 64
    // and 65536 pass, 100 does not.
    if (!ValidTransferSize(in) || !ValidTransferSize(out)) return FT_INVALID_PARAMETER;
    mBridge.parameters.usbInBytes = in;
    mBridge.parameters.usbOutBytes = out;
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::SetTimeouts(uint64_t session, ULONG readMs, ULONG writeMs) {
  // Stored as given; the cap of 60000 ms is applied when Read or a stalled Write sleeps.
  return OnSession(session, QelFtCall::SetTimeouts, [&] {
    mBridge.parameters.readTimeoutMs = readMs;
    mBridge.parameters.writeTimeoutMs = writeMs;
    return FT_OK;
  });
}

// Advances before switching, so that replies already due, such as one to a finished flash wait,
// still follow the old setting.
void QelSimDevice::SetMuted(bool on) {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  mCore.SetMuted(on);
}

void QelSimDevice::MuteRegister(uint8_t reg, bool on) {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  mCore.MuteRegister(reg, on);
}

void QelSimDevice::SetStatusSuppressed(bool on) {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  mCore.Stream().SetStatusSuppressed(on);
}

// Needs no Advance, because the flag is looked at only when a write arrives.
void QelSimDevice::SetWriteStall(bool on) {
  std::lock_guard<std::mutex> lock(mLock);
  mWriteStall = on;
}

void QelSimDevice::SetUsbBandwidth(uint64_t bytesPerS) {
  std::lock_guard<std::mutex> lock(mLock);
  // Output up to now drains at the old rate; the new rate counts from this moment.
  Advance();
  mCore.Stream().SetUsbBytesPerS(bytesPerS);
}

void QelSimDevice::ForceOverflow() {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  mCore.Stream().ForceOverflow();
}

// The first Advance lets earlier output go ahead, the second gives the injected bytes a chance to
// reach the receive queue at once. A piece that is too large is refused whole.
bool QelSimDevice::InjectRaw(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxInjectBytes) return false;
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  mCore.Stream().QueueControl(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  Advance();
  return true;
}

void QelSimDevice::FailNext(QelFtCall call, FT_STATUS status) {
  std::lock_guard<std::mutex> lock(mLock);
  // There is one slot per kind of call: a second plan replaces the first, and FT_OK cancels it.
  if (static_cast<size_t>(call) < mFailures.size()) mFailures[static_cast<size_t>(call)] = status;
}

void QelSimDevice::SetFlashStuckBusy(uint32_t chip, bool on) {
  std::lock_guard<std::mutex> lock(mLock);
  // A busy time that has already run out is completed before the fault takes hold.
  Advance();
  Chip(chip).SetStuckBusy(on);
}

void QelSimDevice::SetFlashWriteProtect(uint32_t chip, bool on) {
  std::lock_guard<std::mutex> lock(mLock);
  Chip(chip).SetWriteProtect(on);
}

// Has no effect on the current run, since the core evaluates the check only at power-on.
void QelSimDevice::SetBootCheck(bool on) {
  std::lock_guard<std::mutex> lock(mLock);
  mCore.SetBootCheck(on);
}

bool QelSimDevice::Powered() {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  return mCore.Powered();
}

// Requires the open data path as well as a booted core, so it is true only when written bytes
// would reach the decoder. Advance refreshes the stored time that is compared with the end of the
// boot time.
bool QelSimDevice::Listening() {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  return mBridge.InFifoMode() && mCore.Listening(mNowNs);
}

bool QelSimDevice::Acquiring() {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  return mCore.Acquiring();
}

// Follows the bridge pin alone and gives an answer even while the device has no power.
uint32_t QelSimDevice::FlashInUse() {
  std::lock_guard<std::mutex> lock(mLock);
  return mBridge.ReferenceSelected() ? kFlashReference : kFlashMain;
}

QelSimStats QelSimDevice::Stats() {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  return mCore.Stats();
}

size_t QelSimDevice::FifoBytes() {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  return mCore.Stream().FifoBytes();
}

size_t QelSimDevice::ReceiveQueueBytes() {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  return mBridge.received.Size();
}

// Returns a copy, because the log can change as soon as the lock is released. Writes are logged on
// arrival, so no Advance is needed.
std::vector<std::pair<uint8_t, uint32_t>> QelSimDevice::RegisterWriteLog() {
  std::lock_guard<std::mutex> lock(mLock);
  return mCore.RegisterWriteLog();
}

uint32_t QelSimDevice::Register(uint8_t reg) {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  return mCore.Registers().Read(reg);
}

void QelSimDevice::PokeRegister(uint8_t reg, uint32_t value) {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  mCore.Registers().Poke(reg, value);
}

uint32_t QelSimDevice::Calibration(uint32_t index) {
  std::lock_guard<std::mutex> lock(mLock);
  return mCore.Registers().Calibration(index);
}

QelSimBridge::Parameters QelSimDevice::BridgeParameters() {
  std::lock_guard<std::mutex> lock(mLock);
  return mBridge.parameters;
}

// Masks the address and shortens the range at the end of the chip, so the result can be smaller
// than asked: 64 bytes requested 16 before the end give 16. A start at the end gives an empty
// vector.
std::vector<uint8_t> QelSimDevice::FlashBytes(uint32_t chip, uint32_t address, uint32_t size) {
  std::lock_guard<std::mutex> lock(mLock);
  const auto bytes = Chip(chip).Bytes();
  const uint32_t start = std::min(address & QelSimFlashChip::kAddressMask, QelSimFlashChip::kBytes);
  const uint32_t n = std::min(size, QelSimFlashChip::kBytes - start);
  return std::vector<uint8_t>(bytes.begin() + start, bytes.begin() + start + n);
}

// Copies straight into the chip's memory, with no write enable, erase or busy time involved, and
// leaves the flash counters unchanged.
void QelSimDevice::LoadFlash(uint32_t chip, uint32_t address, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mLock);
  const auto data = Chip(chip).Bytes();
  const uint32_t start = address & QelSimFlashChip::kAddressMask;
  const size_t n = std::min<size_t>(bytes.size(), QelSimFlashChip::kBytes - start);
  std::copy_n(bytes.begin(), n, data.begin() + start);
}
