// Call trace of the service: a process-wide stack of 32 operation codes
// (class << 8 | number) that the service's operations push on entry and pop
// on their normal return. A failure leaves its entries on the stack, so the
// top entry names the innermost traced operation that failed; the worker logs
// the dump with every unexpected error.
//
// The worker and the status thread both use it: every operation holds one
// process-wide lock, so the top index never leaves the 32 entries.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

class QelCallTrace {
 public:
  static constexpr int kDepth = 32;
  static constexpr size_t kDumpBytes = 256;  // text buffer, terminator included

  constexpr QelCallTrace() = default;
  QelCallTrace(const QelCallTrace&) = delete;
  QelCallTrace& operator=(const QelCallTrace&) = delete;

  // All entries 0, top -1.
  void Clear();
  // Raises the top index unless the stack is full, then stores the code at
  // the top: on a full stack a push overwrites the top entry.
  void Push(uint32_t code);
  // Lowers the top index unless the stack is empty.
  void Pop();
  // The top code, 0 when empty.
  uint32_t Peek() const;
  // Entries in use (top + 1).
  int Depth() const;
  // "TRACE: " then "0x%X (%d), " per entry from the bottom to the top, then
  // "\n", within 255 characters. When not all entries fit, the oldest ones
  // are left out behind "..., " so that the innermost operations stay
  // visible. Returns a copy, so a later dump cannot change it.
  std::string Dump();

 private:
  mutable std::mutex mLock;
  uint32_t mCodes[kDepth] = {};
  int mTop = -1;
  char mText[kDumpBytes] = {};
};

extern QelCallTrace gTrace;

void TracePush(uint32_t code);
void TracePop();
uint32_t TracePeek();
void TraceClear();
std::string TraceDump();

// Pushes a code for the lifetime of a scope and pops it only when the scope
// ends normally: an exception passing through leaves the code on the trace.
class QelTraceScope {
 public:
  explicit QelTraceScope(uint32_t code) : mExceptions(std::uncaught_exceptions()) { TracePush(code); }
  ~QelTraceScope() {
    if (std::uncaught_exceptions() == mExceptions) TracePop();
  }
  QelTraceScope(const QelTraceScope&) = delete;
  QelTraceScope& operator=(const QelTraceScope&) = delete;

 private:
  int mExceptions;
};
