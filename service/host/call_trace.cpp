#include "service/host/call_trace.h"

#include <cstdio>
#include <cstring>

// Constant-initialised, so operations running during static initialisation
// of other files already find it ready, and no thread pays for a lazy start.
constinit thread_local QelCallTrace gTrace;

void QelCallTrace::Clear() {
  for (uint32_t& code : mCodes) code = 0;
  mTop = -1;
}

void QelCallTrace::Push(uint32_t code) {
  if (mTop <= kDepth - 2) ++mTop;
  mCodes[mTop] = code;
}

void QelCallTrace::Pop() {
  if (mTop >= 0) --mTop;
}

uint32_t QelCallTrace::Peek() const { return mTop >= 0 ? mCodes[mTop] : 0u; }

void QelCallTrace::Truncate(int depth) {
  if (depth < 0) depth = 0;
  if (mTop + 1 > depth) mTop = depth - 1;
}

std::string QelCallTrace::Dump() {
  static constexpr char kHead[] = "TRACE: ";
  std::memset(mText, 0, sizeof mText);
  size_t pos = sizeof kHead - 1;
  std::memcpy(mText, kHead, pos);
  // Room for the entries: the buffer less the final "\n" and the terminator.
  const size_t end = kDumpBytes - 2;
  for (int i = 0; i <= mTop; ++i) {
    char entry[32];
    const int n = std::snprintf(entry, sizeof entry, "0x%X (%d), ", mCodes[i], static_cast<int>(mCodes[i]));
    const auto length = static_cast<size_t>(n);
    if (pos + length > end) break;
    std::memcpy(mText + pos, entry, length);
    pos += length;
  }
  mText[pos++] = '\n';
  return std::string(mText, pos);
}

void TracePush(uint32_t code) { gTrace.Push(code); }
void TracePop() { gTrace.Pop(); }
uint32_t TracePeek() { return gTrace.Peek(); }
void TraceClear() { gTrace.Clear(); }
std::string TraceDump() { return gTrace.Dump(); }
