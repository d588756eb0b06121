// The method table of the module, ended by a zero row.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

PyMethodDef* QelModuleMethods();
