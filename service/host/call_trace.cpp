#include "service/host/call_trace.h"

#include <cstdio>
#include <cstring>

// Constant-initialised, so operations running during static initialisation
// of other files already find it ready.
constinit QelCallTrace gTrace;

void QelCallTrace::Clear() {
  std::lock_guard<std::mutex> lock(mLock);
  for (uint32_t& code : mCodes) code = 0;
  mTop = -1;
}

void QelCallTrace::Push(uint32_t code) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mTop <= kDepth - 2) ++mTop;
  mCodes[mTop] = code;
}

void QelCallTrace::Pop() {
  std::lock_guard<std::mutex> lock(mLock);
  if (mTop >= 0) --mTop;
}

uint32_t QelCallTrace::Peek() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mTop >= 0 ? mCodes[mTop] : 0u;
}

int QelCallTrace::Depth() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mTop + 1;
}

std::string QelCallTrace::Dump() {
  static constexpr char kHead[] = "TRACE: ";
  static constexpr char kGap[] = "..., ";
  std::lock_guard<std::mutex> lock(mLock);
  char entries[kDepth][32];
  size_t lengths[kDepth];
  const int count = mTop + 1;
  for (int i = 0; i < count; ++i) {
    const int n = std::snprintf(entries[i], sizeof entries[i], "0x%X (%d), ", mCodes[i], static_cast<int>(mCodes[i]));
    lengths[i] = static_cast<size_t>(n);
  }
  // Room for the entries: the buffer less the head, the final "\n" and the
  // terminator.
  const size_t room = kDumpBytes - (sizeof kHead - 1) - 2;
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += lengths[i];
  int first = 0;
  if (total > room) {
    // Keep the newest entries that fit together with the gap mark.
    size_t kept = sizeof kGap - 1;
    first = count;
    while (first > 0 && kept + lengths[first - 1] <= room) kept += lengths[--first];
  }
  std::memset(mText, 0, sizeof mText);
  size_t pos = 0;
  auto append = [&](const char* text, size_t n) {
    std::memcpy(mText + pos, text, n);
    pos += n;
  };
  append(kHead, sizeof kHead - 1);
  if (first > 0) append(kGap, sizeof kGap - 1);
  for (int i = first; i < count; ++i) append(entries[i], lengths[i]);
  append("\n", 1);
  return std::string(mText, pos);
}

void TracePush(uint32_t code) { gTrace.Push(code); }
void TracePop() { gTrace.Pop(); }
uint32_t TracePeek() { return gTrace.Peek(); }
void TraceClear() { gTrace.Clear(); }
std::string TraceDump() { return gTrace.Dump(); }
