// QelService as a process on the simulated hardware: it finds, powers,
// tests and loads the device and serves a client; a file-size limit stops a
// log, not the service; log names and links that make no file are refused;
// refused requests leave the link in step; a STOP control or SIGTERM ends it
// cleanly mid-stream.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/config/config_collection.h"
#include "common/config/config_xml.h"
#include "common/config/register_map.h"
#include "common/runtime/qel_version.h"
#include "platform/scm/scm.h"
#include "service/host/request_payload.h"
#include "service/host/service_thread.h"
#include "tests/e2e/service_fixture.h"
#include "tests/sim/sim_host.h"
#include "tests/support/datalog_reader.h"
#include "tests/support/thrown_code.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ServiceStartTest : public ServiceE2eTest {};

TEST_F(ServiceStartTest, FindsTheDeviceAndAnswersWithTheSimulatorsIdentity) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  EXPECT_TRUE(Word() & QEL_STATUS_SVC_CONN);
  EXPECT_EQ(SimValue(Sim("stats 0"), "powered"), 1u);

  const TQelServiceMessage version = Expect(QelMsg::REQUEST_VER, 0, 0, 0);
  EXPECT_EQ(version.result, QEL_BUILD_VERSION);
  const TQelServiceMessage config = Expect(QelMsg::REQUEST_CONFIG, 0, 0, 0);
  ASSERT_EQ(config.replyKind, QelMsg::REPLY_STRING);
  const std::string text = mLink.ReadText(config.result);
  for (const char* part : {"<VersionInfo>", "QS000001"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }
  Expect(QelMsg::OPEN, 0, 0, 0);
  ASSERT_NO_FATAL_FAILURE(ExpectExactFrames(50));
  Expect(QelMsg::CLOSE, 0, 0, 0);
  EXPECT_EQ(Word() & (QEL_STATUS_OPEN | QEL_STATUS_SVC_ERROR), 0u);
  for (const char* line : {"USB connected", "QEL available", "QEL configuration loaded"}) {
    EXPECT_EQ(LogCount(line), 1u) << line << "\n" << Log();
  }
}

// The TD log of an acquisition holds exactly the frames the client got up to
// the stop: the same bytes, one record per frame with its frame count,
// consecutive ramp frames.
TEST_F(ServiceStartTest, TheTdLogHoldsExactlyTheFramesReceived) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  Expect(QelMsg::OPEN, 0, 0, 0);
  const std::optional<uint32_t> mics = ReadRegister(QEL_REG_NUM_MICS);
  const std::optional<uint32_t> block = ReadRegister(QEL_REG_BLOCKSIZE);
  ASSERT_TRUE(mics && block);
  const uint32_t frameBytes = *mics * *block * 4;
  const std::string name = "C:\\Data\\e2e\\td.log";
  std::filesystem::create_directories(mRoot.Root().Map("C:\\Data\\e2e"));
  const Bytes nameBytes(name.begin(), name.end());
  Expect(QelMsg::UPDATE_FILENAME, 1, static_cast<uint32_t>(nameBytes.size()), 0, nameBytes);
  Expect(QelMsg::START_LOGGING, 1, 0, 0);
  Expect(QelMsg::FLUSH, 0, 0, 0);
  mLink.Discard(QEL_CHANNEL_TD);
  Expect(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0, 0);
  Bytes received = mLink.ReadChannel(QEL_CHANNEL_TD, 50 * frameBytes, 30000);
  ASSERT_EQ(received.size(), 50u * frameBytes) << Log();
  Expect(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0, 0);
  // Frames already on their way when input stopped.
  for (Bytes more; !(more = mLink.ReadChannel(QEL_CHANNEL_TD, frameBytes, 1000)).empty();) {
    received.insert(received.end(), more.begin(), more.end());
  }
  Expect(QelMsg::STOP_LOGGING, 1, 0, 0);

  // The stop command closes the log: frames still on their way to the
  // client are not in it, and the file may end with the next frame's bare
  // record header. Every frame up to there is in it, in order, as it came.
  const DatalogFile log = ReadDatalogFile(mRoot.Root().Map(name));
  ASSERT_TRUE(log.ok) << log.error;
  ASSERT_GE(log.records.size(), 50u);
  ASSERT_LE(log.records.size() - 1, received.size() / frameBytes);
  for (size_t i = 0; i < log.records.size(); ++i) {
    const DatalogRecord& record = log.records[i];
    EXPECT_EQ(record.tag, "_ORVMIC");
    ASSERT_EQ(record.length, frameBytes);
    EXPECT_EQ(record.frameCount, i) << "record " << i;
    if (!record.whole) {
      EXPECT_EQ(i + 1, log.records.size()) << "a cut record before the end";
      continue;
    }
    ASSERT_EQ(std::memcmp(record.payload.data(), received.data() + i * frameBytes, frameBytes), 0)
        << "record " << i << " differs from the frame received";
  }
  std::vector<int32_t> samples(received.size() / 4);
  std::memcpy(samples.data(), received.data(), samples.size() * 4);
  const std::vector<uint64_t> frames = SimRampFrames(samples, *mics, *block);
  ASSERT_EQ(frames.size(), received.size() / frameBytes);
  for (size_t i = 1; i < frames.size(); ++i) ASSERT_EQ(frames[i], frames[i - 1] + 1) << "frame " << i;
}

// A file-size limit (ulimit -f) on the service: the TD log stops at it as on
// a full disk, with one Error line naming the file and the reason, while
// the service lives on and the acquisition goes on.
TEST_F(ServiceStartTest, AFileSizeLimitStopsTheLogNotTheService) {
  constexpr rlim_t kLimit = 4 << 20;
  {
    // Set here and inherited by the service as it is started; the test's
    // own files stay far below it meanwhile.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const rlimit limited{kLimit, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    StartService();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_FALSE(HasFatalFailure());
  }
  ASSERT_TRUE(Connect()) << Log();
  ASSERT_TRUE(AwaitWord(kServiceReady, kServiceReady)) << Log();
  Expect(QelMsg::OPEN, 0, 0, 0);
  const std::string name = "C:\\Data\\e2e\\limit.log";
  std::filesystem::create_directories(mRoot.Root().Map("C:\\Data\\e2e"));
  const Bytes nameBytes(name.begin(), name.end());
  Expect(QelMsg::UPDATE_FILENAME, 1, static_cast<uint32_t>(nameBytes.size()), 0, nameBytes);
  Expect(QelMsg::START_LOGGING, 1, 0, 0);
  ASSERT_TRUE(Word() & QEL_STATUS_TD_LOGGING);
  Expect(QelMsg::FLUSH, 0, 0, 0);
  mLink.Discard(QEL_CHANNEL_TD);
  Expect(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0, 0);

  // Read as the stream comes until the log has stopped.
  constexpr uint32_t kChunk = 1 << 20;
  size_t received = 0;
  while (Word() & QEL_STATUS_TD_LOGGING) {
    ASSERT_EQ(mLink.ReadChannel(QEL_CHANNEL_TD, kChunk, 30000).size(), kChunk) << Log();
    received += kChunk;
    ASSERT_LT(received, 16u * kLimit) << "the log never stopped\n" << Log();
  }
  // Frames still come, the device still acquires and the service answers.
  ASSERT_EQ(mLink.ReadChannel(QEL_CHANNEL_TD, 2 * kChunk, 30000).size(), 2 * kChunk) << Log();
  EXPECT_TRUE(Word() & QEL_STATUS_IO) << Log();
  EXPECT_EQ(Expect(QelMsg::REQUEST_VER, 0, 0, 0).result, QEL_BUILD_VERSION);
  Expect(QelMsg::CTL_WRITE, QelMsg::CTL_STOP_INPUT, 0, 0);

  EXPECT_EQ(LogCount("Data log stopped: unable to write " + name + ": File too large"), 1u) << Log();
  EXPECT_EQ(std::filesystem::file_size(mRoot.Root().Map(name)), kLimit);
}

// Each refused request is answered with its code and leaves no byte of its
// payload behind: the version request after it is answered as itself.
TEST_F(ServiceStartTest, RefusedRequestsLeaveTheLinkInStep) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  // A payload that reads as version requests should it stay on the channel.
  const Bytes window = RecordLikeBytes(2049 * 4);
  const Bytes init = RecordLikeBytes(QEL_INIT_PAYLOAD_BYTES);
  struct Row {
    const char* what;
    uint32_t code, param1, param2;
    Bytes payload;
    QelErrorCode error;
  };
  const Row rows[] = {
      {"unknown request", 0x9999, 1, 2, {}, QEL_ERR_INVALID_SERVICE_REQUEST},
      {"no such device", QelMsg::SET_DEVICE, 1, 0, {}, 0x23220309},
      {"register beyond the image", QelMsg::REG_READ, 256, 0, {}, QEL_ERR_REGISTER_NUMBER},
      {"window longer than any block", QelMsg::FFT_WINDOW, 2049, 0, window, QEL_ERR_WINDOW_COUNT},
      {"initialisation of a ready device", QelMsg::QEL_INIT, QEL_INIT_PAYLOAD_BYTES, 0, init,
       QEL_ERR_ALREADY_INITIALIZED},
      {"frames of no type", QelMsg::REQUEST_FBUF, 3, 0, {}, 0x23250103},
      // Channel counts that the configuration text could not carry to the
      // next client's open.
      {"channel count of all 32 bits", QelMsg::REG_WRITE, QEL_REG_NUM_MICS, 0xFFFFFFFF, {}, 0x23200207},
      {"channel count of 100000", QelMsg::REG_WRITE, QEL_REG_NUM_MICS, 100000, {}, 0x23200207},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Expect(row.code, row.param1, row.param2, row.error, row.payload);
    const TQelServiceMessage version = Expect(QelMsg::REQUEST_VER, 0, 0, 0);
    EXPECT_EQ(version.message, QelMsg::REQUEST_VER);
    EXPECT_EQ(version.result, QEL_BUILD_VERSION);
    EXPECT_EQ(mLink.ReplyBytesWaiting(), 0);
  }
  EXPECT_EQ(Word() & QEL_STATUS_SVC_ERROR, 0u);
  // The configuration that an open reads still reads whole.
  const TQelServiceMessage config = Expect(QelMsg::REQUEST_CONFIG, 0, 0, 0);
  QelConfigCollection collection(QelBuildSide::Library);
  EXPECT_EQ(ThrownCode([&] { collection.FromXml(mLink.ReadText(config.result), QEL_XML_MODE_FULL); }), 0u);
}

// The names in a folder (links included, not followed), sorted; none when
// it does not exist.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Log names that can make no file, and a log folder that is a link below
// the root: a folder's name ("C:", "D:\Data\") is refused at the name
// request with the parameter code and leaves the log unnamed, so the next
// start neither writes under the name it replaced nor numbers that name
// again; a linked log folder fails the start with the code of a log that
// cannot be opened. Nothing is written anywhere: no "_01" in a folder,
// nothing where the link points.
TEST_F(ServiceStartTest, LogNamesAndLinksThatMakeNoFileAreRefused) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  Expect(QelMsg::OPEN, 0, 0, 0);
  const TempRoot& root = mRoot.Root();
  const std::string folder = root.Map("C:\\Data\\e2e");
  const std::string elsewhere = root.Path() + "/elsewhere";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (folder + "/linked").c_str()), 0);
  const auto name = [&](const std::string& text, QelErrorCode error) {
    const Bytes bytes(text.begin(), text.end());
    Expect(QelMsg::UPDATE_FILENAME, 1, static_cast<uint32_t>(bytes.size()), error, bytes);
  };
  // fwd.log, then fwd_01.log, which becomes the log's name.
  for (int i = 0; i < 2; ++i) {
    name("C:\\Data\\e2e\\fwd.log", 0);
    Expect(QelMsg::START_LOGGING, 1, 0, 0);
    Expect(QelMsg::STOP_LOGGING, 1, 0, 0);
  }
  const std::vector<std::string> logs{"fwd.log", "fwd_01.log", "linked"};
  ASSERT_EQ(NamesIn(folder), logs);
  const std::vector<std::string> drive = NamesIn(root.Map("C:\\"));

  const struct {
    const char* name;
    QelErrorCode error;  // of the name request
  } rows[] = {
      {"C:", QEL_ERR_INVALID_PARAMETER},
      {"C:\\Data\\e2e\\", QEL_ERR_INVALID_PARAMETER},
      {"D:\\Data\\", QEL_ERR_INVALID_PARAMETER},
      {"C:\\Data\\e2e\\linked\\td.log", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    name(row.name, row.error);
    Expect(QelMsg::START_LOGGING, 1, 0, QEL_ERR_UNABLE_TO_OPEN_LOGFILE);
    EXPECT_EQ(Word() & QEL_STATUS_TD_LOGGING, 0u);
    EXPECT_EQ(NamesIn(folder), logs);
    EXPECT_EQ(NamesIn(root.Map("C:\\")), drive);
    EXPECT_TRUE(NamesIn(root.Map("D:\\")).empty());
    EXPECT_TRUE(NamesIn(elsewhere).empty());
  }
}

// The two ways the service is stopped while it streams to a client: it
// logs its stop, exits 0, closes the client's channels and frees its ports.
TEST_F(ServiceStartTest, StopsMidStreamByControlAndBySigterm) {
  for (const bool byControl : {true, false}) {
    SCOPED_TRACE(byControl ? "STOP control" : "SIGTERM");
    {
      WorkerLink link;
      mService.emplace(mRoot);
      ASSERT_TRUE(mService->WaitRunning()) << Log();
      ASSERT_TRUE(link.Connect()) << Log();
      ASSERT_TRUE(WaitUntil([&] { return (link.Ping() & kServiceReady) == kServiceReady; })) << Log();
      const uint32_t open = link.Send(QelMsg::OPEN, 0, 0);
      ASSERT_EQ(link.Reply()->seq, open);
      link.Send(QelMsg::CTL_WRITE, QelMsg::CTL_START_INPUT, 0);
      ASSERT_TRUE(link.Reply().has_value());
      ASSERT_EQ(link.ReadChannel(QEL_CHANNEL_TD, 4096).size(), 4096u) << "no stream";

      const size_t stoppedBefore = LogCount("Service stopped.");
      if (byControl) {
        EXPECT_EQ(SendControl("QelService", SERVICE_CONTROL_STOP), 0u);
        EXPECT_EQ(mService->Wait(), 0) << Log();
      } else {
        EXPECT_EQ(mService->Stop(), 0) << Log();
      }
      mService.reset();
      EXPECT_EQ(LogCount("Service stopped."), stoppedBefore + 1) << Log();
      // The client's end sees its channels closed: no status answer comes.
      EXPECT_TRUE(WaitUntil([&] { return link.Ping() == 0; }));
    }
    EXPECT_TRUE(WaitUntil(ServicePortsFree)) << "the service's ports stay taken";
  }
}

}  // namespace
