#include "bindings/python/pyqel_library_call.h"

#include <mutex>

#include "api/include/QelApi.h"
#include "bindings/python/qel_error_text.h"

PyObject* gQelException = nullptr;

namespace {

std::mutex gModuleMutex;
// Holds of the module's lock by this thread (nested ones included).
thread_local unsigned tHolds = 0;

}  // namespace

QelModuleHold::QelModuleHold() {
  if (tHolds++ > 0) return;
  if (gModuleMutex.try_lock()) return;
  // Another thread holds it, maybe waiting for the interpreter lock.
  PyThreadState* saved = PyEval_SaveThread();
  gModuleMutex.lock();
  PyEval_RestoreThread(saved);
}

QelModuleHold::~QelModuleHold() {
  if (--tHolds == 0) gModuleMutex.unlock();
}

void QelCaptureLastError(QelCallFailure& failure) {
  failure.code = QelGetLastError();
  QelGetLastErrorString(failure.text, sizeof failure.text);
  Qel00000210(failure.name, sizeof failure.name);
}

PyObject* QelRaiseFailure(const QelCallFailure& failure) {
  PyErr_SetString(gQelException, QelFormatError(failure.name, failure.text, failure.code).c_str());
  return nullptr;
}

PyObject* QelRaiseModuleError(const char* operation, uint32_t code) {
  char text[256] = {};
  QelCallFailure ignored;
  // The message query neither records a call nor touches the last error.
  QelCallLibrary(
      [&] {
        Qel0000020A(code, text, sizeof text);
        return 0u;
      },
      ignored);
  PyErr_SetString(gQelException, QelFormatError(operation, text, code).c_str());
  return nullptr;
}
