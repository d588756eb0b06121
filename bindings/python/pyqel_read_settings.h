// The module's own read settings: frames per read and the read format (2D,
// one frame per read and stream; 3D, every frame fetched). Process-wide,
// used only under the module's lock (pyqel_library_call.h). Frames per
// read take effect when acquisition starts, the format at the next read.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

struct QelModuleReadSettings {
  uint32_t maxFrames = 1;
  bool threeD = false;
};

QelModuleReadSettings& QelReadSettingsOfModule();

PyObject* QelSetMaxFrames(PyObject*, PyObject* args);
PyObject* QelGetMaxFrames(PyObject*, PyObject*);
PyObject* QelSetReadFormat(PyObject*, PyObject* args);
PyObject* QelGetReadFormat(PyObject*, PyObject*);
