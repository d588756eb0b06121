// The acquisition side of a simulated device: frames completed on the
// device's time base, appended whole to the device FIFO (or dropped whole
// when they do not fit), and the bridge link that drains the FIFO into the
// host's receive queue at the USB rate as sample packets, with status
// packets, replies and injected bytes put in between at packet boundaries.
//
// Acquired frame k of a start at t0 completes at t0 + (k + 1) B / R. A frame
// that does not fit into the FIFO is dropped whole and counted, and latches
// the overflow bit (status word 0 bit 0x2) until the next start or flush;
// acquisition goes on, so the host sees whole frames with a gap.
//
// Status packets (10 words) come every status period while STATUS_EN (28) is
// 1, and right after each start, stop and flush:
//   0  0x0001 acquiring, 0x0002 overflow latched, 0x0010 drained (not
//      acquiring and FIFO empty)
//   1  sequence number
//   2  32-sample units per microphone sent since the start (mod 2^16)
//   3  high, 4 low half of twice the samples sent since the start (the
//      16-bit sample words, mod 2^32)
//   5  FIFO fill in units of FIFO size / (SLICE + 1)
//   6  frames dropped since the start (mod 2^16)
//   7  command bytes that broke the unit pattern (mod 2^16)
//   8  whole frames sent since the start (mod 2^16)
//   9  0
// "Sent" is what has left the FIFO towards the host, so a status packet
// counts exactly the sample data that precedes it in the stream.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/sim_byte_queue.h"
#include "sim/sim_device_config.h"
#include "sim/sim_frame_fifo.h"
#include "sim/sim_pattern.h"
#include "sim/sim_registers.h"
#include "sim/sim_stats.h"
#include "sim/sim_stream_settings.h"
#include "sim/sim_unit_decoder.h"

class QelSimStreamEngine {
 public:
  static constexpr size_t kStatusWords = 10;

  QelSimStreamEngine(const QelSimDeviceConfig& config, const QelSimRegisters& registers,
                     const QelSimUnitDecoder& decoder);

  // Power-on or firmware reset at this time: not acquiring, FIFO, latch and
  // waiting packets cleared; status periods count from here.
  void Reset(uint64_t nowNs);
  // Command 8: latches the settings, clears the FIFO, the latch and the
  // counters, starts acquiring, sends a status packet.
  void Start(uint64_t nowNs);
  // Command 9: acquisition ends (a partial frame is lost; whole frames in
  // the FIFO still go out); sends a status packet.
  void Stop();
  // Command 1: stops, clears the FIFO and the latch; sends a status packet.
  void Flush();
  // Bytes that go out whole, in order, ahead of later sample packets.
  void QueueControl(std::vector<uint8_t> bytes);

  // Completes what falls due up to this time. With a host queue (the data
  // path open) output moves into it while it has room; without, the FIFO
  // only fills.
  void Advance(uint64_t nowNs, QelSimByteQueue* host);

  // Fault injection: the next frame due is dropped as on a full FIFO (the
  // latch is set at once); another USB rate; no status packets at all.
  void ForceOverflow();
  void SetUsbBytesPerS(uint64_t bytesPerS) { mUsbBytesPerS = bytesPerS > 0 ? bytesPerS : 1; }
  void SetStatusSuppressed(bool on) { mStatusSuppressed = on; }

  bool Acquiring() const { return mAcquiring; }
  bool OverflowLatched() const { return mOverflow; }
  size_t FifoBytes() const { return mFifo.Size(); }
  const QelSimStreamSettings& Settings() const { return mSettings; }
  void AddStats(QelSimStats& stats) const;

 private:
  uint64_t FrameDueNs(uint64_t frame) const;
  bool StatusTicking() const;
  void QueueStatus();
  void CompleteFrame();
  void DropFrame();
  // USB transfer over an interval: credit at the USB rate, then packets.
  void Drain(uint64_t intervalNs, QelSimByteQueue* host);
  // Moves packets while credit and room last; true when it stopped for
  // want of credit, false when the link went idle (nothing to send, or no
  // room in the host queue).
  bool MoveOut(QelSimByteQueue& host);
  void NextStatusAfter(uint64_t nowNs);

  const QelSimRegisters& mRegisters;
  const QelSimUnitDecoder& mDecoder;
  const QelSimPatternKind mConfiguredPattern;
  const uint32_t mMaxPayload;
  const uint64_t mStatusPeriodNs;
  const bool mStopOnOverflow;
  uint64_t mUsbBytesPerS;
  bool mStatusSuppressed = false;

  QelSimFrameFifo mFifo;
  struct ControlPacket {
    std::vector<uint8_t> bytes;
    bool status;
  };
  std::deque<ControlPacket> mControl;
  size_t mControlStatus = 0;  // status packets among mControl

  QelSimStreamSettings mSettings;
  QelSimPattern mPattern;
  // The gains of the last calibrated frame, shared by the frames after it
  // while they stay the same.
  QelSimFrameFifo::Gains mGains;
  // One sample packet on its way out: header and payload.
  std::vector<uint32_t> mPacket;

  uint64_t mLastNs = 0;
  bool mAcquiring = false;
  bool mOverflow = false;
  uint64_t mStartNs = 0;
  uint64_t mNextFrame = 0;
  uint32_t mForcedDrops = 0;
  uint64_t mStatusOriginNs = 0;
  uint64_t mNextStatusNs = 0;
  uint16_t mStatusSequence = 0;
  uint64_t mCreditBytes = 0;
  uint64_t mCreditRemainder = 0;  // byte-nanoseconds short of one more byte

  // Since the last start.
  uint64_t mSentBytes = 0;
  uint64_t mDroppedSinceStart = 0;

  // Since power-on of the simulator object.
  uint64_t mFramesAcquired = 0;
  uint64_t mFramesEmitted = 0;
  uint64_t mFramesSkipped = 0;
  uint64_t mFramesDropped = 0;
  uint64_t mSamplePackets = 0;
  uint64_t mSampleBytesToHost = 0;
  uint64_t mStatusPackets = 0;
  uint64_t mBytesToHost = 0;
};
