// Calls into the client library from Python methods, and the module's lock.
//
// The library takes one call at a time, and many calls wait (up to 15 s for
// a reply, about 10 s while the service is away): each call releases the
// interpreter lock so that other Python threads run meanwhile. The module's
// lock takes the interpreter lock's place for the module: a library call
// runs under it, and a method that uses the module's state (the read state,
// the read settings) holds it from start to end, so that its snapshot,
// fetch, views and cursors are never changed by another thread's method
// while it waits in the library. A failure's last error, its text and the
// name of the export are read under the same hold, before another thread's
// call can replace them.
//
// Lock order: the module's lock, then the interpreter lock. A thread waits
// for the module's lock only after releasing the interpreter lock, so a
// thread that holds the module's lock can always get the interpreter lock
// back.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

struct QelCallFailure {
  uint32_t code = 0;
  char text[256] = {};
  char name[64] = {};
};

// Holds the module's lock for the calling thread while it exists. Made and
// destroyed with the interpreter lock held. Holds nest on one thread: an
// inner one (a library call inside a method that holds the lock) takes
// nothing more.
class QelModuleHold {
 public:
  QelModuleHold();
  ~QelModuleHold();
  QelModuleHold(const QelModuleHold&) = delete;
  QelModuleHold& operator=(const QelModuleHold&) = delete;
};

// Reads the library's last error, its text and the last export's name.
void QelCaptureLastError(QelCallFailure& failure);

// Runs f() (returning the export's result) under the module's lock and
// without the interpreter lock; a non-zero result fills `failure`. What f
// touches must stay alive without the interpreter lock.
template <class F>
uint32_t QelCallLibrary(F&& f, QelCallFailure& failure) {
  QelModuleHold hold;
  PyThreadState* saved = PyEval_SaveThread();
  const uint32_t rc = f();
  if (rc != 0) QelCaptureLastError(failure);
  PyEval_RestoreThread(saved);
  return rc;
}

// Sets pyqel.exception for a failed export: "Error at NAME: TEXT (rc=0x...)"
// with the library's last error. Returns nullptr.
PyObject* QelRaiseFailure(const QelCallFailure& failure);
// Sets pyqel.exception for a failure of the module itself: its own code,
// that code's message from the library and the module operation's name;
// the library's last error stays as it was. Returns nullptr.
PyObject* QelRaiseModuleError(const char* operation, uint32_t code);

// The module's exception class (a new reference is kept for the process).
extern PyObject* gQelException;
