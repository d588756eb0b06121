// The call shapes most methods are made of: one export, its Python
// arguments and its result. Each is a function template over the export, so
// that a method is one row of the method table. A failing export raises
// pyqel.exception with the library's last error; argument errors are the
// interpreter's own. Outputs start at 0: some exports write them only on
// success.
#pragma once

#include <cstdint>
#include <utility>

#include "bindings/python/pyqel_library_call.h"
#include "bindings/python/qel_code_tables.h"

inline constexpr uint32_t kQelTextBytes = 256;

// Calls f() as QelCallLibrary does; false with the exception set when it
// failed.
template <class F>
bool QelCall(F&& f) {
  QelCallFailure failure;
  if (QelCallLibrary(std::forward<F>(f), failure) == 0) return true;
  QelRaiseFailure(failure);
  return false;
}

inline PyObject* QelNone() { Py_RETURN_NONE; }
inline PyObject* QelBool(uint32_t u) { return PyBool_FromLong(u == 1 ? 1 : 0); }

template <auto F>
PyObject* FnVoidInVoidOut(PyObject*, PyObject*) {
  return QelCall([] { return F(); }) ? QelNone() : nullptr;
}

template <auto F>
PyObject* FnVoidInBoolOut(PyObject*, PyObject*) {
  uint32_t u = 0;
  return QelCall([&] { return F(&u); }) ? QelBool(u) : nullptr;
}

template <auto F>
PyObject* FnVoidInUintOut(PyObject*, PyObject*) {
  uint32_t u = 0;
  return QelCall([&] { return F(&u); }) ? PyLong_FromUnsignedLong(u) : nullptr;
}

template <auto F>
PyObject* FnBoolInVoidOut(PyObject*, PyObject* args) {
  PyObject* object = nullptr;
  if (!PyArg_ParseTuple(args, "O", &object)) return nullptr;
  const int truth = PyObject_IsTrue(object);
  if (truth < 0) return nullptr;
  return QelCall([&] { return F(truth ? 1u : 0u); }) ? QelNone() : nullptr;
}

template <auto F>
PyObject* FnUintInVoidOut(PyObject*, PyObject* args) {
  unsigned int u = 0;
  if (!PyArg_ParseTuple(args, "I", &u)) return nullptr;
  return QelCall([&] { return F(u); }) ? QelNone() : nullptr;
}

template <auto F>
PyObject* FnVoidInStringOut(PyObject*, PyObject*) {
  char text[kQelTextBytes] = {};
  if (!QelCall([&] { return F(text, kQelTextBytes); })) return nullptr;
  text[kQelTextBytes - 1] = '\0';
  return PyUnicode_FromString(text);
}

template <auto F>
PyObject* FnStringInVoidOut(PyObject*, PyObject* args) {
  const char* text = nullptr;
  if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
  return QelCall([&] { return F(text); }) ? QelNone() : nullptr;
}

template <auto F>
PyObject* FnStringInBoolOut(PyObject*, PyObject* args) {
  const char* text = nullptr;
  if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
  uint32_t u = 0;
  return QelCall([&] { return F(text, &u); }) ? QelBool(u) : nullptr;
}

template <auto F>
PyObject* FnVoidIn3UintOut(PyObject*, PyObject*) {
  uint32_t a = 0, b = 0, c = 0;
  if (!QelCall([&] { return F(&a, &b, &c); })) return nullptr;
  return Py_BuildValue("III", a, b, c);
}

// A name through the table's encoder, unless a non-zero code is given.
template <auto F, QelCodeTable T>
PyObject* FnStringOptUintInVoidOutWithEncoder(PyObject*, PyObject* args) {
  const char* name = nullptr;
  unsigned int code = 0;
  if (!PyArg_ParseTuple(args, "s|I", &name, &code)) return nullptr;
  const uint32_t value = code != 0 ? code : QelCodeFromName(T, name);
  return QelCall([&] { return F(value); }) ? QelNone() : nullptr;
}

template <auto F, QelCodeTable T>
PyObject* FnVoidInStringOutWithDecoder(PyObject*, PyObject*) {
  uint32_t code = 0;
  if (!QelCall([&] { return F(&code); })) return nullptr;
  return PyUnicode_FromString(QelNameFromCode(T, code).c_str());
}

// A text and a flag; the flag as True or False, or as the number it is.
template <auto F, bool kFlagAsBool>
PyObject* FnVoidInStringAndFlagOut(PyObject*, PyObject*) {
  char text[kQelTextBytes] = {};
  uint32_t u = 0;
  if (!QelCall([&] { return F(text, kQelTextBytes, &u); })) return nullptr;
  text[kQelTextBytes - 1] = '\0';
  if (kFlagAsBool) return Py_BuildValue("sO", text, u == 1 ? Py_True : Py_False);
  return Py_BuildValue("sI", text, u);
}

template <auto F>
PyObject* FnVoidInStringAndBoolOut(PyObject* self, PyObject* args) {
  return FnVoidInStringAndFlagOut<F, true>(self, args);
}

template <auto F>
PyObject* FnVoidInStringAndUintOut(PyObject* self, PyObject* args) {
  return FnVoidInStringAndFlagOut<F, false>(self, args);
}
