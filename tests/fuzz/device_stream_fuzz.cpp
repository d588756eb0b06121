// The device's USB byte stream as the stream parser cuts it into packets,
// fed in chunks whose sizes the input chooses, against a second parser fed
// the same bytes in one piece.
// Reader: service/device/qel_reader.cpp service/device/frame_buffer.cpp common/channel/circular_buffer.cpp
//
// Input: byte 0 gives the count k (1-16) of chunk-size bytes that follow;
// chunk i takes 1 + 16 x size byte (i mod k) bytes of the rest, the stream.
//
// Both parsers run one acquisition of 2 microphones x 64 samples with TD
// and FD on, their frames going into frame buffers (no client needed), and
// must end alike: the same code raised (from the documented set) or none,
// the same bytes left in the raw ring, the same TD and FD frames routed
// (frame buffers byte for byte, the frame in progress included), the same
// status words (but the raw ring fill, which the chunking changes) and the
// same register, flash byte and flash status replies decoded.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/config/qel_config.h"
#include "common/config/register_map.h"
#include "common/runtime/locked_status.h"
#include "platform/ftdi/ft_recording_backend.h"
#include "service/camera/imaging.h"
#include "service/client/service_dll_interface.h"
#include "service/device/ft_interface.h"
#include "service/device/qel_reader.h"
#include "service/logs/datalog_collection.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/port_block.h"

namespace {

constexpr uint32_t kMics = 2;
constexpr uint32_t kBlockSize = 64;
constexpr uint32_t kBufferFrames = 64;
constexpr size_t kMaxChunkSizes = 16;

// What a parser's device object holds besides the parser, made once per
// process: the client interface (no client connects: the frames go into the
// frame buffers), logs that are not open and imaging without a camera.
struct Device {
  Device() {
    TestPortBase();
    QelFtSetBackendForTest(&backend);
    service = std::make_unique<QelServiceDllInterface>(serviceStatus);
    imaging = std::make_unique<QelImaging>(*service, logs, serviceStatus,
                                           [] { return std::unique_ptr<QelVideoSource>(); });
    QelConfigRegisters& r = config.Registers();
    r.RegisterSet(QEL_REG_NUM_MICS, kMics);
    r.RegisterSet(QEL_REG_BLOCKSIZE, kBlockSize);
    r.RegisterSet(QEL_REG_TD_EN, 1);
    r.RegisterSet(QEL_REG_FD_EN, 1);
  }

  QelFtRecordingBackend backend;
  QelStatusWord serviceStatus;
  QelConfig config;
  FtInterface ft;
  QelDatalogCollection logs{config, serviceStatus};
  std::unique_ptr<QelServiceDllInterface> service;
  std::unique_ptr<QelImaging> imaging;
};

Device* gDevice = nullptr;

// One parser, made anew per input (its rings and FFT are small).
struct Parser {
  Parser() : reader(QelFtRecordingBackend::Handle(), gDevice->config.Registers(), status, gDevice->ft,
                    *gDevice->service, gDevice->logs, *gDevice->imaging) {
    reader.UpdateFrameBufferSettings(QEL_REG_TD_BUFFER_FRAMES, kBufferFrames, kMics);
    reader.UpdateFrameBufferSettings(QEL_REG_FD_BUFFER_FRAMES, kBufferFrames, kMics);
    reader.PreStart();
  }

  // Hands the bytes to the driver and parses until a parse leaves the raw
  // ring as it was; the code raised, 0 for none. After a code the device
  // would be dropped: nothing more is fed.
  QelErrorCode Feed(const uint8_t* bytes, size_t n) {
    if (code != 0) return code;
    gDevice->backend.AddReceived(std::vector<uint8_t>(bytes, bytes + n));
    try {
      uint32_t before = 0;
      do {
        before = reader.RawBytesStored();
        reader.FetchNewData(QelReader::kRawBytes);
      } while (reader.RawBytesStored() != before && reader.RawBytesStored() != 0);
    } catch (QelErrorCode c) {
      code = c;
    }
    // What the driver still holds is not this parser's.
    uint8_t rest[4096];
    DWORD got = 0;
    do {
      got = 0;
      gDevice->backend.Read(QelFtRecordingBackend::Handle(), rest, sizeof rest, &got);
    } while (got != 0);
    gDevice->backend.ClearCalls();
    return code;
  }

  QelStatusWord status;
  QelReader reader;
  QelErrorCode code = 0;
};

void ExpectSameBuffer(const QelFrameBuffer& a, const QelFrameBuffer& b, const char* what) {
  FUZZ_CHECK(a.Stored() == b.Stored() && a.StagingFill() == b.StagingFill(), "%s frames %u+%llu against %u+%llu",
             what, a.Stored(), static_cast<unsigned long long>(a.StagingFill()), b.Stored(),
             static_cast<unsigned long long>(b.StagingFill()));
  const uint64_t bytes = (uint64_t{a.Frames()} + 1) * a.FrameBytes();
  FUZZ_CHECK(std::memcmp(a.Data(), b.Data(), bytes) == 0, "%s frame bytes differ", what);
}

// The replies decoded so far (one UpdateRegisters with nothing more from
// the driver), flash page and flash status.
struct Replies {
  explicit Replies(QelReader& reader) {
    reader.FlashStatusRead(&flashStatus);
    for (uint32_t r = 0; r < 256; ++r) {
      values[r] = reader.RegisterValue(static_cast<uint8_t>(r));
      valid[r] = reader.RegisterValid(static_cast<uint8_t>(r));
    }
  }
  uint32_t values[256];
  bool valid[256];
  uint8_t flashStatus = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gDevice = new Device;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes in(data, size);
  const size_t k = in.Byte() % kMaxChunkSizes + 1;
  uint8_t chunkBytes[kMaxChunkSizes];
  for (size_t i = 0; i < k; ++i) chunkBytes[i] = in.Byte();
  const std::string_view stream = in.Rest();
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());

  Parser chunked;
  for (size_t at = 0, i = 0; at < stream.size(); ++i) {
    const size_t n = std::min<size_t>(1 + 16 * size_t{chunkBytes[i % k]}, stream.size() - at);
    chunked.Feed(bytes + at, n);
    at += n;
  }
  Parser whole;
  whole.Feed(bytes, stream.size());

  FUZZ_CHECK(chunked.code == whole.code, "codes 0x%08X (chunks) and 0x%08X (whole)", chunked.code, whole.code);
  FUZZ_CHECK(FuzzCodeIn(whole.code, {0, QEL_ERR_PACKET_HEADER, QEL_ERR_PACKET_NOT_CONSUMED,
                                     QEL_ERR_STATUS_PACKET_SIZE}),
             "code 0x%08X", whole.code);
  if (whole.code != 0) return 0;
  FUZZ_CHECK(chunked.reader.RawBytesStored() == whole.reader.RawBytesStored(), "raw bytes left %u and %u",
             chunked.reader.RawBytesStored(), whole.reader.RawBytesStored());
  ExpectSameBuffer(chunked.reader.FrameBuffer(1), whole.reader.FrameBuffer(1), "TD");
  ExpectSameBuffer(chunked.reader.FrameBuffer(2), whole.reader.FrameBuffer(2), "FD");
  FUZZ_CHECK(chunked.reader.StatusSeen() == whole.reader.StatusSeen(), "status seen");
  for (int i = 0; i < 16; ++i)
    FUZZ_CHECK(i == QEL_DEVSTAT_RAW_BYTES || chunked.reader.StatusWord(i) == whole.reader.StatusWord(i),
               "status word %d: %u and %u", i, chunked.reader.StatusWord(i), whole.reader.StatusWord(i));
  const Replies a(chunked.reader);
  const Replies b(whole.reader);
  FUZZ_CHECK(std::memcmp(a.values, b.values, sizeof a.values) == 0 &&
                 std::memcmp(a.valid, b.valid, sizeof a.valid) == 0 && a.flashStatus == b.flashStatus,
             "replies differ");
  return 0;
}
