/*
 * Sets up the environment that the tests' child processes inherit, starts the service in it, reads
 * the controls it took from its log and writes progress files in its place. An InstalledRoot must
 * exist before a program starts.
 */
#include "tests/host/installer_programs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/scm/scm.h"
#include "tests/support/port_block.h"

namespace {

constexpr const char* kServiceName = "QelService";
constexpr const char* kProgressFile = "C:\\Program Files\\Orvane\\QelAccess\\Temp\\progress.tmp";

}  // namespace

InstalledRoot::InstalledRoot() : mRootEnv("QEL_ROOT", mRoot.Path()), mNoService("QEL_SCM_SERVICE", std::nullopt) {
  // Never the system's own ports.
  TestPortBase();
}

std::vector<uint32_t> InstalledRoot::TakenControls() const {
  static const std::string kTaken = "Service control code taken: code= ";
  std::vector<uint32_t> codes;
  const std::string log = Log();
  // The number follows the marker directly and ends at the first non-digit: "code= 136" gives 136.
  for (size_t at = log.find(kTaken); at != std::string::npos; at = log.find(kTaken, at + 1)) {
    codes.push_back(static_cast<uint32_t>(std::strtoul(log.c_str() + at + kTaken.size(), nullptr, 10)));
  }
  return codes;
}

void InstalledRoot::MakeProgressFile(int percent) const {
  const std::string path = mRoot.Map(kProgressFile);
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  // The size is the progress: 100 percent is 100 bytes.
  const std::string bytes(static_cast<size_t>(percent), 'G');
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

RunningService::RunningService(const InstalledRoot& /*root: its environment is inherited*/) {
  // Set only while this constructor runs: the child inherits it, commands started later do not.
  ScopedEnv service("QEL_SCM_SERVICE", kServiceName);
  mProcess.emplace(QEL_SERVICE_PROGRAM, std::vector<std::string>{});
}

bool RunningService::WaitRunning() { return WaitForState(kServiceName, SERVICE_RUNNING); }
