// The module's entry point: the module object, its exception class, NumPy's
// native interface and the integer attributes.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <numpy/arrayobject.h>

#include "bindings/python/pyqel_library_call.h"
#include "bindings/python/pyqel_methods.h"
#include "bindings/python/qel_module_constants.h"

namespace {

// The interpreter API version the module is written against.
constexpr int kModuleApiVersion = 1013;

PyModuleDef gModuleDef = {
    PyModuleDef_HEAD_INIT,
    "pyqel",
    "Python interface to the Orvane QelApi DLL",
    -1,  // no per-module state: everything the module keeps is process-wide
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bool AddValues(PyObject* module, std::span<const QelNamedValue> values) {
  for (const QelNamedValue& v : values) {
    if (PyModule_AddIntConstant(module, v.name, static_cast<long>(v.value)) < 0) return false;
  }
  return true;
}

}  // namespace

PyMODINIT_FUNC PyInit_pyqel(void) {
  gModuleDef.m_methods = QelModuleMethods();
  PyObject* module = PyModule_Create2(&gModuleDef, kModuleApiVersion);
  if (module == nullptr) return nullptr;
  if (gQelException == nullptr) {
    gQelException = PyErr_NewException("pyqel.exception", nullptr, nullptr);
    if (gQelException == nullptr) {
      Py_DECREF(module);
      return nullptr;
    }
  }
  if (_import_array() < 0) {
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
    Py_DECREF(module);
    return nullptr;
  }
  Py_INCREF(gQelException);  // the module's attribute takes this reference
  if (PyModule_AddObject(module, "exception", gQelException) < 0) {
    Py_DECREF(gQelException);
    Py_DECREF(module);
    return nullptr;
  }
  if (!AddValues(module, QelModuleConstants()) || !AddValues(module, QelModuleErrorNames())) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
