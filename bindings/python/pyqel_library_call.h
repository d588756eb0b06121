// Calls into the client library from Python methods. The library takes one
// call at a time, and many calls wait (up to 15 s for a reply, about 10 s
// while the service is away): each call releases the interpreter lock and
// holds the module's library lock instead, so other Python threads run
// meanwhile. A failure's last error, its text and the name of the export
// are read under the same hold, before another thread's call can replace
// them.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <mutex>

struct QelCallFailure {
  uint32_t code = 0;
  char text[256] = {};
  char name[64] = {};
};

std::mutex& QelLibraryMutex();
// Reads the library's last error, its text and the last export's name.
void QelCaptureLastError(QelCallFailure& failure);

// Runs f() (returning the export's result) without the interpreter lock and
// under the library lock; a non-zero result fills `failure`.
template <class F>
uint32_t QelCallLibrary(F&& f, QelCallFailure& failure) {
  uint32_t rc = 0;
  PyThreadState* saved = PyEval_SaveThread();
  {
    std::lock_guard<std::mutex> lock(QelLibraryMutex());
    rc = f();
    if (rc != 0) QelCaptureLastError(failure);
  }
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
