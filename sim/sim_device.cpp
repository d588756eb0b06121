#include "sim/sim_device.h"

#include <algorithm>

#include "common/qel_time.h"

namespace {

// Transfer sizes the bridge accepts: multiples of 64 from 64 to 64 KB.
bool ValidTransferSize(ULONG bytes) { return bytes >= 64 && bytes <= 65536 && bytes % 64 == 0; }

}  // namespace

QelSimDevice::QelSimDevice(QelSimDeviceConfig config)
    : mConfig(std::move(config)), mBridge(mConfig.series), mCore(mConfig, mMain, mReference) {
  std::lock_guard<std::mutex> lock(mLock);
  Now();
  ApplyPins();
}

template <typename Body>
FT_STATUS QelSimDevice::OnSession(uint64_t session, Body&& body) {
  std::lock_guard<std::mutex> lock(mLock);
  if (!Current(session)) return FT_IO_ERROR;
  Advance();
  return body();
}

uint64_t QelSimDevice::Now() {
  // The device's time never runs backwards, whichever clock a test installs.
  mNowNs = std::max(mNowNs, GetTickCount64Ns());
  return mNowNs;
}

void QelSimDevice::Advance() {
  const uint64_t now = Now();
  mCore.Advance(now);
  if (mBridge.InFifoMode()) mCore.TakeOutput(mBridge.received);
}

void QelSimDevice::ApplyPins() {
  const bool rail = mBridge.PowerRail();
  const bool reference = mBridge.ReferenceSelected();
  if (rail && !mCore.Powered())
    mCore.PowerOn(mNowNs, reference);
  else if (!rail && mCore.Powered())
    mCore.PowerOff();
  mCore.SelectChip(reference);
}

size_t QelSimDevice::TakeReceived(uint8_t* buffer, size_t size) {
  std::deque<uint8_t>& queue = mBridge.received;
  const size_t n = std::min(size, queue.size());
  std::copy_n(queue.begin(), n, buffer);
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

bool QelSimDevice::Plugged() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mPlugged;
}

void QelSimDevice::Unplug() {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  mPlugged = false;
  mSession = 0;
  mCore.PowerOff();
  mBridge.Unplugged();
}

void QelSimDevice::Plug() {
  std::lock_guard<std::mutex> lock(mLock);
  if (mPlugged) return;
  Now();
  mPlugged = true;
  mBridge.Unplugged();
  ApplyPins();
}

FT_STATUS QelSimDevice::Open(uint64_t* session) {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mPlugged) return FT_DEVICE_NOT_FOUND;
  if (mSession != 0) return FT_DEVICE_NOT_OPENED;
  Advance();
  mSession = ++mLastSession;
  *session = mSession;
  return FT_OK;
}

FT_STATUS QelSimDevice::Close(uint64_t session) {
  std::lock_guard<std::mutex> lock(mLock);
  // The bridge keeps its pins and mode; a stale session closes quietly.
  if (Current(session)) mSession = 0;
  return FT_OK;
}

FT_STATUS QelSimDevice::Read(uint64_t session, uint8_t* buffer, DWORD size, DWORD* done) {
  std::unique_lock<std::mutex> lock(mLock);
  if (!Current(session)) return FT_IO_ERROR;
  Advance();
  size_t got = TakeReceived(buffer, size);
  const uint32_t timeoutMs = mBridge.parameters.readTimeoutMs;
  if (got < size && timeoutMs > 0) {
    lock.unlock();
    SleepMs(static_cast<int>(std::min<uint32_t>(timeoutMs, 60000)));
    lock.lock();
    if (!Current(session)) {
      *done = static_cast<DWORD>(got);
      return FT_IO_ERROR;
    }
    Advance();
    got += TakeReceived(buffer + got, size - got);
  }
  *done = static_cast<DWORD>(got);
  return FT_OK;
}

FT_STATUS QelSimDevice::Write(uint64_t session, const uint8_t* data, DWORD size, DWORD* done) {
  return OnSession(session, [&] {
    mCore.Receive(data, size, mNowNs, mBridge.InFifoMode());
    Advance();
    *done = size;
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::GetQueueStatus(uint64_t session, DWORD* rxBytes) {
  return OnSession(session, [&] {
    *rxBytes = static_cast<DWORD>(mBridge.received.size());
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::Purge(uint64_t session, ULONG mask) {
  return OnSession(session, [&] {
    // Writes go to the device at once, so the transmit side holds nothing.
    if (mask & FT_PURGE_RX) mBridge.received.clear();
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::SetBitMode(uint64_t session, UCHAR mask, UCHAR mode) {
  return OnSession(session, [&] {
    const bool wasFifo = mBridge.InFifoMode();
    if (!mBridge.SetBitMode(mask, mode)) return FT_INVALID_PARAMETER;
    ApplyPins();
    if (!wasFifo && mBridge.InFifoMode() && mCore.Powered()) {
      mCore.FirmwareReset();
      mCore.CountFirmwareReset();
    }
    Advance();
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::GetBitMode(uint64_t session, UCHAR* pins) {
  return OnSession(session, [&] {
    *pins = mBridge.PinLevels();
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::SetLatencyTimer(uint64_t session, UCHAR ms) {
  return OnSession(session, [&] {
    if (ms < 2) return FT_INVALID_PARAMETER;
    mBridge.parameters.latencyMs = ms;
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::SetFlowControl(uint64_t session, USHORT mode, UCHAR, UCHAR) {
  return OnSession(session, [&] {
    mBridge.parameters.flowControl = mode;
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::SetUsbParameters(uint64_t session, ULONG in, ULONG out) {
  return OnSession(session, [&] {
    if (!ValidTransferSize(in) || !ValidTransferSize(out)) return FT_INVALID_PARAMETER;
    mBridge.parameters.usbInBytes = in;
    mBridge.parameters.usbOutBytes = out;
    return FT_OK;
  });
}

FT_STATUS QelSimDevice::SetTimeouts(uint64_t session, ULONG readMs, ULONG writeMs) {
  return OnSession(session, [&] {
    mBridge.parameters.readTimeoutMs = readMs;
    mBridge.parameters.writeTimeoutMs = writeMs;
    return FT_OK;
  });
}

bool QelSimDevice::Powered() {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  return mCore.Powered();
}

bool QelSimDevice::Listening() {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  return mBridge.InFifoMode() && mCore.Listening(mNowNs);
}

uint32_t QelSimDevice::FlashInUse() {
  std::lock_guard<std::mutex> lock(mLock);
  return mBridge.ReferenceSelected() ? kFlashReference : kFlashMain;
}

QelSimStats QelSimDevice::Stats() {
  std::lock_guard<std::mutex> lock(mLock);
  Advance();
  return mCore.Stats();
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

std::vector<uint8_t> QelSimDevice::FlashBytes(uint32_t chip, uint32_t address, uint32_t size) {
  std::lock_guard<std::mutex> lock(mLock);
  const auto bytes = Chip(chip).Bytes();
  const uint32_t start = std::min(address & QelSimFlashChip::kAddressMask, QelSimFlashChip::kBytes);
  const uint32_t n = std::min(size, QelSimFlashChip::kBytes - start);
  return std::vector<uint8_t>(bytes.begin() + start, bytes.begin() + start + n);
}

void QelSimDevice::LoadFlash(uint32_t chip, uint32_t address, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mLock);
  const auto data = Chip(chip).Bytes();
  const uint32_t start = address & QelSimFlashChip::kAddressMask;
  const size_t n = std::min<size_t>(bytes.size(), QelSimFlashChip::kBytes - start);
  std::copy_n(bytes.begin(), n, data.begin() + start);
}
