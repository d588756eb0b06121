// Frame and image reading against the fake service on real channels: frame
// order, FD integers, the overlap limit, skip and take, frame-buffer mode,
// synchronised and requested images, frames waiting, a zero frame size and
// the wait for initial data. One process per case (see the fixture).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "api/exports/register_access.h"
#include "api/include/QelApi.h"
#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "tests/api/api_object_fixture.h"
#include "tests/support/wait_until.h"

namespace {

// Two microphones of 64 samples: a TD frame of 128 values, an FD unit of 256
// with overlap.
constexpr uint32_t kMics = 2;
constexpr uint32_t kBlock = 64;
constexpr uint32_t kFrame = kMics * kBlock;
constexpr uint32_t kFrameBytes = kFrame * 4;

// Value `word` of TD frame `number`: microphone-major, as the device sends.
uint32_t TdValue(uint32_t number, uint32_t word) { return number * 1000 + word; }
// FD frames carry k x block size, read back as the integer k.
uint32_t FdInteger(uint32_t number, uint32_t word) { return number * 1000 + word + 7; }

void FillFrame(uint32_t channel, uint32_t number, uint8_t* frame, uint32_t bytes) {
  for (uint32_t w = 0; w < bytes / 4; ++w) {
    if (channel == 1) {
      const uint32_t v = TdValue(number, w);
      std::memcpy(frame + 4 * w, &v, 4);
    } else {
      const float v = static_cast<float>(FdInteger(number, w)) * kBlock;
      std::memcpy(frame + 4 * w, &v, 4);
    }
  }
}

class FrameReading : public ApiObjectFixture {
 protected:
  // Opens the device with the shape above in the library's copy and the
  // fake's register table, and the stream of the fake set to match.
  void OpenWithShape(bool fd, bool overlap, uint32_t tdFrames) {
    if (service) {
      ASSERT_EQ(QelOpen(), 0u);
    } else {
      StartAndOpen();
    }
    QelApi().RegisterSet(QEL_REG_LAST_MIC, kMics - 1);
    for (const auto& [reg, value] : {std::pair{QEL_REG_BLOCKSIZE, kBlock}, {QEL_REG_TD_EN, 1u},
                                     {QEL_REG_FD_EN, fd ? 1u : 0u}, {QEL_REG_FFT_OVERLAP, overlap ? 1u : 0u}}) {
      ASSERT_EQ(__WriteRegister(reg, value), 0u) << reg;
    }
    FakeStreamOptions stream;
    stream.frameBytes = kFrameBytes;
    stream.fd = fd;
    stream.overlap = overlap;
    stream.tdFrames = tdFrames;
    stream.content = FillFrame;
    options = stream;
    service->SetStream(stream);
  }
  // Reads in block (0) or scan (1) order; defined below.
  void ReadsInOrder(uint32_t order);
  // Starts and waits until the library holds every frame of the stream.
  void StartAndBuffer() {
    ASSERT_EQ(QelStart(), 0u);
    const uint64_t td = uint64_t{options.tdFrames} * kFrameBytes;
    const uint64_t fd = options.fd ? td * (options.overlap ? 2 : 1) : 0;
    ASSERT_TRUE(WaitUntil([&] {
      return QelApi().Link().BytesAvailable(1) >= td && QelApi().Link().BytesAvailable(2) >= fd;
    }));
  }

  FakeStreamOptions options;
};

// Frames 0 and 1 in the order asked; the other order while started is
// refused and reads nothing.
void FrameReading::ReadsInOrder(uint32_t order) {
  OpenWithShape(false, false, 4);
  ASSERT_EQ(__WriteRegister(QEL_REG_FRAME_ORDER, order), 0u);
  StartAndBuffer();
  std::vector<int32_t> td(3 * kFrame, -1);
  uint32_t read = 77;
  EXPECT_EQ(QelReadFrames(td.data(), nullptr, 2 * kFrame, 0, &read, nullptr, 1 - order, 0), 0x23200409u);
  EXPECT_EQ(read, 77u);
  EXPECT_EQ(td[0], -1);
  EXPECT_EQ(QelApi().Link().BytesAvailable(1), 4 * kFrameBytes);

  ASSERT_EQ(QelReadFrames(td.data(), nullptr, 2 * kFrame, 0, &read, nullptr, order, 0), 0u);
  ASSERT_EQ(read, 2u);
  for (uint32_t f = 0; f < 2; ++f) {
    for (uint32_t m = 0; m < kMics; ++m) {
      for (uint32_t s = 0; s < kBlock; ++s) {
        const uint32_t at = order == 0 ? m * kBlock + s : s * kMics + m;
        ASSERT_EQ(static_cast<uint32_t>(td[f * kFrame + at]), TdValue(f, m * kBlock + s))
            << "frame " << f << " microphone " << m << " sample " << s;
      }
    }
  }
  EXPECT_EQ(td[2 * kFrame], -1);  // nothing beyond the frames read
}

TEST_F(FrameReading, BlockOrder) { ReadsInOrder(0); }

TEST_F(FrameReading, ScanOrder) { ReadsInOrder(1); }

// FD values k x B come back as k. With overlap and both buffers the size of
// 8 TD frames, 4 TD frames and 4 FD units are read; a TD-only read with FD
// and overlap on then takes the other 4 TD frames.
TEST_F(FrameReading, FdIntegersAndTheOverlapLimit) {
  OpenWithShape(true, true, 8);
  StartAndBuffer();
  std::vector<int32_t> td(8 * kFrame, -1);
  std::vector<float> fd(8 * kFrame, -1.0f);
  uint32_t tdRead = 0, fdRead = 0;
  ASSERT_EQ(QelReadFrames(td.data(), fd.data(), 8 * kFrame, 8 * kFrame, &tdRead, &fdRead, 0, 0), 0u);
  EXPECT_EQ(tdRead, 4u);
  EXPECT_EQ(fdRead, 4u);
  // FD unit u holds the two FD frames 2u and 2u + 1 of its TD frame.
  for (uint32_t i = 0; i < 8 * kFrame; ++i) {
    int32_t got;
    std::memcpy(&got, &fd[i], sizeof got);
    ASSERT_EQ(static_cast<uint32_t>(got), FdInteger(i / kFrame, i % kFrame)) << "value " << i;
  }
  EXPECT_EQ(static_cast<uint32_t>(td[3 * kFrame + 5]), TdValue(3, 5));
  EXPECT_EQ(td[4 * kFrame], -1);

  ASSERT_EQ(QelReadFrames(td.data(), nullptr, 8 * kFrame, 0, &tdRead, nullptr, 0, 0), 0u);
  EXPECT_EQ(tdRead, 4u);
  EXPECT_EQ(static_cast<uint32_t>(td[0]), TdValue(4, 0));
  EXPECT_EQ(static_cast<uint32_t>(td[4 * kFrame - 1]), TdValue(7, kFrame - 1));
}

// With frames skipped a read takes the take count whatever the buffer; a
// take count of 0 takes one frame, so the stream is still read.
TEST_F(FrameReading, SkipAndTake) {
  OpenWithShape(false, false, 10);
  StartAndBuffer();
  struct Row {
    uint32_t skip, take, frames;
  };
  const Row rows[] = {{3, 2, 2}, {3, 0, 1}, {0, 0, 7}};
  std::vector<int32_t> td(10 * kFrame);
  uint32_t next = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("skip " + std::to_string(row.skip) + " take " + std::to_string(row.take));
    QelApi().RegisterSet(QEL_REG_SKIP, row.skip);
    QelApi().RegisterSet(QEL_REG_TAKE, row.take);
    QelApi().UpdateReadInfo();
    uint32_t read = 0;
    ASSERT_EQ(QelRead(nullptr, 0, nullptr, td.data(), 10 * kFrame, &read, nullptr, 0, nullptr, 0), 0u);
    EXPECT_EQ(read, row.frames);
    EXPECT_EQ(static_cast<uint32_t>(td[0]), TdValue(next, 0));
    next += read;
  }
}

// In frame-buffer mode a read asks the service for its buffer first: an
// answer of 0 reads nothing and leaves the frames; 1 reads the buffer's
// frames.
TEST_F(FrameReading, FrameBufferRequest) {
  OpenWithShape(false, false, 8);
  QelApi().RegisterSet(QEL_REG_TD_BUFFER_FRAMES, 4);
  StartAndBuffer();
  std::vector<int32_t> td(8 * kFrame);
  struct Row {
    uint32_t answer, frames;
  };
  for (const Row row : {Row{0, 0}, Row{1, 4}}) {
    FakeReply reply;
    reply.result = row.answer;
    service->Script(QelMsg::REQUEST_FBUF, reply);
    const size_t before = RequestsOf(QelMsg::REQUEST_FBUF).size();
    uint32_t read = 99;
    ASSERT_EQ(QelRead(nullptr, 0, nullptr, td.data(), 8 * kFrame, &read, nullptr, 0, nullptr, 0), 0u);
    EXPECT_EQ(read, row.frames);
    const std::vector<FakeRequest> requests = RequestsOf(QelMsg::REQUEST_FBUF);
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().record.param1, 1u);  // the TD channel
  }
  EXPECT_EQ(QelApi().Link().BytesAvailable(1), 4 * kFrameBytes);
}

// With the camera on and an image every 5 frames, every read asks for 5
// frames and brings the image sent after them.
TEST_F(FrameReading, ImageEveryFiveFrames) {
  OpenWithShape(false, false, 15);
  QelApi().RegisterSet(QEL_REG_CAMERA_EN, 1);
  QelApi().RegisterSet(QEL_REG_NFRAMES, 5);
  options.framesPerImage = 5;
  options.image = [](uint32_t index) { return std::vector<uint8_t>(100 + index, static_cast<uint8_t>(index + 1)); };
  service->SetStream(options);
  StartAndBuffer();
  std::vector<int32_t> td(20 * kFrame);
  std::vector<uint8_t> image(1000);
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("read " + std::to_string(i));
    uint32_t read = 0, imageRead = 0;
    ASSERT_EQ(QelRead(nullptr, 0, nullptr, td.data(), 20 * kFrame, &read, image.data(), 1000, &imageRead, 2), 0u);
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(static_cast<uint32_t>(td[0]), TdValue(5 * i, 0));
    ASSERT_EQ(imageRead, 100 + i);
    EXPECT_EQ(image[0], i + 1);
    EXPECT_EQ(image[imageRead - 1], i + 1);
  }
}

// A requested image needs the camera on and no synchronised images.
TEST_F(FrameReading, CaptureImage) {
  StartAndOpen();
  std::vector<uint8_t> picture = {4, 0, 0, 0, 'q', 'e', 'l', '!'};  // length word, then the image
  FakeReply reply;
  reply.result = 4;
  reply.dataChannel = 16;
  reply.data = picture;
  service->Script(QelMsg::REQUEST_IMAGE, reply);
  struct Row {
    uint32_t camera, perImage, code, bytes;
  };
  const Row rows[] = {{0, 0, 0x23200322, 0}, {1, 5, 0x23200321, 0}, {1, 0, 0, 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE("camera " + std::to_string(row.camera) + " per image " + std::to_string(row.perImage));
    QelApi().RegisterSet(QEL_REG_CAMERA_EN, row.camera);
    QelApi().RegisterSet(QEL_REG_NFRAMES, row.perImage);
    uint8_t buffer[16] = {};
    uint32_t n = 99;
    EXPECT_EQ(QelCaptureImage(buffer, sizeof buffer, &n), row.code);
    EXPECT_EQ(n, row.bytes);
    EXPECT_EQ(RequestsOf(QelMsg::REQUEST_IMAGE).size(), row.code == 0 ? 1u : 0u);
    if (row.code == 0) {
      EXPECT_EQ(std::string(buffer, buffer + n), "qel!");
    }
  }
  uint8_t buffer[16] = {};
  uint32_t n = 0;
  EXPECT_EQ(QelCaptureImage(nullptr, 16, &n), 0x23200210u);
  EXPECT_EQ(QelCaptureImage(buffer, 16, nullptr), 0x23200210u);
}

// Frames waiting: the library's buffer plus what the service holds (its
// whole buffer while it reports blocked); the presets when the gate fails.
TEST_F(FrameReading, FramesAvailable) {
  StartService();
  uint32_t n = 0;
  EXPECT_NE(QelGetTimeDomainFramesAvailable(&n), 0u);
  EXPECT_EQ(n, 0xFFFFFFFFu);
  n = 5;
  EXPECT_NE(QelGetFrequencyDomainFrameBufferAvailable(&n), 0u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(QelGetTimeDomainFramesAvailable(nullptr), 0x23200210u);

  OpenWithShape(false, false, 3);
  StartAndBuffer();
  // The library's channel buffer takes about 0x1800000 bytes; beyond that
  // the service keeps them and reports them in 64 KiB units (word 13 for
  // TD), here 3.5 units so that the last pieces on their way to the library
  // do not change the word. While blocked the service counts its whole
  // buffer.
  constexpr uint64_t kRing = 0x1800000;
  const auto library = [] { return uint64_t{QelApi().Link().BytesAvailable(1)}; };
  struct Row {
    const char* what;
    uint64_t fillTo;  // TD bytes sent in all
    bool blocked;
    uint64_t service;  // bytes the service reports
  };
  const Row rows[] = {
      {"library buffer only", 3 * kFrameBytes, false, 0},
      {"library buffer full and the service's queue", kRing + 3 * 65536 + 32768, false, 3 * 65536},
      {"blocked", kRing + 3 * 65536 + 32768, true, kRing},
  };
  uint64_t sent = 3 * kFrameBytes;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(service->FillChannel(1, row.fillTo - sent), row.fillTo - sent);
    sent = row.fillTo;
    ASSERT_TRUE(WaitUntil([&] { return library() >= std::min(sent, kRing - 4096); })) << library();
    if (row.blocked) service->SetStatusBits(QEL_STATUS_BLOCKED);
    // A device status block makes the service count its queues again.
    const uint16_t block[16] = {QEL_DEVSTAT0_ACQUIRING};
    service->SetDeviceBlock(block);
    ASSERT_TRUE(QelApi().Link().Monitor().RequestUpdate());
    const uint64_t before = library();
    ASSERT_EQ(QelGetTimeDomainFramesAvailable(&n), 0u);
    const uint64_t after = library();
    EXPECT_GE(n, (before + row.service) / kFrameBytes);
    EXPECT_LE(n, (after + row.service) / kFrameBytes);
    ASSERT_EQ(QelGetFrequencyDomainFramesAvailable(&n), 0u);
    EXPECT_EQ(n, row.blocked ? kRing / kFrameBytes : 0u);
  }
  FakeReply full;
  full.result = 1;
  service->Script(QelMsg::FBUF_AVAIL, full);
  ASSERT_EQ(QelGetTimeDomainFrameBufferAvailable(&n), 0u);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(RequestsOf(QelMsg::FBUF_AVAIL).back().record.param1, 1u);
}

// Raw bytes: the argument checks, then REQUEST_RAW with the byte count and
// the bytes that follow on the TD channel.
TEST_F(FrameReading, RawBytes) {
  OpenWithShape(false, false, 1);
  StartAndBuffer();
  std::vector<int32_t> frame(kFrame);  // the streamed frame goes first
  uint32_t n = 0;
  ASSERT_EQ(QelRead(nullptr, 0, nullptr, frame.data(), kFrame, &n, nullptr, 0, nullptr, 0), 0u);
  uint8_t buffer[8] = {};
  EXPECT_EQ(Qel00000140(nullptr, 6, &n), 0x23200210u);
  EXPECT_EQ(Qel00000140(buffer, 0, &n), 0x23200207u);
  EXPECT_EQ(Qel00000140(buffer, 6, nullptr), 0x23200210u);
  EXPECT_TRUE(RequestsOf(QelMsg::REQUEST_RAW).empty());
  FakeReply raw;
  raw.dataChannel = 1;
  raw.data = {1, 2, 3, 4, 5, 6};
  service->Script(QelMsg::REQUEST_RAW, raw);
  ASSERT_EQ(Qel00000140(buffer, 6, &n), 0u);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
  ASSERT_EQ(RequestsOf(QelMsg::REQUEST_RAW).size(), 1u);
  EXPECT_EQ(RequestsOf(QelMsg::REQUEST_RAW)[0].record.param1, 6u);
}

// Microphone count 0 (the last microphone 0xFFFFFFFF wraps): every read
// fails with the frame-size code; the transpose export works on its own.
TEST_F(FrameReading, ZeroFrameSize) {
  OpenWithShape(false, false, 1);
  QelApi().RegisterSet(QEL_REG_LAST_MIC, 0xFFFFFFFF);
  ASSERT_EQ(__WriteRegister(QEL_REG_BLOCKSIZE, 256), 0u);  // rebuilds the read information
  ASSERT_EQ(QelApi().TdInfo().frameSize, 0u);
  ASSERT_EQ(QelStart(), 0u);
  std::vector<int32_t> td(1024);
  uint32_t read = 9;
  EXPECT_EQ(QelRead(nullptr, 0, nullptr, td.data(), 1024, &read, nullptr, 0, nullptr, 0), 0x2320231Cu);
  EXPECT_EQ(read, 0u);

  uint32_t frame[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Qel00000009(frame, 3, 2), 0u);
  EXPECT_EQ(std::vector<uint32_t>(frame, frame + 6), (std::vector<uint32_t>{1, 3, 5, 2, 4, 6}));
  EXPECT_EQ(Qel00000009(nullptr, 3, 2), 0x23200210u);
}

// Wait 1 with no data: the first read after a start waits about 5 s for
// data and 1 s for the frames, and gets none; the next read does not wait
// for initial data again until the next start.
TEST_F(FrameReading, InitialDataWaitOncePerStart) {
  OpenWithShape(false, false, 1);
  FakeReply started;  // the start is answered and nothing is sent
  service->Script(QelMsg::CTL_WRITE, started);
  std::vector<int32_t> td(4 * kFrame);
  const auto timedRead = [&](uint32_t* read) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QelRead(nullptr, 0, nullptr, td.data(), 4 * kFrame, read, nullptr, 0, nullptr, 1), 0u);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    SetState(QEL_STATUS_USB | QEL_STATUS_OPEN);
    ASSERT_EQ(QelStart(), 0u);
    SetState(QEL_STATUS_USB | QEL_STATUS_OPEN | QEL_STATUS_API_IO);
    ASSERT_EQ(QelApi().InitialData(), 1u);
    uint32_t read = 9;
    EXPECT_GE(timedRead(&read), 5900);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(QelApi().InitialData(), 0u);
    read = 9;
    EXPECT_LT(timedRead(&read), 5000);  // the channel's wait alone
    EXPECT_EQ(read, 0u);
  }
}

}  // namespace
