/*
 * Keeps the one settings object that the read path consults, with the Python setters and getters
 * over it. Each setter parses its argument first, then takes the module hold, and stores a value
 * only after its check, so a refused call leaves the old setting in place.
 */
#include "bindings/python/pyqel_read_settings.h"

#include <cstring>

#include "bindings/python/pyqel_library_call.h"
#include "bindings/python/qel_read_plan.h"

QelModuleReadSettings& QelReadSettingsOfModule() {
  static QelModuleReadSettings settings;
  return settings;
}

PyObject* QelSetMaxFrames(PyObject*, PyObject* args) {
  unsigned int n = 0;
  if (!PyArg_ParseTuple(args, "I", &n)) return nullptr;
  QelModuleHold hold;
  if (n < 1 || n > kQelMaxFramesPerRead) return QelRaiseModuleError("SetMaxFrames", QEL_ERR_PARAM_OUT_OF_RANGE);
  QelReadSettingsOfModule().maxFrames = n;
  Py_RETURN_NONE;
}

PyObject* QelGetMaxFrames(PyObject*, PyObject*) {
  QelModuleHold hold;
  return PyLong_FromUnsignedLong(QelReadSettingsOfModule().maxFrames);
}

PyObject* QelSetReadFormat(PyObject*, PyObject* args) {
  const char* format = nullptr;
  if (!PyArg_ParseTuple(args, "s", &format)) return nullptr;
  QelModuleHold hold;
  // Just these two spellings of each format pass. The getter answers in capitals, so a format set
  // as "3d" reads back as "3D".
  if (std::strcmp(format, "2D") == 0 || std::strcmp(format, "2d") == 0) {
    QelReadSettingsOfModule().threeD = false;
  } else if (std::strcmp(format, "3D") == 0 || std::strcmp(format, "3d") == 0) {
    QelReadSettingsOfModule().threeD = true;
  } else {
    return QelRaiseModuleError("SetReadFormat", QEL_ERR_INVALID_PARAMETER);
  }
  Py_RETURN_NONE;
}

PyObject* QelGetReadFormat(PyObject*, PyObject*) {
  QelModuleHold hold;
  return PyUnicode_FromString(QelReadSettingsOfModule().threeD ? "3D" : "2D");
}
