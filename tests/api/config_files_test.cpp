// The configuration text and file exports against the fake service, one
// process per case (the monitor and QEL live once per process).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "api/include/QelApi.h"
#include "api/link/connection_monitor.h"
#include "common/channel/service_message.h"
#include "common/config/register_map.h"
#include "tests/api/api_object_fixture.h"

namespace {

constexpr uint32_t kNullPointer = 0x23200210;
constexpr uint32_t kTooSmall = 0x23200207;
constexpr uint32_t kConfigFile = 0x23200424;

// The configuration text as Qel00000032 gives it with a buffer of the size
// Qel00000030 reports.
std::string ConfigText() {
  uint32_t size = 0;
  EXPECT_EQ(Qel00000030(&size), 0u);
  std::vector<char> buffer(size, '#');
  EXPECT_EQ(Qel00000032(buffer.data(), size), 0u);
  return std::string(buffer.data());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

size_t ThreadCount() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class ApiConfigFiles : public ApiObjectFixture {};

// The size query and the text agree, a saved file holds exactly the text
// (CR LF kept, no NUL), and short buffers get a cut text without error.
TEST_F(ApiConfigFiles, TextAndSavedFile) {
  StartAndOpen();
  uint32_t size = 0;
  ASSERT_EQ(Qel00000030(&size), 0u);
  const std::string text = ConfigText();
  ASSERT_EQ(text.size() + 1, size);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  EXPECT_EQ(text, QelApi().Config().ToXml());

  // Its own Linux path, and a drive-form path below the root.
  const std::string own = root.Path() + "/own.xml";
  ASSERT_EQ(QelSaveConfiguration(own.c_str()), 0u);
  EXPECT_EQ(ReadFileText(own), text);
  ASSERT_EQ(mkdir(root.Map("C:\\Cfg").c_str(), 0700), 0);
  ASSERT_EQ(QelSaveConfiguration("C:\\Cfg\\saved.xml"), 0u);
  EXPECT_EQ(ReadFileText(root.Map("C:\\Cfg\\saved.xml")), text);
  // An existing longer file is replaced whole.
  WriteFile(own, text + text);
  ASSERT_EQ(QelSaveConfiguration(own.c_str()), 0u);
  EXPECT_EQ(ReadFileText(own), text);

  struct Row {
    uint32_t size;
    uint32_t rc;
    size_t length;  // characters copied
  };
  const Row rows[] = {{size, 0, text.size()}, {size - 1, 0, text.size() - 1}, {2, 0, 1}, {1, kTooSmall, 0}};
  for (const Row& row : rows) {
    std::vector<char> buffer(size + 1, '#');
    EXPECT_EQ(Qel00000032(buffer.data(), row.size), row.rc) << row.size;
    if (row.rc != 0) continue;
    EXPECT_EQ(std::string(buffer.data()), text.substr(0, row.length)) << row.size;
    EXPECT_EQ(buffer[row.size], '#') << row.size;
  }
  EXPECT_EQ(Qel00000032(nullptr, size), kNullPointer);
  EXPECT_EQ(Qel00000030(nullptr), kNullPointer);
  EXPECT_EQ(QelSaveConfiguration(nullptr), kNullPointer);
  EXPECT_EQ(Qel00000031(nullptr), kNullPointer);
  EXPECT_EQ(QelLoadConfiguration(nullptr), kNullPointer);
}

// The size query needs no service: it starts neither the monitor nor any
// thread.
TEST_F(ApiConfigFiles, SizeWithoutService) {
  const size_t threads = ThreadCount();
  uint32_t size = 0;
  ASSERT_EQ(Qel00000030(&size), 0u);
  EXPECT_GT(size, 1u);
  EXPECT_FALSE(QelConnectionMonitor::IsRunning());
  EXPECT_EQ(ThreadCount(), threads);
}

// A file that cannot be read fails before the gate: without a service the
// gate would start the monitor and wait for it.
TEST_F(ApiConfigFiles, LoadOfAMissingFile) {
  const std::string paths[] = {root.Path() + "/missing.xml", "C:\\Cfg\\missing.xml", root.Path()};
  for (const std::string& path : paths) {
    EXPECT_EQ(QelLoadConfiguration(path.c_str()), kConfigFile) << path;
  }
  EXPECT_FALSE(QelConnectionMonitor::IsRunning());
}

// A file that cannot be created or fully written fails with the Error
// entry; the open device stays usable.
TEST_F(ApiConfigFiles, SaveFailures) {
  StartAndOpen();
  const std::string paths[] = {root.Path() + "/no-such-folder/a.xml", "C:\\NoSuchFolder\\a.xml", "/dev/full"};
  for (const std::string& path : paths) {
    EXPECT_EQ(QelSaveConfiguration(path.c_str()), kConfigFile) << path;
  }
  const std::string log = Log();
  EXPECT_EQ(CountOccurrences(log, "Unknown system error: Unable to save config file.: (GetLastError returns 0x"),
            std::size(paths))
      << log;
  const std::string good = root.Path() + "/good.xml";
  EXPECT_EQ(QelSaveConfiguration(good.c_str()), 0u);
}

// Loading takes the file's settings into the library's copy and sends the
// library's regenerated text, not the file's, to the service; a text
// loads the same way. A refused update keeps the loaded settings.
TEST_F(ApiConfigFiles, LoadSendsTheRegeneratedText) {
  StartAndOpen();
  const std::string original = ConfigText();
  const std::string skip = "<Skip>" + std::to_string(Copy(QEL_REG_SKIP)) + "</Skip>";
  ASSERT_NE(original.find(skip), std::string::npos);
  // LF line ends and a changed setting.
  const std::string file = root.Path() + "/load.xml";
  WriteFile(file, Replace(Replace(original, skip, "<Skip>7</Skip>"), "\r\n", "\n"));

  ASSERT_EQ(QelLoadConfiguration(file.c_str()), 0u);
  EXPECT_EQ(Copy(QEL_REG_SKIP), 7u);
  const std::string after = ConfigText();
  EXPECT_NE(after.find("<Skip>7</Skip>\r\n"), std::string::npos);
  auto updates = RequestsOf(QelMsg::UPDATE_CONFIG);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(std::string(updates[0].payload.begin(), updates[0].payload.end()), after);
  const std::string saved = root.Path() + "/saved.xml";
  ASSERT_EQ(QelSaveConfiguration(saved.c_str()), 0u);
  EXPECT_EQ(ReadFileText(saved), after);

  ASSERT_EQ(Qel00000031(Replace(after, "<Skip>7</Skip>", "<Skip>5</Skip>").c_str()), 0u);
  EXPECT_EQ(Copy(QEL_REG_SKIP), 5u);
  updates = RequestsOf(QelMsg::UPDATE_CONFIG);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(std::string(updates[1].payload.begin(), updates[1].payload.end()), ConfigText());

  FakeReply refused;
  refused.error = 0x23210319;
  service->Script(QelMsg::UPDATE_CONFIG, refused);
  EXPECT_EQ(Qel00000031(Replace(after, "<Skip>7</Skip>", "<Skip>3</Skip>").c_str()), 0x23200319u);
  EXPECT_EQ(Copy(QEL_REG_SKIP), 3u);
}

}  // namespace
