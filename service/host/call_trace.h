// Call trace of the service: a stack of 32 operation codes (class << 8 |
// number) that the service's operations push on entry and pop on their
// normal return. A failure leaves its entries on the stack, so the top entry
// names the innermost traced operation that failed; the worker logs the dump
// with every unexpected error.
//
// Each thread keeps its own trace: gTrace works on the calling thread's
// stack. The worker and the status thread both trace their operations, and
// a scope ending on one thread must never pop an entry of the other, nor may
// the dump logged with the worker's error show the status thread's
// operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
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
  // Drops the entries above the first `depth` ones (nothing when there are
  // no more than that).
  void Truncate(int depth);
  // "TRACE: " then "0x%X (%d), " per entry from the bottom to the top, then
  // "\n", within the 256-byte buffer: the entries stop at the first one that
  // does not fit. Returns a copy, so a later dump cannot change it.
  std::string Dump();

 private:
  struct Stack;  // one per thread
  static Stack& Mine();
};

// The calling thread's trace.
extern QelCallTrace gTrace;

// Test hook: called on the pushing thread with every code pushed, after the
// push, until removed with nullptr.
using QelTracePushHook = void (*)(uint32_t code);
void QelTraceSetPushHookForTest(QelTracePushHook hook);

void TracePush(uint32_t code);
void TracePop();
uint32_t TracePeek();
void TraceClear();
std::string TraceDump();

// Pushes a code for the lifetime of a scope. Only a normal end takes it off,
// together with whatever a failure handled inside the scope left above it,
// so that the stack holds the operations in progress; an exception passing
// through leaves the code on the trace.
class QelTraceScope {
 public:
  explicit QelTraceScope(uint32_t code) : mExceptions(std::uncaught_exceptions()), mDepth(gTrace.Depth()) {
    TracePush(code);
  }
  ~QelTraceScope() {
    if (std::uncaught_exceptions() != mExceptions) return;
    // On a full stack the push overwrote the top entry: that entry goes.
    gTrace.Truncate(mDepth < QelCallTrace::kDepth ? mDepth : QelCallTrace::kDepth - 1);
  }
  QelTraceScope(const QelTraceScope&) = delete;
  QelTraceScope& operator=(const QelTraceScope&) = delete;

 private:
  int mExceptions;
  int mDepth;  // entries below this scope's own
};
