#include "service/device/qel_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/config/config_registers.h"
#include "common/config/register_map.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/status_bits.h"
#include "service/camera/imaging.h"
#include "service/client/service_dll_interface.h"
#include "service/device/ft_interface.h"
#include "service/dsp/qel_fft.h"
#include "service/host/call_trace.h"
#include "service/logs/data_log.h"
#include "service/logs/datalog_collection.h"

namespace {

constexpr uint32_t kTraceFlashReadPage = 0x603;
constexpr uint32_t kTraceFlashStatusRead = 0x604;
constexpr uint32_t kTraceFetchNewData = 0x602;
constexpr uint32_t kTraceFlush = 0x605;
constexpr uint32_t kTraceParseRawData = 0x606;
constexpr uint32_t kTraceProcessData = 0x608;
constexpr uint32_t kTraceReadSingleRegister = 0x60A;
constexpr uint32_t kTraceWaitStatusFlush = 0x60C;
constexpr uint32_t kTraceUpdateFftData = 0x60D;
constexpr uint32_t kTraceUpdateRegisters = 0x60E;
constexpr uint32_t kTraceUpdateScan32 = 0x60F;
constexpr uint32_t kTraceWriteData = 0x610;
constexpr uint32_t kTraceWriteStatus = 0x612;

// The raw ring's dump on an unknown packet code.
constexpr const char* kRawDumpPath = "C:\\temp\\rawdump.log";

// Reply words: bit 15 tells a data word from a prefix; bits 10-13 of both
// form the operation; the prefix's low byte is an index, the data word's a
// byte and bits 8-9 its place in a register value.
constexpr uint16_t kReplyDataBit = 0x8000;
constexpr uint32_t kOpRegister = 0x21;
constexpr uint32_t kOpFlashStatusA = 0x30;
constexpr uint32_t kOpFlashStatusB = 0x34;
constexpr uint32_t kOpFlashData = 0x38;

constexpr uint16_t kDeviceAcquiring = 0x0001;
constexpr uint16_t kDeviceDrainedMask = 0x0011;
constexpr uint16_t kDeviceDrained = 0x0010;

// Image timing counts units of 32 samples per channel.
constexpr uint32_t kScanUnit = 32;
constexpr uint32_t kWordPerChannelHwType = 6;  // above: word 2 counts units

uint64_t Elapsed(uint64_t startMs) { return GetTickCount64Ms() - startMs; }

// Sample packets and FD frames go to the data channels without waking their
// senders piece by piece (about 10 000 pieces a second at full rate); the
// pass that routed them wakes each sender once when it ends, also when it
// ends by an exception, so nothing routed waits for a later pass.
class HandOffPass {
 public:
  explicit HandOffPass(QelServiceDllInterface& service) : mService(service) {}
  ~HandOffPass() {
    try {
      mService.WakeDataSenders();
    } catch (...) {
      // Only an unknown channel id throws here, and the two ids are fixed.
    }
  }
  HandOffPass(const HandOffPass&) = delete;
  HandOffPass& operator=(const HandOffPass&) = delete;

 private:
  QelServiceDllInterface& mService;
};

}  // namespace

QelReader::QelReader(FT_HANDLE handle, QelConfigRegisters& registers, QelStatusWord& status, FtInterface& ft,
                     QelServiceDllInterface& service, QelDatalogCollection& logs, QelImaging& imaging)
    : mHandle(handle),
      mRegisters(registers),
      mStatus(status),
      mFt(ft),
      mService(service),
      mLogs(logs),
      mImaging(imaging),
      mPacket(kRawBytes / sizeof(uint32_t)),
      mTestData(registers),
      mFft(std::make_unique<QelFft>(256)) {
  ClearBlocked("Reader ctor: Clearing QEL_STATUS_BLOCKED");
}

QelReader::~QelReader() { ClearBlocked("Reader dtor: Clearing QEL_STATUS_BLOCKED"); }

bool QelReader::Blocked() const { return mStatus.IsBitSet(QEL_STATUS_BLOCKED); }

void QelReader::SetBlocked(const char* why) {
  LogStatusMessage(why);
  mStatus.SetBits(QEL_STATUS_BLOCKED);
}

void QelReader::ClearBlocked(const char* why) {
  LogStatusMessage(why);
  mStatus.ClearBits(QEL_STATUS_BLOCKED);
}

// ---------------------------------------------------------------- pumping

uint32_t QelReader::FetchRawData(uint32_t n) {
  n = std::min<uint32_t>({n, kRawBytes, static_cast<uint32_t>(mRawRing.BytesFree())});
  if (n == 0) return 0;
  auto* packet = reinterpret_cast<uint8_t*>(mPacket.data());
  uint32_t read = 0;
  mFt.Read(mHandle, packet, n, &read);
  const int64_t written = mRawRing.Write(packet, read);
  if (written != static_cast<int64_t>(read)) LogDebugMessage("FetchRawData. bytesRead, byteWritten = ", read, written);
  return n;
}

bool QelReader::DeviceGone() {
  try {
    mFt.BytesAvailable(mHandle);
  } catch (QelErrorCode code) {
    return code == QEL_ERR_IO;
  }
  return false;
}

void QelReader::FetchNewData(uint32_t n) {
  QelTraceScope trace(kTraceFetchNewData);
  // An input/output failure of a device that still answers its queue status
  // is a failed read; one of a device that has left USB stays 0x23200102,
  // the code that sends the worker down its device-loss path rather than
  // its general recovery.
  const auto readFailure = [this](QelErrorCode code) {
    return code == QEL_ERR_IO && !DeviceGone() ? QEL_ERR_READ_TIMEOUT : code;
  };
  uint32_t asked = 0;
  try {
    asked = FetchRawData(n);
  } catch (QelErrorCode code) {
    QelThrow(readFailure(code));
  }
  try {
    ParseRawData();
  } catch (QelErrorCode code) {
    QelThrow(asked == 0 ? readFailure(code) : code);
  }
}

bool QelReader::DataAvailable() {
  mFt.BytesAvailable(mHandle);
  if (Blocked()) {
    if (!mService.CanAcceptPacket()) return false;
    ClearBlocked("DataAvailable: Clearing QEL_STATUS_BLOCKED");
  }
  if (mRawRing.BytesStored() < kPumpBytes) FetchRawData(kPumpBytes);
  return mRawRing.BytesStored() >= kPumpBytes;
}

void QelReader::ProcessData() {
  QelTraceScope trace(kTraceProcessData);
  if (mRawRing.BytesStored() < kPumpBytes) return;
  const uint64_t start = GetTickCount64Ms();
  while ((!Blocked() || mFlushing) && Elapsed(start) < kBudgetMs && mRawRing.BytesStored() >= kPumpBytes) {
    FetchNewData(kRawBytes);
  }
}

// ---------------------------------------------------------------- parsing

void QelReader::ParseRawData() {
  QelTraceScope trace(kTraceParseRawData);
  const HandOffPass handOff(mService);
  auto* packet = reinterpret_cast<uint8_t*>(mPacket.data());
  if (mRaw) {
    const int64_t n = mRawRing.Read(packet, kRawBytes);
    if (n > 0) WriteData(1, packet, static_cast<uint64_t>(n));
    return;
  }
  const uint64_t start = GetTickCount64Ms();
  while (mRawRing.BytesStored() > 3 && Elapsed(start) < kBudgetMs) {
    uint8_t header[4];
    mRawRing.Peek(header, sizeof header);
    const uint16_t code = static_cast<uint16_t>(header[0] | header[1] << 8);
    const uint32_t words = (header[2] | header[3] << 8) & 0x7FFu;
    const uint32_t length = 2 * words;
    if (code < QEL_PACKET_REPLY || code > QEL_PACKET_STATUS) {
      LogErrorMessage("Invalid data packet header encoutered: hdr, count", code, words);
      LogInfoMessage("ParseRawData: buffer avail =", mRawRing.BytesStored());
      // The bytes stay: the worker's recovery drops the whole device.
      mRawRing.Dump(kRawDumpPath);
      QelThrow(QEL_ERR_PACKET_HEADER);
    }
    if (code == QEL_PACKET_SAMPLES && Blocked() && !mFlushing) break;
    if (mRawRing.BytesStored() < static_cast<int64_t>(length) + 4) break;

    const int64_t gotHeader = mRawRing.Read(header, sizeof header);
    const int64_t got = mRawRing.Read(packet, length);
    if (gotHeader != 4 || got != static_cast<int64_t>(length)) {
      LogInfoMessage("ParseRawData: bad packet, x, y, dwBytes = ", gotHeader, got, length);
    }
    uint64_t consumed = 0;
    if (code == QEL_PACKET_SAMPLES) {
      consumed = mFlushing ? length : WriteData(1, packet, length);
    } else if (code == QEL_PACKET_STATUS) {
      WriteStatus(packet, length);
      consumed = length;
    } else if (mReplyRing.BytesFree() < static_cast<int64_t>(length)) {
      SetBlocked("WriteRegister: Setting QEL_STATUS_BLOCKED");
    } else {
      consumed = static_cast<uint64_t>(mReplyRing.Write(packet, length));
    }
    if (consumed > length) {
      LogInfoMessage("Wrote MORE bytes than attempted - this will cause an error");
    } else if (consumed < length) {
      LogErrorMessage("Unable to write all bytes. pipe code, to write, written = ", code, length, consumed);
      QelThrow(QEL_ERR_PACKET_NOT_CONSUMED);
    }
    if (code == QEL_PACKET_SAMPLES && Blocked()) break;
  }
}

// ---------------------------------------------------------------- routing

QelFrameBuffer& QelReader::FrameBufferOf(uint32_t type, QelErrorCode code) {
  if (type == 1) return mTdBuffer;
  if (type == 2) return mFdBuffer;
  QelThrow(code);
}

const QelFrameBuffer& QelReader::FrameBuffer(uint32_t type) const {
  if (type == 1) return mTdBuffer;
  if (type == 2) return mFdBuffer;
  QelThrow(QEL_ERR_FBUF_TYPE_AVAIL);
}

uint64_t QelReader::SendToChannel(uint32_t type, const uint8_t* data, uint64_t n) {
  const uint32_t free = mService.BytesFree(type);
  if (free < n) {
    LogStatusMessage("WriteDataToDll: Setting QEL_STATUS_BLOCKED. ch_id, BytesFree, toWrite =", type, free, n);
    mStatus.SetBits(QEL_STATUS_BLOCKED);
    return 0;
  }
  uint32_t written = 0;
  mService.WriteData(type, data, static_cast<uint32_t>(n), &written, true);
  return written;
}

uint64_t QelReader::WriteData(uint32_t type, uint8_t* data, uint64_t n) {
  QelTraceScope trace(kTraceWriteData);
  if (mFlushing) return n;
  uint64_t consumed = n;
  if (type == 1 && mTestOn) {
    // The packet buffer and the work buffer hold samples 4-byte aligned.
    mTestData.Fill(reinterpret_cast<int32_t*>(data), n / 4);
  }
  if (type != 1 || mRegisters.RegisterGet(QEL_REG_TD_EN) == 1) {
    QelFrameBuffer& buffer = FrameBufferOf(type, QEL_ERR_FBUF_TYPE_ADD);
    if (buffer.Active()) {
      buffer.Add(data, n);
    } else {
      // Refused for lack of room (BLOCKED): the data is dropped and counts
      // as taken.
      const uint64_t sent = SendToChannel(type, data, n);
      if (!Blocked()) consumed = sent;
    }
    if (Blocked()) return consumed;
    mLogs.Write(type, data, static_cast<uint32_t>(n));
  }
  if (type == 1) UpdateFftData(data, n);
  return consumed;
}

// ---------------------------------------------------------------- FFT

void QelReader::UpdateFftData(const uint8_t* data, uint64_t n) {
  QelTraceScope trace(kTraceUpdateFftData);
  if (mRegisters.RegisterGet(QEL_REG_FD_EN) != 1 || Blocked() || mFrameBytes == 0) return;
  // Only the size started with: another (a block size written while
  // running) would index the work buffer with the wrong block.
  if (mFft->Size() != mBlockSize) return;
  // Frame by frame: with overlap each frame goes into the other input frame,
  // and the one just transformed becomes the frame before it.
  uint8_t* input = Input(mInput);
  QelAssembleFrames(input, mFrameBytes, mFftFill, data, n, [&] {
    const bool fed = mOverlap ? TransformOverlapped() : TransformFrame();
    // The next frame starts anew whether or not this one reached the client.
    mFftFill = 0;
    if (mOverlap) {
      mInput ^= 1;
      input = Input(mInput);
    }
    return fed;
  });
}

void QelReader::TransformBlocks(const uint8_t* first, const uint8_t* second) {
  const uint64_t blockBytes = uint64_t{mBlockSize} * 4;
  uint8_t* fd = FdFrame();
  // Each transform writes BLOCKSIZE bins over 2 blocks; the next
  // microphone's bins overwrite the upper half, the last one's spill into
  // the block behind the FD frame.
  for (uint32_t m = 0; m < mChannels; ++m) {
    mFft->Transform(reinterpret_cast<const int32_t*>(first + m * blockBytes),
                    reinterpret_cast<const int32_t*>(second + m * blockBytes),
                    reinterpret_cast<QelComplex*>(fd + m * blockBytes));
  }
}

bool QelReader::RouteFdFrame() {
  const uint64_t consumed = WriteData(2, FdFrame(), mFrameBytes);
  if (Blocked()) return false;
  if (consumed < mFrameBytes) QelThrow(QEL_ERR_FD_ROUTE_SHORT);
  return true;
}

bool QelReader::TransformFrame() {
  if (mFftFill != mFrameBytes) QelThrow(QEL_ERR_FFT_FILL);
  const uint8_t* input = Input(mInput);
  TransformBlocks(input, input + uint64_t{mBlockSize} * 2);
  return RouteFdFrame();
}

bool QelReader::TransformOverlapped() {
  // Two FD frames per TD frame: first the blocks that straddle the previous
  // frame and this one (the previous block's second half, then this
  // block's first half, per microphone), then this frame's own blocks.
  if (mFftFill != mFrameBytes) QelThrow(QEL_ERR_FFT_FILL);
  TransformBlocks(Input(mInput ^ 1) + uint64_t{mBlockSize} * 2, Input(mInput));
  if (!RouteFdFrame()) return false;
  return TransformFrame();
}

uint32_t QelReader::FftPoints() const { return mFft->Size(); }

void QelReader::UpdateFftObject() {
  const uint32_t blockSize = mRegisters.RegisterGet(QEL_REG_BLOCKSIZE);
  if (!QelFft::IsSupportedSize(blockSize)) return;
  mFft = std::make_unique<QelFft>(blockSize);
}

void QelReader::SetFftCustomWindow(const float* coefficients, uint32_t n) { mFft->SetCustomWindow(coefficients, n); }

uint32_t QelReader::FftSize() const { return mFft->Size(); }

// ---------------------------------------------------------------- status

void QelReader::WriteStatus(const uint8_t* payload, uint32_t n) {
  QelTraceScope trace(kTraceWriteStatus);
  if (n > kStatusBytes) QelThrow(QEL_ERR_STATUS_PACKET_SIZE);
  std::memcpy(mStatusWords, payload, n);
  mStatusSeen = true;
  mStatusWords[QEL_DEVSTAT_RAW_BYTES] = static_cast<uint16_t>(mRawRing.BytesStored() & 0xFFFF);
  // SLICE + 1 in 64 bits: SLICE 0xFFFFFFFF (from the device or a client)
  // would otherwise divide by 0.
  const uint64_t scale = uint64_t{mRegisters.RegisterGet(QEL_REG_SLICE)} + 1;
  const uint64_t percent = uint64_t{mStatusWords[5]} * 100 / scale;
  mStatusWords[QEL_DEVSTAT_FIFO_PERCENT] = static_cast<uint16_t>(std::min<uint64_t>(percent, 0xFFFF));
  mService.UpdateStatus(mStatusWords, sizeof mStatusWords);
  mLogs.Write(QEL_LOG_ID_STATUS, mStatusWords, sizeof mStatusWords);
  UpdateScan32();
}

void QelReader::ResetScan32Count() {
  mScanThreshold = mPeriod / 2;
  mScanCount = 0;
  mScanBaseline = true;
}

// The device zeroes both counters when it starts acquiring and sends a
// status packet of the acquiring device at once; while idle it keeps them
// (a stop leaves the last acquisition's count, which goes on growing while
// its FIFO drains). Packets sent before the start may still be parsed after
// PreStart: those of the idle device, and without a flush between the
// acquisitions the last one's own. So a count that goes back is a wrap only
// between two packets of the acquiring device; after a packet of the idle
// device (or in one) it is the device's restart: the count of this
// acquisition begins there, as after ResetScan32Count.
void QelReader::UpdateScan32() {
  QelTraceScope trace(kTraceUpdateScan32);
  if (mScanThreshold == 0) return;
  const bool acquiring = (mStatusWords[0] & kDeviceAcquiring) != 0;
  const bool running = acquiring && mScanAcquiring;
  mScanAcquiring = acquiring;
  // Divisor 1: word 2 counts units modulo 2^16; else words 3 and 4 count
  // the 16-bit sample words of all channels modulo 2^32.
  const uint64_t raw = mDivisor == 1 ? uint64_t{mStatusWords[2]} : (uint64_t{mStatusWords[3]} << 16 | mStatusWords[4]);
  const bool wentBack = raw < mScanLastRaw;
  if (wentBack && !running) ResetScan32Count();
  uint32_t delta = 0;
  if (mDivisor == 1) {
    delta = static_cast<uint16_t>(raw - mScanLast);
    mScanLast = static_cast<uint32_t>(raw);
  } else {
    const uint64_t value = wentBack ? raw + (uint64_t{1} << 32) : raw;
    delta = static_cast<uint32_t>(value / 2 / mDivisor) - mScanLast;
    mScanLast = static_cast<uint32_t>(raw / 2 / mDivisor);
  }
  mScanLastRaw = raw;
  // The first reading after a reset is the baseline.
  if (mScanBaseline) delta = 0;
  mScanBaseline = false;
  mScanCount += delta;
  if (acquiring && mScanCount >= mScanThreshold) {
    mImaging.CaptureImageSync();
    mScanThreshold += mPeriod;
  }
}

// ---------------------------------------------------------------- flushing

void QelReader::Flush() {
  QelTraceScope trace(kTraceFlush);
  ClearRegisters();
  const uint64_t start = GetTickCount64Ms();
  do {
    mFlushing = true;
    try {
      ProcessData();
    } catch (...) {
      mFlushing = false;
      throw;
    }
    mFlushing = false;
    ClearRegisters();
  } while (mRawRing.BytesStored() > kFlushedBytes && Elapsed(start) < kFlushLimitMs);
  if (mRawRing.BytesStored() > kFlushedBytes) QelThrow(QEL_ERR_READER_FLUSH_TIMEOUT);
  // The whole packets left below the pump size go too: sample packets kept
  // in the raw ring would open the next acquisition with samples of the last
  // one and shift every frame after them. (A packet not yet complete stays:
  // its rest is still to come from the device.)
  mFlushing = true;
  try {
    ParseRawData();
  } catch (...) {
    mFlushing = false;
    throw;
  }
  mFlushing = false;
  ClearRegisters();
  ClearBlocked("Flush: Clearing QEL_STATUS_BLOCKED");
  mFftFill = 0;
  // The overlap starts anew from a frame of zeros.
  if (!mWork.empty()) std::memset(Input(mInput ^ 1), 0, mFrameBytes);
  mTdBuffer.Clear();
  mFdBuffer.Clear();
  mLogs.Reset();
  ResetScan32Count();
}

bool QelReader::WaitStatusFlush() {
  QelTraceScope trace(kTraceWaitStatusFlush);
  const uint64_t start = GetTickCount64Ms();
  bool drained = false;
  do {
    Flush();
    mStatusSeen = false;
    SleepMs(2);
    FetchNewData(kRawBytes);
    drained = mStatusSeen && (mStatusWords[0] & kDeviceDrainedMask) == kDeviceDrained;
  } while (!drained && Elapsed(start) < kFlushLimitMs);
  Flush();
  // Judged by the time: a drained status that came just before the
  // deadline does not count once the last flush has run past it.
  return Elapsed(start) < kFlushLimitMs;
}

// ---------------------------------------------------------------- replies

void QelReader::ClearRegisters() { mReplyRing.Reset(); }

void QelReader::DecodeReplies() {
  uint16_t words[256];
  for (;;) {
    const int64_t got = mReplyRing.Read(words, sizeof words, sizeof words, 2);
    if (got < 2) return;
    for (int64_t i = 0; i < got / 2; ++i) {
      const uint16_t word = words[i];
      if ((word & kReplyDataBit) == 0) {
        mLastPrefix = word;
        continue;
      }
      const uint32_t op = ((mLastPrefix >> 10) & 0xFu) << 4 | ((word >> 10) & 0xFu);
      const uint32_t index = mLastPrefix & 0xFFu;
      const uint32_t byte = word & 0xFFu;
      const uint32_t place = (word >> 8) & 3u;
      if (op == kOpRegister) {
        uint32_t& value = mRegisterValues[index];
        if (place == 0) {
          value = byte;
        } else {
          const uint32_t shift = 8 * place;
          value = (value & ~(0xFFu << shift)) | byte << shift;
          if (place == 3) mRegisterValid[index] = true;
        }
      } else if (op == kOpFlashStatusA || op == kOpFlashStatusB) {
        mFlashStatus = static_cast<uint8_t>(byte);
      } else if (op == kOpFlashData) {
        mFlashPage[index] = static_cast<uint8_t>(byte);
        ++mFlashCount;
      }
    }
  }
}

void QelReader::UpdateRegisters() {
  QelTraceScope trace(kTraceUpdateRegisters);
  std::fill(std::begin(mRegisterValid), std::end(mRegisterValid), false);
  FetchNewData(kRawBytes);
  DecodeReplies();
}

void QelReader::ReadSingleRegister(uint32_t r, uint32_t* value, bool* valid) {
  QelTraceScope trace(kTraceReadSingleRegister);
  if (r > 255) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  const uint64_t start = GetTickCount64Ms();
  do {
    UpdateRegisters();
  } while (!mRegisterValid[r] && Elapsed(start) < kReplyLimitMs);
  *value = mRegisterValues[r];
  *valid = mRegisterValid[r];
}

void QelReader::FlashReadPage(uint8_t* buffer, uint32_t* count) {
  QelTraceScope trace(kTraceFlashReadPage);
  std::memset(mFlashPage, 0, sizeof mFlashPage);
  mFlashCount = 0;
  const uint64_t start = GetTickCount64Ms();
  while (mFlashCount < sizeof mFlashPage && Elapsed(start) < kReplyLimitMs) {
    UpdateRegisters();
    if (mFlashCount < sizeof mFlashPage) SleepMs(100);
  }
  std::memcpy(buffer, mFlashPage, sizeof mFlashPage);
  *count = mFlashCount;
}

void QelReader::FlashStatusRead(uint8_t* status) {
  QelTraceScope trace(kTraceFlashStatusRead);
  mFlashStatus = 0xFF;
  UpdateRegisters();
  *status = mFlashStatus;
}

// ---------------------------------------------------------------- frame buffers

uint32_t QelReader::RequestFbuf(uint32_t type) {
  QelFrameBuffer& buffer = FrameBufferOf(type, QEL_ERR_FBUF_TYPE_REQUEST);
  const HandOffPass handOff(mService);
  const uint64_t size = uint64_t{buffer.Frames()} * buffer.FrameBytes();
  FetchNewData(static_cast<uint32_t>(std::min<uint64_t>(size, kRawBytes)));
  if (!buffer.Full()) return 0;
  if (SendToChannel(type, buffer.Data(), size) == 0) return 0;
  buffer.Release();
  return 1;
}

bool QelReader::RequestFbufAvail(uint32_t type) { return FrameBufferOf(type, QEL_ERR_FBUF_TYPE_AVAIL).Full(); }

void QelReader::UpdateFrameBufferSettings(uint32_t reg, uint32_t value, uint32_t channels) {
  if (reg == QEL_REG_BLOCKSIZE) {
    const uint64_t frameBytes = uint64_t{value} * channels * 4;
    if (!QelFrameBuffer::SizeFits(mTdBuffer.Frames(), frameBytes) ||
        !QelFrameBuffer::SizeFits(mFdBuffer.Frames(), frameBytes)) {
      QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
    }
    mTdBuffer.SetFrameBytes(frameBytes);
    mFdBuffer.SetFrameBytes(frameBytes);
  } else if (reg == QEL_REG_TD_BUFFER_FRAMES) {
    mTdBuffer.SetFrames(value);
  } else if (reg == QEL_REG_FD_BUFFER_FRAMES) {
    mFdBuffer.SetFrames(value);
  }
}

// ---------------------------------------------------------------- start

void QelReader::SetTestSignal(uint32_t frequency, uint32_t amplitude) {
  mTestData.SetSignal(frequency, amplitude);
  mTestOn = mTestData.On();
}

void QelReader::PreStart() {
  const uint32_t channels = mRegisters.RegisterGet(QEL_REG_NUM_MICS);
  const uint32_t blockSize = mRegisters.RegisterGet(QEL_REG_BLOCKSIZE);
  bool codeKnown = channels != 0;
  if (codeKnown) {
    try {
      mRegisters.BlockSizeCode(blockSize);
    } catch (QelErrorCode) {
      codeKnown = false;
    }
  }
  if (!codeKnown || !QelFft::IsSupportedSize(blockSize)) QelThrow(QEL_ERR_BLOCKSIZE_OR_MICS);
  const uint64_t frameBytes = uint64_t{blockSize} * channels * 4;
  // Everything that can fail comes first, so that a refusal changes
  // nothing.
  if (frameBytes > kMaxWorkBytes / 5 || !QelFrameBuffer::SizeFits(mTdBuffer.Frames(), frameBytes) ||
      !QelFrameBuffer::SizeFits(mFdBuffer.Frames(), frameBytes)) {
    QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  }
  const uint64_t workBytes = frameBytes * 3 + uint64_t{blockSize} * 4;
  std::vector<uint8_t> work;
  if (workBytes != mWork.size()) {
    try {
      work.resize(workBytes);
    } catch (const std::bad_alloc&) {
      QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
    }
  }
  // Frame buffers follow the frame size in use, not the one of the last
  // block-size write (the microphone count may have changed since).
  if (mTdBuffer.FrameBytes() != frameBytes) mTdBuffer.SetFrameBytes(frameBytes);
  if (mFdBuffer.FrameBytes() != frameBytes) mFdBuffer.SetFrameBytes(frameBytes);
  if (mFft->Size() != blockSize) mFft = std::make_unique<QelFft>(blockSize);
  // The work buffer changes together with the sizes that index it.
  if (!work.empty()) mWork.swap(work);

  mChannels = channels;
  mBlockSize = blockSize;
  mFrameBytes = frameBytes;
  mSampleRate = mRegisters.RegisterGet(QEL_REG_SAMPLE_RATE);
  const uint32_t framesPerImage = mRegisters.RegisterGet(QEL_REG_NFRAMES);
  mDivisor = mRegisters.RegisterGet(QEL_REG_HW_TYPE) > kWordPerChannelHwType ? 1 : uint64_t{channels} * kScanUnit;
  mPeriod = uint64_t{framesPerImage} * (blockSize / kScanUnit);
  mOverlap = mRegisters.RegisterGet(QEL_REG_FFT_OVERLAP) == 1;

  mService.SetEnabled(1, mRegisters.RegisterGet(QEL_REG_TD_EN) == 1 ? 1 : 0);
  mService.SetEnabled(2, mRegisters.RegisterGet(QEL_REG_FD_EN) == 1 ? 1 : 0);
  ResetScan32Count();
  mTestData.Init();
  mLogs.SetFrameSizes();
  mFftFill = 0;
  mInput = 0;
  std::memset(Input(1), 0, mFrameBytes);
  mFft->SetWindowType(mRegisters.RegisterGet(QEL_REG_FFT_WINDOW));
}
