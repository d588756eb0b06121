// Starting and stopping data logs against the fake service: which requests
// go out, in which order, with which names, and the configuration XML file
// written beside the logs. The service's logging bits are what the fake's
// status word shows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "api/logfiles/logfile_collection.h"
#include "common/config/config_collection.h"
#include "common/runtime/status_bits.h"
#include "tests/api/link_fixture.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

namespace {

// One logging request as the fake took it: code, log kind and name.
struct LogRequest {
  uint32_t code;
  uint32_t kind;
  std::string name;
  bool operator==(const LogRequest&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LogRequest& r) {
  return out << "{" << r.code << ", 0x" << std::hex << r.kind << std::dec << ", \"" << r.name << "\"}";
}

class LogfileLogging : public LinkFixture {
 protected:
  void SetUp() override {
    fs_root = std::make_unique<TempRoot>();
    LinkFixture::SetUp();
    config.SetNumDevices(1);
    config.SetActiveDevice(0);
    Connect();
    logfiles = std::make_unique<QelLogfileCollection>(*link, config);
  }

  void TearDown() override {
    logfiles.reset();
    LinkFixture::TearDown();
    fs_root.reset();
  }

  // The logging requests taken since the last call.
  std::vector<LogRequest> Taken() {
    std::vector<LogRequest> found;
    const std::vector<FakeRequest> all = service->Requests();
    for (size_t i = seen; i < all.size(); ++i) {
      const TQelServiceMessage& m = all[i].record;
      if (m.message != QelMsg::UPDATE_FILENAME && m.message != QelMsg::START_LOGGING &&
          m.message != QelMsg::STOP_LOGGING) {
        continue;
      }
      found.push_back({m.message, m.param1, std::string(all[i].payload.begin(), all[i].payload.end())});
    }
    seen = all.size();
    return found;
  }

  // The service's logging bits change (as logs open and close there).
  void ServiceLogging(uint32_t set, uint32_t clear) {
    service->SetStatusBits(set);
    service->ClearStatusBits(clear);
    Refresh();
  }

  std::unique_ptr<TempRoot> fs_root;
  QelConfigCollection config;
  std::unique_ptr<QelLogfileCollection> logfiles;
  size_t seen = 0;
};

constexpr uint32_t kUpdate = QelMsg::UPDATE_FILENAME;
constexpr uint32_t kStart = QelMsg::START_LOGGING;
constexpr uint32_t kStop = QelMsg::STOP_LOGGING;

TEST_F(LogfileLogging, RequestedLogBeginsWithAcquisitionAndEndsWithIt) {
  logfiles->StartLogging(1);
  EXPECT_TRUE(Taken().empty());  // waits for the start

  logfiles->StartActiveLogging();
  const std::vector<LogRequest> started = Taken();
  ASSERT_EQ(started.size(), 3u);
  const std::string td = started[0].name;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(td, m, std::regex(R"(C:\\Data\\Orvane\\(\d{6}_\d{6})\\(\d{6}_\d{6})_TD\.log)"))) << td;
  EXPECT_EQ(m[1], m[2]);
  const std::string xml = "C:\\Data\\Orvane\\" + m[1].str() + "\\" + m[1].str() + ".xml";
  EXPECT_EQ(started, (std::vector<LogRequest>{{kUpdate, 1, td}, {kUpdate, 0x4000, xml}, {kStart, 1, ""}}));

  // The XML beside the log names it, with CR LF line ends only.
  const std::string text = ReadFileText(fs_root->Map(xml));
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find(td), std::string::npos);
  EXPECT_EQ(CountOccurrences(text, "\n"), CountOccurrences(text, "\r\n"));
  EXPECT_EQ(config.Device().Settings().Td().LogPath, td);

  // A name cannot change while its log runs, nor the root.
  EXPECT_EQ(ThrownCode([&] { logfiles->SetName(19, "other"); }), 0x23200426u);
  EXPECT_EQ(ThrownCode([&] { logfiles->SetRoot("runs"); }), 0x23200426u);
  EXPECT_EQ(logfiles->GetName(1), td);
  EXPECT_EQ(logfiles->GetRoot(), "C:\\Data\\Orvane");
  logfiles->SetName(4, "status");  // another target's name may

  logfiles->StopLogging();
  EXPECT_EQ(Taken(), (std::vector<LogRequest>{{kStop, 1, ""}}));
  EXPECT_EQ(logfiles->GetName(1), "");
  EXPECT_EQ(logfiles->EnabledLogfileSources(), 0u);

  // The next acquisition logs nothing unless asked again.
  logfiles->StartActiveLogging();
  logfiles->StopLogging();
  EXPECT_TRUE(Taken().empty());
}

TEST_F(LogfileLogging, StatusLogBeginsAtOnceAndCanStillBeStoppedAfterAcquisition) {
  logfiles->StartLogging(4);
  const std::vector<LogRequest> started = Taken();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0].code, kUpdate);
  EXPECT_EQ(started[0].kind, 4u);
  EXPECT_EQ(started[1].kind, 0x4000u);
  EXPECT_EQ(started[2], (LogRequest{kStart, 4, ""}));
  EXPECT_FALSE(ReadFileText(fs_root->Map(started[1].name)).empty());
  ServiceLogging(QEL_STATUS_ST_LOGGING, 0);

  // Acquisition starts and stops: the running status log is announced
  // again but not restarted, and goes on in the service while the library
  // forgets its name and flags.
  logfiles->StartActiveLogging();
  logfiles->StopLogging();
  for (const LogRequest& r : Taken()) EXPECT_EQ(r.code, kUpdate);
  EXPECT_FALSE(logfiles->IsActive(4));

  // Stopping it still reaches the service, since the service shows it open.
  logfiles->StopLogging(4);
  EXPECT_EQ(Taken(), (std::vector<LogRequest>{{kStop, 4, ""}}));
  ServiceLogging(0, QEL_STATUS_ST_LOGGING);
  logfiles->StopLogging(4);
  EXPECT_TRUE(Taken().empty());
}

TEST_F(LogfileLogging, LogThatTheServiceDroppedIsStartedAgain) {
  logfiles->SetName(1, "run");
  logfiles->StartLogging(1);
  logfiles->StartActiveLogging();
  const std::string td = "C:\\Data\\Orvane\\run\\run_TD.log";
  const std::string xml = "C:\\Data\\Orvane\\run\\run.xml";
  EXPECT_EQ(Taken(), (std::vector<LogRequest>{{kUpdate, 1, td}, {kUpdate, 0x4000, xml}, {kStart, 1, ""}}));
  ServiceLogging(QEL_STATUS_TD_LOGGING, 0);

  // Running in the service: a repeated request only announces the names.
  logfiles->StartLogging(1);
  EXPECT_EQ(Taken(), (std::vector<LogRequest>{{kUpdate, 1, td}, {kUpdate, 0x4000, xml}}));

  // The service restarted and logs nothing: the log is started again.
  ServiceLogging(0, QEL_STATUS_TD_LOGGING);
  logfiles->StartLogging(1);
  EXPECT_EQ(Taken(), (std::vector<LogRequest>{{kUpdate, 1, td}, {kUpdate, 0x4000, xml}, {kStart, 1, ""}}));
}

TEST_F(LogfileLogging, DefaultNamesTooLongForTheServiceAreRefused) {
  // Folder names below 255 bytes each, the root 254 characters long.
  std::string deep = "E:";
  while (deep.size() < 250) deep += "\\" + std::string(50, 'd');
  std::filesystem::create_directories(fs_root->Map("E:\\"));
  logfiles->SetRoot(deep);
  logfiles->StartLogging(1);
  EXPECT_EQ(ThrownCode([&] { logfiles->StartActiveLogging(); }), 0x23290207u);
  EXPECT_TRUE(Taken().empty());
  for (uint32_t slot = 0; slot < QelLogfileCollection::kSlots; ++slot) EXPECT_EQ(logfiles->Target(slot).Path(), "");

  // A folder that cannot be made: the request never reaches the service.
  std::filesystem::create_directories(fs_root->Map("E:\\short"));
  logfiles->SetRoot("E:\\short");
  { std::ofstream(fs_root->Map("E:\\short\\blocker")) << "a file"; }
  logfiles->SetName(1, "blocker\\x\\run");
  EXPECT_EQ(ThrownCode([&] { logfiles->StartLogging(1); }), 0x23200425u);
  EXPECT_TRUE(Taken().empty());
}

// A link at the configuration XML's name: the start is refused with the XML
// file's code before any log was started, so the service makes no file of
// it and nothing is written through the link; the same start goes through
// once the link is gone.
TEST_F(LogfileLogging, AStartRefusedForItsXmlStartsNoLog) {
  logfiles->SetName(1, "run");
  const std::string xml = "C:\\Data\\Orvane\\run\\run.xml";
  const std::string td = "C:\\Data\\Orvane\\run\\run_TD.log";
  std::filesystem::create_directories(fs_root->Map("C:\\Data\\Orvane\\run"));
  const std::string elsewhere = fs_root->Path() + "/elsewhere.xml";
  { std::ofstream(elsewhere) << "keep"; }
  ASSERT_EQ(::symlink(elsewhere.c_str(), fs_root->Map(xml).c_str()), 0);
  logfiles->StartLogging(1);
  EXPECT_EQ(ThrownCode([&] { logfiles->StartActiveLogging(); }), 0x23200424u);
  EXPECT_EQ(Taken(), (std::vector<LogRequest>{{kUpdate, 1, td}, {kUpdate, 0x4000, xml}}));
  EXPECT_FALSE(logfiles->IsActive(1));
  EXPECT_EQ(ReadFileText(elsewhere), "keep");

  std::filesystem::remove(fs_root->Map(xml));
  logfiles->StartActiveLogging();
  EXPECT_EQ(Taken(), (std::vector<LogRequest>{{kUpdate, 1, td}, {kUpdate, 0x4000, xml}, {kStart, 1, ""}}));
  EXPECT_FALSE(ReadFileText(fs_root->Map(xml)).empty());
}

}  // namespace
