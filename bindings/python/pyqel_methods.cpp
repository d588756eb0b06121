// The module's methods: the method table in its published order, and the
// methods that are not one of the call shapes.
#include "bindings/python/pyqel_methods.h"

#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "api/include/QelApi.h"
#include "bindings/python/pyqel_read_path.h"
#include "bindings/python/pyqel_read_settings.h"
#include "bindings/python/pyqel_shapes.h"
#include "common/runtime/qel_error_codes.h"

namespace {

// Turns calls from Python into calls of the library's exports, and what those write back into
// Python objects. The hand-written methods let a lambda fill plain C locals while the library
// runs, and build the Python result once the call is over. A nullptr return tells the interpreter
// that an exception is set, so a false result from QelCall is passed on as nullptr. A method that
// needs two exports to agree takes a QelModuleHold across both. The table at the end binds these
// methods, the template shapes and the read methods to their Python names, and the module's init
// function fetches it through QelModuleMethods.
constexpr uint32_t kInvalidCameraId = 0xFFFF;
// The one number behind three things in SampleRateList: the size of its stack buffer, the capacity
// told to the library and the cap on the count it reports. Use the constant in all three places,
// or a larger count would read past the buffer.
constexpr uint32_t kSampleRateSlots = 32;

// The serial pointer lies inside the Python string held by the argument tuple. The caller keeps
// that tuple alive until the method returns, so the pointer stays good for the whole library call
// and needs no copy.
PyObject* SetPowerState(PyObject*, PyObject* args) {
  const char* serial = nullptr;
  PyObject* on = nullptr;
  if (!PyArg_ParseTuple(args, "sO", &serial, &on)) return nullptr;
  // Any Python object is taken as the switch, not only a bool: 0, an empty list and None mean off.
  // Asking for its truth can run Python code and can raise, which gives -1 with the exception
  // already set. It is settled here, before the lambda, so that the lambda touches no Python
  // object.
  const int truth = PyObject_IsTrue(on);
  if (truth < 0) return nullptr;
  return QelCall([&] { return QelSetPowerState(serial, truth ? 1u : 0u); }) ? QelNone() : nullptr;
}

// A negative id stands for "no camera".
PyObject* SetCameraId(PyObject*, PyObject* args) {
  int id = 0;
  // The signed format is what lets a negative id arrive at all; a number outside the range of a C
  // int raises OverflowError here and never reaches the library.
  if (!PyArg_ParseTuple(args, "i", &id)) return nullptr;
  // Every negative id collapses to the same value: -1 and -5 are both sent as 0xFFFF, and
  // GetCameraId turns that back into -1. An explicit 65535 is sent as the same value and so also
  // reads back as -1. Other ids, such as 2, pass unchanged.
  const uint32_t value = id < 0 ? kInvalidCameraId : static_cast<uint32_t>(id);
  return QelCall([&] { return QelSetCameraId(value); }) ? QelNone() : nullptr;
}

// Undoes the mapping of SetCameraId: 0xFFFF becomes -1 and any other id comes back as it is. A
// failed call raises, so -1 is not an error signal for the Python caller.
PyObject* GetCameraId(PyObject*, PyObject*) {
  uint32_t id = 0;
  if (!QelCall([&] { return QelGetCameraId(&id); })) return nullptr;
  return id == kInvalidCameraId ? PyLong_FromLong(-1) : PyLong_FromUnsignedLong(id);
}

// The library writes three numbers and the third, a code, is turned into its name only after the
// call, so the name lookup is not part of the lambda.
PyObject* GetCameraResolution(PyObject*, PyObject*) {
  uint32_t width = 0, height = 0, code = 0;
  if (!QelCall([&] { return QelGetCameraResolutionEx(&width, &height, &code); })) return nullptr;
  // The string behind c_str() lives until the end of this full expression, which is long enough
  // because Py_BuildValue makes a Python string of its own from it. Keeping the pointer in a
  // variable for a later statement would leave it dangling if the name is returned by value.
  return Py_BuildValue("IIs", width, height, QelNameFromCode(QelCodeTable::Resolution, code).c_str());
}

// The name is turned into its code before the library call. Neither that code nor the percentage
// is checked here: 150 goes to the library as 150, and a refusal comes back as a non-zero result,
// which ends in nullptr.
PyObject* SetImageProperty(PyObject*, PyObject* args) {
  const char* name = nullptr;
  unsigned int percent = 0;
  if (!PyArg_ParseTuple(args, "sI", &name, &percent)) return nullptr;
  const uint32_t code = QelCodeFromName(QelCodeTable::ImageProperty, name);
  return QelCall([&] { return QelSetImageProperty(code, percent); }) ? QelNone() : nullptr;
}

// Uses the same name table as SetImageProperty, so a name means the same property in both
// directions. The percentage is read only when the call succeeded; its starting zero is never
// returned for a failure.
PyObject* GetImageProperty(PyObject*, PyObject* args) {
  const char* name = nullptr;
  if (!PyArg_ParseTuple(args, "s", &name)) return nullptr;
  const uint32_t code = QelCodeFromName(QelCodeTable::ImageProperty, name);
  uint32_t percent = 0;
  return QelCall([&] { return QelGetImageProperty(code, &percent); }) ? PyLong_FromUnsignedLong(percent) : nullptr;
}

// A list of unsigned ints; nullptr with the interpreter's error when it
// cannot be built.
PyObject* UintList(const uint32_t* values, uint32_t n) {
  // The new list has n empty slots and must not reach Python code before each is filled. With n of
  // 0 the loop does not run and the result is an empty list, not None.
  PyObject* list = PyList_New(n);
  if (list == nullptr) return nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    PyObject* item = PyLong_FromUnsignedLong(values[i]);
    // PyList_SetItem takes over the reference to the item even when it fails, so the item is not
    // released here on either path; doing so would drop it twice. Releasing the list frees the
    // items stored so far and passes over the slots still empty.
    if (item == nullptr || PyList_SetItem(list, i, item) < 0) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}

// Reads the rates into a fixed buffer on the stack, so no allocation can fail before the library
// call; UintList then builds the Python list from the part that was filled.
PyObject* SampleRateList(PyObject*, PyObject*) {
  uint32_t rates[kSampleRateSlots] = {};
  uint32_t count = 0;
  if (!QelCall([&] { return QelGetSampleRateList(rates, kSampleRateSlots, &count); })) return nullptr;
  // The reported count is capped because it is the library's number, not a promise about this
  // buffer. A count of 5 gives 5 rates; a count of 40 would give the 32 that fit.
  return UintList(rates, std::min(count, kSampleRateSlots));
}

// The (x, y) pair of every microphone. A block of fewer pairs than the
// microphone count is a failure of its own (0x23200304), not whatever the
// library's last error happens to be.
PyObject* MicrophoneCoords(PyObject*, PyObject*) {
  QelModuleHold hold;  // the count and the coordinates of one configuration
  uint32_t n = 0;
  // This call takes the module's lock again inside the outer hold, which only raises the thread's
  // hold count. The lock is let go when the outer hold ends, so no other thread's call can come
  // between the count and the coordinates.
  if (!QelCall([&] { return QelGetMicrophoneCount(&n); })) return nullptr;
  // Both buffers belong to this method and are sized before the library is given their addresses.
  // They must not be resized from then until the pairs are built, as that could move the memory
  // the library writes to.
  std::vector<float> x, y;
  try {
    x.resize(n);
    y.resize(n);
  } catch (const std::bad_alloc&) {
    // A C++ exception must not travel out into the interpreter, which is C code, so a failed
    // allocation is turned into Python's MemoryError here.
    return PyErr_NoMemory();
  }
  uint32_t xn = 0, yn = 0;
  if (!QelCall([&] { return QelGetMicrophoneCoordinates(x.data(), y.data(), n, n, &xn, &yn); })) return nullptr;
  // Both lengths must match exactly, so a larger number is refused as well as a smaller one. With
  // n = 64, xn = 64 and yn = 60 the method raises instead of returning four pairs whose y is only
  // the zero the vector was filled with. The outer hold is still in force while the message for
  // this code is fetched.
  if (xn != n || yn != n) return QelRaiseModuleError("MicrophoneCoords", QEL_ERR_FLASH_READ_TIMEOUT);
  PyObject* list = PyList_New(n);
  if (list == nullptr) return nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    // The casts spell out what a variadic call does with a float anyway: it arrives as a double. A
    // coordinate is therefore the exact float32 value widened, so 0.1f shows in Python as about
    // 0.10000000149.
    PyObject* pair = Py_BuildValue("(ff)", static_cast<double>(x[i]), static_cast<double>(y[i]));
    // As in UintList, the list takes over the pair even on failure, so only the list is released.
    if (pair == nullptr || PyList_SetItem(list, i, pair) < 0) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}

// Gives the status word as the library wrote it, without decoding its bits, next to a separate
// flag that says whether the word can be relied on. A false flag is a normal result and raises
// nothing; only a failed call does.
PyObject* ArrayStatus(PyObject*, PyObject*) {
  uint32_t status = 0, ok = 0;
  if (!QelCall([&] { return QelGetStatus(&status, &ok); })) return nullptr;
  // The O format adds a reference of its own, so the shared True and False objects can be handed
  // over without Py_INCREF. Any non-zero flag becomes True.
  return Py_BuildValue("IO", status, ok != 0 ? Py_True : Py_False);
}

// The last-error queries never raise.
PyObject* LastError(PyObject*, PyObject*) {
  uint32_t code = 0;
  QelCallFailure ignored;
  // The lambda returns 0 whatever code it reads, so QelCallLibrary sees no failure, leaves the
  // failure record untouched and the code comes back as a plain value. Returning the code itself
  // would make it look like a failed call. This is a hold of its own, later than the one of the
  // call that failed, so another thread's call may have come in between; the text of a raised
  // exception does not have that gap.
  QelCallLibrary(
      [&] {
        code = QelGetLastError();
        return 0u;
      },
      ignored);
  return PyLong_FromUnsignedLong(code);
}

PyObject* LastErrorString(PyObject*, PyObject*) {
  char text[kQelTextBytes] = {};
  QelCallFailure ignored;
  // Follows the pattern of LastError: a constant 0 from the lambda, and the text copied into a
  // local buffer under the lock, so that decoding can take place after the lock is released.
  QelCallLibrary(
      [&] {
        QelGetLastErrorString(text, kQelTextBytes);
        return 0u;
      },
      ignored);
  // Ends the text inside the buffer whatever the library wrote, so the strlen below cannot run
  // past it. A text that fills the whole buffer loses its last byte.
  text[kQelTextBytes - 1] = '\0';
  // Bytes that are not valid UTF-8 become the replacement character instead of raising
  // UnicodeDecodeError, so an odd message text can still be shown to the caller.
  return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
}

// FunctionX(name, args): "Qel00000003" writes register args[0] with
// args[1]; "Qel00000210" gives the name of the last export entered; any
// other name does nothing.
PyObject* FunctionX(PyObject*, PyObject* args) {
  const char* name = nullptr;
  PyObject* rest = nullptr;
  // The second argument is optional and stays nullptr when left out, which the register branch has
  // to test before using it. The reference is borrowed from args and is not released.
  if (!PyArg_ParseTuple(args, "s|O", &name, &rest)) return nullptr;
  if (std::strcmp(name, "Qel00000003") == 0) {
    // PyArg_ParseTuple accepts only a real tuple and reports anything else as an internal error.
    // The check gives the caller a clear TypeError instead, for a missing argument as well as for
    // a list such as [5, 1].
    if (rest == nullptr || !PyTuple_Check(rest)) {
      PyErr_SetString(PyExc_TypeError, "FunctionX(\"Qel00000003\", (register, value)) needs a tuple");
      return nullptr;
    }
    unsigned int reg = 0, value = 0;
    // The tuple must hold exactly two integers. FunctionX("Qel00000003", (5, 1)) gives reg = 5 and
    // value = 1, while a tuple of one or three items raises TypeError before the library is
    // called.
    if (!PyArg_ParseTuple(rest, "II", &reg, &value)) return nullptr;
    return QelCall([&] { return Qel00000003(reg, value); }) ? QelNone() : nullptr;
  }
  if (std::strcmp(name, "Qel00000210") == 0) {
    char last[kQelTextBytes] = {};
    // The result is not tested because the lambda can only return 0. The name is copied out during
    // the call and turned into a Python string afterwards.
    QelCall([&] {
      Qel00000210(last, kQelTextBytes);
      return 0u;
    });
    last[kQelTextBytes - 1] = '\0';
    return PyUnicode_FromString(last);
  }
  return QelNone();
}

// The coefficients of a custom FFT window: one float32 for every sample of
// a block. A strided view is sent as its own elements, gathered in order.
PyObject* SetFrequencyDomainWindowCoeff(PyObject*, PyObject* args) {
  QelModuleHold hold;  // the coefficients go with the block size they were checked against
  uint32_t blockSize = 0;
  // The block size is asked for before the argument is parsed, so when the library cannot give it,
  // its error is raised even if the argument is wrong too. The hold above keeps other methods'
  // library calls from changing the size before the coefficients are sent.
  if (!QelCall([&] { return QelGetBlockSize(&blockSize); })) return nullptr;
  PyObject* object = nullptr;
  // Only a NumPy array or a subclass passes; a plain list of floats raises TypeError. The object
  // is borrowed from args, so the early returns below have nothing to release.
  if (!PyArg_ParseTuple(args, "O!", &PyArray_Type, &object)) return nullptr;
  auto* array = reinterpret_cast<PyArrayObject*>(object);
  // Floats in the other byte order are another type: their bytes are not
  // the library's floats.
  if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != NPY_FLOAT32 || !PyArray_ISNOTSWAPPED(array) ||
      PyArray_DIM(array, 0) != static_cast<npy_intp>(blockSize)) {
    // One message covers wrong dimensions, type, byte order and length, and nothing is converted
    // to fit. With a block size of 1024, a float32 array of shape (1024,) passes, while shape (1,
    // 1024), 512 elements or float64 values are refused.
    PyErr_SetString(PyExc_TypeError, "Input must be a 1D array of FD-blocksize floats.");
    return nullptr;
  }
  // Gives the same array with one more reference when its elements already lie side by side, and a
  // packed copy otherwise. For a[::2] over 2048 floats, the 1024 elements are 8 bytes apart;
  // sending the view's own data pointer would give the library a[0], a[1], a[2] instead of a[0],
  // a[2], a[4].
  PyArrayObject* contiguous = PyArray_GETCONTIGUOUS(array);
  if (contiguous == nullptr) return nullptr;
  // Points into the array's memory and owns nothing, so it is good only while the reference to
  // contiguous is held.
  const float* coeffs = static_cast<const float*>(PyArray_DATA(contiguous));
  const bool ok = QelCall([&] { return QelSetFrequencyDomainWindowCoeff(coeffs, blockSize); });
  // Both cases of the line that made it gave a reference to drop. It is dropped after the library
  // has read the coefficients and before the result is looked at, so success and failure release
  // it alike.
  Py_DECREF(contiguous);
  return ok ? QelNone() : nullptr;
}

// A row's flag must fit its handler: METH_NOARGS passes nullptr as the second argument, so a
// handler that parses a tuple needs METH_VARARGS. For the template rows, the export and code table
// are fixed at compile time, and a setter and its getter must name the same table for a value to
// read back under the name it was set with. The interpreter finds the end by the row with a null
// name, so new rows go before it. A null description, as for FunctionX, leaves the method's
// __doc__ as None.
PyMethodDef kMethods[] = {
    {"Open", FnVoidInVoidOut<QelOpen>, METH_NOARGS,
     "Open()\\Open a handle to the DRAV device."},
    {"Close", FnVoidInVoidOut<QelClose>, METH_NOARGS,
     "Close()\\Close the DRAV device."},
    {"SetPowerState", SetPowerState, METH_VARARGS,
     "SetPowerState(string, boolean)\\Turn DRAV with specified SN on/off. true=on, false=off"},
    {"Read", QelReadMethod, METH_NOARGS,
     "Read()\\Main input function. Read synchronized TD, FD or Image data. Wait up to one second for data.\\Returns the tuple (TD, FD, image) of NumPy arrays, None for a stream that is disabled: in 2D one frame per stream, None for a stream without a new frame; in 3D every frame read, an empty array when none came."},
    {"ReadImmediate", QelReadImmediateMethod, METH_NOARGS,
     "ReadImmediate()\\Main input function. Read synchronized TD, FD or Image data. Return immediately, with the tuple (TD, FD, image) that Read returns: a stream without data is None in 2D and an empty array in 3D."},
    {"Start", QelStartMethod, METH_NOARGS,
     "Start()\\Begin acquisition."},
    {"Stop", FnVoidInVoidOut<QelStop>, METH_NOARGS,
     "Stop()\\Stop acquisition."},
    {"GetFrequencyDomainFramesAvailable", FnVoidInUintOut<QelGetFrequencyDomainFramesAvailable>, METH_NOARGS,
     "GetFrequencyDomainFramesAvailable()\\Return the number of full frequency domain frames that are currently available to be read as an unsigned integer."},
    {"GetTimeDomainFramesAvailable", FnVoidInUintOut<QelGetTimeDomainFramesAvailable>, METH_NOARGS,
     "GetTimeDomainFramesAvailable()\\Return the number of full time domain frames that are currently available to be read as an unsigned integer."},
    {"SetCameraEnabled", FnBoolInVoidOut<QelSetCameraEnabled>, METH_VARARGS,
     "SetCameraEnabled(boolean)\\Enable or disable the camera. Values are True (enabled) or False (disabled)."},
    {"GetCameraEnabled", FnVoidInBoolOut<QelGetCameraEnabled>, METH_NOARGS,
     "GetCameraEnabled()\\Returns whether built-in camera is enabled. True=enabled, False=disabled"},
    {"SetCameraId", SetCameraId, METH_VARARGS,
     "SetCameraId(unsigned int)\\Set webcam ID."},
    {"GetCameraId", GetCameraId, METH_NOARGS,
     "GetCameraId()\\Returns detected, or most recently set webcam ID as an integer, -1 when there is none."},
    {"SetCameraResolution", FnStringOptUintInVoidOutWithEncoder<QelSetCameraResolution, QelCodeTable::Resolution>, METH_VARARGS,
     "SetCameraResolution(string, opt unsigned int)\\Set the image resolution of the built-in webcam.\\Example: SetCameraResolution(640x460)"},
    {"GetCameraResolution", GetCameraResolution, METH_NOARGS,
     "GetCameraResolution()\\Returns the current webcam resolution as (unsigned int, unsigned int, string): width, height and name, for example (640, 480, '640x480')"},
    {"SetImageFormat", FnStringOptUintInVoidOutWithEncoder<QelSetImageFormat, QelCodeTable::ImageFormat>, METH_VARARGS,
     "SetImageFormat(string, opt unsigned int)\\Set the format of the returned images.\\Choose from jpg, bmp, png, tif or mat for openCv matrix.\\Example: SetImageFormat(bmp)"},
    {"GetImageFormat", FnVoidInStringOutWithDecoder<QelGetImageFormat, QelCodeTable::ImageFormat>, METH_NOARGS,
     "GetImageFormat()\\Return current image format as a string: jpg, bmp, png, tif or mat."},
    {"SetImageProperty", SetImageProperty, METH_VARARGS,
     "SetImageProperty(string, unsigned int)\\Set the value of a specified property for the returned images.\\Values range from 0% (low) to 100% (high).//Example: SetImageProperty(brightness, 50)"},
    {"GetImageProperty", GetImageProperty, METH_VARARGS,
     "GetImageProperty(string)\\Returns specified property value as an unsigned integer in the range 0 to 100%."},
    {"SetJpgCompression", FnUintInVoidOut<QelSetJpgCompression>, METH_VARARGS,
     "SetJpgCompression(unsigned int)\\Set level of JPG compression.\\Values range from 100 to 0.\\100 is high quality, low compression\\0 is low quality, high compression"},
    {"GetJpgCompression", FnVoidInUintOut<QelGetJpgCompression>, METH_NOARGS,
     "GetJpgCompression()\\Return the current level of JPG compression as an unsigned integer.\\Values range from 100 to 0.\\100 is high quality, low compression\\0 is low quality, high compression"},
    {"SetPngCompression", FnUintInVoidOut<QelSetPngCompression>, METH_VARARGS,
     "SetPngCompression(unsigned int)\\Set level of PNG compression.\\Values range from 0 to 9.\\PNG is lossless, so this value says how much effort to put into compression"},
    {"GetPngCompression", FnVoidInUintOut<QelGetPngCompression>, METH_NOARGS,
     "GetPngCompression()\\Return the current level of PNG compression as an unsigned integer.\\Values range from 0 to 9.\\PNG is lossless, so this value says how much effort to put into compression"},
    {"SetFramesPerImage", FnUintInVoidOut<QelSetFramesPerImage>, METH_VARARGS,
     "SetFramesPerImage(unsigned int)\\Sets the ratio of acoustic frames per image capture.\\Setting this to non-zero selects synchronized image capture."},
    {"GetFramesPerImage", FnVoidInUintOut<QelGetFramesPerImage>, METH_NOARGS,
     "GetFramesPerImage()\\Returns the ratio of acoustic frames per image capture as an unsigned integer."},
    {"MaxImageSize", FnVoidInUintOut<QelGetImageSize>, METH_NOARGS,
     "MaxImageSize()\\Returns the upper limit on image size given the current image settings as an unsigned integer."},
    {"CaptureImage", QelCaptureImageMethod, METH_NOARGS,
     "CaptureImage()\\Capture an image and return it as a 1D NumPy array of signed bytes, the image in the current image format."},
    {"SetSampleRate", FnUintInVoidOut<QelSetSampleRate>, METH_VARARGS,
     "SetSampleRate(unsigned int)\\Set the array's sample rate.\\Use SampleRateList to get list of allowed values "},
    {"GetSampleRate", FnVoidInUintOut<QelGetSampleRate>, METH_NOARGS,
     "GetSampleRate()\\Returns the current sample rate as an unsigned integer."},
    {"SampleRateList", SampleRateList, METH_NOARGS,
     "SampleRateList()\\Returns a list of all possible sample rates that can be generated by the Array as a list of unsigned int."},
    {"SetBlockSize", FnUintInVoidOut<QelSetBlockSize>, METH_VARARGS,
     "SetBlockSize(unsigned int)\\Set the number of samples returned for each microphone in the array.\\Values range from 64 to 2048 in powers of two."},
    {"GetBlockSize", FnVoidInUintOut<QelGetBlockSize>, METH_NOARGS,
     "GetBlockSize()\\Return the current block size as an unsigned integer."},
    {"LoadConfig", FnStringInVoidOut<QelLoadConfiguration>, METH_VARARGS,
     "LoadConfig(string)\\Loads Array configuration from the XML stored in the specified file."},
    {"SaveConfig", FnStringInVoidOut<QelSaveConfiguration>, METH_VARARGS,
     "SaveConfig(string)\\Saves Array configuration as XML to the specified file."},
    {"SetMaxFrames", QelSetMaxFrames, METH_VARARGS,
     "SetMaxFrames(unsigned int)\\Set number of sequential frames to store and return."},
    {"GetMaxFrames", QelGetMaxFrames, METH_NOARGS,
     "GetMaxFrames()\\Returns the number of sequential frames to return at one time as an unsigned integer."},
    {"SetReadFormat", QelSetReadFormat, METH_VARARGS,
     "SetReadFormat(string)\\Set the format of data frames returned by Read to 2D or 3D."},
    {"GetReadFormat", QelGetReadFormat, METH_NOARGS,
     "GetReadFormat()\\Return the format of data frames returned by Read as a string: 2D or 3D"},
    {"SetTimeDomainEnabled", FnBoolInVoidOut<QelSetTimeDomainEnabled>, METH_VARARGS,
     "SetTimeDomainEnabled(boolean)\\Enable (True) or disable (False) time domain data from being returned by the array."},
    {"GetTimeDomainEnabled", FnVoidInBoolOut<QelGetTimeDomainEnabled>, METH_NOARGS,
     "GetTimeDomainEnabled()\\Return whether or not time domain data is returned by the array. True=enabled, False=disabled"},
    {"SetTimeDomainSkipFrames", FnUintInVoidOut<QelSetTimeDomainSkipFrames>, METH_VARARGS,
     "SetTimeDomainSkipFrames(unsigned int)\\Used with TdTakeFrames, this function sets the number of sequential frames to skip."},
    {"GetTimeDomainSkipFrames", FnVoidInUintOut<QelGetTimeDomainSkipFrames>, METH_NOARGS,
     "GetTimeDomainSkipFrames()\\Return the number of TD frames being skipped as an unsigned integer."},
    {"SetTimeDomainTakeFrames", FnUintInVoidOut<QelSetTimeDomainTakeFrames>, METH_VARARGS,
     "SetTimeDomainTakeFrames(unsigned int)\\Used with TdSkipFrames, this function sets the number of sequential frames to acquire."},
    {"GetTimeDomainTakeFrames", FnVoidInUintOut<QelGetTimeDomainTakeFrames>, METH_NOARGS,
     "GetTimeDomainTakeFrames()\\Return the number of sequential TD frames being acquired as an unsigned integer."},
    {"SetTimeDomainFrameOrder", FnStringOptUintInVoidOutWithEncoder<QelSetTimeDomainFrameOrder, QelCodeTable::FrameOrder>, METH_VARARGS,
     "SetTimeDomainFrameOrder(unsigned integer)\\Set the time domain frame order to scan or block."},
    {"GetTimeDomainFrameOrder", FnVoidInStringOutWithDecoder<QelGetTimeDomainFrameOrder, QelCodeTable::FrameOrder>, METH_NOARGS,
     "GetTimeDomainFrameOrder()\\Returns the current time domain frame order as a string. block or scan"},
    {"SetTimeDomainSourceFile", FnStringInBoolOut<QelSetTimeDomainSourceFile>, METH_VARARGS,
     "SetTimeDomainSourceFile(string)\\Specify and enable the post-processing source file for time domain data. Returns True; a file that cannot be used raises."},
    {"GetTimeDomainSourceFile", FnVoidInStringAndUintOut<QelGetTimeDomainSourceFile>, METH_NOARGS,
     "GetTimeDomainSourceFile()\\Returns tuple containing the name of file used as a post-processing data source, and if it is enabled (string, unsigned int). 1=enabled, 0=disabled"},
    {"SetFrequencyDomainEnabled", FnBoolInVoidOut<QelSetFrequencyDomainEnabled>, METH_VARARGS,
     "SetFrequencyDomainEnabled(boolean)\\Enable (True) or disable (False) frequency domain data from being returned by the array."},
    {"GetFrequencyDomainEnabled", FnVoidInBoolOut<QelGetFrequencyDomainEnabled>, METH_NOARGS,
     "GetFrequencyDomainEnabled()\\Return whether or not frequency domain data is returned by the array. True=enabled, False=disabled"},
    {"SetFrequencyDomainOverlap", FnBoolInVoidOut<QelSetFrequencyDomainOverlapEnabled>, METH_VARARGS,
     "SetFrequencyDomainOverlap(unsigned int)\\Enable (True) or disable (False) 50% FFT overlap."},
    {"GetFrequencyDomainOverlap", FnVoidInBoolOut<QelGetFrequencyDomainOverlapEnabled>, METH_NOARGS,
     "GetFrequencyDomainOverlap()\\Return whether 50% FFT overlap is enabled. True=enabled, False=disabled"},
    {"SetFrequencyDomainWindow", FnStringOptUintInVoidOutWithEncoder<QelSetFrequencyDomainWindowType, QelCodeTable::FftWindow>, METH_VARARGS,
     "SetFrequencyDomainWindow()\\Set the FFT window type.\\Allowed windows are: None, Custom, Hamming, Hanning, Blackman-Harris."},
    {"GetFrequencyDomainWindow", FnVoidInStringOutWithDecoder<QelGetFrequencyDomainWindowType, QelCodeTable::FftWindow>, METH_NOARGS,
     "GetFrequencyDomainWindow()\\Return the current FFT window type as a string: Rectangular, Custom, Hamming, Hanning or Blackman-Harris."},
    {"SetFrequencyDomainWindowCoeff", SetFrequencyDomainWindowCoeff, METH_VARARGS,
     "SetFrequencyDomainWindowCoeff(array of floats)\\Set the coefficients for a custom FFT window.\\Use with Custom window type.\\Number of elements must match block size."},
    {"SetFrequencyDomainSourceFile", FnStringInBoolOut<QelSetFrequencyDomainSourceFile>, METH_VARARGS,
     "SetFrequencyDomainSourceFile(string)\\Specify and enable the post-processing source file for frequency domain data. Returns True; a file that cannot be used raises."},
    {"GetFrequencyDomainSoureFile", FnVoidInStringAndBoolOut<QelGetFrequencyDomainSourceFile>, METH_NOARGS,
     "GetFrequencyDomainSourceFile()\\Returns tuple containing the name of file used as a post-processing data source, and if it is enabled (string, bool). True=enabled, False=disabled"},
    {"SetImageSourceFile", FnStringInBoolOut<QelSetImageSourceFile>, METH_VARARGS,
     "SetImageSourceFile(string)\\Specify and enable the post-processing source file for image data. Returns True; a file that cannot be used raises."},
    {"GetImageSourceFile", FnVoidInStringAndBoolOut<QelGetImageSourceFile>, METH_NOARGS,
     "GetImageSourceFile()\\Returns tuple containing the name of file used as a post-processing data source, and if it is enabled (string, bool). True=enabled, False=disabled"},
    {"StartLogging", FnVoidInVoidOut<QelStartLogging>, METH_NOARGS,
     "StartLogging()\\Start TD, FD and Image logging."},
    {"StartTimeDomainLogging", FnVoidInVoidOut<QelStartTimeDomainLogging>, METH_NOARGS,
     "StartTimeDomainLogging()\\Start TD logging."},
    {"StartFrequencyDomainLogging", FnVoidInVoidOut<QelStartFrequencyDomainLogging>, METH_NOARGS,
     "StartFrequencyDomainLogging()\\Start FD logging."},
    {"StartImageLogging", FnVoidInVoidOut<QelStartImageLogging>, METH_NOARGS,
     "StartImageLogging()\\Start image logging."},
    {"StopLogging", FnVoidInVoidOut<QelStopLogging>, METH_NOARGS,
     "StopLogging()\\Stop both TD and FD logging."},
    {"StopTimeDomainLogging", FnVoidInVoidOut<QelStopTimeDomainLogging>, METH_NOARGS,
     "StopTimeDomainLogging()\\Stop TD logging."},
    {"StopFrequencyDomainLogging", FnVoidInVoidOut<QelStopFrequencyDomainLogging>, METH_NOARGS,
     "StopFrequencyDomainLogging()\\Stop FD logging."},
    {"StopImageLogging", FnVoidInVoidOut<QelStopImageLogging>, METH_NOARGS,
     "StopImageLogging()\\Stop image logging."},
    {"GetTimeDomainLogfileName", FnVoidInStringOut<QelGetTimeDomainLogfileName>, METH_NOARGS,
     "GetTimeDomainLogfileName()\\Returns a string containing the name of current time-domain logfile."},
    {"GetFrequencyDomainLogfileName", FnVoidInStringOut<QelGetFrequencyDomainLogfileName>, METH_NOARGS,
     "GetFrequencyDomainLogfileName()\\Returns a string containing the name of current frequency-domain logfile."},
    {"GetImageLogfileName", FnVoidInStringOut<QelGetImageLogfileName>, METH_NOARGS,
     "GetImageLogfileName()\\Returns a string containing the name of current image logfile."},
    {"SetLogfileName", FnStringInVoidOut<QelSetLogfileName>, METH_VARARGS,
     "SetLogfileName()\\Set the base name for all logfiles."},
    {"SetTimeDomainLogfileName", FnStringInVoidOut<QelSetTimeDomainLogfileName>, METH_VARARGS,
     "SetTimeDomainLogfileName()\\Set the name for the time-domain logfile."},
    {"SetFrequencyDomainLogfileName", FnStringInVoidOut<QelSetFrequencyDomainLogfileName>, METH_VARARGS,
     "SetFrequencyDomainLogfileName()\\Set the name for the frequency-domain logfile"},
    {"SetImageLogfileName", FnStringInVoidOut<QelSetImageLogfileName>, METH_VARARGS,
     "SetImageLogfileName()\\Set the name of the image logfile."},
    {"SetLogfileRoot", FnStringInVoidOut<QelSetLogfileRoot>, METH_VARARGS,
     "SetLogfileRoot(string)\\Set the root folder for logfiles generated by QelService."},
    {"GetLogfileRoot", FnVoidInStringOut<QelGetLogfileRoot>, METH_NOARGS,
     "GetLogfileRoot()\\Returns a string containing the name of current logfile root folder."},
    {"Description", FnVoidInStringOut<QelGetArrayDescription>, METH_NOARGS,
     "Description()\\Returns the array description string."},
    {"SerialNumber", FnVoidInStringOut<QelGetArraySerialNumber>, METH_NOARGS,
     "SerialNumber()\\Returns the serial number of the array as a string."},
    {"Model", FnVoidInStringOut<QelGetArrayModel>, METH_NOARGS,
     "Model()\\Returns the array model string."},
    {"MicrophoneCount", FnVoidInUintOut<QelGetMicrophoneCount>, METH_NOARGS,
     "MicrophoneCount()\\Returns the number of microphones in the array as an unsigned integer ."},
    {"MicrophoneCoords", MicrophoneCoords, METH_NOARGS,
     "MicrophoneCoords()\\Returns the coordinates of the Array microphones as a list of coordinate pair tuples: (x0,y0), (x1,y1), etc."},
    {"DeviceAvailable", FnVoidInBoolOut<QelGetAvailabilityStatus>, METH_NOARGS,
     "DeviceAvailable()\\Returns whether the array is recognized by the USB driver. True or False"},
    {"UsbConnected", FnVoidInBoolOut<QelGetUsbConnectionStatus>, METH_NOARGS,
     "UsbConnected\\Return whether the array is communicating over USB. Returns True or False"},
    {"HandleOpened", FnVoidInBoolOut<QelGetDeviceHandleStatus>, METH_NOARGS,
     "HandleOpened()\\Returns whether a valid device handle for the array has been opened. Returns True or False"},
    {"ArrayStatus", ArrayStatus, METH_NOARGS,
     "ArrayStatus()\\Returns general operational status as the tuple (unsigned int, bool): the encoded status word (QEL_STATUS_ bits), and True when the library and the service both hold a valid status."},
    {"MemoryUsed", FnVoidInUintOut<QelGetMemoryPercentUsed>, METH_NOARGS,
     "MemoryUsed()\\Returns percentage of available buffer memory being used as an unsigned integer."},
    {"DllVersion", FnVoidIn3UintOut<QelGetDllVersion>, METH_NOARGS,
     "DllVersion()\\Returns the QelApi DLL version as (maj, min, build)"},
    {"ServiceVersion", FnVoidIn3UintOut<QelGetServiceVersion>, METH_NOARGS,
     "ServiceVersion()\\Returns the QelService.exe version as (maj, min, build)."},
    {"FirmwareVersion", FnVoidIn3UintOut<QelGetFirmwareVersion>, METH_NOARGS,
     "FirmwareVersion()\\Returns the DRAV firmware version as (maj, min, build)."},
    {"LastError", LastError, METH_NOARGS,
     "LastError()\\Returns the last QelApi error value as an unsigned integer."},
    {"LastErrorString", LastErrorString, METH_NOARGS,
     "LastErrorString()\\Returns the last QelApi error string."},
    {"FunctionX", FunctionX, METH_VARARGS,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Hands out the table itself, not a copy. Python's function objects keep pointing at their rows,
// so the table has static storage and must stay in place for the life of the process. The module's
// init function stores this pointer in the module definition before it creates the module, since
// that is when the methods are added.
PyMethodDef* QelModuleMethods() { return kMethods; }
