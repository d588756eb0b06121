// The module's read path: the settings snapshot taken when acquisition
// starts, the read buffers made from it, and the methods that start
// acquisition and hand frames and images out as NumPy arrays.
//
// The buffers are NumPy arrays that the library fills; every array handed
// out is a view of one of them (the frames of a fetch, one frame, the bytes
// of an image). A fetch fills a buffer only when no array handed out still
// refers to it, else it takes another: an array the application holds never
// changes and is never freed under it. Each method holds the module's lock
// from start to end (pyqel_library_call.h): a thread waiting in a read
// keeps its snapshot and buffers while another thread's Start or Read
// waits for it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

PyObject* QelStartMethod(PyObject*, PyObject*);
PyObject* QelReadMethod(PyObject*, PyObject*);
PyObject* QelReadImmediateMethod(PyObject*, PyObject*);
PyObject* QelCaptureImageMethod(PyObject*, PyObject*);
