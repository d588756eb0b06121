// CPU of the data channels at the system's full rate against the floor of
// the same run: TD (32.8 MB/s, in 4092-byte sample packets) and FD with
// overlap (65.5 MB/s, in 64 KiB frames) put into the two channels' rings as
// the stream parser does, a pass every 2 ms, and read by a user that polls
// every 2 ms and returns credit once a quarter of a ring was consumed, as
// the client library does. Writer and reader run in this process; the
// product's channel threads (two senders, two receivers) are told apart from
// the producer and the reading user by their thread ids.
//
//   channel_cpu_bench [seconds]      default 10 per row
//
// Rows: the senders woken once per pass (QueueHeld, then WakeSender: the
// parser's hand-off), and woken for every piece (Write). Each prints the
// senders' and the receivers' CPU as fractions of a core and as ratios to
// the floor (bench/support/channel_floor.h) measured right before it.
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/channel_floor.h"
#include "bench/support/cpu_time.h"
#include "common/channel/channel_ids.h"
#include "common/channel/socket_channel.h"
#include "tests/support/port_block.h"

namespace {

constexpr int64_t kRing = QEL_DATA_CHANNEL_BYTES;
constexpr double kTdRate = 4.0 * 64 * 128000;  // bytes per second
constexpr double kFdRate = 2 * kTdRate;
constexpr uint32_t kTdPiece = 4092;
constexpr uint32_t kFdPiece = 65536;
constexpr long kPassNs = 2000000;

std::set<int> Tasks() {
  std::set<int> ids;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
    }
    ::closedir(dir);
  }
  return ids;
}

// Opens a channel and answers the id of the thread it started.
int OpenAndFindThread(QelSocket& channel) {
  const std::set<int> before = Tasks();
  channel.Open();
  for (int i = 0; i < 1000; ++i) {
    for (int id : Tasks()) {
      if (!before.contains(id)) return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

struct Pair {
  explicit Pair(uint32_t id)
      : writer(id, QEL_CHANNEL_OWNER_SERVICE, QEL_SOCKET_ROLE_WRITER, kRing, 1024, true),
        reader(id, QEL_CHANNEL_OWNER_SERVICE, QEL_SOCKET_ROLE_READER, kRing, 1024, true) {
    sender = OpenAndFindThread(writer);
    receiver = OpenAndFindThread(reader);
    reader.WaitClientConnect();
    while (!writer.IsConnected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  QelSocket writer;
  QelSocket reader;
  int sender = -1;
  int receiver = -1;
};

struct Row {
  double senders = 0;
  double receivers = 0;
  double bytesPerSecond = 0;
  bool kept = true;  // every byte arrived, in order
};

Row Measure(Pair& td, Pair& fd, double seconds, bool wakePerPass) {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> received{0};
  std::atomic<bool> mismatch{false};
  std::thread user([&] {
    std::vector<uint8_t> buffer(4u << 20);
    uint64_t unreported[2] = {0, 0};
    uint64_t got[2] = {0, 0};
    Pair* pairs[2] = {&td, &fd};
    while (!stop.load()) {
      bool any = false;
      for (int c = 0; c < 2; ++c) {
        const uint32_t n = pairs[c]->reader.Read(buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (n == 0) continue;
        any = true;
        // Pieces carry their stream position in every byte's low bits.
        if (buffer[0] != static_cast<uint8_t>(got[c] % 251) || buffer[n - 1] != static_cast<uint8_t>((got[c] + n - 1) % 251))
          mismatch = true;
        got[c] += n;
        received += n;
        unreported[c] += n;
        if (unreported[c] * 100 / kRing > 24) {
          pairs[c]->writer.ReleaseClientUsage(static_cast<uint32_t>(unreported[c]));
          unreported[c] = 0;
        }
      }
      if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const double cpu0[4] = {QelThreadCpuSeconds(td.sender), QelThreadCpuSeconds(fd.sender), QelThreadCpuSeconds(td.receiver), QelThreadCpuSeconds(fd.receiver)};
  const double start = QelClockSeconds(CLOCK_MONOTONIC);
  uint64_t put[2] = {0, 0};
  std::vector<uint8_t> piece(kFdPiece);
  const auto fill = [&](uint64_t at, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) piece[i] = static_cast<uint8_t>((at + i) % 251);
  };
  for (double now = start; now - start < seconds; now = QelClockSeconds(CLOCK_MONOTONIC)) {
    const double due[2] = {kTdRate * (now - start), kFdRate * (now - start)};
    Pair* pairs[2] = {&td, &fd};
    const uint32_t sizes[2] = {kTdPiece, kFdPiece};
    for (int c = 0; c < 2; ++c) {
      while (static_cast<double>(put[c] + sizes[c]) <= due[c] && pairs[c]->writer.BytesFree() >= sizes[c]) {
        fill(put[c], sizes[c]);
        if (wakePerPass) {
          pairs[c]->writer.QueueHeld(piece.data(), sizes[c]);
        } else {
          pairs[c]->writer.Write(piece.data(), sizes[c]);
        }
        put[c] += sizes[c];
      }
    }
    if (wakePerPass) {
      td.writer.WakeSender();
      fd.writer.WakeSender();
    }
    timespec pause{0, kPassNs};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
  }
  const double wall = QelClockSeconds(CLOCK_MONOTONIC) - start;
  Row row;
  row.senders = (QelThreadCpuSeconds(td.sender) - cpu0[0] + QelThreadCpuSeconds(fd.sender) - cpu0[1]) / wall;
  row.receivers = (QelThreadCpuSeconds(td.receiver) - cpu0[2] + QelThreadCpuSeconds(fd.receiver) - cpu0[3]) / wall;
  // Let the user take what is still on its way, then stop it.
  const uint64_t total = put[0] + put[1];
  for (int i = 0; i < 2000 && received.load() < total; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  user.join();
  row.bytesPerSecond = static_cast<double>(received.load()) / wall;
  row.kept = !mismatch.load() && received.load() == total;
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  TestPortBase();
  Pair td(QEL_CHANNEL_TD);
  Pair fd(QEL_CHANNEL_FD);
  if (td.sender < 0 || td.receiver < 0 || fd.sender < 0 || fd.receiver < 0) {
    std::printf("channel threads not found\n");
    return 1;
  }
  std::printf("TD %.1f MB/s in %u-byte pieces and FD %.1f MB/s in %u-byte pieces, a pass every %.0f ms, %.0f s per row\n",
              kTdRate / 1e6, kTdPiece, kFdRate / 1e6, kFdPiece, kPassNs / 1e6, seconds);
  std::printf("%-22s %10s %10s %8s %10s %10s %8s %9s %5s\n", "wake-up", "floor snd", "senders", "ratio", "floor rcv",
              "receivers", "ratio", "MB/s", "kept");
  int status = 0;
  for (const bool perPass : {true, false}) {
    const QelChannelFloor floor = QelMeasureChannelFloor({kTdRate, kFdRate}, seconds);
    const Row row = Measure(td, fd, seconds, perPass);
    std::printf("%-22s %10.3f %10.3f %8.2f %10.3f %10.3f %8.2f %9.1f %5s\n", perPass ? "once per pass" : "every piece",
                floor.sendCore, row.senders, row.senders / floor.sendCore, floor.receiveCore, row.receivers,
                row.receivers / floor.receiveCore, row.bytesPerSecond / 1e6, row.kept ? "yes" : "NO");
    if (!row.kept || !floor.ok) status = 1;
  }
  return status;
}
