// Frame and image reading: TD and FD frames, synchronised and requested
// images, frames waiting, the service's frame buffers and raw USB bytes.
#include "api/exports/export_frame.h"
#include "api/exports/frame_arithmetic.h"
#include "api/exports/register_access.h"
#include "api/include/QelApi.h"
#include "common/channel/channel_ids.h"
#include "common/config/register_map.h"

namespace {

// Stands in as the divisor for FFT values when the block size register cannot be read; it must not
// be 0.
constexpr uint32_t kBlockSizeUnread = 256;

// A count query of a stream: null check, preset, gate, then the query.
template <typename Query>
uint32_t CountExport(const char* entry, uint32_t* n, uint32_t preset, Query&& query) {
  return RunExport(entry, [&] {
    RequirePointer(n);
    *n = preset;
    PassGate(QEL_GATE_OPEN_ACTIVE);
    *n = query();
  });
}

// Frames waiting in a stream: 0xFFFFFFFF until they are counted.
uint32_t FramesAvailable(const char* entry, uint32_t* n, uint32_t channel) {
  // The preset lets a caller tell a count that failed from a stream with 0 frames waiting.
  return CountExport(entry, n, 0xFFFFFFFF, [channel] { return QelApi().FramesAvailable(0, channel); });
}

// Whether the service's frame buffer of a stream is full: 0 until asked.
uint32_t FrameBufferAvailable(const char* entry, uint32_t* n, uint32_t channel) {
  return CountExport(entry, n, 0, [channel] { return QelApi().FrameBufferAvailable(0, channel); });
}

}  // namespace

QEL_EXPORT uint32_t QelRead(float* fd, uint32_t fdSize, uint32_t* fdRead, int32_t* td, uint32_t tdSize,
                            uint32_t* tdRead, uint8_t* image, uint32_t imageSize, uint32_t* imageRead,
                            uint32_t wait) {
  return RunExport("QelRead", [&] {
    // A count pointer is required only when its buffer is given, so a caller can leave out any of
    // the three outputs by passing null.
    if (fd != nullptr) RequirePointer(fdRead);
    if (td != nullptr) RequirePointer(tdRead);
    if (image != nullptr) RequirePointer(imageRead);
    // Counts are cleared even where the buffer is null, and before the gate, so a refused read
    // reports nothing read.
    for (uint32_t* count : {fdRead, tdRead, imageRead}) {
      if (count != nullptr) *count = 0;
    }
    PassGate(QEL_GATE_OPEN_ACTIVE);
    QelApi().FramesRead(0, fd, fdSize, fdRead, td, tdSize, tdRead, image, imageSize, imageRead, wait);
  });
}

QEL_EXPORT uint32_t QelReadFrames(int32_t* td, float* fd, uint32_t tdSize, uint32_t fdSize, uint32_t* tdRead,
                                  uint32_t* fdRead, uint32_t frameOrder, uint32_t wait) {
  ErrorSetCaller("QelReadFrames");
  uint32_t order = 0;
  uint32_t block = kBlockSizeUnread;
  // A failed register read does not end the call: the order falls back to 0 and the block size to
  // 256.
  if (__ConfigRead(QEL_REG_FRAME_ORDER, &order, 0) != 0) order = 0;
  if (__ConfigRead(QEL_REG_BLOCKSIZE, &block, kBlockSizeUnread) != 0) block = kBlockSizeUnread;
  // The register is written only on a change, so repeated reads with the same order go through
  // while acquisition runs.
  if (order != frameOrder) {
    // Refused while acquisition runs (0x23200409): then nothing is read.
    const uint32_t code = __WriteRegister(QEL_REG_FRAME_ORDER, frameOrder);
    if (code != 0) return code;
  }
  // Passing null for the image and its count leaves images out of this read.
  const uint32_t code = QelRead(fd, fdSize, fdRead, td, tdSize, tdRead, nullptr, 0, nullptr, wait);
  if (code != 0) return code;
  // Skipped when no FD frame arrived; otherwise integers left by an earlier call would be taken
  // for floats and converted again.
  if (fd != nullptr && fdRead != nullptr && *fdRead > 0) ConvertFftToInteger(fd, fdSize, block);
  return 0;
}

QEL_EXPORT uint32_t QelGetTimeDomainFramesAvailable(uint32_t* n) {
  return FramesAvailable("QelGetTimeDomainFramesAvailable", n, QEL_CHANNEL_TD);
}

// Counts in units of microphones x block size for FD too. With 64 microphones and blocks of 256 a
// unit is 16384 words, so an overlapped FD frame of 32768 words counts as 2.
QEL_EXPORT uint32_t QelGetFrequencyDomainFramesAvailable(uint32_t* n) {
  return FramesAvailable("QelGetFrequencyDomainFramesAvailable", n, QEL_CHANNEL_FD);
}

QEL_EXPORT uint32_t QelGetTimeDomainFrameBufferAvailable(uint32_t* n) {
  return FrameBufferAvailable("QelGetTimeDomainFrameBufferAvailable", n, QEL_CHANNEL_TD);
}

QEL_EXPORT uint32_t QelGetFrequencyDomainFrameBufferAvailable(uint32_t* n) {
  return FrameBufferAvailable("QelGetFrequencyDomainFrameBufferAvailable", n, QEL_CHANNEL_FD);
}

QEL_EXPORT uint32_t QelCaptureImage(uint8_t* buffer, uint32_t size, uint32_t* n) {
  return RunExport("QelCaptureImage", [&] {
    RequirePointer(buffer);
    RequirePointer(n);
    *n = 0;
    // An open device is enough here, without the active gate of the frame reads. Success with *n
    // at 0 is possible: while a data-log source is set, CaptureImage returns without asking for an
    // image.
    PassGate(QEL_GATE_OPEN);
    QelApi().CaptureImage(0, buffer, size, n);
  });
}

QEL_EXPORT uint32_t Qel00000140(uint8_t* buffer, uint32_t size, uint32_t* n) {
  return RunExport("Qel00000140", [&] {
    RequirePointer(buffer);
    if (size == 0) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
    RequirePointer(n);
    *n = 0;
    PassGate(QEL_GATE_OPEN_ACTIVE);
    QelApi().BufferReadRaw(0, buffer, size, n);
  });
}

// The caller vouches that frame holds rows x columns words, as nothing here can check it. With 2
// rows and 3 columns, 1 2 3 4 5 6 becomes 1 4 2 5 3 6.
QEL_EXPORT uint32_t Qel00000009(uint32_t* frame, uint32_t rows, uint32_t columns) {
  return RunExport("Qel00000009", [&] {
    RequirePointer(frame);
    PassGate(QEL_GATE_OPEN);
    TransposeFrame(frame, rows, columns);
  });
}
