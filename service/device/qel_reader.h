// QelReader: the host end of a device's USB byte stream. It fetches the
// stream into a raw ring, cuts it into packets and routes their contents:
//
//   0x5AA6 samples   -> TD channel (or TD frame buffer), TD log, FFT input;
//                       the FFT's FD frames -> FD channel (or FD frame
//                       buffer), FD log
//   0x5AA7 status    -> device status block, status log, image timing
//   0x5AA5 replies   -> reply ring, decoded on request into register values,
//                       flash page bytes and the flash status
//
// Packet: u16 code, u16 length word (bits 0-10: payload in 16-bit words;
// bits 11-15 ignored), payload; little-endian throughout. Samples are signed
// 32-bit, microphone-major within a frame (BLOCKSIZE samples of microphone
// 0, then microphone 1, ...); packets do not follow frame boundaries.
//
// BLOCKED (QEL_STATUS_BLOCKED in the system status word) is set when a data
// channel refuses data or the reply ring is full; while it is set no sample
// packet is parsed (it waits in the raw ring). DataAvailable clears it once
// every enabled data channel has room for a packet again; Flush clears it.
//
// One reader per open device, owned by its I/O object and used by the
// worker thread only. The rings carry their own locks; the status words are
// locked; the client channels are sent by their own threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/channel/circular_buffer.h"
#include "common/runtime/locked_status.h"
#include "common/runtime/qel_error_codes.h"
#include "platform/ftdi/d2xx.h"
#include "service/device/frame_buffer.h"
#include "service/device/test_data.h"

class FtInterface;
class QelConfigRegisters;
class QelDatalogCollection;
class QelFft;
class QelImaging;
class QelServiceDllInterface;

// Codes of the stream parser (raising-site nibble included).
inline constexpr QelErrorCode QEL_ERR_PACKET_HEADER = 0x2321030D;        // unknown packet code
inline constexpr QelErrorCode QEL_ERR_PACKET_NOT_CONSUMED = 0x2322030D;  // payload not wholly taken
inline constexpr QelErrorCode QEL_ERR_STATUS_PACKET_SIZE = 0x2323030D;   // status payload above 20 bytes
inline constexpr QelErrorCode QEL_ERR_FD_ROUTE_SHORT = 0x2324030D;       // FD frame not wholly taken
inline constexpr QelErrorCode QEL_ERR_FFT_FILL = 0x23221010;             // transform without a whole frame
inline constexpr QelErrorCode QEL_ERR_READER_FLUSH_TIMEOUT = 0x23230305;
inline constexpr QelErrorCode QEL_ERR_BLOCKSIZE_OR_MICS = 0x2320231C;  // "Invalid blocksize or microphone count"
inline constexpr QelErrorCode QEL_ERR_FBUF_TYPE_REQUEST = 0x23250103;
inline constexpr QelErrorCode QEL_ERR_FBUF_TYPE_AVAIL = 0x23260103;
inline constexpr QelErrorCode QEL_ERR_FBUF_TYPE_ADD = 0x23270103;
inline constexpr QelErrorCode QEL_ERR_FBUF_TYPE_SEND = 0x23280103;

// Packet codes.
inline constexpr uint16_t QEL_PACKET_REPLY = 0x5AA5;
inline constexpr uint16_t QEL_PACKET_SAMPLES = 0x5AA6;
inline constexpr uint16_t QEL_PACKET_STATUS = 0x5AA7;

// Device status words that the reader fills.
inline constexpr int QEL_DEVSTAT_RAW_BYTES = 11;    // raw ring fill, low 16 bits
inline constexpr int QEL_DEVSTAT_FIFO_PERCENT = 14;  // device FIFO fill in percent

class QelReader {
 public:
  static constexpr uint32_t kRawBytes = 63448;       // raw ring and packet buffer
  static constexpr uint32_t kReplyBytes = 8192;      // reply ring
  static constexpr uint32_t kPumpBytes = 1000;       // parsing starts with this much buffered
  static constexpr uint32_t kBudgetMs = 100;         // one ProcessData or ParseRawData call
  static constexpr uint32_t kFlushLimitMs = 5000;    // Flush and WaitStatusFlush
  static constexpr uint32_t kFlushedBytes = 31723;   // Flush ends with at most this much left
  static constexpr uint32_t kReplyLimitMs = 1000;    // ReadSingleRegister, FlashReadPage
  static constexpr uint32_t kStatusBytes = 20;       // largest status payload
  // The work buffer of the FFT: two input frames, the one being filled and
  // the one before it (overlap: its blocks' second halves start the blocks
  // that straddle the two frames); the FD frame, followed by one block
  // where the last microphone's upper bins spill. A frame size above a
  // fifth of this is refused.
  static constexpr uint64_t kMaxWorkBytes = uint64_t{1} << 31;

  // Clears BLOCKED. Every reference belongs to the device object and
  // outlives the reader.
  QelReader(FT_HANDLE handle, QelConfigRegisters& registers, QelStatusWord& status, FtInterface& ft,
            QelServiceDllInterface& service, QelDatalogCollection& logs, QelImaging& imaging);
  // Clears BLOCKED.
  ~QelReader();
  QelReader(const QelReader&) = delete;
  QelReader& operator=(const QelReader&) = delete;

  // Pumping (worker's main loop).
  // Asks the driver for its queue (an unplugged device raises here); while
  // BLOCKED, answers false unless every enabled data channel can take a
  // packet, and then clears BLOCKED; fetches up to 1000 bytes when fewer are
  // buffered. True when at least 1000 bytes are buffered.
  bool DataAvailable();
  // With at least 1000 bytes buffered: fetches and parses while BLOCKED is
  // clear, for at most 100 ms or until fewer than 1000 bytes remain.
  void ProcessData();
  // Fetches up to n bytes, then parses. A USB read failure (0x23200102)
  // while fetching is raised as 0x2320030A while the device still answers
  // its queue status, and unchanged once the device has left USB.
  void FetchNewData(uint32_t n);

  // Prepares one acquisition (before the start command): takes microphone
  // count, rate, block size, frames per image, hardware type and window;
  // enables the data channels as TD_EN and FD_EN say; resets image timing;
  // builds the test signal; gives the logs their frame sizes; makes the FFT
  // for the block size and its buffers for the frame size. A block size
  // without a code or 0 microphones throws 0x2320231C, a frame too large to
  // buffer 0x23200207; both change nothing.
  void PreStart();
  // Drops the input until at most 31723 bytes are buffered (0x23230305 when
  // that takes more than 5000 ms), then clears BLOCKED, the FFT input, both
  // frame buffers, the TD log's frame count and the image timing.
  void Flush();
  // Flushes until a status packet reports the device drained (word 0 AND
  // 0x11 = 0x10), for at most 5000 ms, then flushes once more. False when
  // the 5000 ms have passed once that last flush is done (whether or not a
  // drained status came), true otherwise.
  bool WaitStatusFlush();

  // Reply requests of the command sequences.
  // Empties the reply ring.
  void ClearRegisters();
  // Clears every register's valid flag, fetches and parses, then decodes
  // every whole word in the reply ring.
  void UpdateRegisters();
  // Repeats UpdateRegisters until register r (0-255) is valid or 1000 ms
  // have passed. Index above 255: 0x23200207.
  void ReadSingleRegister(uint32_t r, uint32_t* value, bool* valid);
  // Collects one flash page of 256 bytes for at most 1000 ms; missing bytes
  // are 0. `count` gets the bytes received.
  void FlashReadPage(uint8_t* buffer, uint32_t* count);
  // One UpdateRegisters; the flash status byte, 0xFF when none came.
  void FlashStatusRead(uint8_t* status);

  // Raw mode: every byte fetched goes to the TD route unparsed.
  void RawDataRequest(bool on) { mRaw = on; }
  bool RawMode() const { return mRaw; }

  // Frame buffers (type 1 TD, 2 FD).
  // Fetches and parses; when the buffer is full, sends its frames, oldest
  // first, as one write and answers 1; 0 otherwise (not full, or the
  // channel had no room: BLOCKED). Other types: 0x23250103.
  uint32_t RequestFbuf(uint32_t type);
  // True when the buffer is full. Other types: 0x23260103.
  bool RequestFbufAvail(uint32_t type);
  // Register 145: both buffers take frame bytes value x channels x 4;
  // register 155: TD buffer holds value frames; 154: FD buffer. Each change
  // makes the buffer anew, empty. A size that overflows or cannot be
  // allocated throws 0x23200207 and changes nothing, so the caller can
  // refuse the register write. Other registers: nothing.
  void UpdateFrameBufferSettings(uint32_t reg, uint32_t value, uint32_t channels);
  const QelFrameBuffer& FrameBuffer(uint32_t type) const;

  // FFT.
  // A new FFT of BLOCKSIZE points (after writes of registers 84 and 145); a
  // block size the FFT cannot take keeps the current one (PreStart refuses
  // to start with it).
  void UpdateFftObject();
  void SetFftCustomWindow(const float* coefficients, uint32_t n);
  uint32_t FftSize() const;

  // Test signal: both values stored at once (unset register value = 0); on
  // when both are non-zero. The frequency applies from the next PreStart.
  void SetTestSignal(uint32_t frequency, uint32_t amplitude);

  // Inspection.
  uint16_t StatusWord(int i) const { return mStatusWords[static_cast<size_t>(i) & 15]; }
  bool StatusSeen() const { return mStatusSeen; }
  uint32_t RawBytesStored() const { return static_cast<uint32_t>(mRawRing.BytesStored()); }
  // A register reply decoded so far (valid: all four bytes since the last
  // UpdateRegisters).
  uint32_t RegisterValue(uint8_t r) const { return mRegisterValues[r]; }
  bool RegisterValid(uint8_t r) const { return mRegisterValid[r]; }
  // Image timing: units counted since the start, and the count at which the
  // next frame-synchronised capture is asked for (0: never).
  uint64_t ScanCount() const { return mScanCount; }
  // Points of the FFT object in use.
  uint32_t FftPoints() const;
  uint64_t NextCaptureAt() const { return mScanThreshold; }

 private:
  // Reads up to n bytes (capped by the ring's room) into the raw ring;
  // returns the count asked of the driver.
  uint32_t FetchRawData(uint32_t n);
  // True when the device no longer answers its queue status with anything
  // but the input/output failure of a device gone from USB.
  bool DeviceGone();
  void ParseRawData();
  // Routes n bytes of type 1 (samples) or 2 (an FD frame); returns the
  // bytes taken (dropped data counts as taken).
  uint64_t WriteData(uint32_t type, uint8_t* data, uint64_t n);
  // n bytes to the type's channel when it has room for all of them, else
  // BLOCKED; the bytes the channel took. The channel's sender is woken when
  // the calling pass ends (ParseRawData, RequestFbuf), not for each call.
  uint64_t SendToChannel(uint32_t type, const uint8_t* data, uint64_t n);
  void UpdateFftData(const uint8_t* data, uint64_t n);
  // Transforms the input frame of the work buffer and routes the FD frame;
  // false when BLOCKED stops the feed.
  bool TransformFrame();
  bool TransformOverlapped();
  // Transforms every microphone's block into the FD frame: the first half
  // of microphone m's block at m BLOCKSIZE samples into `first`, the second
  // half at m BLOCKSIZE + half into `second` (samples only read).
  void TransformBlocks(const uint8_t* first, const uint8_t* second);
  // Routes the FD frame; false when BLOCKED stops the feed.
  bool RouteFdFrame();
  // Parts of the work buffer (see kMaxWorkBytes).
  uint8_t* Input(uint32_t i) { return mWork.data() + (i & 1) * mFrameBytes; }
  uint8_t* FdFrame() { return mWork.data() + 2 * mFrameBytes; }
  void WriteStatus(const uint8_t* payload, uint32_t n);
  void UpdateScan32();
  void ResetScan32Count();
  void DecodeReplies();
  QelFrameBuffer& FrameBufferOf(uint32_t type, QelErrorCode code);
  bool Blocked() const;
  void SetBlocked(const char* why);
  void ClearBlocked(const char* why);

  FT_HANDLE mHandle;
  QelConfigRegisters& mRegisters;
  QelStatusWord& mStatus;
  FtInterface& mFt;
  QelServiceDllInterface& mService;
  QelDatalogCollection& mLogs;
  QelImaging& mImaging;

  QelCircular mRawRing{kRawBytes};
  std::vector<uint32_t> mPacket;  // kRawBytes, 4-byte aligned for samples
  QelCircular mReplyRing{kReplyBytes};

  QelFrameBuffer mTdBuffer;
  QelFrameBuffer mFdBuffer;
  QelTestData mTestData;
  bool mTestOn = false;

  std::unique_ptr<QelFft> mFft;
  std::vector<uint8_t> mWork;  // see kMaxWorkBytes
  uint64_t mFftFill = 0;
  uint32_t mInput = 0;  // the input frame being filled (0 or 1)
  bool mOverlap = false;

  uint16_t mStatusWords[16] = {};
  bool mStatusSeen = false;

  uint32_t mRegisterValues[256] = {};
  bool mRegisterValid[256] = {};
  uint8_t mFlashPage[256] = {};
  uint32_t mFlashCount = 0;
  uint8_t mFlashStatus = 0xFF;
  uint16_t mLastPrefix = 0xFFFF;

  // Taken at PreStart.
  uint32_t mChannels = 0;
  uint32_t mSampleRate = 0;
  uint32_t mBlockSize = 0;
  uint64_t mFrameBytes = 0;
  uint64_t mDivisor = 1;
  uint64_t mPeriod = 0;

  // Image timing, in units of 32 samples per channel.
  bool mScanBaseline = true;    // the next reading only sets the baseline
  bool mScanAcquiring = false;  // the last reading showed the device acquiring
  uint32_t mScanLast = 0;       // units of the last reading
  uint64_t mScanLastRaw = 0;    // the last reading's counter as the device sent it
  uint64_t mScanCount = 0;
  uint64_t mScanThreshold = 0;

  bool mRaw = false;
  bool mFlushing = false;
};
