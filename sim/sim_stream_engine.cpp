/*
 * Simulated time moves from event to event in Advance: Drain turns the interval before each event
 * into link credit and MoveOut spends it on packets, then the frame or status due at that moment
 * is handled. CompleteFrame puts frames into the FIFO, and MoveOut takes their samples out again.
 * Replies and status packets wait in a queue of their own that is emptied before more samples go.
 * Start has to latch the settings before a frame can fall due, since due times divide by the
 * latched sample rate.
 */
#include "sim/sim_stream_engine.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sim/sim_packets.h"

static_assert(std::endian::native == std::endian::little, "samples are sent as they lie in memory");

namespace {

constexpr uint64_t kNsPerS = 1000000000u;
constexpr size_t kHeaderBytes = 4;
constexpr int64_t kUnitCalibration = 1 << 16;  // coefficient 1.0

}  // namespace

// The payload limit is rounded down to whole 4-byte samples and kept within 4 to 4092, so 1022
// becomes 1020 and 0 becomes 4. The packet buffer holds 32-bit words, which leaves the samples
// aligned behind the one-word header.
QelSimStreamEngine::QelSimStreamEngine(const QelSimDeviceConfig& config, const QelSimRegisters& registers,
                                       const QelSimUnitDecoder& decoder)
    : mRegisters(registers),
      mDecoder(decoder),
      mConfiguredPattern(config.pattern),
      mMaxPayload(std::clamp<uint32_t>(config.maxPayloadBytes & ~3u, 4, 4092)),
      mStatusPeriodNs(uint64_t{config.statusPeriodMs} * 1000000u),
      mStopOnOverflow(config.stopOnOverflow),
      mUsbBytesPerS(config.usbBytesPerS > 0 ? config.usbBytesPerS : 1),
      mFifo(config.fifoBytes),
      mPacket((kHeaderBytes + mMaxPayload) / 4) {}

// The status origin must be set before NextStatusAfter, which measures from it. The status
// sequence and the lifetime counters run on.
void QelSimStreamEngine::Reset(uint64_t nowNs) {
  mAcquiring = false;
  mOverflow = false;
  mForcedDrops = 0;
  mFifo.Clear();
  mControl.clear();
  mControlStatus = 0;
  mLastNs = nowNs;
  mStatusOriginNs = nowNs;
  NextStatusAfter(nowNs);
  mCreditBytes = 0;
  mCreditRemainder = 0;
}

// The status is queued last, so it shows the acquiring bit and zeroed counts. Forced drops still
// pending and control packets still waiting survive a start.
void QelSimStreamEngine::Start(uint64_t nowNs) {
  mSettings = QelSimLatchSettings(mRegisters, mConfiguredPattern);
  mPattern.Start(mSettings.pattern, mSettings.microphones, mSettings.blockSize);
  mFifo.Clear();
  mOverflow = false;
  mSentBytes = 0;
  mDroppedSinceStart = 0;
  mStartNs = nowNs;
  mNextFrame = 0;
  mAcquiring = true;
  QueueStatus();
}

void QelSimStreamEngine::Stop() {
  mAcquiring = false;
  QueueStatus();
}

// Everything is cleared before the status is queued, so its word 0 reads 0x0010, drained.
void QelSimStreamEngine::Flush() {
  mAcquiring = false;
  mFifo.Clear();
  mOverflow = false;
  QueueStatus();
}

// Marked as not a status, so waiting replies do not hold back the periodic status in Advance.
void QelSimStreamEngine::QueueControl(std::vector<uint8_t> bytes) {
  if (!bytes.empty()) mControl.push_back({std::move(bytes), false});
}

void QelSimStreamEngine::ForceOverflow() {
  mOverflow = true;
  ++mForcedDrops;
}

// Computed from the start each time, so no rounding adds up over frames: with 32-sample blocks at
// 50000 Hz, frame 0 is due after 640000 ns and frame 1 after 1280000 ns. The product needs 128
// bits, as 64 would overflow after about 1.8e10 samples per microphone.
uint64_t QelSimStreamEngine::FrameDueNs(uint64_t frame) const {
  const unsigned __int128 samples = static_cast<unsigned __int128>(frame + 1) * mSettings.blockSize;
  return mStartNs + static_cast<uint64_t>((samples * kNsPerS + mSettings.sampleRate - 1) / mSettings.sampleRate);
}

bool QelSimStreamEngine::StatusTicking() const {
  return mStatusPeriodNs > 0 && !mStatusSuppressed && mRegisters.Read(QEL_SIM_REG_STATUS_EN) == 1;
}

// Gives the first period boundary strictly later than nowNs: with origin 0 and period 100, both
// 200 and 250 lead to 300.
void QelSimStreamEngine::NextStatusAfter(uint64_t nowNs) {
  if (mStatusPeriodNs == 0) return;
  const uint64_t periods = (nowNs - mStatusOriginNs) / mStatusPeriodNs + 1;
  mNextStatusNs = mStatusOriginNs + periods * mStatusPeriodNs;
}

// The counts are taken here, not when the packet leaves. They stay right because MoveOut sends no
// samples while a control packet waits. A suppressed status uses up no sequence number.
void QelSimStreamEngine::QueueStatus() {
  if (mStatusSuppressed) return;
  const uint64_t microphones = mSettings.microphones;
  const uint64_t frameBytes = mSettings.FrameBytes();
  const uint64_t samplesPerMic = microphones > 0 ? mSentBytes / 4 / microphones : 0;
  const uint32_t sampleWords = static_cast<uint32_t>(mSentBytes / 2);
  const uint64_t fifoUnits = mFifo.Capacity() > 0 ? mFifo.Size() * (uint64_t{mRegisters.Read(QEL_SIM_REG_SLICE)} + 1) /
                                                        mFifo.Capacity()
                                                  : 0;
  uint16_t w0 = 0;
  if (mAcquiring) w0 |= 0x0001;
  if (mOverflow) w0 |= 0x0002;
  if (!mAcquiring && mFifo.Empty()) w0 |= 0x0010;
  // With 40 microphones and 32-sample blocks, one frame sent is 5120 bytes: word 2 is 1, words 3
  // and 4 hold 2560, and word 8 is 1.
  const uint16_t words[kStatusWords] = {
      w0,
      mStatusSequence++,
      static_cast<uint16_t>(samplesPerMic / 32),
      static_cast<uint16_t>(sampleWords >> 16),
      static_cast<uint16_t>(sampleWords),
      static_cast<uint16_t>(std::min<uint64_t>(fifoUnits, 0xFFFF)),
      static_cast<uint16_t>(mDroppedSinceStart),
      static_cast<uint16_t>(mDecoder.Errors()),
      static_cast<uint16_t>(frameBytes > 0 ? mSentBytes / frameBytes : 0),
      0,
  };
  std::vector<uint8_t> packet;
  QelSimAppendPacket(packet, QEL_SIM_PACKET_STATUS, words, kStatusWords);
  mControl.push_back({std::move(packet), true});
  ++mControlStatus;
  ++mStatusPackets;
}

// With stop-on-overflow the acquisition ends here without a status packet of its own.
void QelSimStreamEngine::DropFrame() {
  ++mFramesDropped;
  ++mDroppedSinceStart;
  mOverflow = true;
  if (mStopOnOverflow) mAcquiring = false;
}

// The frame number advances whatever becomes of the frame, so drops and skips leave gaps in the
// numbering. Skipped frames are sorted out first and so use up no forced drop.
void QelSimStreamEngine::CompleteFrame() {
  const uint64_t k = mNextFrame++;
  ++mFramesAcquired;
  if (!mSettings.Emits(k)) {
    ++mFramesSkipped;
    return;
  }
  if (mForcedDrops > 0) {
    --mForcedDrops;
    DropFrame();
    return;
  }
  const uint64_t frameBytes = mSettings.FrameBytes();
  if (frameBytes > mFifo.Free()) {
    // Not built: only counted, which keeps a long overflow cheap.
    DropFrame();
    return;
  }
  QelSimFrameFifo::Gains gains;
  if (mRegisters.Read(QEL_SIM_REG_CAL_EN) == 1) {
    std::vector<int64_t> now(mSettings.microphones);
    bool unit = true;
    for (uint32_t m = 0; m < mSettings.microphones; ++m) {
      const uint32_t c = mRegisters.Calibration(m);
      // An entry of 0 counts as coefficient 1.0.
      now[m] = c == 0 ? kUnitCalibration : int64_t{c};
      unit = unit && now[m] == kUnitCalibration;
    }
    if (!unit) {
      // A changed table gets a new vector instead of altering the shared one, because frames still
      // in the FIFO may hold the old gains.
      if (!mGains || *mGains != now) mGains = std::make_shared<const std::vector<int64_t>>(std::move(now));
      gains = mGains;
    }
  }
  mFifo.Push(k, frameBytes, mSettings.microphones, std::move(gains));
  ++mFramesEmitted;
}

void QelSimStreamEngine::Drain(uint64_t intervalNs, QelSimByteQueue* host) {
  // With the data path closed no credit is saved up, so reopening it brings no burst.
  if (host == nullptr) {
    mCreditBytes = 0;
    mCreditRemainder = 0;
    return;
  }
  // Credit beyond what the FIFO could fill is useless; the bound also keeps
  // the products small over long gaps.
  const uint64_t useful = mFifo.Size() + (mFifo.Size() / mMaxPayload + 1) * kHeaderBytes + mMaxPayload;
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(intervalNs) * mUsbBytesPerS + mCreditRemainder;
  // At 1000000 bytes per second, 1500 ns earn 1 byte and leave a remainder of 500000000. Carrying
  // that on makes many short intervals add up to the same as one long interval.
  const unsigned __int128 whole = scaled / kNsPerS;
  if (whole + mCreditBytes >= useful) {
    mCreditBytes = useful;
    mCreditRemainder = 0;
  } else {
    mCreditBytes += static_cast<uint64_t>(whole);
    mCreditRemainder = static_cast<uint64_t>(scaled % kNsPerS);
  }
  // Time the link could not use (nothing to send, or no room) is lost.
  if (!MoveOut(*host)) {
    mCreditBytes = 0;
    mCreditRemainder = 0;
  }
}

bool QelSimStreamEngine::MoveOut(QelSimByteQueue& host) {
  for (;;) {
    // Control packets need no credit, only room in the host queue; one that does not fit stays at
    // the front and blocks the samples behind it.
    if (!mControl.empty()) {
      const ControlPacket& packet = mControl.front();
      if (!host.Push(packet.bytes.data(), packet.bytes.size())) return false;
      mBytesToHost += packet.bytes.size();
      if (packet.status) --mControlStatus;
      mControl.pop_front();
      continue;
    }
    if (mFifo.Empty()) return false;
    if (mCreditBytes < kHeaderBytes + 4) return true;
    // A credit of 103 allows at most 96 payload bytes: 99 are left after the header, rounded down
    // to whole samples.
    const size_t payload =
        std::min<size_t>({mMaxPayload, mFifo.Size(), static_cast<size_t>((mCreditBytes - kHeaderBytes) & ~uint64_t{3})});
    // Room is checked before the pop, since samples taken out of the FIFO cannot be put back.
    if (host.Free() < payload + kHeaderBytes) return false;
    const uint16_t words = static_cast<uint16_t>(payload / 2);
    auto* packet = reinterpret_cast<uint8_t*>(mPacket.data());
    const uint8_t header[kHeaderBytes] = {QEL_SIM_PACKET_SAMPLES & 0xFF, QEL_SIM_PACKET_SAMPLES >> 8,
                                          static_cast<uint8_t>(words & 0xFF), static_cast<uint8_t>(words >> 8)};
    std::memcpy(packet, header, kHeaderBytes);
    // The samples are made as they leave the FIFO, right into the packet.
    mFifo.Pop(reinterpret_cast<int32_t*>(mPacket.data() + 1), payload / 4, mPattern);
    host.Push(packet, kHeaderBytes + payload);
    mCreditBytes -= payload + kHeaderBytes;
    mSentBytes += payload;
    mSampleBytesToHost += payload;
    mBytesToHost += payload + kHeaderBytes;
    ++mSamplePackets;
  }
}

void QelSimStreamEngine::Advance(uint64_t nowNs, QelSimByteQueue* host) {
  // No time has passed, so no credit is earned, but packets queued at this same instant can still
  // leave.
  if (nowNs <= mLastNs) {
    if (host != nullptr) MoveOut(*host);
    return;
  }
  for (;;) {
    const bool ticking = StatusTicking();
    uint64_t next = nowNs;
    if (mAcquiring) next = std::min(next, FrameDueNs(mNextFrame));
    if (ticking) next = std::min(next, mNextStatusNs);
    // Draining comes before the event, so a frame completing now finds the FIFO space freed up to
    // this moment. When a frame and a status tick coincide, the frame is handled first and the
    // status already counts it.
    Drain(next - mLastNs, host);
    mLastNs = next;
    if (mAcquiring && FrameDueNs(mNextFrame) <= next) {
      CompleteFrame();
      continue;
    }
    if (ticking && mNextStatusNs <= next) {
      // At most one periodic status waits for room; ticks meanwhile add none.
      if (mControlStatus == 0) QueueStatus();
      mNextStatusNs += mStatusPeriodNs;
      if (host != nullptr) MoveOut(*host);
      continue;
    }
    if (next >= nowNs) break;
  }
  // While ticks are off the next one is kept ahead of the clock, so switching them on releases no
  // backlog.
  if (!StatusTicking()) NextStatusAfter(nowNs);
}

// Overwrites these fields rather than adding to them, so repeated calls do not count twice.
void QelSimStreamEngine::AddStats(QelSimStats& stats) const {
  stats.framesAcquired = mFramesAcquired;
  stats.framesEmitted = mFramesEmitted;
  stats.framesSkipped = mFramesSkipped;
  stats.framesDropped = mFramesDropped;
  stats.samplePackets = mSamplePackets;
  stats.sampleBytesToHost = mSampleBytesToHost;
  stats.statusPackets = mStatusPackets;
  stats.bytesToHost = mBytesToHost;
}
