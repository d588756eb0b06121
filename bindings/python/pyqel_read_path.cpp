#include "bindings/python/pyqel_read_path.h"

#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "api/include/QelApi.h"
#include "bindings/python/pyqel_read_settings.h"
#include "bindings/python/pyqel_shapes.h"
#include "bindings/python/qel_read_plan.h"
#include "common/runtime/qel_error_codes.h"

namespace {

// The buffers of one stream. Two are enough for a reader that keeps the
// last result while it asks for the next; more are made only while the
// application holds arrays of both.
class BufferPool {
 public:
  BufferPool() = default;
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  ~BufferPool() { Clear(); }

  void Configure(int typeNum, npy_intp elements) {
    Clear();
    mType = typeNum;
    mElements = elements;
  }

  void Clear() {
    for (PyObject*& b : mBuffers) Py_CLEAR(b);
    mCurrent = nullptr;
  }

  // A buffer that no array handed out refers to (the pool's own reference
  // is its only one), or a new zeroed one; nullptr when memory runs out.
  // With `keepCurrent` the buffer of the last fetch is not taken.
  PyObject* Free(bool keepCurrent = false) {
    for (PyObject* b : mBuffers) {
      if (b != nullptr && Py_REFCNT(b) == 1 && !(keepCurrent && b == mCurrent)) return b;
    }
    npy_intp dims[1] = {mElements};
    PyObject* fresh = PyArray_ZEROS(1, dims, mType, 0);
    if (fresh == nullptr) return nullptr;
    // An empty slot, else the one not fetched into last (the application's
    // arrays keep what it held alive).
    PyObject*& slot = mBuffers[0] == nullptr ? mBuffers[0]
                      : mBuffers[1] == nullptr ? mBuffers[1]
                      : mBuffers[0] == mCurrent ? mBuffers[1]
                                                : mBuffers[0];
    Py_XDECREF(slot);
    slot = fresh;
    return fresh;
  }

  void SetCurrent(PyObject* buffer) { mCurrent = buffer; }
  PyObject* Current() const { return mCurrent; }
  npy_intp Elements() const { return mElements; }

 private:
  int mType = NPY_INT32;
  npy_intp mElements = 0;
  std::array<PyObject*, 2> mBuffers{};
  PyObject* mCurrent = nullptr;  // the buffer of the last fetch (owned by mBuffers)
};

struct ReadState {
  bool updated = false;  // the snapshot is taken and the buffers exist
  QelReadSettings settings;
  QelReadPlan plan;
  BufferPool td, fd, image;
  // Frames (bytes for the image) the last fetch delivered, and the 2D
  // cursors: the next frame a 2D read hands out.
  uint32_t tdDelivered = 0, fdDelivered = 0, imageBytes = 0;
  uint32_t tdCursor = 0, fdCursor = 0;
};

ReadState& State() {
  static ReadState* state = new ReadState;  // lives as long as the process; arrays may outlive the module
  return *state;
}

bool ImagesRead(const ReadState& s) { return s.settings.camera && s.settings.framesPerImage > 0; }

// Reads one setting; false with the exception set when the export failed.
template <auto F>
bool Setting(uint32_t* value) {
  return QelCall([&] { return F(value); });
}

// A free buffer of the pool when the stream is on, else nullptr (false
// when memory ran out: the message and the raised error are done).
bool TakeBuffer(BufferPool& pool, bool on, const char* stream, size_t elementBytes, const char* method,
                 PyObject** buffer, bool keepCurrent = false) {
  *buffer = nullptr;
  if (!on) return true;
  *buffer = pool.Free(keepCurrent);
  if (*buffer != nullptr) return true;
  PyErr_Clear();
  std::printf("%s buffer allocation (%ld bytes) failed. errno=%d\n", stream,
              static_cast<long>(pool.Elements() * static_cast<npy_intp>(elementBytes)), ENOMEM);
  std::fflush(stdout);
  QelRaiseModuleError(method, QEL_ERR_UNKNOWN_SYSTEM);
  return false;
}

// The snapshot: settings through the library, frames per read, shapes
// and buffers. Raises and returns false when it fails; `method` names the
// module operation for failures of the module's own.
bool TakeSnapshot(const char* method) {
  ReadState& s = State();
  s.updated = false;
  s.td.Clear();
  s.fd.Clear();
  s.image.Clear();
  s.tdDelivered = s.fdDelivered = s.imageBytes = 0;
  s.tdCursor = s.fdCursor = 0;

  QelReadSettings c;
  uint32_t td = 0, fd = 0, overlap = 0, camera = 0;
  if (!Setting<QelGetMicrophoneCount>(&c.microphones) || !Setting<QelGetBlockSize>(&c.blockSize) ||
      !Setting<QelGetTimeDomainEnabled>(&td) || !Setting<QelGetTimeDomainFrameOrder>(&c.frameOrder) ||
      !Setting<QelGetFrequencyDomainEnabled>(&fd) || !Setting<QelGetFrequencyDomainOverlapEnabled>(&overlap) ||
      !Setting<QelGetCameraEnabled>(&camera)) {
    return false;
  }
  c.td = td == 1;
  c.fd = fd == 1;
  c.overlap = overlap == 1;
  c.camera = camera == 1;
  if (c.camera && (!Setting<QelGetImageSize>(&c.maxImageBytes) || !Setting<QelGetFramesPerImage>(&c.framesPerImage))) {
    return false;
  }
  c.maxFrames = QelReadSettingsOfModule().maxFrames;
  QelReadPlan plan;
  if (const QelErrorCode rc = QelMakeReadPlan(c, &plan); rc != 0) {
    QelRaiseModuleError(method, rc);
    return false;
  }
  s.settings = c;
  s.plan = plan;
  s.td.Configure(NPY_INT32, static_cast<npy_intp>(plan.tdElements));
  s.fd.Configure(NPY_FLOAT32, static_cast<npy_intp>(plan.fdElements));
  s.image.Configure(NPY_INT8, static_cast<npy_intp>(plan.imageBytes));
  // The first buffer of every stream now: memory that is not there fails
  // the snapshot, not a later read.
  PyObject* buffer = nullptr;
  if (!TakeBuffer(s.td, c.td, "TD", 4, method, &buffer) || !TakeBuffer(s.fd, c.fd, "FD", 4, method, &buffer) ||
      !TakeBuffer(s.image, c.camera, "Image", 1, method, &buffer)) {
    s.td.Clear();
    s.fd.Clear();
    s.image.Clear();
    return false;
  }
  s.updated = true;
  return true;
}

bool EnsureSnapshot(const char* method) { return State().updated || TakeSnapshot(method); }

template <class T>
T* DataOf(PyObject* buffer) {
  return buffer == nullptr ? nullptr : static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(buffer)));
}

// One fetch: QelRead into free buffers; the state then shows what it
// delivered, and the 2D cursors start again.
bool Fetch(uint32_t wait, const char* method) {
  ReadState& s = State();
  PyObject *td = nullptr, *fd = nullptr, *image = nullptr;
  const bool images = ImagesRead(s);
  if (!TakeBuffer(s.td, s.settings.td, "TD", 4, method, &td) ||
      !TakeBuffer(s.fd, s.settings.fd, "FD", 4, method, &fd) ||
      !TakeBuffer(s.image, images, "Image", 1, method, &image)) {
    return false;
  }
  // The call runs without the interpreter lock: the buffers stay alive
  // through these references whatever another thread does meanwhile.
  Py_XINCREF(td);
  Py_XINCREF(fd);
  Py_XINCREF(image);
  const uint32_t tdSize = static_cast<uint32_t>(s.plan.tdElements);
  const uint32_t fdSize = static_cast<uint32_t>(s.plan.fdElements);
  const uint32_t imageSize = images ? static_cast<uint32_t>(s.plan.imageBytes) : 0;
  uint32_t tdRead = 0, fdRead = 0, imageRead = 0;
  const bool ok = QelCall([&] {
    return QelRead(DataOf<float>(fd), fdSize, &fdRead, DataOf<int32_t>(td), tdSize, &tdRead, DataOf<uint8_t>(image),
                   imageSize, &imageRead, wait);
  });
  if (ok) {
    // With overlap every FD unit read is two FD frames.
    const uint32_t fdFrames = fdRead * (s.settings.overlap ? 2u : 1u);
    s.tdDelivered = td == nullptr ? 0 : std::min(tdRead, s.plan.tdFrames);
    s.fdDelivered = fd == nullptr ? 0 : std::min(fdFrames, s.plan.fdFrames);
    s.imageBytes = image == nullptr ? 0 : std::min<uint32_t>(imageRead, imageSize);
    s.td.SetCurrent(td);
    s.fd.SetCurrent(fd);
    s.image.SetCurrent(image);
    s.tdCursor = s.fdCursor = 0;
  }
  Py_XDECREF(td);
  Py_XDECREF(fd);
  Py_XDECREF(image);
  return ok;
}

// An array over `data` inside `buffer`, keeping the buffer alive.
PyObject* ViewOf(PyObject* buffer, int nd, npy_intp* dims, int typeNum, char* data) {
  PyObject* view = PyArray_New(&PyArray_Type, nd, dims, typeNum, nullptr, data, 0, NPY_ARRAY_CARRAY, nullptr);
  if (view == nullptr) return nullptr;
  Py_INCREF(buffer);
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(view), buffer) < 0) {
    Py_DECREF(view);
    return nullptr;
  }
  return view;
}

// A view of `buffer`, `frames` frames from frame `first`, of the given
// frame shape (one frame without the leading dimension when `frames` < 0).
PyObject* View(PyObject* buffer, int typeNum, size_t elementBytes, uint64_t frameElements, uint32_t first,
               int64_t frames, std::array<uint32_t, 2> frameShape) {
  npy_intp dims[3];
  int nd = 0;
  if (frames >= 0) dims[nd++] = static_cast<npy_intp>(frames);
  dims[nd++] = frameShape[0];
  dims[nd++] = frameShape[1];
  return ViewOf(buffer, nd, dims, typeNum, DataOf<char>(buffer) + first * frameElements * elementBytes);
}

PyObject* ImageView(PyObject* buffer, uint32_t bytes) {
  npy_intp dims[1] = {static_cast<npy_intp>(bytes)};
  if (buffer == nullptr) return PyArray_ZEROS(1, dims, NPY_INT8, 0);
  return ViewOf(buffer, 1, dims, NPY_INT8, DataOf<char>(buffer));
}

// The 2D frame of a stream at its cursor, or None when the last fetch
// delivered no more frames.
PyObject* Frame2D(BufferPool& pool, int typeNum, uint32_t delivered, uint32_t* cursor,
                  std::array<uint32_t, 2> shape) {
  ReadState& s = State();
  if (pool.Current() == nullptr || *cursor >= delivered) Py_RETURN_NONE;
  PyObject* view = View(pool.Current(), typeNum, 4, s.plan.frameElements, *cursor, -1, shape);
  if (view != nullptr) ++*cursor;
  return view;
}

// A fetch is due in 3D always, in 2D when every enabled stream has handed
// out what the last fetch delivered.
bool FetchDue(const ReadState& s, bool threeD) {
  if (threeD) return true;
  if (!s.settings.td && !s.settings.fd) return false;
  const bool tdUsed = !s.settings.td || s.tdCursor >= s.tdDelivered;
  const bool fdUsed = !s.settings.fd || s.fdCursor >= s.fdDelivered;
  return tdUsed && fdUsed;
}

PyObject* ReadWrapper(uint32_t wait, const char* method) {
  QelModuleHold hold;
  if (!EnsureSnapshot(method)) return nullptr;
  ReadState& s = State();
  const bool threeD = QelReadSettingsOfModule().threeD;
  if (FetchDue(s, threeD) && !Fetch(wait, method)) return nullptr;

  PyObject *td = nullptr, *fd = nullptr, *image = nullptr;
  bool ok = true;
  if (s.settings.td) {
    td = threeD ? (s.td.Current() == nullptr
                       ? nullptr
                       : View(s.td.Current(), NPY_INT32, 4, s.plan.frameElements, 0, s.tdDelivered, s.plan.tdShape))
                : Frame2D(s.td, NPY_INT32, s.tdDelivered, &s.tdCursor, s.plan.tdShape);
    ok = td != nullptr;
  }
  if (ok && s.settings.fd) {
    fd = threeD ? (s.fd.Current() == nullptr
                       ? nullptr
                       : View(s.fd.Current(), NPY_FLOAT32, 4, s.plan.frameElements, 0, s.fdDelivered, s.plan.fdShape))
                : Frame2D(s.fd, NPY_FLOAT32, s.fdDelivered, &s.fdCursor, s.plan.fdShape);
    ok = fd != nullptr;
  }
  if (ok && ImagesRead(s) && s.image.Current() != nullptr) {
    image = ImageView(s.image.Current(), s.imageBytes);
    ok = image != nullptr;
  }
  if (!ok) {
    Py_XDECREF(td);
    Py_XDECREF(fd);
    return nullptr;
  }
  auto orNone = [](PyObject* o) {
    if (o != nullptr) return o;
    Py_INCREF(Py_None);
    return Py_None;
  };
  PyObject* result = PyTuple_New(3);
  if (result == nullptr) {
    Py_XDECREF(td);
    Py_XDECREF(fd);
    Py_XDECREF(image);
    return nullptr;
  }
  PyTuple_SetItem(result, 0, orNone(td));
  PyTuple_SetItem(result, 1, orNone(fd));
  PyTuple_SetItem(result, 2, orNone(image));
  return result;
}

}  // namespace

PyObject* QelStartMethod(PyObject*, PyObject*) {
  QelModuleHold hold;
  if (!TakeSnapshot("Start")) return nullptr;
  return QelCall([] { return QelStart(); }) ? QelNone() : nullptr;
}

PyObject* QelReadMethod(PyObject*, PyObject*) { return ReadWrapper(1, "Read"); }

PyObject* QelReadImmediateMethod(PyObject*, PyObject*) { return ReadWrapper(0, "ReadImmediate"); }

PyObject* QelCaptureImageMethod(PyObject*, PyObject*) {
  QelModuleHold hold;
  if (!EnsureSnapshot("CaptureImage")) return nullptr;
  ReadState& s = State();
  PyObject* buffer = nullptr;
  if (!TakeBuffer(s.image, s.settings.camera, "Image", 1, "CaptureImage", &buffer, true)) {
    return nullptr;
  }
  Py_XINCREF(buffer);
  const uint32_t size = static_cast<uint32_t>(s.plan.imageBytes);
  uint32_t n = 0;
  PyObject* result = nullptr;
  if (QelCall([&] { return QelCaptureImage(DataOf<uint8_t>(buffer), size, &n); })) {
    result = ImageView(buffer, std::min(n, size));
  }
  Py_XDECREF(buffer);
  return result;
}
