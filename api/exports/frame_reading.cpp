// QelApiInterface: frame and image reading. TD frames (signed 32-bit
// samples) come from channel 1 and FD units (FFT floats) from channel 2 as
// bare little-endian 32-bit words; synchronised and requested images from
// channel 16 as a 32-bit length and the encoded image.
#include <algorithm>

#include "api/exports/api_interface.h"
#include "api/exports/frame_arithmetic.h"
#include "common/config/register_map.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/status_bits.h"

namespace {
// Longest wait for the first bytes after a start, and the frame-buffer
// requests made for them instead in frame-buffer mode.
constexpr uint32_t kInitialDataWaitMs = 5000;
constexpr int kInitialBufferRequests = 10;
// A wait argument of exactly this also waits for the initial data.
constexpr uint32_t kWaitForInitialData = 1;
}  // namespace

void QelApiInterface::FramesRead(uint16_t device, float* fd, uint32_t fdSize, uint32_t* fdRead, int32_t* td,
                                 uint32_t tdSize, uint32_t* tdRead, uint8_t* image, uint32_t imageSize,
                                 uint32_t* imageRead, uint32_t wait) {
  SetActiveDevice(device);
  const bool readTd = td != nullptr && mTdInfo.enabled == 1 && tdSize != 0 && tdRead != nullptr;
  const bool readFd = fd != nullptr && mFdInfo.enabled == 1 && fdSize != 0 && fdRead != nullptr;
  // With overlap every TD frame has an FD unit of twice its size: TD is not
  // read ahead of the FD units this call reads. A call that reads no FD
  // keeps its whole TD buffer.
  uint32_t tdUsed = tdSize;
  if (readFd && RegisterGet(QEL_REG_FFT_OVERLAP) == 1 && uint64_t{tdSize} * 2 > fdSize) tdUsed = fdSize / 2;

  uint32_t tdFrames = 0;
  uint32_t fdFrames = 0;
  uint32_t imageBytes = 0;
  if (readTd) ReadTdFrames(td, tdUsed, &tdFrames, wait);
  if (readFd) ReadFdFrames(fd, fdSize, &fdFrames, wait);
  ReadImageSync(mTdInfo, tdFrames, image, imageSize, &imageBytes);
  if (tdRead != nullptr) *tdRead = tdFrames;
  if (fdRead != nullptr) *fdRead = fdFrames;
  if (imageRead != nullptr) *imageRead = imageBytes;
}

void QelApiInterface::ReadTdFrames(int32_t* td, uint32_t size, uint32_t* read, uint32_t wait) {
  ReadXxFrames(mTdInfo, reinterpret_cast<uint8_t*>(td), size, read, wait);
  if (mTdInfo.transpose == 0) return;
  auto* words = reinterpret_cast<uint32_t*>(td);
  for (uint32_t i = 0; i < *read; ++i) TransposeBuffer(words + uint64_t{i} * mTdInfo.frameSize);
}

void QelApiInterface::ReadFdFrames(float* fd, uint32_t size, uint32_t* read, uint32_t wait) {
  ReadXxFrames(mFdInfo, reinterpret_cast<uint8_t*>(fd), size, read, wait);
}

void QelApiInterface::ReadXxFrames(const TQelReadFramesInfo& info, uint8_t* buffer, uint32_t size, uint32_t* read,
                                   uint32_t wait) {
  *read = 0;
  const uint32_t frames = FramesToRead(info, size);
  const uint64_t frameBytes = uint64_t{info.frameSize} * 4;
  if (frameBytes > UINT32_MAX) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
  const bool frameBufferMode = info.bufferFrames != 0;
  if (mInitialData != 0) WaitForInitialData(info.channel, frameBufferMode, wait);
  // In frame-buffer mode the service hands over its full buffer on request;
  // an answer of 0 means it is not full yet.
  if (frameBufferMode && !SourceFileActive() && !mLink.RequestFrameBuffer(info.channel, wait)) return;
  ReadFrame(info.channel, buffer, frames, static_cast<uint32_t>(frameBytes), read, wait);
}

void QelApiInterface::ReadFrame(uint32_t channel, uint8_t* buffer, uint32_t frames, uint32_t frameBytes,
                                uint32_t* read, uint32_t wait) {
  *read = 0;
  if (SourceFileActive()) {
    uint32_t bytes = 0;
    ReadDataFile(channel, buffer, frames, frameBytes, &bytes);
    *read = bytes / frameBytes;
    return;
  }
  try {
    mLink.ReadFrame(channel, buffer, frames, frameBytes, read, wait != 0);
  } catch (QelErrorCode code) {
    if (code == QEL_ERR_DATA_OVERFLOW) EndReadOnLostDevice();
    throw;
  }
}

// Acquisition stopped under a read that asked for more than arrived. After a
// stop of the application's own the device is still open, and the frames
// received before it stay readable. Otherwise the device was lost (unplugged,
// or dropped by the service): its acquisition will not go on, and the frames
// received before the loss, left in the buffers, would be read after the next
// open and start as the first frames of the new acquisition. They are dropped
// here, and the read reports the loss as the call gate does. The state is
// taken from whole status words: a word read while an update has cleared
// the service's bits and not yet set the new ones would show a device lost
// in the middle of an acquisition, and its frames would go.
void QelApiInterface::EndReadOnLostDevice() {
  const bool usb = mLink.GetSystemState(QEL_STATUS_USB);
  if (usb && mLink.GetSystemState(QEL_STATUS_OPEN)) return;
  mLink.DropReceivedData();
  QelThrow(usb ? QEL_ERR_NOT_OPENED : QEL_ERR_GATE_USB);
}

void QelApiInterface::WaitForInitialData(uint32_t channel, bool frameBufferMode, uint32_t wait) {
  mInitialData = 0;
  if (wait != kWaitForInitialData || SourceFileActive()) return;
  if (frameBufferMode) {
    for (int i = 0; i < kInitialBufferRequests; ++i) {
      if (mLink.RequestFrameBuffer(channel, kWaitForInitialData)) return;
    }
    return;
  }
  // A millisecond's sleep between the checks gives the processor away as a
  // yield would, without spinning a core for up to five seconds.
  const uint64_t deadline = GetTickCount64Ms() + kInitialDataWaitMs;
  while (mLink.BytesAvailable(channel) == 0 && GetTickCount64Ms() < deadline) SleepMs(1);
}

void QelApiInterface::TransposeBuffer(uint32_t* frame) {
  const uint32_t mics = RegisterGet(QEL_REG_NUM_MICS);
  const uint32_t block = RegisterGet(QEL_REG_BLOCKSIZE);
  // A shape that is not the frame's would write past it.
  if (uint64_t{mics} * block != mTdInfo.frameSize) QelThrow(QEL_ERR_FRAME_SIZE);
  TransposeFrame(frame, mics, block);
}

void QelApiInterface::ReadImageSync(const TQelReadFramesInfo& td, uint32_t tdFrames, uint8_t* image, uint32_t size,
                                    uint32_t* imageRead) {
  *imageRead = 0;
  if (image == nullptr) return;
  if (ImageSourceActive()) {
    ReadImageFile(image, size, imageRead);
    return;
  }
  if (td.framesPerImage == 0 || td.bufferFrames != 0) return;
  // Several images due at once go into the same buffer: the last one stays.
  const uint32_t due = ImagesDue(mImageFrames, mNextImagePoint, td.framesPerImage, tdFrames);
  for (uint32_t i = 0; i < due; ++i) mLink.ReadImageSync(image, size, imageRead);
}

void QelApiInterface::ResetImageSync() {
  mImageFrames = 0;
  mNextImagePoint = RegisterGet(QEL_REG_NFRAMES);
}

void QelApiInterface::CaptureImage(uint16_t device, uint8_t* image, uint32_t size, uint32_t* imageRead) {
  SetActiveDevice(device);
  *imageRead = 0;
  if (RegisterGet(QEL_REG_CAMERA_EN) != 1) QelThrow(QEL_ERR_CAMERA_NOT_ENABLED);
  if (RegisterGet(QEL_REG_NFRAMES) != 0) QelThrow(QEL_ERR_CAMERA_ASYNC_NOT_ALLOWED);
  if (SourceFileActive()) return;
  mLink.ReadImageAsync(image, size, imageRead);
}

uint32_t QelApiInterface::FramesAvailable(uint16_t device, uint32_t channel) {
  SetActiveDevice(device);
  // Frames of microphones x block size for both streams, in 32-bit words.
  const uint64_t frameWords = uint64_t{RegisterGet(QEL_REG_NUM_MICS)} * RegisterGet(QEL_REG_BLOCKSIZE);
  const uint64_t bytes = SourceFileActive()
                             ? uint64_t{SourceBytesAvail(channel)}
                             : uint64_t{mLink.BytesAvailable(channel)} + mLink.ServiceBytesAvailable(channel);
  if (frameWords == 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(bytes / 4 / frameWords, UINT32_MAX));
}

uint32_t QelApiInterface::FrameBufferAvailable(uint16_t device, uint32_t channel) {
  SetActiveDevice(device);
  return mLink.FrameBufferAvailable(channel);
}

void QelApiInterface::BufferReadRaw(uint16_t device, uint8_t* buffer, uint32_t size, uint32_t* read) {
  SetActiveDevice(device);
  mLink.ReadBufferRaw(buffer, size, read);
}
