// QelService as a process acquiring for a client that reads with credit
// returned: TD frames exact well past the data channel's 24 MiB buffer, FD
// frames (Hann window, overlap) equal to a double-precision DFT of their TD
// frame, the status log's lines, and the simulated webcam's images in step
// with the frames, at the top rate too.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <regex>
#include <sstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "service/logs/data_log.h"
#include "tests/e2e/service_fixture.h"
#include "sim/sim_camera.h"
#include "tests/sim/sim_host.h"
#include "tests/support/fake_client.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHannWindow = 3;
constexpr uint32_t kRawImage = 9;
constexpr uint32_t k320x240 = 103;
constexpr uint32_t k1024x768 = 100;
// The channel writer's line for an image the image channel has no room for.
constexpr const char* kImageRefused = "Webcam image too large for channel";
// More TD bytes than the data channel's buffer holds: without returned
// credit the stream would stop before.
constexpr uint64_t kTdBytesToRead = uint64_t{QEL_DATA_CHANNEL_BYTES} * 4 / 3;
// Every this many TD frames, and the first and last, the FD pair is
// compared with the reference.
constexpr uint64_t kFdCheckEvery = 64;

// The first n spectrum bins of one block with the Hann window of the
// service's FFT (a = 2 pi / (N - 1)), computed in double precision.
std::vector<std::complex<double>> ReferenceSpectrum(const int32_t* block, uint32_t n) {
  const double a = 2.0 * std::numbers::pi / (n - 1);
  std::vector<double> x(n);
  for (uint32_t i = 0; i < n; ++i) x[i] = block[i] * (0.5 - 0.5 * std::cos(i * a));
  std::vector<std::complex<double>> turn(n);
  for (uint32_t i = 0; i < n; ++i) turn[i] = std::polar(1.0, -2.0 * std::numbers::pi * i / n);
  std::vector<std::complex<double>> bins(n / 2);
  for (uint32_t k = 0; k < n / 2; ++k) {
    std::complex<double> sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += x[i] * turn[(uint64_t{i} * k) % n];
    bins[k] = sum;
  }
  return bins;
}

// Compares one FD frame (per microphone N/2 pairs of floats) with the
// reference spectra of the blocks given (microphone-major, N samples each);
// the bound is single-precision rounding over the block's magnitude.
void ExpectSpectra(const std::vector<int32_t>& blocks, const float* fd, uint32_t mics, uint32_t n,
                   const std::string& what) {
  for (uint32_t m = 0; m < mics; ++m) {
    const int32_t* block = blocks.data() + uint64_t{m} * n;
    double magnitude = 1;
    for (uint32_t i = 0; i < n; ++i) magnitude += std::abs(static_cast<double>(block[i]));
    const std::vector<std::complex<double>> bins = ReferenceSpectrum(block, n);
    for (uint32_t k = 0; k < n / 2; ++k) {
      const std::complex<double> got(fd[(uint64_t{m} * n / 2 + k) * 2], fd[(uint64_t{m} * n / 2 + k) * 2 + 1]);
      ASSERT_LE(std::abs(got - bins[k]), 1e-5 * magnitude)
          << what << " microphone " << m << " bin " << k << ": got " << got << ", reference " << bins[k];
    }
  }
}

// The 16 device status words of one status packet.
using StatusWords = std::array<uint16_t, 16>;

// The frame-synchronised captures that a run of status packets makes due.
// The device counts the 16-bit sample words it has sent since its start
// (words 3 and 4, high and low half), so a packet tells the 32-sample units
// per microphone sent; a packet of the acquiring device whose count has
// reached the next threshold makes one capture due, at most one per packet,
// the first threshold half a period after the start and then one per period
// (a period is frames per image x block size / 32 units).
uint64_t CapturesDue(const std::vector<StatusWords>& packets, uint32_t mics, uint32_t blockSize,
                     uint32_t framesPerImage) {
  const uint64_t period = uint64_t{framesPerImage} * (blockSize / 32);
  uint64_t threshold = period / 2;
  uint64_t due = 0;
  for (const StatusWords& words : packets) {
    const uint64_t units = (uint64_t{words[3]} << 16 | words[4]) / 2 / (uint64_t{mics} * 32);
    if ((words[0] & QEL_DEVSTAT0_ACQUIRING) != 0 && units >= threshold) {
      ++due;
      threshold += period;
    }
  }
  return due;
}

class ServiceAcquisitionTest : public ServiceE2eTest {
 protected:
  // What a call of the fake client returns. The codes that it throws (a
  // reply that did not come in time, an error reply, a channel failure),
  // which GoogleTest would report as an unknown exception, are named first
  // with the call and the service's log, then thrown on.
  template <typename Call>
  auto Named(const std::string& what, Call&& call) -> decltype(call()) {
    try {
      return call();
    } catch (QelErrorCode code) {
      ADD_FAILURE() << what << " threw 0x" << std::hex << code << std::dec << "\n" << Log();
      throw;
    }
  }

  TQelServiceMessage Request(uint32_t code, uint32_t param1, uint32_t param2, std::span<const uint8_t> payload = {}) {
    return Named("request " + std::to_string(code) + " (" + std::to_string(param1) + ", " + std::to_string(param2) +
                     ")",
                 [&] { return mClient.Request(code, param1, param2, payload); });
  }

  // Whole units of a data channel, returning credit as the library does.
  uint32_t ReadUnits(uint32_t channel, uint8_t* buffer, uint32_t n, uint32_t unit) {
    return Named("reading channel " + std::to_string(channel),
                 [&] { return mClient.ReadDataChannel(channel, buffer, n, unit, true); });
  }

  // Reads exactly n bytes of a data channel as the library does, returning
  // credit; empty when they do not come within 30 s.
  Bytes ReadData(uint32_t channel, uint64_t n, uint32_t unit) {
    Bytes bytes(n);
    uint64_t done = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (done < n) {
      done += ReadUnits(channel, bytes.data() + done, static_cast<uint32_t>(n - done), unit);
      if (done < n && std::chrono::steady_clock::now() > end) return {};
    }
    return bytes;
  }

  uint32_t Register(uint32_t reg) {
    Request(QelMsg::REG_READ, reg, 0);
    const Bytes answer = Named("reading register " + std::to_string(reg) + "'s value",
                               [&] { return mClient.ReadReplyData(QEL_CHANNEL_REG, QEL_REG_READ_REPLY_BYTES); });
    uint32_t value = 0;
    std::memcpy(&value, answer.data(), 4);
    return value;
  }

  void StartLog(uint32_t kind, const std::string& windowsName) {
    std::filesystem::create_directories(std::filesystem::path(mRoot.Root().Map(windowsName)).parent_path());
    const Bytes name(windowsName.begin(), windowsName.end());
    Request(QelMsg::UPDATE_FILENAME, kind, static_cast<uint32_t>(name.size()), name);
    Request(QelMsg::START_LOGGING, kind, 0);
  }

  // Starts the service and opens the ready device for the test's client.
  void OpenDevice() {
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_TRUE(mClient.Connect()) << Log();
    mClient.StartKeepAlive();
    ASSERT_TRUE(AwaitClientReady(mClient)) << Log();
    Request(QelMsg::OPEN, 0, 0);
  }

  // One TD frame of the ramp, following the one before (indices modulo
  // 2048: a single frame tells no more).
  void ExpectNextRampFrame(const Bytes& td, uint32_t mics, uint32_t n, std::optional<uint64_t>& lastIndex) {
    ASSERT_EQ(td.size(), uint64_t{mics} * n * 4) << "TD frame did not come\n" << Log();
    std::vector<int32_t> samples(td.size() / 4);
    std::memcpy(samples.data(), td.data(), td.size());
    const std::vector<uint64_t> index = SimRampFrames(samples, mics, n);
    ASSERT_EQ(index.size(), 1u);
    if (lastIndex) {
      ASSERT_EQ(index[0], (*lastIndex + 1) % 2048);
    }
    lastIndex = index[0];
  }

  // The next image of the image channel (its length word, then the
  // bytes); nullopt when none waits.
  std::optional<Bytes> NextImage() {
    auto& channels = mClient.Channels();
    if (channels.BytesAvailable(QEL_CHANNEL_IMAGE) < 4) return std::nullopt;
    uint32_t length = 0;
    EXPECT_EQ(ReadImageBytes(reinterpret_cast<uint8_t*>(&length), 4), 4u) << Log();
    // No image is larger than the channel's buffer: a longer length word is
    // an image channel out of step.
    if (length > QEL_DATA_CHANNEL_BYTES) {
      ADD_FAILURE() << "image length word " << length << ": the image channel is out of step\n" << Log();
      return Bytes{};
    }
    Bytes image(length);
    EXPECT_EQ(ReadImageBytes(image.data(), length), length) << "image cut\n" << Log();
    return image;
  }

  // The image that an answered request announced. It comes on the image
  // channel, over another connection than the answer and read by another
  // thread, so it may arrive after the answer: awaited as the library's
  // image read awaits its length word, here for up to 30 s. Empty when it
  // did not come.
  Bytes AwaitImage() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (mClient.Channels().BytesAvailable(QEL_CHANNEL_IMAGE) < 4) {
      if (std::chrono::steady_clock::now() > end) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return NextImage().value_or(Bytes{});
  }

  // Exactly n bytes of the image channel, which the service writes whole.
  uint32_t ReadImageBytes(uint8_t* dst, uint32_t n) {
    uint32_t done = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (done < n && std::chrono::steady_clock::now() < end) {
      done += Named("reading the image channel",
                    [&] { return mClient.Channels().Read(QEL_CHANNEL_IMAGE, dst + done, n - done); });
    }
    return done;
  }

  // The service log's lines on blocking and overflow: why input stopped.
  std::string InputStops() const {
    std::istringstream log(Log());
    std::string lines;
    for (std::string line; std::getline(log, line);) {
      if (line.find("BLOCKED") != std::string::npos || line.find("OVERFLOW") != std::string::npos) {
        lines += line + "\n";
      }
    }
    return lines;
  }

  // Acquisition at a sample rate with the webcam on, its images of raw
  // pixels due every `framesPerImage` frames; the frames' microphones and
  // block size.
  void SetUpRawImages(uint32_t sampleRate, uint32_t framesPerImage, uint32_t* mics, uint32_t* blockSize) {
    Request(QelMsg::REG_WRITE, QEL_REG_SAMPLE_RATE, sampleRate);
    ASSERT_EQ(Register(QEL_REG_SAMPLE_RATE), sampleRate);
    *mics = Register(QEL_REG_NUM_MICS);
    *blockSize = Register(QEL_REG_BLOCKSIZE);
    ASSERT_EQ(*blockSize % 32, 0u);
    Request(QelMsg::REG_WRITE, QEL_REG_CAMERA_EN, 1);
    Request(QelMsg::REG_WRITE, QEL_REG_IMAGE_FORMAT, kRawImage);
    Request(QelMsg::REG_WRITE, QEL_REG_NFRAMES, framesPerImage);
  }

  // The status log's packets in order; every line is the time and the 16
  // device words in hex.
  void ReadStatusLog(const std::string& windowsName, std::vector<StatusWords>* packets) {
    std::ifstream file(mRoot.Root().Map(windowsName));
    ASSERT_TRUE(file) << Log();
    const std::regex line("[0-9]{1,5}(,[0-9A-F]{4}){16}");
    for (std::string text; std::getline(file, text);) {
      ASSERT_TRUE(std::regex_match(text, line)) << "line " << packets->size() << ": " << text;
      StatusWords words{};
      size_t at = text.find(',');
      for (uint16_t& word : words) {
        word = static_cast<uint16_t>(std::stoul(text.substr(at + 1, 4), nullptr, 16));
        at += 5;
      }
      packets->push_back(words);
    }
  }

  // One image of raw colour pixels of the size given, as the simulated
  // webcam took it: the frame counter it shows never goes back from
  // `*lastCounter`; with `everyPixel`, every pixel is the test pattern's for
  // that counter (some 10 ms of the reader's time for 1024 x 768).
  void TakeWebcamImage(Bytes image, uint32_t width, uint32_t height, uint32_t* lastCounter, bool everyPixel) {
    ASSERT_EQ(image.size(), uint64_t{width} * height * 3) << Log();
    const QelSimVideoFrame frame{width, height, std::move(image)};
    const uint32_t counter = QelSimWebcamCounter(frame);
    for (uint32_t y = 0; everyPixel && y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const auto pixel = QelSimWebcamPixel(counter, x, y, width, height);
        const uint8_t* got = &frame.pixels[(uint64_t{y} * width + x) * 3];
        ASSERT_TRUE(std::equal(pixel.begin(), pixel.end(), got))
            << "pixel (" << x << ", " << y << ") of the picture of frame " << counter << " corrupted";
      }
    }
    ASSERT_GE(counter, *lastCounter);
    *lastCounter = counter;
  }

  FakeClient mClient;
};

TEST_F(ServiceAcquisitionTest, TdPastTheChannelBufferAndFdAgainstAReferenceDft) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  const uint32_t mics = Register(QEL_REG_NUM_MICS);
  const uint32_t n = Register(QEL_REG_BLOCKSIZE);
  ASSERT_GT(mics * n, 0u);
  const uint64_t frameBytes = uint64_t{mics} * n * 4;
  Request(QelMsg::REG_WRITE, QEL_REG_FD_EN, 1);
  Request(QelMsg::REG_WRITE, QEL_REG_FFT_OVERLAP, 1);
  Request(QelMsg::REG_WRITE, QEL_REG_FFT_WINDOW, kHannWindow);
  const std::string statusLog = "C:\\Data\\e2e\\status.log";
  StartLog(QEL_LOG_ID_STATUS, statusLog);
  Request(QelMsg::FLUSH, 0, 0);
  Request(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0);

  const uint64_t frames = (kTdBytesToRead + frameBytes - 1) / frameBytes;
  std::vector<int32_t> previous(mics * n, 0);  // the block before the first: zeros
  std::vector<int32_t> overlap(mics * n);
  std::optional<uint64_t> lastIndex;
  for (uint64_t f = 0; f < frames; ++f) {
    const Bytes td = ReadData(QEL_CHANNEL_TD, frameBytes, static_cast<uint32_t>(frameBytes));
    const Bytes fd = ReadData(QEL_CHANNEL_FD, 2 * frameBytes, static_cast<uint32_t>(2 * frameBytes));
    ASSERT_EQ(fd.size(), 2 * frameBytes) << "FD pair " << f << " did not come\n" << Log();
    // A frame missing: the device's counters and the service's lines on
    // blocking and overflow tell whether the device dropped it.
    ASSERT_NO_FATAL_FAILURE(ExpectNextRampFrame(td, mics, n, lastIndex))
        << "TD frame " << f << "\n" << Sim("stats 0") << "\n" << InputStops();
    std::vector<int32_t> samples(mics * n);
    std::memcpy(samples.data(), td.data(), frameBytes);

    if (f % kFdCheckEvery == 0 || f + 1 == frames) {
      // First the block that straddles the previous frame and this one
      // (per microphone its second half, then this one's first half), then
      // this frame's own blocks.
      for (uint32_t m = 0; m < mics; ++m) {
        std::memcpy(&overlap[m * n], &previous[m * n + n / 2], n / 2 * 4);
        std::memcpy(&overlap[m * n + n / 2], &samples[m * n], n / 2 * 4);
      }
      const auto* pair = reinterpret_cast<const float*>(fd.data());
      const std::string at = "TD frame " + std::to_string(f);
      ASSERT_NO_FATAL_FAILURE(ExpectSpectra(overlap, pair, mics, n, at + ", overlapping FD frame"));
      ASSERT_NO_FATAL_FAILURE(ExpectSpectra(samples, pair + frameBytes / 4, mics, n, at + ", own FD frame"));
    }
    previous.swap(samples);
  }
  Request(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0);
  Request(QelMsg::STOP_LOGGING, QEL_LOG_ID_STATUS, 0);
  Request(QelMsg::FLUSH, 0, 0);
  EXPECT_EQ(mClient.SystemStatus() & (QEL_STATUS_BLOCKED | QEL_STATUS_OVERFLOW | QEL_STATUS_QEL_OVERFLOW), 0u);

  // The status log: one line per status packet, the time and the 16 device
  // words; the device showed itself acquiring in some of them.
  std::vector<StatusWords> packets;
  ASSERT_NO_FATAL_FAILURE(ReadStatusLog(statusLog, &packets));
  const auto acquiring = std::count_if(packets.begin(), packets.end(),
                                       [](const StatusWords& w) { return (w[0] & QEL_DEVSTAT0_ACQUIRING) != 0; });
  EXPECT_GT(acquiring, 0) << packets.size() << " lines";
}

// With the simulated webcam and one image every kFramesPerImage frames (raw
// pixels, so that each image shows the camera's frame counter): images come
// in step with the frames; while the client leaves them unread, the image
// channel fills and later images are dropped, yet acquisition goes on with
// exact frames, and images come again once the client reads them.
TEST_F(ServiceAcquisitionTest, ImagesInStepWithFramesAndUnreadOnesDroppedWithoutStoppingInput) {
  constexpr uint32_t kFramesPerImage = 2;
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  // The family's lowest rate: the client reads every frame and every image
  // it is sent as it comes, and with large images at the top rate that is
  // some 200 MB/s, which a loaded machine cannot always read; TD that waits
  // unread for long blocks the channel and stops input, as it should. At
  // 10000 samples/s the channels hold half a minute of frames.
  uint32_t mics = 0;
  uint32_t n = 0;
  ASSERT_NO_FATAL_FAILURE(SetUpRawImages(10000, kFramesPerImage, &mics, &n));
  const uint64_t frameBytes = uint64_t{mics} * n * 4;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t imageBytes = 0;
  std::optional<uint64_t> lastIndex;
  uint32_t lastCounter = 0;
  uint64_t frames = 0;
  uint64_t images = 0;
  // Takes one image of the resolution given; each is the camera's picture,
  // its counter never going back. The pixels are left to the top-rate case:
  // the reader must keep pace with large images here.
  const auto takeImage = [&](Bytes image, uint32_t w, uint32_t h) {
    ASSERT_NO_FATAL_FAILURE(TakeWebcamImage(std::move(image), w, h, &lastCounter, false)) << "image " << images;
    ++images;
  };
  // Takes the images waiting.
  const auto takeImages = [&] {
    for (std::optional<Bytes> image; (image = NextImage());) {
      ASSERT_NO_FATAL_FAILURE(takeImage(std::move(*image), width, height));
    }
  };
  // Small images while they are read (the test keeps pace with them), large
  // ones while they are left unread (fewer fill the channel).
  const auto useResolution = [&](uint32_t code, uint32_t expectedWidth) {
    const uint32_t earlierWidth = width;
    const uint32_t earlierHeight = height;
    Request(QelMsg::REG_WRITE, QEL_REG_RES_CODE, code);
    width = Register(QEL_REG_PIX_X);
    height = Register(QEL_REG_PIX_Y);
    ASSERT_EQ(width, expectedWidth);
    ASSERT_NE(width, earlierWidth);
    imageBytes = uint64_t{width} * height * 3;
    // One image on request first: from then on the camera's buffer holds
    // an image, so that every frame-synchronised capture sends one. The
    // channel keeps the images' order: images of the earlier resolution
    // still on their way come before it and are taken as what they are.
    const TQelServiceMessage asked = Request(QelMsg::REQUEST_IMAGE, 0, 0);
    ASSERT_EQ(asked.result, imageBytes) << Log();
    for (Bytes image = AwaitImage(); image.size() != imageBytes; image = AwaitImage()) {
      ASSERT_FALSE(image.empty()) << "the requested image did not come within 30 s\n" << Log();
      ASSERT_NO_FATAL_FAILURE(takeImage(std::move(image), earlierWidth, earlierHeight));
    }
  };
  ASSERT_NO_FATAL_FAILURE(useResolution(k320x240, 320));

  const auto readFrame = [&] {
    const Bytes td = ReadData(QEL_CHANNEL_TD, frameBytes, static_cast<uint32_t>(frameBytes));
    ASSERT_NO_FATAL_FAILURE(ExpectNextRampFrame(td, mics, n, lastIndex)) << "TD frame " << frames;
    ++frames;
  };
  const auto inputRuns = [&] {
    const uint32_t word = mClient.SystemStatus();
    return (word & QEL_STATUS_API_IO) != 0 && (word & (QEL_STATUS_OVERFLOW | QEL_STATUS_SVC_ERROR)) == 0;
  };

  // In step: one image per kFramesPerImage frames, the first after half a
  // period. Counted over a whole acquisition, the frames and images still on
  // their way after the stop included; status packets (every 10 ms) time
  // the captures, so the count may be a few frames off.
  Request(QelMsg::FLUSH, 0, 0);
  const uint64_t emittedBefore = SimStat("frames_emitted");
  Request(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0);
  for (int f = 0; f < 200; ++f) {
    ASSERT_NO_FATAL_FAILURE(readFrame());
    ASSERT_NO_FATAL_FAILURE(takeImages());
  }
  Request(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0);
  // Every frame that the device emitted comes (the stop leaves its FIFO to
  // drain): read up to the last one.
  ASSERT_TRUE(WaitUntil([&] { return SimValue(Sim("stats 0"), "acquiring") == 0u; })) << Sim("stats 0");
  const uint64_t emitted = SimStat("frames_emitted") - emittedBefore;
  ASSERT_GE(emitted, frames);
  while (frames < emitted) ASSERT_NO_FATAL_FAILURE(readFrame());
  // The large resolution's requested image comes behind the last small
  // images.
  const uint64_t smallImagesRefused = LogCount(kImageRefused);
  ASSERT_NO_FATAL_FAILURE(useResolution(k1024x768, 1024));
  EXPECT_NEAR(static_cast<double>(images), static_cast<double>(frames) / kFramesPerImage, 3) << frames << " frames";
  ASSERT_EQ(smallImagesRefused, 0u) << "images refused while read";

  // Unread: the client's image buffer fills; then many more images than
  // the service's buffer could hold come due, while frames stay exact.
  lastCounter = 0;
  Request(QelMsg::FLUSH, 0, 0);
  Request(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0);
  lastIndex.reset();
  const uint64_t imagesRead = images;
  const uint64_t framesBefore = frames;
  while (mClient.Channels().BytesAvailable(QEL_CHANNEL_IMAGE) + imageBytes + 4 < QEL_DATA_CHANNEL_BYTES) {
    ASSERT_NO_FATAL_FAILURE(readFrame());
    ASSERT_LT(frames - framesBefore, 20000u) << "the image channel never filled";
  }
  const uint64_t imagesDue = 8 * (QEL_DATA_CHANNEL_BYTES / imageBytes);
  for (uint64_t f = 0; f < imagesDue * kFramesPerImage; ++f) ASSERT_NO_FATAL_FAILURE(readFrame());
  EXPECT_TRUE(inputRuns()) << std::hex << mClient.SystemStatus() << std::dec << "\n" << InputStops();
  ASSERT_NO_FATAL_FAILURE(takeImages());
  // The service refused (and dropped) the images its full channel had no
  // room for; the count taken now is no measure, since input still runs and
  // the drain makes room for new ones.
  EXPECT_GT(LogCount(kImageRefused), 0u) << "nothing was dropped";
  EXPECT_GT(images, imagesRead);

  // Read again: images come again with newer pictures; input never stopped.
  // At least 100 frames are read, and on until a newer picture came (for up
  // to 30 s): how soon one passes the queues depends on the machine.
  const uint64_t imagesBefore = images;
  const uint32_t counterBefore = lastCounter;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int f = 0; f < 100 || (lastCounter <= counterBefore && std::chrono::steady_clock::now() < end); ++f) {
    ASSERT_NO_FATAL_FAILURE(readFrame());
    ASSERT_NO_FATAL_FAILURE(takeImages());
  }
  EXPECT_GT(images, imagesBefore) << "no image came within 30 s of reading again";
  EXPECT_GT(lastCounter, counterBefore) << "no newer picture came within 30 s of reading again";
  EXPECT_TRUE(inputRuns()) << std::hex << mClient.SystemStatus() << std::dec << "\n" << InputStops();
  Request(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0);
  Request(QelMsg::FLUSH, 0, 0);
}


// At the top rate with an image due every other frame (raw colour 320 x 240,
// some 22 MB/s of images beside 8 MB/s of TD), read as they come: every
// image whole and the camera's picture, never more than the frames allow,
// and one sent, or refused for want of room on the image channel, for every
// capture that the status packets made due. None of it depends on how fast
// the machine is: the device's FIFO holds the whole acquisition, so a
// service held up by load falls behind without losing a frame; the captures
// due are counted from the status packets the service got, as its status
// log shows them; and the images the client could not take in time are
// counted by the service's refusals. So also in a second acquisition,
// whose status packets of the idle device ahead of its start carry the
// first one's counts.
TEST_F(ServiceAcquisitionTest, ImagesAtTheTopRateWholeAndOneForEveryCaptureDue) {
  constexpr uint32_t kFramesPerImage = 2;
  constexpr uint64_t kFrames = 300;  // 1.5 s at 50000 samples/s
  // The default device with a FIFO of 256 MiB, many times the acquisition.
  ConfigureSim(
      "[device.1]\n"
      "camera = on\n"
      "fifo_bytes = 268435456\n");
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  // The device counts its samples in status words 3 and 4.
  ASSERT_LE(Register(QEL_REG_HW_TYPE), 6u);
  const std::span<const uint32_t> rates = QelSampleRates(Register(QEL_REG_SR_LIST));
  ASSERT_FALSE(rates.empty());
  uint32_t mics = 0;
  uint32_t n = 0;
  ASSERT_NO_FATAL_FAILURE(
      SetUpRawImages(*std::max_element(rates.begin(), rates.end()), kFramesPerImage, &mics, &n));
  const uint64_t frameBytes = uint64_t{mics} * n * 4;
  Request(QelMsg::REG_WRITE, QEL_REG_RES_CODE, k320x240);
  const uint32_t width = Register(QEL_REG_PIX_X);
  const uint32_t height = Register(QEL_REG_PIX_Y);
  ASSERT_EQ(width, 320u);
  uint32_t lastCounter = 0;
  // One image on request first: from then on the camera's buffer holds an
  // image, so that every capture due sends one or has it refused.
  const TQelServiceMessage asked = Request(QelMsg::REQUEST_IMAGE, 0, 0);
  ASSERT_EQ(asked.result, uint64_t{width} * height * 3) << Log();
  ASSERT_NO_FATAL_FAILURE(TakeWebcamImage(AwaitImage(), width, height, &lastCounter, true)) << "the requested image";

  uint64_t images = 0;
  const auto takeImages = [&] {
    for (std::optional<Bytes> image; (image = NextImage());) {
      ASSERT_NO_FATAL_FAILURE(TakeWebcamImage(std::move(*image), width, height, &lastCounter, true))
          << "image " << images;
      ++images;
    }
  };
  std::optional<uint64_t> lastIndex;
  uint64_t frames = 0;
  const auto readFrame = [&] {
    const Bytes td = ReadData(QEL_CHANNEL_TD, frameBytes, static_cast<uint32_t>(frameBytes));
    ASSERT_NO_FATAL_FAILURE(ExpectNextRampFrame(td, mics, n, lastIndex)) << "TD frame " << frames;
    ++frames;
  };

  // One acquisition of kFrames frames with an image due every
  // `framesPerImage` frames, its status packets logged: every image due came
  // or was refused.
  const auto acquire = [&](const std::string& statusLog, uint32_t framesPerImage) {
    Request(QelMsg::REG_WRITE, QEL_REG_NFRAMES, framesPerImage);
    StartLog(QEL_LOG_ID_STATUS, statusLog);
    const size_t refusedBefore = LogCount(kImageRefused);
    const uint64_t imagesBefore = images;
    const uint64_t framesBefore = frames;
    Request(QelMsg::FLUSH, 0, 0);
    // A packet of the idle device after the flush: the next acquisition's
    // first to be parsed, with the last one's count if there was one.
    const uint64_t statusBefore = SimStat("status_packets");
    ASSERT_TRUE(WaitUntil([&] { return SimStat("status_packets") > statusBefore; })) << Sim("stats 0");
    const uint64_t emittedBefore = SimStat("frames_emitted");
    lastIndex.reset();
    Request(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0);
    while (SimStat("frames_emitted") - emittedBefore < kFrames) {
      ASSERT_NO_FATAL_FAILURE(readFrame());
      ASSERT_NO_FATAL_FAILURE(takeImages());
    }
    Request(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0);
    ASSERT_TRUE(WaitUntil([&] { return SimValue(Sim("stats 0"), "acquiring") == 0u; })) << Sim("stats 0");
    const uint64_t emitted = SimStat("frames_emitted") - emittedBefore;
    ASSERT_EQ(SimStat("frames_dropped"), 0u);
    while (frames - framesBefore < emitted) {
      ASSERT_NO_FATAL_FAILURE(readFrame());
      ASSERT_NO_FATAL_FAILURE(takeImages());
    }
    // The service has taken the status packets of the whole acquisition
    // once it shows one of the idle device that counts every frame sent.
    ASSERT_TRUE(WaitUntil(
        [&] {
          mClient.Ping();
          return (mClient.DeviceWord(0) & QEL_DEVSTAT0_ACQUIRING) == 0 &&
                 mClient.DeviceWord(8) == static_cast<uint16_t>(emitted);
        }))
        << Log();
    Request(QelMsg::STOP_LOGGING, QEL_LOG_ID_STATUS, 0);
    std::vector<StatusWords> packets;
    ASSERT_NO_FATAL_FAILURE(ReadStatusLog(statusLog, &packets));
    const uint64_t due = CapturesDue(packets, mics, n, framesPerImage);
    const uint64_t acquired = frames - framesBefore;
    ASSERT_GT(due, 0u) << packets.size() << " status packets";
    EXPECT_LE(due, acquired / framesPerImage + 1) << acquired << " frames";

    // Every image due comes or was refused; they may still be on their way.
    uint64_t refused = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
          takeImages();
          refused = LogCount(kImageRefused) - refusedBefore;
          return HasFatalFailure() || images - imagesBefore + refused >= due;
        }));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(images - imagesBefore + refused, due)
        << images - imagesBefore << " images, " << refused << " refused, " << acquired << " frames, "
        << packets.size() << " status packets";
  };
  // The device's first acquisition: the packets ahead of its start count no
  // samples. The second: they count the first one's samples, and the device
  // counts from 0 again once started; its images are due every 8 frames,
  // far fewer than its status packets (one every 2 frames at this rate).
  ASSERT_NO_FATAL_FAILURE(acquire("C:\\Data\\e2e\\top_rate_status.log", kFramesPerImage)) << "first acquisition";
  ASSERT_NO_FATAL_FAILURE(acquire("C:\\Data\\e2e\\top_rate_status_2.log", 4 * kFramesPerImage))
      << "second acquisition";
  Request(QelMsg::FLUSH, 0, 0);
}

}  // namespace
