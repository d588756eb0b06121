#include "bindings/python/pyqel_library_call.h"

#include "api/include/QelApi.h"
#include "bindings/python/qel_error_text.h"

PyObject* gQelException = nullptr;

std::mutex& QelLibraryMutex() {
  static std::mutex mutex;
  return mutex;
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
