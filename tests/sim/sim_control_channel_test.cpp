/*
 * Drives the simulator through its text commands, first by calling QelSimControlCommand directly
 * on a bus, then over a Unix socket served by QelSimControlChannel. A command line changes a
 * device or reads from it, and one answer line comes back; the tests compare that line and look at
 * the device behind it. The channel works on a bus it does not own, so the bus is declared first
 * and outlives it. SilentClient plays the peer that never reads, to show that a full connection
 * delays neither other clients nor the stop, and is dropped after a set time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/sim_control_channel.h"
#include "sim/sim_control_commands.h"
#include "sim/sim_ft_backend.h"
#include "tests/sim/sim_host.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

namespace {

// With bootMs at 0 a device has no boot time to wait for; the tests here advance no clock.
QelSimDeviceConfig Config(const char* serial) {
  QelSimDeviceConfig config;
  config.serial = serial;
  config.bootMs = 0;
  return config;
}

// A control client that sends commands and never reads an answer.
class SilentClient {
 public:
  enum class State { Taking, Refusing, Dropped };

  // Leaves the outcome in connected instead of failing, so each test must assert it. If socket()
  // fails, mFd is -1, connect fails on it too and connected stays false.
  explicit SilentClient(const std::string& path) {
    mFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    connected = ::connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SilentClient() { Leave(); }
  // A copy would hold the same descriptor and close it a second time.
  SilentClient(const SilentClient&) = delete;
  SilentClient& operator=(const SilentClient&) = delete;

  // Sends commands (each answered with a long line) without waiting, as
  // long as the channel takes them: Refusing once it takes no more, Dropped
  // once it has closed the connection.
  State SendCommands() {
    // Eight bytes go out per command, without the terminating null. One call sends at most 4096 of
    // them, 32768 bytes, which may be less than the sockets hold; Taking therefore means "call
    // again", and callers poll.
    static constexpr char kCommand[] = "stats 0\n";
    for (int i = 0; i < 4096; ++i) {
      // MSG_DONTWAIT turns a full socket into EAGAIN instead of a blocked test, and MSG_NOSIGNAL
      // turns a closed peer into an error instead of a SIGPIPE that would end the process.
      const ssize_t n = ::send(mFd, kCommand, sizeof kCommand - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return State::Refusing;
      // An interrupted send just uses up one turn of the loop. Other errors, such as EPIPE, mean
      // that the connection is gone.
      if (errno != EINTR) return State::Dropped;
    }
    return State::Taking;
  }
  void Leave() {
    // May be called more than once: after the first call mFd is -1, so the destructor cannot close
    // a descriptor number that has been reused since.
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
  }
  // Answers waiting unread, in bytes.
  int Unread() const {
    // Returns -1 if the query fails, which Stuck then treats as too little unread.
    int bytes = 0;
    return ::ioctl(mFd, FIONREAD, &bytes) == 0 ? bytes : -1;
  }

  bool connected = false;

 private:
  int mFd = -1;
};

// The silent client has filled what the sockets hold: the channel has taken
// no more of its commands and a good share of answers waits unread.
bool Stuck(SilentClient& silent) {
  // Refusing alone could be a channel that is briefly behind. At least 65536 unread bytes show
  // that the answers have piled up as well. The send comes first because it is what produces those
  // answers.
  return silent.SendCommands() == SilentClient::State::Refusing && silent.Unread() >= 64 * 1024;
}

TEST(SimControlCommands, EachCommandActsOnItsDevice) {
  QelSimFtBackend bus;
  QelSimDevice& first = bus.AddDevice(Config("QS000001"));
  QelSimDevice& second = bus.AddDevice(Config("QS000002"));
  // The rows run in order on one bus and leave their effects behind: "plug 1" needs the unplug
  // before it, and "fail 0 list 5" stays pending until the last lines of the test. Device indexes
  // start at 0, so with two devices "plug 2" finds none. For flash-read, 65537 bytes is one more
  // than a command may ask for, and 2 bytes from 16777215 would run one past the chip's end.
  const struct {
    const char* line;
    const char* reply;
    // Gets the first and the second device, in that order; null where the reply alone is checked.
    bool (*effect)(QelSimDevice&, QelSimDevice&);
  } cases[] = {
      {"devices", "ok 2", nullptr},
      {"unplug 1", "ok", [](QelSimDevice& a, QelSimDevice& b) { return a.Plugged() && !b.Plugged(); }},
      {"plug 1", "ok", [](QelSimDevice&, QelSimDevice& b) { return b.Plugged() && b.Powered(); }},
      {"overflow 0", "ok", nullptr},
      {"inject 0 A55A0000", "ok", [](QelSimDevice& a, QelSimDevice&) { return a.ReceiveQueueBytes() == 0; }},
      {"bandwidth 0 1000", "ok", nullptr},
      {"fail 1 queue 4", "ok", nullptr},
      {"fail 0 list 5", "ok", nullptr},
      {"boot-check 0 off", "ok", nullptr},
      {"mute 0 on", "ok", nullptr},
      {"mute-register 0 2 on", "ok", nullptr},
      {"status 0 off", "ok", nullptr},
      {"stall 0 on", "ok", nullptr},
      {"flash-busy 0 ref on", "ok", nullptr},
      {"flash-protect 0 main on", "ok", nullptr},
      // Mistakes.
      {"", "error empty command", nullptr},
      {"reboot 0", "error unknown command reboot", nullptr},
      {"plug", "error device index missing", nullptr},
      {"plug x", "error device index missing", nullptr},
      {"plug 2", "error no device 2", nullptr},
      {"mute 0 maybe", "error usage: mute", nullptr},
      {"inject 0 ABC", "error usage: inject", nullptr},
      {"inject 0 zz", "error usage: inject", nullptr},
      {"fail 0 sleep 4", "error usage: fail", nullptr},
      {"fail 0 read 0", "error usage: fail", nullptr},
      {"bandwidth 0 0", "error usage: bandwidth", nullptr},
      {"mute-register 0 256 on", "error usage: mute-register", nullptr},
      {"register-reads 0 256", "error usage: register-reads", nullptr},
      {"register-reads 0", "error usage: register-reads", nullptr},
      {"register-reads 0 2", "ok reads=0", nullptr},
      {"flash-busy 0 both on", "error usage: flash-busy", nullptr},
      {"overflow 0 now", "error usage: overflow", nullptr},
      {"flash-read 0 both 0 4", "error usage: flash-read", nullptr},
      {"flash-read 0 main 0 0", "error usage: flash-read", nullptr},
      {"flash-read 0 main 0 65537", "error usage: flash-read", nullptr},
      {"flash-read 0 main 16777215 2", "error usage: flash-read", nullptr},
      {"flash-read 0 main 0x10 2", "error usage: flash-read", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(QelSimControlCommand(bus, c.line), c.reply);
    if (c.effect) {
      EXPECT_TRUE(c.effect(first, second));
    }
  }
  const std::string stats = QelSimControlCommand(bus, "stats 1");
  // Comparing rfind from position 0 with 0 tests for a prefix.
  EXPECT_EQ(stats.rfind("ok plugged=1 powered=1 acquiring=0 ", 0), 0u) << stats;
  // Two power-ons: one when the device was added, one when it was plugged in again.
  EXPECT_NE(stats.find(" power_ons=2 "), std::string::npos) << stats;
  DWORD count = 0;
  // The failure queued by "fail 0 list 5" arrives here: 5 is the D2XX number of
  // FT_INSUFFICIENT_RESOURCES.
  EXPECT_EQ(bus.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_INSUFFICIENT_RESOURCES);
}

// The chips are read back as they are, each from its own bytes, up to the
// chip's last byte.
TEST(SimControlCommands, FlashReadAnswersTheChipsBytes) {
  QelSimFtBackend bus;
  QelSimDevice& device = bus.AddDevice(Config("QS000001"));
  const std::vector<uint8_t> main = {0x00, 0x5A, 0xA5, 0xFF};
  const std::vector<uint8_t> reference = {0x12, 0x34};
  device.LoadFlash(QelSimDevice::kFlashMain, 0x10000, main);
  // 0xFFFFFE is 16777214, so these two bytes are the last of the 16 MiB chip.
  device.LoadFlash(QelSimDevice::kFlashReference, 0xFFFFFE, reference);
  EXPECT_EQ(QelSimControlCommand(bus, "flash-read 0 main 65536 4"), "ok 005aa5ff");
  // 200 is another name for the main chip. The data begins at 65536, so reading from 65537 skips
  // its 0x00 and answers 5a a5.
  EXPECT_EQ(QelSimControlCommand(bus, "flash-read 0 200 65537 2"), "ok 5aa5");
  EXPECT_EQ(QelSimControlCommand(bus, "flash-read 0 ref 16777214 2"), "ok 1234");
  const std::string whole = QelSimControlCommand(bus, "flash-read 0 main 0 65536");
  // Three characters for "ok " and two hex digits for each byte, 131075 in all.
  EXPECT_EQ(whole.size(), 3u + 2 * 65536u);
}

TEST(SimControlChannel, ServesCommandsOnAPrivateSocket) {
  TempRoot root;
  const std::string path = root.Path() + "/control";
  QelSimFtBackend bus;
  QelSimDevice& device = bus.AddDevice(Config("QS000001"));
  {
    QelSimControlChannel channel(bus);
    std::string error;
    ASSERT_TRUE(channel.Start(path, &error)) << error;
    struct stat st;
    // lstat looks at the path itself and would not follow a symbolic link to a socket elsewhere.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Read and write for the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    {
      SimControlClient client(path);
      ASSERT_TRUE(client.connected);
      EXPECT_EQ(client.Ask("unplug 0"), "ok");
      EXPECT_FALSE(device.Plugged());
      EXPECT_EQ(client.Ask("plug 0"), "ok");
      EXPECT_TRUE(device.Plugged());
      EXPECT_EQ(client.Ask("nonsense"), "error unknown command nonsense");
    }
    // The next client is served once the first has gone; a line without end
    // ends its connection.
    {
      SimControlClient next(path);
      ASSERT_TRUE(next.connected);
      EXPECT_EQ(next.Ask("devices"), "ok 1");
      EXPECT_EQ(next.Ask("inject 0 " + std::string(150000, 'A')), "error line too long");
      const std::string after = next.Ask("devices");
      // Both answers are right: the close may be noticed while sending or only while waiting for
      // the reply.
      EXPECT_TRUE(after == "(closed)" || after == "(send failed)") << after;
    }
    // Losing one client must not end the service for the next.
    SimControlClient last(path);
    EXPECT_EQ(last.Ask("devices"), "ok 1");
  }
  // Stopped: the socket is gone.
  struct stat st;
  EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST(SimControlChannel, ReplacesAStaleSocketButNoOtherFile) {
  TempRoot root;
  QelSimFtBackend bus;
  bus.AddDevice(Config("QS000001"));
  const std::string file = root.Path() + "/not-a-socket";
  std::ofstream(file) << "keep me";
  std::string error;
  {
    QelSimControlChannel channel(bus);
    EXPECT_FALSE(channel.Start(file, &error));
    EXPECT_EQ(error, file + " exists and is not a socket");
  }
  // The refused start must leave the file's content as it was.
  EXPECT_EQ(ReadFileText(file), "keep me");

  const std::string path = root.Path() + "/control";
  auto first = std::make_unique<QelSimControlChannel>(bus);
  ASSERT_TRUE(first->Start(path, &error)) << error;
  // A second channel takes the path over; the first then leaves it alone.
  QelSimControlChannel second(bus);
  ASSERT_TRUE(second.Start(path, &error)) << error;
  // Stopping a channel removes its socket, but this path now belongs to the second one. If the
  // first removed it anyway, the client below could not connect.
  first.reset();
  SimControlClient client(path);
  ASSERT_TRUE(client.connected);
  EXPECT_EQ(client.Ask("devices"), "ok 1");

  QelSimControlChannel tooLong(bus);
  // The 120 characters of the name alone exceed the 108 bytes that sun_path has on Linux.
  EXPECT_FALSE(tooLong.Start(root.Path() + "/" + std::string(120, 'x'), &error));
}

TEST(SimControlChannel, AClientThatNeverReadsHoldsUpNeitherOthersNorTheStop) {
  TempRoot root;
  const std::string path = root.Path() + "/control";
  QelSimFtBackend bus;
  QelSimDevice& device = bus.AddDevice(Config("QS000001"));
  // It is never dropped here: the others are served while it stays.
  auto channel = std::make_unique<QelSimControlChannel>(bus, std::chrono::hours(1));
  std::string error;
  ASSERT_TRUE(channel->Start(path, &error)) << error;

  SilentClient silent(path);
  ASSERT_TRUE(silent.connected);
  // Each poll sends another batch, until neither commands nor answers move any more. Without that
  // state the steps below would prove nothing.
  ASSERT_TRUE(WaitUntil([&] { return Stuck(silent); }));
  {
    SimControlClient other(path);
    ASSERT_TRUE(other.connected);
    EXPECT_EQ(other.Ask("unplug 0"), "ok");
    EXPECT_FALSE(device.Plugged());
    EXPECT_EQ(other.Ask("plug 0"), "ok");
  }
  // Refusing, not Dropped: the silent client was still connected while the other was served.
  EXPECT_EQ(silent.SendCommands(), SilentClient::State::Refusing);

  // The stop returns with the silent client still connected.
  std::atomic<bool> stopped{false};
  // The channel is destroyed on its own thread so that a stop that hangs shows up as a timeout and
  // not as a test that never ends. From here on the main thread must not touch channel.
  std::thread stopper([&] {
    channel.reset();
    stopped.store(true);
  });
  const bool stoppedInTime = WaitUntil([&] { return stopped.load(); });
  EXPECT_TRUE(stoppedInTime);
  // A channel that blocks on the silent client is freed by its leaving.
  if (!stoppedInTime) silent.Leave();
  // The thread uses locals of this test by reference, so it has to end before they do; destroying
  // a joinable std::thread would also terminate the process.
  stopper.join();
  struct stat st;
  EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST(SimControlChannel, DropsAClientThatLeavesItsAnswersUnread) {
  TempRoot root;
  const std::string path = root.Path() + "/control";
  QelSimFtBackend bus;
  bus.AddDevice(Config("QS000001"));
  QelSimControlChannel channel(bus, std::chrono::milliseconds(100));
  std::string error;
  ASSERT_TRUE(channel.Start(path, &error)) << error;

  SilentClient silent(path);
  ASSERT_TRUE(silent.connected);
  // The loop never reads, so the 100 ms run out on its unread answers, and the drop is seen as a
  // failing send.
  EXPECT_TRUE(WaitUntil([&] { return silent.SendCommands() == SilentClient::State::Dropped; }));
  SimControlClient next(path);
  EXPECT_EQ(next.Ask("devices"), "ok 1");
}

TEST(SimControlChannel, ServesAFixedNumberOfClientsAtOnce) {
  TempRoot root;
  const std::string path = root.Path() + "/control";
  QelSimFtBackend bus;
  bus.AddDevice(Config("QS000001"));
  QelSimControlChannel channel(bus);
  std::string error;
  ASSERT_TRUE(channel.Start(path, &error)) << error;

  std::vector<std::unique_ptr<SimControlClient>> clients;
  for (size_t i = 0; i < QEL_SIM_CONTROL_MAX_CLIENTS; ++i) {
    clients.push_back(std::make_unique<SimControlClient>(path));
    // Waiting for the answer proves that this client is being served before the next one connects,
    // so the limit is reached exactly when the loop ends.
    ASSERT_EQ(clients.back()->Ask("devices"), "ok 1") << i;
  }
  SimControlClient oneTooMany(path);
  // The surplus client gets this line without having sent anything, and then its connection is
  // closed.
  EXPECT_EQ(oneTooMany.ReadLine(), "error too many clients");
  EXPECT_EQ(oneTooMany.ReadLine(), "(closed)");
  // A client that leaves makes room; the others go on.
  clients.front().reset();
  SimControlClient next(path);
  EXPECT_EQ(next.Ask("devices"), "ok 1");
  EXPECT_EQ(clients.back()->Ask("devices"), "ok 1");
}

// QEL_SIM_CONTROL opens the channel of the process's simulator backend.
TEST(SimControlChannel, TheSimBackendOpensItWhenNamed) {
  TempRoot root;
  const std::string path = root.Path() + "/sim.sock";
  unsetenv("QEL_SIM_CONFIG");
  setenv("QEL_SIM_CONTROL", path.c_str(), 1);
  std::unique_ptr<QelFtBackend> backend = QelSimCreateFtBackend();
  // The backend opens its channel while it is being created, so the variable can go at once; later
  // backends in this process must not see it.
  unsetenv("QEL_SIM_CONTROL");
  SimControlClient client(path);
  ASSERT_TRUE(client.connected);
  EXPECT_EQ(client.Ask("unplug 0"), "ok");
  DWORD count = 99;
  EXPECT_EQ(backend->ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  // The unplug sent over the socket acts on the same bus that the backend lists, here its one
  // default device.
  EXPECT_EQ(count, 0u);
}

}  // namespace
