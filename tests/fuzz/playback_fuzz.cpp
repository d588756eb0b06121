// The client library's playback of recorded data-log files: a TD or FD log
// read in frames, optionally with an image log that follows its frame count.
// Reader: api/playback/*.cpp common/config/logfile_frame_header.cpp
//
// Input: a control byte (bits 0-1: 0 TD, 1 FD, 2 TD and image, 3 FD and
// image; bit 2: the data log is given whole, file header included, instead
// of after a 1024-byte header of zeros, so that files shorter than their
// header are read too; bit 3: the same for the image log), the frame size
// (1 + byte), a count of operations, a 16-bit length of the data log's
// bytes, the operations (one byte each: bit 7 clear reads bits 0-6 frames of
// data, bit 7 set reads an image into a buffer of 8 x bits 0-6 bytes), the
// data log's bytes and then the image log's bytes.
//
// Each file is also read by a model here: its records (16-byte header, then
// the payload, cut where the file ends). A data log's first record must be
// of its kind; every record of an image log must be an image record, and
// one that is not ends the images. Every call must end as the model
// says: the refusal of a file, the bytes of each read (the payloads in file
// order, the frame count of the last record header read), a record header
// cut short, the image of the frame count and an image too large or run
// out. Every buffer has guard bytes on both sides that no call may touch.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "api/playback/playback_sources.h"
#include "common/config/logfile_frame_header.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/thrown_code.h"

namespace {

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xC5;

// A file the reader opens by its path: a memory file, rewritten per input.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : mFd(::memfd_create(name, MFD_CLOEXEC)) {
    FUZZ_CHECK(mFd >= 0, "memfd_create failed");
    mPath = "/proc/self/fd/" + std::to_string(mFd);
  }
  void Write(std::string_view bytes) {
    FUZZ_CHECK(::ftruncate(mFd, 0) == 0, "ftruncate failed");
    FUZZ_CHECK(::pwrite(mFd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "pwrite failed");
  }
  const std::string& Path() const { return mPath; }

 private:
  int mFd;
  std::string mPath;
};

struct Record {
  uint32_t frameCount;
  uint32_t length;           // as the header claims
  std::string_view payload;  // what the file holds of it
};

// The records of a log file as the reader should see them.
struct LogModel {
  bool refused = false;    // shorter than header and first record, or another log's record first
  bool cutHeader = false;  // the file ends inside a record header
  std::vector<Record> records;
  std::string stream;  // every payload in file order

  LogModel(uint32_t id, std::string_view file) {
    if (file.size() < QEL_PLAYBACK_HEADER_BYTES) {
      refused = true;
      return;
    }
    std::string_view rest = file.substr(QEL_PLAYBACK_HEADER_BYTES);
    bool first = true;
    while (!rest.empty()) {
      if (rest.size() < TLogfileFrameHeader::kSize) {
        cutHeader = true;
        break;
      }
      const auto header = TLogfileFrameHeader::FromBytes(reinterpret_cast<const uint8_t*>(rest.data()));
      if ((first || id == QEL_PLAYBACK_IMAGE) && !header.IsOfLog(id)) break;
      first = false;
      rest.remove_prefix(TLogfileFrameHeader::kSize);
      const std::string_view payload = rest.substr(0, std::min<size_t>(header.Length, rest.size()));
      rest.remove_prefix(payload.size());
      records.push_back({header.FrameCount, header.Length, payload});
      stream += payload;
    }
    refused = records.empty();
  }

  // The record whose header was read last once `at` bytes of the stream
  // were delivered by reads that each got all they asked.
  size_t RecordAt(uint64_t at) const {
    uint64_t end = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      end += records[i].payload.size();
      if (end >= at) return i;
    }
    return records.size() - 1;
  }
};

// A buffer of n bytes between two guards.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t n) : mBytes(n + 2 * kGuard, kGuardByte), mSize(n) {}
  uint8_t* Data() { return mBytes.data() + kGuard; }
  std::string_view View(size_t n) const { return {reinterpret_cast<const char*>(mBytes.data() + kGuard), n}; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (mBytes[i] != kGuardByte || mBytes[kGuard + mSize + i] != kGuardByte) return false;
    }
    return true;
  }

 private:
  std::vector<uint8_t> mBytes;
  size_t mSize;
};

std::string FileOf(std::string_view bytes, bool whole) {
  return whole ? std::string(bytes) : std::string(QEL_PLAYBACK_HEADER_BYTES, '\0') + std::string(bytes);
}

// Sets the source and checks that it is refused exactly as the model says,
// leaving no source behind.
bool SetSource(QelPlaybackSources& sources, uint32_t id, const MemoryFile& file, const LogModel& model) {
  uint32_t set = 7;
  const uint32_t code = ThrownCode([&] { sources.SetSourceFile(id, file.Path(), &set); });
  FUZZ_CHECK(code == (model.refused ? QEL_ERR_BAD_SOURCE_FILE : 0), "set source %u: code 0x%08X, refusal %d", id,
             code, model.refused);
  FUZZ_CHECK(set == (model.refused ? 0u : 1u), "set := %u", set);
  uint32_t inUse = 7;
  const std::string path = sources.GetSourceFile(id, &inUse);
  FUZZ_CHECK(inUse == (model.refused ? 0u : 1u) && path == (model.refused ? "" : file.Path()), "source state");
  return !model.refused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile dataFile("playback-data");
  static MemoryFile imageFile("playback-image");

  FuzzBytes in(data, size);
  const uint8_t control = in.Byte();
  const uint32_t frameBytes = 1u + in.Byte();
  const size_t operations = in.Byte();
  const size_t dataBytes = in.Byte() | size_t{in.Byte()} << 8;
  const std::string_view ops = in.Take(operations);
  const std::string dataLog = FileOf(in.Take(dataBytes), (control & 4) != 0);
  const std::string imageLog = FileOf(in.Rest(), (control & 8) != 0);
  const uint32_t id = (control & 1) != 0 ? QEL_PLAYBACK_FD : QEL_PLAYBACK_TD;
  const bool withImage = (control & 2) != 0;

  QelPlaybackSources sources;
  const LogModel log(id, dataLog);
  dataFile.Write(dataLog);
  const bool dataSet = SetSource(sources, id, dataFile, log);
  FUZZ_CHECK(sources.SourceFileActive() == dataSet, "source active");
  const LogModel image(QEL_PLAYBACK_IMAGE, imageLog);
  bool imageSet = false;
  if (withImage) {
    imageFile.Write(imageLog);
    imageSet = SetSource(sources, QEL_PLAYBACK_IMAGE, imageFile, image);
  }
  FUZZ_CHECK(sources.ImageSourceActive() == imageSet, "image source active");

  uint64_t at = 0;      // stream bytes delivered or passed
  bool ended = false;   // a read met the end of the file
  size_t imageAt = 0;   // the image record in use
  for (const char op : ops) {
    const uint32_t arg = static_cast<uint8_t>(op) & 0x7F;
    if ((static_cast<uint8_t>(op) & 0x80) == 0) {
      GuardedBuffer buffer(size_t{arg} * frameBytes);
      uint64_t bytes = 77;
      const uint32_t code = ThrownCode([&] { sources.ReadDataFile(id, buffer.Data(), arg, frameBytes, &bytes); });
      FUZZ_CHECK(buffer.GuardsIntact(), "a read of %u frames of %u bytes wrote outside the buffer", arg, frameBytes);
      const uint64_t asked = uint64_t{arg} * frameBytes;
      const uint64_t left = log.stream.size() - at;
      if (!dataSet || ended) {
        FUZZ_CHECK(code == 0 && bytes == 0, "a read after the end: code 0x%08X, %llu bytes", code,
                   static_cast<unsigned long long>(bytes));
        continue;
      }
      if (asked > left && log.cutHeader) {
        FUZZ_CHECK(code == QEL_ERR_SOURCE_RECORD && bytes == 0, "a cut record header: code 0x%08X", code);
        at = log.stream.size();
        ended = true;
        continue;
      }
      const uint64_t expected = std::min(asked, left);
      FUZZ_CHECK(code == 0 && bytes == expected, "read of %llu: code 0x%08X, %llu bytes, %llu expected",
                 static_cast<unsigned long long>(asked), code, static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(expected));
      FUZZ_CHECK(buffer.View(bytes) == std::string_view(log.stream).substr(at, bytes), "bytes differ at %llu",
                 static_cast<unsigned long long>(at));
      at += bytes;
      ended = expected < asked;
      const size_t record = ended ? log.records.size() - 1 : log.RecordAt(at);
      FUZZ_CHECK(sources.FrameCount() == log.records[record].frameCount, "frame count %u, record %zu has %u",
                 sources.FrameCount(), record, log.records[record].frameCount);
    } else {
      const uint32_t room = 8 * arg;
      GuardedBuffer buffer(room);
      uint32_t got = 0xFFFFFFFF;
      const uint32_t code = ThrownCode([&] { sources.ReadImageFile(buffer.Data(), room, &got); });
      FUZZ_CHECK(buffer.GuardsIntact(), "an image read into %u bytes wrote outside the buffer", room);
      if (!imageSet) {
        FUZZ_CHECK(code == 0 && got == 0xFFFFFFFF, "an image without an image source");
        continue;
      }
      const uint32_t count = sources.FrameCount();
      while (imageAt < image.records.size() && count > image.records[imageAt].frameCount) ++imageAt;
      if (imageAt == image.records.size()) {
        // Out of images: the last one stays the one in use.
        imageAt = image.records.size() - 1;
        FUZZ_CHECK(code == QEL_ERR_BAD_SOURCE_FILE && got == 0xFFFFFFFF, "no image left: code 0x%08X", code);
        continue;
      }
      const Record& record = image.records[imageAt];
      if (record.length > room) {
        FUZZ_CHECK(code == QEL_ERR_SOURCE_IMAGE_SIZE && got == 0xFFFFFFFF, "image of %u bytes into %u: 0x%08X",
                   record.length, room, code);
        continue;
      }
      FUZZ_CHECK(code == 0 && got == record.payload.size(), "image %zu: code 0x%08X, %u bytes, %zu expected", imageAt,
                 code, got, record.payload.size());
      FUZZ_CHECK(buffer.View(got) == record.payload, "image %zu bytes differ", imageAt);
    }
  }
  sources.CloseSourceFiles();
  FUZZ_CHECK(!sources.SourceFileActive() && !sources.ImageSourceActive(), "sources left open");
  return 0;
}
