/*
 * Counts the TD stream and, while logging, puts a record header before each frame. Write cuts the
 * input into pieces and updates the total, the position and the frame end for each; WritePiece
 * then uses that frame end to place the next header.
 */
#include "service/logs/td_data_log.h"

#include <algorithm>

#include "common/config/qel_config.h"

namespace {

constexpr uint32_t kBytesPerSample = 4;
// Floats from here on have no 64-bit integer value.
constexpr float kTwoTo63 = 9223372036854775808.0f;

// The low 32 bits of the float's integer part, as a 64-bit truncating
// conversion gives them; counts beyond 64 bits become 0.
uint32_t TruncateToWord(float value) {
  // Written as a negation so that NaN also gives 0.
  if (!(value < kTwoTo63)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(value));
}

}  // namespace

QelTdDataLog::QelTdDataLog(QelConfig& config, QelStatusWord& status)
    : QelDataLog(QEL_LOG_ID_TD, config, status, *this) {}

void QelTdDataLog::SetFrameSizes() {
  const QelConfigRegisters& r = Config().Registers();
  const uint32_t frameBytes = r.RegisterGet(QEL_REG_NUM_MICS) * r.RegisterGet(QEL_REG_BLOCKSIZE) * kBytesPerSample;
  const uint32_t skip = r.RegisterGet(QEL_REG_SKIP);
  // A TAKE of 0 counts as 1, which keeps the division defined: SKIP 3 with TAKE 0 gives a factor
  // of 4.
  const uint32_t take = std::max<uint32_t>(r.RegisterGet(QEL_REG_TAKE), 1);
  mFactor = skip == 0 ? 1.0f : 1.0f + static_cast<float>(skip) / static_cast<float>(take);
  // An unchanged size keeps the count and position, so a log restarted mid-frame still finds the
  // next frame end.
  if (frameBytes != mFrameBytes) {
    Reset();
    mFrameBytes = frameBytes;
  }
}

void QelTdDataLog::PreAlign() {
  // An unaligned log has written nothing since it started.
  if (!mAligned) mHeaderDue = true;
  Reset();
  mAligned = true;
}

void QelTdDataLog::Reset() {
  mTotal = 0;
  mPosition = 0;
  mFrameEnd = 0;
}

void QelTdDataLog::Start() {
  SetFrameSizes();
  QelDataLog::Start();
  // Read after SetFrameSizes, which may have moved the position back to 0.
  mAligned = mPosition == 0;
  mHeaderDue = mAligned;
}

void QelTdDataLog::Stop() {
  QelDataLog::Stop();
  mAligned = false;
}

uint32_t QelTdDataLog::FrameCount() const {
  if (mFrameBytes == 0) return 0;
  const auto frames = static_cast<uint32_t>(mTotal / mFrameBytes);
  return TruncateToWord(static_cast<float>(frames) * mFactor);
}

void QelTdDataLog::Write(const uint8_t* data, uint32_t n) {
  if (mFrameBytes == 0) return;
  while (n > 0) {
    // A piece of at most one frame holds at most one frame end, which is all mFrameEnd can record.
    const uint32_t length = std::min(n, mFrameBytes);
    const uint32_t countBefore = FrameCount();
    mTotal += length;
    const uint64_t position = uint64_t{mPosition} + length;
    if (position >= mFrameBytes) {
      // With 1000-byte frames, position 700 and a 500-byte piece, the frame ends at offset 300 and
      // the new position is 200.
      mFrameEnd = mFrameBytes - mPosition;
      mPosition = static_cast<uint32_t>(position - mFrameBytes);
    } else {
      mFrameEnd = 0;
      mPosition = static_cast<uint32_t>(position);
    }
    if (IsLogging()) WritePiece(data, length, countBefore);
    data += length;
    n -= length;
  }
}

void QelTdDataLog::WritePiece(const uint8_t* piece, uint32_t length, uint32_t countBefore) {
  if (!mAligned) {
    // Waiting for the first frame end: the bytes before it are dropped.
    if (mFrameEnd == 0) return;
    mAligned = true;
    if (WriteFrameHeader(FrameCount(), mFrameBytes)) WriteBytes(piece + mFrameEnd, length - mFrameEnd);
    return;
  }
  if (mHeaderDue) {
    mHeaderDue = false;
    if (!WriteFrameHeader(countBefore, mFrameBytes)) return;
  }
  if (mFrameEnd == 0) {
    WriteBytes(piece, length);
    return;
  }
  // When the piece stops exactly at the frame end, the next header is still written and zero bytes
  // follow it.
  if (WriteBytes(piece, mFrameEnd) && WriteFrameHeader(FrameCount(), mFrameBytes)) {
    WriteBytes(piece + mFrameEnd, length - mFrameEnd);
  }
}
