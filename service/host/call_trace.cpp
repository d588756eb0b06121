/*
 * Keeps a stack of operation codes for each thread and renders it as one line of text. The global
 * object holds no data itself: its methods fetch the calling thread's stack through Mine(), so
 * they need no lock. What threads share is the push hook, an atomic pointer. The free functions at
 * the end forward to the global object.
 */
#include "service/host/call_trace.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<QelTracePushHook> gPushHook{nullptr};

}  // namespace

struct QelCallTrace::Stack {
  uint32_t codes[kDepth];
  int top;
  char text[kDumpBytes];
};

constinit QelCallTrace gTrace;

QelCallTrace::Stack& QelCallTrace::Mine() {
  // Constant-initialised: no thread pays for a lazy start or a guard.
  static constinit thread_local Stack stack{{}, -1, {}};
  return stack;
}

void QelCallTrace::Clear() {
  Stack& s = Mine();
  for (uint32_t& code : s.codes) code = 0;
  s.top = -1;
}

void QelCallTrace::Push(uint32_t code) {
  Stack& s = Mine();
  if (s.top <= kDepth - 2) ++s.top;
  s.codes[s.top] = code;
  // The pointer is loaded once into a local, so a hook removed between the test and the call
  // cannot lead to a call through null.
  if (const QelTracePushHook hook = gPushHook.load(std::memory_order_acquire)) hook(code);
}

void QelCallTrace::Pop() {
  Stack& s = Mine();
  if (s.top >= 0) --s.top;
}

uint32_t QelCallTrace::Peek() const {
  const Stack& s = Mine();
  return s.top >= 0 ? s.codes[s.top] : 0u;
}

int QelCallTrace::Depth() const { return Mine().top + 1; }

void QelCallTrace::Truncate(int depth) {
  Stack& s = Mine();
  if (depth < 0) depth = 0;
  if (s.top + 1 > depth) s.top = depth - 1;
}

std::string QelCallTrace::Dump() {
  static constexpr char kHead[] = "TRACE: ";
  Stack& s = Mine();
  std::memset(s.text, 0, sizeof s.text);
  size_t pos = sizeof kHead - 1;
  std::memcpy(s.text, kHead, pos);
  // Room for the entries: the buffer less the final "\n" and the terminator.
  const size_t end = kDumpBytes - 2;
  for (int i = 0; i <= s.top; ++i) {
    char entry[32];
    const int n = std::snprintf(entry, sizeof entry, "0x%X (%d), ", s.codes[i], static_cast<int>(s.codes[i]));
    const auto length = static_cast<size_t>(n);
    // The limit is 254: after the 7-byte head, 19 entries of 13 bytes such as "0x101 (257), " fill
    // it exactly, and the newline and terminator take the last two bytes.
    if (pos + length > end) break;
    std::memcpy(s.text + pos, entry, length);
    pos += length;
  }
  s.text[pos++] = '\n';
  return std::string(s.text, pos);
}

void TracePush(uint32_t code) { gTrace.Push(code); }
void TracePop() { gTrace.Pop(); }
uint32_t TracePeek() { return gTrace.Peek(); }
void TraceClear() { gTrace.Clear(); }
std::string TraceDump() { return gTrace.Dump(); }

void QelTraceSetPushHookForTest(QelTracePushHook hook) { gPushHook.store(hook, std::memory_order_release); }
