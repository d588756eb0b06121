// The service program under the service manager, as separate processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/channel/service_message.h"
#include "common/runtime/status_bits.h"
#include "platform/scm/scm.h"
#include "platform/sockets/peer_owner.h"
#include "tests/service/scm_fixture.h"
#include "tests/support/fake_client.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

extern char** environ;

namespace {

constexpr const char* kName = "QelService";

// One run of the service program with its own environment: the test's own
// without any QEL_ variable, plus `env`.
class ServiceProcess {
 public:
  ServiceProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "QEL_", 4) != 0) mEnv.push_back(*e);
    }
    mEnv.insert(mEnv.end(), env.begin(), env.end());
    mArgs.push_back(QEL_SERVICE_PROGRAM);
    mArgs.insert(mArgs.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : mArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : mEnv) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    EXPECT_EQ(::posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    mOut = out[0];
  }
  ~ServiceProcess() {
    if (mPid > 0) {
      ::kill(mPid, SIGKILL);
      ::waitpid(mPid, nullptr, 0);
    }
    ::close(mOut);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t Pid() const { return mPid; }

  // Waits for the exit (60 s at most) and answers its status; -1 when the
  // program had to be killed.
  int Wait() {
    int status = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(mPid, &status, WNOHANG) == mPid; });
    if (!ended) return -1;
    mPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // What the program printed (after it ended).
  std::string Output() const {
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(mOut, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }

 private:
  std::vector<std::string> mArgs, mEnv;
  pid_t mPid = -1;
  int mOut = -1;
};

class ServiceProcessTest : public ::testing::Test {
 protected:
  std::vector<std::string> ServiceEnv() const {
    // Never the system's own ports: a service on them would meet any other
    // program that uses them.
    return {"QEL_ROOT=" + mRoot.Path(), std::string("QEL_SCM_SERVICE=") + kName,
            "QEL_PORT_BASE=" + std::to_string(TestPortBase())};
  }
  std::string Log() const { return ReadFileText(mRoot.LogFile()); }

  TempRoot mRoot;
};

TEST_F(ServiceProcessTest, StartedByHandItLogsThatItCannotLaunch) {
  ServiceProcess program({}, {"QEL_ROOT=" + mRoot.Path()});
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_NE(Log().find("Error launching service: The service process could not connect to the service controller. "
                       "(system error 1063)"),
            std::string::npos)
      << Log();
}

TEST_F(ServiceProcessTest, WithArgumentsItShowsItsOptions) {
  ServiceProcess program({"-help"}, {"QEL_ROOT=" + mRoot.Path()});
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(program.Output(), "Options:\n -install\n -uninstall\n -version\n -power <on|off>\n -flash <options>\n -help\n");
}

TEST_F(ServiceProcessTest, RunsUnderTheManagerTakesControlsAndStopsOnSigterm) {
  RegisterTestService(kName, QEL_SERVICE_PROGRAM);
  ServiceProcess service({}, ServiceEnv());
  ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
  EXPECT_EQ(SendControl(kName, 136), 0u);
  EXPECT_EQ(SendControl(kName, 130), ERROR_INVALID_SERVICE_CONTROL);
  EXPECT_TRUE(WaitUntil([&] { return Log().find("Service control code taken: code= 136") != std::string::npos; }));

  // A second instance finds the service taken and ends.
  ServiceProcess second({}, ServiceEnv());
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(QueryStatus(kName).dwCurrentState, SERVICE_RUNNING);

  ASSERT_EQ(::kill(service.Pid(), SIGTERM), 0);
  EXPECT_EQ(service.Wait(), 0);
  const SERVICE_STATUS status = QueryStatus(kName);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  const std::string log = Log();
  EXPECT_NE(log.find("Service started.\n"), std::string::npos);
  EXPECT_NE(log.find("Unknown control message sent to service: code= 130"), std::string::npos);
  EXPECT_NE(log.find("Error launching service: An instance of the service is already running. (system error 1056)"),
            std::string::npos)
      << "second instance";
  EXPECT_NE(log.find("Service stopped.\n"), std::string::npos);
}

// A service that starts while a port of its own is held cannot serve: a
// program on its status port, or on a port of its client channels (which a
// second service with a client holds). The start fails at once: reported
// stopped with the bind's error, naming the port and its holder, and the
// program ends rather than retrying in the background.
TEST_F(ServiceProcessTest, APortHeldAtTheStartFailsItNamingThePortAndItsHolder) {
  RegisterTestService(kName, QEL_SERVICE_PROGRAM);
  const std::vector<std::string> env = ServiceEnv();
  for (const uint32_t id : {QEL_CHANNEL_ST_REPLY, QEL_CHANNEL_TD}) {
    const int32_t port = QelChannelPort(id);
    SCOPED_TRACE(port);
    const int holder = LoopbackListen(port);
    ASSERT_GE(holder, 0);
    ServiceProcess service({}, env);
    EXPECT_EQ(service.Wait(), 1);
    ::close(holder);
    const std::string held = QelHeldPortText(port, ::geteuid());
    const std::string log = Log();
    EXPECT_NE(log.find("Error launching service: Address already in use: " + held + " (system error 10048)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Service Start error: " + held + " 10048"), std::string::npos) << log;
    EXPECT_EQ(log.find("Service started."), std::string::npos) << log;
    const SERVICE_STATUS status = QueryStatus(kName);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, 10048u);
  }
}

// A QEL_PORT_BASE that is no port base was meant all the same: the service
// does not start on the default ports, and says why.
TEST_F(ServiceProcessTest, APortBaseThatIsNoneFailsTheStart) {
  RegisterTestService(kName, QEL_SERVICE_PROGRAM);
  for (const char* base : {"abc", "70000", "65530", "-5"}) {
    SCOPED_TRACE(base);
    std::vector<std::string> env = ServiceEnv();
    for (std::string& variable : env) {
      if (variable.rfind("QEL_PORT_BASE=", 0) == 0) variable = std::string("QEL_PORT_BASE=") + base;
    }
    ServiceProcess service({}, env);
    EXPECT_EQ(service.Wait(), 1);
    const std::string because = "Error launching service: Invalid argument: QEL_PORT_BASE is \"" + std::string(base) +
                                "\", not a number from 1024 to 65516 (unset, the base is 21072) (system error 22)";
    EXPECT_NE(Log().find(because), std::string::npos) << Log();
    const SERVICE_STATUS status = QueryStatus(kName);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, 22u);
  }
  EXPECT_EQ(Log().find("Service started."), std::string::npos) << Log();
}

TEST_F(ServiceProcessTest, AStopAsSoonAsItRunsEndsTheProcess) {
  RegisterTestService(kName, QEL_SERVICE_PROGRAM);
  for (int i = 0; i < 3; ++i) {
    ServiceProcess service({}, ServiceEnv());
    ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
    SERVICE_STATUS status{};
    EXPECT_EQ(SendControl(kName, SERVICE_CONTROL_STOP, &status), 0u);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(service.Wait(), 0);
  }
}

TEST_F(ServiceProcessTest, AnswersStatusPollsAndTakesAClient) {
  RegisterTestService(kName, QEL_SERVICE_PROGRAM);
  ServiceProcess service({}, ServiceEnv());
  ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));

  FakeClient client;
  ASSERT_TRUE(client.Connect());
  EXPECT_EQ(client.Ping().size(), 36u);
  EXPECT_TRUE(client.SystemStatus() & QEL_STATUS_SVC_CONN);
  EXPECT_FALSE(client.SystemStatus() & QEL_STATUS_SVC_ERROR);
  // Polling keeps it connected past the 2000 ms watchdog.
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(ThrownCode([&] { client.Ping(); }), 0u);
  }
  EXPECT_TRUE(client.SystemStatus() & QEL_STATUS_SVC_CONN);

  // A stop drops the client and closes every channel of the service.
  ASSERT_EQ(::kill(service.Pid(), SIGTERM), 0);
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_TRUE(WaitUntil([&] { return !client.Channels().Channel(QEL_CHANNEL_MSG_REPLY).IsConnected(); }));
  EXPECT_TRUE(WaitUntil([&] { return !client.Channels().Channel(QEL_CHANNEL_ST_REPLY).IsConnected(); }));
  const std::string log = Log();
  EXPECT_NE(log.find(" --- APPLICATION CONNECTED ---"), std::string::npos) << log;
  EXPECT_NE(log.find(" --- APPLICATION DISCONNECTED ---"), std::string::npos) << log;
  EXPECT_NE(log.find("Service stopped.\n"), std::string::npos) << log;
}

TEST_F(ServiceProcessTest, PollsLeftByADepartedClientAreNotServedToTheNext) {
  RegisterTestService(kName, QEL_SERVICE_PROGRAM);
  ServiceProcess service({}, ServiceEnv());
  ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));

  // 16 KB of polls, far more than the service takes in a second (one word
  // every 16 ms), and the client goes without STOP.
  const std::string ended = "StatusThread: a status connection ended; status channels closed";
  const size_t endedBefore = CountOccurrences(Log(), ended);
  {
    FakeClient flooder;
    ASSERT_TRUE(flooder.Connect());
    // One poll answered first: the service has seen both of the flooder's
    // status connections standing, so it notices when they end.
    ASSERT_EQ(ThrownCode([&] { flooder.Ping(); }), 0u) << Log();
    for (int i = 0; i < 4000; ++i) flooder.SendStatusWord(QelMsg::PING);
    flooder.Abandon();
  }
  // The next client comes once the service has noticed the departure and
  // closed its status channels. (Come before, its START could be taken
  // with them; the library recovers from that through the service-error
  // bit of its next poll and connects anew, the fake client does not.)
  ASSERT_TRUE(WaitUntil([&] { return CountOccurrences(Log(), ended) > endedBefore; }))
      << "the service did not notice the departed client within 30 s\n" << Log();

  // The next client is taken and answered at once: none of the departed
  // client's polls stands before its START, and no answer to them reaches
  // it as the answer to its own poll.
  FakeClient next;
  const auto start = std::chrono::steady_clock::now();
  bool connected = false;
  ASSERT_EQ(ThrownCode([&] { connected = next.Connect(); }), 0u);
  // Taken: the service's channels come to it; slowly on a loaded machine
  // under a sanitizer.
  ASSERT_TRUE(connected || WaitUntil([&] { return next.Channels().WaitClientConnect(); }));
  EXPECT_EQ(ThrownCode([&] { next.Ping(); }), 0u);
  const auto answeredMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("first answer to the next client after %lld ms\n", static_cast<long long>(answeredMs));
  EXPECT_TRUE(next.SystemStatus() & QEL_STATUS_SVC_CONN);
  EXPECT_EQ(next.Channels().BytesAvailable(QEL_CHANNEL_ST_REPLY), 0);
  // Later polls are answered one for one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(next.Ping().size(), 36u);
  EXPECT_EQ(next.Channels().BytesAvailable(QEL_CHANNEL_ST_REPLY), 0);
  next.Disconnect();
}

}  // namespace
