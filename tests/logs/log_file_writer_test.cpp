// The log writer's file holds exactly the bytes appended, whatever the
// pieces, the start offset and the file system: compared with the same
// bytes written the plain way (fwrite), on a disk-backed file system (whole
// blocks go out with direct I/O) and on tmpfs (no direct I/O: page cache
// only).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "service/logs/log_file_writer.h"
#include "tests/logs/datalog_fixture.h"
#include "tests/support/temp_root.h"

namespace {

// Piece sizes that cross the writer's 1 MiB buffers at every kind of place:
// single bytes, a sample packet, an FD frame of block 256, more than a
// buffer at once.
const std::vector<size_t> kPieces = {1, 4092, 65536, 3, (size_t{1} << 20) + 7, 500, 4096, 2 * 65536 + 1};

std::string Written(const std::string& folder, const std::string& name, size_t prefix, size_t total,
                    bool throughWriter) {
  const std::string path = folder + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return {};
  const std::string head = StreamBytes(7, prefix);  // stands for the file header
  std::fwrite(head.data(), 1, head.size(), file);
  std::fflush(file);
  const int flags = ::fcntl(::fileno(file), F_GETFL);
  {
    QelLogFileWriter writer(::fileno(file));
    uint64_t at = 0;
    for (size_t i = 0; at < total; ++i) {
      const size_t n = std::min<uint64_t>(kPieces[i % kPieces.size()], total - at);
      const std::string piece = StreamBytes(at, n);
      if (throughWriter) {
        EXPECT_TRUE(writer.Append(piece.data(), n));
      } else {
        std::fwrite(piece.data(), 1, n, file);
      }
      at += n;
    }
    EXPECT_TRUE(writer.Finish());
    EXPECT_FALSE(writer.Append("x", 1)) << "appended after Finish";
  }
  EXPECT_EQ(::fcntl(::fileno(file), F_GETFL), flags) << "the descriptor's flags were not given back";
  std::fclose(file);
  return ReadFileText(path);
}

TEST(LogFileWriter, FileHoldsExactlyTheBytesAPlainWriteGives) {
  TempRoot disk;
  std::vector<std::string> folders = {disk.Path()};
  std::string shm;
  if (std::filesystem::is_directory("/dev/shm")) {
    shm = (std::filesystem::path("/dev/shm") / std::filesystem::path(disk.Path()).filename()).string();
    std::filesystem::create_directories(shm);
    folders.push_back(shm);
  }
  const struct {
    size_t prefix;
    size_t total;
  } cases[] = {
      {1024, (size_t{5} << 20) + 333},  // a binary log: records behind the file header
      {0, size_t{3} << 20},             // aligned start, whole buffers only
      {4095, 70000},                    // less than a buffer: all of it at Finish
      {1024, 0},                        // nothing appended
  };
  for (const std::string& folder : folders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(folder + ", prefix " + std::to_string(c.prefix) + ", total " + std::to_string(c.total));
      const std::string reference = Written(folder, "plain.log", c.prefix, c.total, false);
      const std::string got = Written(folder, "writer.log", c.prefix, c.total, true);
      ASSERT_EQ(reference.size(), c.prefix + c.total);
      ASSERT_EQ(got.size(), reference.size());
      EXPECT_TRUE(got == reference) << "first difference at byte "
                                    << std::mismatch(got.begin(), got.end(), reference.begin()).first - got.begin();
    }
  }
  if (!shm.empty()) std::filesystem::remove_all(shm);
}

}  // namespace
