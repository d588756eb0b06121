// A file system that takes fewer bytes than written: at the file header the
// start fails; during logging the log closes without failing the write, its
// bit clears and the service's log gets one Error line naming the file and
// the reason.
// Each case runs in a child process whose file size is limited
// (RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past the limit
// returns short instead of ending the process).

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "common/runtime/status_bits.h"
#include "tests/logs/datalog_fixture.h"
#include "tests/support/thrown_code.h"

namespace {

constexpr QelErrorCode kUnableToOpenLogfile = 0x23200423;

void LimitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    std::fprintf(stderr, "setrlimit failed\n");
    ::_exit(2);
  }
}

// Ends the child: 0 when every check held, else 1 with the failed checks on
// its standard error.
[[noreturn]] void Finish(const std::string& failures) {
  std::fputs(failures.c_str(), stderr);
  std::fflush(stderr);
  ::_exit(failures.empty() ? 0 : 1);
}

void Check(std::string& failures, bool ok, const char* what) {
  if (!ok) failures += std::string(what) + "\n";
}

// The Error lines that name a stopped log's file, in the process's log.
size_t StopLines(const DeviceLogs& d, const std::string& name) {
  return CountOccurrences(ReadFileText(d.root.LogFile()),
                          "Data log stopped: unable to write " + name + ": File too large");
}

off_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(ShortWriteDeathTest, HeaderCutShortFailsTheStart) {
  DeviceLogs d;
  EXPECT_EXIT(
      {
        LimitFileSize(1000);
        std::string failures;
        d.logs.UpdateLogfileName(QEL_LOG_ID_TD, DeviceLogs::Name("run_TD.log"));
        Check(failures, ThrownCode([&] { d.logs.StartLogging(QEL_LOG_ID_TD); }) == kUnableToOpenLogfile,
              "start did not fail with 0x23200423");
        Check(failures, !d.status.IsBitSet(QEL_STATUS_TD_LOGGING), "TD bit set");
        Check(failures, !d.logs.Td().IsOpen(), "TD log open");
        Finish(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ShortWriteDeathTest, DataCutShortClosesTheLogAndSaysWhy) {
  DeviceLogs d;
  constexpr rlim_t kLimit = 64 * 1024 + 100;
  EXPECT_EXIT(
      {
        LimitFileSize(kLimit);
        std::string failures;
        d.StartAll(QEL_LOG_ID_TD | QEL_LOG_ID_STATUS);
        d.logs.PreAlign();
        const std::string frame = StreamBytes(0, kFrameBytes);
        // Well past the limit, so that the log's buffers have been written
        // against it whatever their size: records go on until the log
        // notices, which its writer thread may tell a little later (bounded
        // by time, not by a count that assumes a buffer size).
        bool threw = false;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (d.logs.Td().IsOpen() && std::chrono::steady_clock::now() < giveUp) {
          threw |= ThrownCode([&] { d.logs.Write(QEL_LOG_ID_TD, frame.data(), kFrameBytes); }) != 0;
        }
        Check(failures, !threw, "a write threw");
        Check(failures, !d.logs.Td().IsOpen(), "TD log still open");
        Check(failures, !d.status.IsBitSet(QEL_STATUS_TD_LOGGING), "TD bit still set");
        Check(failures, FileSize(d.Path(d.logs.Td().LogfileName())) == static_cast<off_t>(kLimit),
              "TD file not filled up to the limit");
        // Later data goes nowhere; the other log goes on.
        d.logs.Write(QEL_LOG_ID_TD, frame.data(), kFrameBytes);
        Check(failures, d.status.IsBitSet(QEL_STATUS_ST_LOGGING), "status log stopped too");
        const uint8_t block[32] = {};
        d.logs.Write(QEL_LOG_ID_STATUS, block, sizeof block);
        d.logs.StopLogging(QEL_LOG_ID_TD | QEL_LOG_ID_STATUS);
        Check(failures, FileSize(d.Path(d.logs.Status().LogfileName())) > 0, "status line missing");
        Check(failures, StopLines(d, d.logs.Td().LogfileName()) == 1, "not one Error line for the stopped TD log");
        Finish(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

// Data still buffered when a stop request closes the log, and the file
// cannot take it: the tail is lost as on a failed write, and said so once.
TEST(ShortWriteDeathTest, TailThatCannotBeWrittenAtTheStopIsReported) {
  DeviceLogs d;
  constexpr rlim_t kLimit = 16 * 1024;
  EXPECT_EXIT(
      {
        LimitFileSize(kLimit);
        std::string failures;
        d.StartAll(QEL_LOG_ID_TD);
        d.logs.PreAlign();
        const std::string frame = StreamBytes(0, kFrameBytes);
        // Past the limit, yet less than a file buffer holds: whether the
        // write or the stop meets the limit depends on the buffer.
        for (int i = 0; i < 256; ++i) d.logs.Write(QEL_LOG_ID_TD, frame.data(), kFrameBytes);
        const std::string name = d.logs.Td().LogfileName();
        d.logs.StopLogging(QEL_LOG_ID_TD);
        Check(failures, !d.status.IsBitSet(QEL_STATUS_TD_LOGGING), "TD bit still set");
        Check(failures, StopLines(d, name) == 1, "not one Error line for the stopped TD log");
        Finish(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
