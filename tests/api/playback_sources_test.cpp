// Recorded data-log files read in place of the device: frames copied across
// records, the ends a log can have, refused files, image synchronisation to
// the TD frame count, and record lengths that a damaged file may claim.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/playback/playback_sources.h"
#include "common/config/logfile_frame_header.h"
#include "tests/support/datalog_writer.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

namespace {

constexpr uint32_t kFrameBytes = 64;

class PlaybackSources : public ::testing::Test {
 protected:
  // Saves the file under the test's root and gives its Linux path.
  std::string Save(const DatalogWriter& writer, const std::string& name) {
    const std::string path = root.Path() + "/" + name;
    EXPECT_TRUE(writer.Save(path));
    return path;
  }

  void Set(uint32_t id, const std::string& path) {
    uint32_t set = 0;
    sources.SetSourceFile(id, path, &set);
    ASSERT_EQ(set, 1u);
  }

  // Frames read from channel 1 or 2, as the caller reports them; the bytes
  // land in `out`, sized to exactly the frames asked for.
  uint32_t ReadFrames(uint32_t channel, uint32_t frames, std::string* out = nullptr) {
    std::vector<uint8_t> buffer(frames * kFrameBytes);
    uint64_t bytes = 0;
    sources.ReadDataFile(channel, buffer.data(), frames, kFrameBytes, &bytes);
    if (out != nullptr) out->assign(reinterpret_cast<const char*>(buffer.data()), bytes);
    return static_cast<uint32_t>(bytes / kFrameBytes);
  }

  static DatalogWriter Frames(uint32_t logId, uint32_t n) {
    DatalogWriter writer(logId);
    for (uint32_t i = 0; i < n; ++i) writer.Record(i, DatalogPayload(i, kFrameBytes));
    return writer;
  }

  TempRoot root;
  QelPlaybackSources sources;
};

TEST_F(PlaybackSources, FdLogOfFiveFramesEndsCleanly) {
  // The file ends where a sixth record header would start: the frames
  // before the end are delivered, and later reads find nothing.
  struct Case {
    std::vector<uint32_t> reads;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {{{3, 3, 3}, {3, 2, 0}}, {{3, 2, 1}, {3, 2, 0}}, {{5, 1}, {5, 0}}, {{2, 2, 2, 2}, {2, 2, 1, 0}}};
  const std::string path = Save(Frames(QEL_PLAYBACK_FD, 5), "fd.log");
  for (const Case& c : cases) {
    Set(QEL_PLAYBACK_FD, path);
    std::string all;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      std::string got;
      EXPECT_EQ(ReadFrames(QEL_PLAYBACK_FD, c.reads[i], &got), c.expected[i]) << "read " << i;
      all += got;
    }
    std::string recorded;
    for (uint32_t i = 0; i < 5; ++i) recorded += DatalogPayload(i, kFrameBytes);
    EXPECT_EQ(all, recorded);
  }
}

TEST_F(PlaybackSources, LogEndings) {
  const std::string frame3 = DatalogPayload(3, kFrameBytes);
  constexpr int64_t kThrows = -1;
  struct Case {
    const char* what;
    DatalogWriter file;
    std::vector<uint32_t> reads;  // frames asked
    std::vector<int64_t> bytes;   // bytes copied, or kThrows (0x23220427)
  };
  const std::vector<Case> cases = {
      // A TD log stopped at a frame end: a bare record header follows.
      {"trailing header", Frames(QEL_PLAYBACK_TD, 3).Claimed(3, kFrameBytes, ""), {2, 2, 2}, {128, 64, 0}},
      // A TD log stopped inside a frame: 40 bytes of the fourth frame, which
      // the caller counts as no frame.
      {"cut frame", Frames(QEL_PLAYBACK_TD, 3).Claimed(3, kFrameBytes, frame3.substr(0, 40)), {5, 1}, {232, 0}},
      // A damaged file: the last record header is cut short.
      {"cut header", Frames(QEL_PLAYBACK_TD, 3).CutHeader(3, kFrameBytes, 7), {2, 2, 2}, {128, kThrows, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set(QEL_PLAYBACK_TD, Save(c.file, "td.log"));
    for (size_t i = 0; i < c.reads.size(); ++i) {
      std::vector<uint8_t> buffer(c.reads[i] * kFrameBytes);
      uint64_t bytes = 0;
      const QelErrorCode code =
          ThrownCode([&] { sources.ReadDataFile(QEL_PLAYBACK_TD, buffer.data(), c.reads[i], kFrameBytes, &bytes); });
      if (c.bytes[i] == kThrows) {
        EXPECT_EQ(code, 0x23220427u) << "read " << i;
      } else {
        EXPECT_EQ(code, 0u) << "read " << i;
        EXPECT_EQ(bytes, static_cast<uint64_t>(c.bytes[i])) << "read " << i;
      }
    }
  }
}

TEST_F(PlaybackSources, RefusedFilesLeaveNoSource) {
  const std::string good[] = {Save(Frames(QEL_PLAYBACK_TD, 2), "td.log"), Save(Frames(QEL_PLAYBACK_FD, 2), "fd.log"),
                              Save(Frames(QEL_PLAYBACK_IMAGE, 2), "im.bin")};
  auto goodOf = [&](uint32_t id) { return good[id == QEL_PLAYBACK_TD ? 0 : id == QEL_PLAYBACK_FD ? 1 : 2]; };
  DatalogWriter shortFile(QEL_PLAYBACK_TD);
  shortFile.Cut(24);  // under the 1024-byte file header
  const std::string tooShort = Save(shortFile, "short.log");
  const std::string empty = Save(DatalogWriter(QEL_PLAYBACK_TD), "empty.log");
  struct Case {
    uint32_t id;
    std::string path;
  };
  const Case cases[] = {
      {QEL_PLAYBACK_TD, goodOf(QEL_PLAYBACK_FD)},     // an FD log as the TD source
      {QEL_PLAYBACK_FD, goodOf(QEL_PLAYBACK_TD)},     // and the other way round
      {QEL_PLAYBACK_IMAGE, goodOf(QEL_PLAYBACK_TD)},  // not an image log
      {QEL_PLAYBACK_TD, tooShort},                    // shorter than its file header
      {QEL_PLAYBACK_TD, empty},                       // no record at all
      {QEL_PLAYBACK_TD, root.Path() + "/none.log"},   // no such file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " as " + std::to_string(c.id));
    Set(c.id, goodOf(c.id));  // a source that the failure must close
    uint32_t set = 7;
    EXPECT_EQ(ThrownCode([&] { sources.SetSourceFile(c.id, c.path, &set); }), 0x23200427u);
    EXPECT_EQ(set, 0u);
    uint32_t inUse = 7;
    EXPECT_EQ(sources.GetSourceFile(c.id, &inUse), "");
    EXPECT_EQ(inUse, 0u);
    EXPECT_EQ(sources.SourceBytesAvail(c.id), 0u);
  }
  uint32_t set = 7;
  EXPECT_EQ(ThrownCode([&] { sources.SetSourceFile(3, good[0], &set); }), 0x23201003u);
  EXPECT_EQ(set, 0u);
}

TEST_F(PlaybackSources, PathsStateAndBytesAvailable) {
  // A drive-form path is mapped under the root; the path is kept as given.
  std::filesystem::create_directories(root.Map("C:\\play"));
  ASSERT_TRUE(Frames(QEL_PLAYBACK_FD, 5).Save(root.Map("C:\\play\\fd.log")));
  const std::string image = Save(DatalogWriter(QEL_PLAYBACK_IMAGE).Record(0, "jpeg"), "im.bin");

  Set(QEL_PLAYBACK_IMAGE, image);
  EXPECT_FALSE(sources.SourceFileActive());  // an image source alone replaces nothing
  EXPECT_TRUE(sources.ImageSourceActive());
  Set(QEL_PLAYBACK_FD, "C:\\play\\fd.log");
  EXPECT_TRUE(sources.SourceFileActive());
  uint32_t inUse = 0;
  EXPECT_EQ(sources.GetSourceFile(QEL_PLAYBACK_FD, &inUse), "C:\\play\\fd.log");
  EXPECT_EQ(inUse, 1u);

  // Record headers still ahead count as bytes.
  EXPECT_EQ(sources.SourceBytesAvail(QEL_PLAYBACK_FD), 5 * kFrameBytes + 4 * 16);
  ReadFrames(QEL_PLAYBACK_FD, 2);
  EXPECT_EQ(sources.SourceBytesAvail(QEL_PLAYBACK_FD), 3 * kFrameBytes + 3 * 16);
  EXPECT_EQ(sources.SourceBytesAvail(QEL_PLAYBACK_TD), 0u);
  EXPECT_EQ(ThrownCode([&] { sources.SourceBytesAvail(4); }), 0x23201003u);
  EXPECT_EQ(ThrownCode([&] { ReadFrames(16, 1); }), 0x23201003u);

  sources.CloseSourceFiles();
  for (uint32_t id : {QEL_PLAYBACK_TD, QEL_PLAYBACK_FD, QEL_PLAYBACK_IMAGE}) {
    EXPECT_EQ(sources.GetSourceFile(id, &inUse), "");
    EXPECT_EQ(inUse, 0u);
  }
  EXPECT_FALSE(sources.SourceFileActive());
  EXPECT_FALSE(sources.ImageSourceActive());
  EXPECT_EQ(ReadFrames(QEL_PLAYBACK_FD, 1), 0u);
}

TEST_F(PlaybackSources, ImagesFollowTheTdFrameCount) {
  const std::string images[] = {std::string(100, 'a'), std::string(120, 'b'), std::string(140, 'c')};
  DatalogWriter imageLog(QEL_PLAYBACK_IMAGE);
  imageLog.Record(0, images[0]).Record(10, images[1]).Record(20, images[2]);
  Set(QEL_PLAYBACK_TD, Save(Frames(QEL_PLAYBACK_TD, 30), "td.log"));
  Set(QEL_PLAYBACK_IMAGE, Save(imageLog, "im.bin"));

  auto image = [&](uint32_t size) {
    std::vector<uint8_t> buffer(size);
    uint32_t n = 0;
    sources.ReadImageFile(buffer.data(), size, &n);
    return std::string(reinterpret_cast<const char*>(buffer.data()), n);
  };
  EXPECT_EQ(image(256), images[0]);  // count 0
  ASSERT_EQ(ReadFrames(QEL_PLAYBACK_TD, 13), 13u);
  ASSERT_EQ(sources.FrameCount(), 12u);
  // The first image at or after frame 12 is the one of frame 20.
  EXPECT_EQ(ThrownCode([&] { image(139); }), 0x23270411u);
  EXPECT_EQ(image(256), images[2]);
  EXPECT_EQ(image(256), images[2]);
  ASSERT_EQ(ReadFrames(QEL_PLAYBACK_TD, 8), 8u);
  ASSERT_EQ(sources.FrameCount(), 20u);
  EXPECT_EQ(image(256), images[2]);
  // Past frame 20 there is no image left.
  ASSERT_EQ(ReadFrames(QEL_PLAYBACK_TD, 1), 1u);
  EXPECT_EQ(ThrownCode([&] { image(256); }), 0x23200427u);
}

TEST_F(PlaybackSources, DamagedImageLogEndsTheImagesWithoutLosingThePlace) {
  // After the image of frame 2, the image log is damaged. Every read past
  // the damage fails, whatever bytes follow it (here a well-formed image
  // header inside the damaged record); when the TD frame count falls back,
  // the image of frame 2 comes again, whole.
  const auto header = TLogfileFrameHeader::Make(QEL_PLAYBACK_IMAGE, 9, 7).Bytes();
  const std::string planted = std::string(header.begin(), header.end()) + "planted";
  DatalogWriter otherKind(QEL_PLAYBACK_IMAGE);
  otherKind.Record(2, "image two").RecordOf(QEL_PLAYBACK_TD, 9, planted);
  DatalogWriter cutHeader(QEL_PLAYBACK_IMAGE);
  cutHeader.Record(2, "image two").CutHeader(9, 7, 10);
  struct Case {
    const char* what;
    const DatalogWriter& file;
  };
  const Case cases[] = {{"record of another kind", otherKind}, {"record header cut short", cutHeader}};
  DatalogWriter td(QEL_PLAYBACK_TD);
  td.Record(0, DatalogPayload(0, kFrameBytes)).Record(5, DatalogPayload(1, kFrameBytes));
  td.Record(1, DatalogPayload(2, kFrameBytes));  // the frame count falls back
  const std::string tdPath = Save(td, "td.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set(QEL_PLAYBACK_TD, tdPath);
    Set(QEL_PLAYBACK_IMAGE, Save(c.file, "im.bin"));
    std::string got;
    auto image = [&] {
      std::vector<uint8_t> buffer(64);
      uint32_t n = 0;
      const QelErrorCode code = ThrownCode([&] { sources.ReadImageFile(buffer.data(), 64, &n); });
      got.assign(reinterpret_cast<const char*>(buffer.data()), n);
      return code;
    };
    EXPECT_EQ(image(), 0u);
    EXPECT_EQ(got, "image two");
    ASSERT_EQ(ReadFrames(QEL_PLAYBACK_TD, 2), 2u);
    ASSERT_EQ(sources.FrameCount(), 5u);
    EXPECT_EQ(image(), 0x23200427u);
    EXPECT_EQ(image(), 0x23200427u);
    EXPECT_EQ(got, "");
    ASSERT_EQ(ReadFrames(QEL_PLAYBACK_TD, 1), 1u);
    ASSERT_EQ(sources.FrameCount(), 1u);
    EXPECT_EQ(image(), 0u);
    EXPECT_EQ(got, "image two");
  }
}

TEST_F(PlaybackSources, ClaimedLengthsNeverPassTheCallersBuffer) {
  // Run under AddressSanitizer: every buffer is exactly as large as asked.
  const std::string payload = DatalogPayload(9, 100);
  DatalogWriter td(QEL_PLAYBACK_TD);
  td.Record(0, DatalogPayload(0, kFrameBytes)).Claimed(1, 0xFFFFFFF0u, payload);
  Set(QEL_PLAYBACK_TD, Save(td, "td.log"));
  std::string got;
  EXPECT_EQ(ReadFrames(QEL_PLAYBACK_TD, 2, &got), 2u);
  EXPECT_EQ(got, DatalogPayload(0, kFrameBytes) + payload.substr(0, kFrameBytes));
  EXPECT_EQ(ReadFrames(QEL_PLAYBACK_TD, 1, &got), 0u);  // 36 bytes left of a claimed 4 GiB
  EXPECT_EQ(got, payload.substr(kFrameBytes));

  // The first record claims the huge length.
  DatalogWriter fd(QEL_PLAYBACK_FD);
  fd.Claimed(0, 0xFFFFFFF0u, payload);
  Set(QEL_PLAYBACK_FD, Save(fd, "fd.log"));
  EXPECT_EQ(ReadFrames(QEL_PLAYBACK_FD, 1, &got), 1u);
  EXPECT_EQ(got, payload.substr(0, kFrameBytes));

  DatalogWriter image(QEL_PLAYBACK_IMAGE);
  image.Claimed(100, 0xFFFFFFF0u, payload);  // ahead of the TD frame count
  Set(QEL_PLAYBACK_IMAGE, Save(image, "im.bin"));
  std::vector<uint8_t> buffer(256);
  uint32_t n = 0;
  EXPECT_EQ(ThrownCode([&] { sources.ReadImageFile(buffer.data(), 256, &n); }), 0x23270411u);
  EXPECT_EQ(n, 0u);
}

}  // namespace
