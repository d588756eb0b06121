/*
 * Runs the installed service as a child process on a simulated device, for tests that drive it
 * through client processes. The constructor sets the environment, installs the service and waits
 * until it reports running. From then on a test steers the device by one-line commands over a Unix
 * socket, and judges the outcome by logs and files under the private root.
 */
#include "tests/e2e/library_fixture.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/e2e/sim_value.h"
#include "tests/support/wait_until.h"

namespace {

constexpr const char* kLibraryLog = "C:\\Program Files\\Orvane\\QelAccess\\Logfiles\\qelapi.log";

// The end of a log, enough to show what went before a failure.
std::string Tail(const std::string& text) {
  constexpr size_t kShown = 16000;
  return text.size() <= kShown ? text : "..." + text.substr(text.size() - kShown);
}

}  // namespace

// mControl takes its path from mRoot, so mRoot must stay declared before it in the class.
LibrarySystem::LibrarySystem()
    : mBackend("QEL_FTDI_BACKEND", "sim"), mControl("QEL_SIM_CONTROL", mRoot.Root().Path() + "/sim-control") {
  ChildProcess install(QEL_SERVICE_PROGRAM, {"-install"});
  // A constructor cannot use ASSERT, so a failed step is recorded and construction goes on.
  EXPECT_EQ(install.Wait(), 0) << install.Output();
  StartService();
  EXPECT_TRUE(WaitForState("QelService", SERVICE_RUNNING)) << ServiceLog();
}

LibrarySystem::~LibrarySystem() {
  if (mService) mService->Terminate();
}

void LibrarySystem::StartService() {
  if (mService) mService->Kill();
  // Set only until this function returns: the install run and the clients start without it.
  ScopedEnv service("QEL_SCM_SERVICE", "QelService");
  mService.emplace(QEL_SERVICE_PROGRAM, std::vector<std::string>{});
}

void LibrarySystem::KillService() { mService->Kill(); }

int LibrarySystem::StopService() { return mService->Terminate(); }

ChildProcess LibrarySystem::StartClient(std::vector<std::string> args) {
  return ChildProcess(QEL_LIBRARY_CLIENT, std::move(args));
}

std::string LibrarySystem::Simulator(const std::string& command) const {
  const std::string path = mRoot.Root().Path() + "/sim-control";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "error socket";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Keeps a byte for the terminating zero, which copy() does not write; with a 108-byte sun_path,
  // 107 characters still fit.
  if (path.size() >= sizeof address.sun_path) {
    ::close(fd);
    return "error path too long";
  }
  path.copy(address.sun_path, path.size());
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string line = command + "\n";
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE; the answer is then
    // empty.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
      char c;
      while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
    }
  } else {
    answer = "error connect";
  }
  ::close(fd);
  return answer;
}

// Once muted, the device stays so on return, even when a later step fails.
bool LibrarySystem::HoldLongRequest(ChildProcess& client) const {
  const auto flashReads = [&] { return SimValue(Simulator("stats 0"), "flash_byte_reads"); };
  // Counted before the go file exists, so that the client's own read raises it. A later query
  // without a value compares as less, and the wait goes on.
  const std::optional<uint64_t> before = flashReads();
  if (!before || Simulator("mute 0 on") != "ok") return false;
  std::ofstream(GoFile()) << "go\n";
  if (!client.WaitForLine("requesting", 30000)) return false;
  // Held once the device has taken the read (the muted device counts it and
  // leaves it unanswered).
  return WaitUntil([&] { return flashReads() > before; }, 30000);
}

std::string LibrarySystem::LibraryLog() const { return ReadFileText(mRoot.Root().Map(kLibraryLog)); }

// Directories don't count, and an empty `part` matches every regular file.
size_t LibrarySystem::FilesNamed(const std::string& part) const {
  size_t n = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(RootPath()))
    if (entry.is_regular_file() && entry.path().filename().string().find(part) != std::string::npos) n++;
  return n;
}

std::string Explain(ChildProcess& client, const LibrarySystem& system) {
  client.Count("");  // takes what the client printed so far
  return "client:\n" + client.Output() + "\nservice log:\n" + Tail(system.ServiceLog()) + "\nlibrary log:\n" +
         Tail(system.LibraryLog());
}
