// The main of every GoogleTest program of the suite, in place of
// GoogleTest's own: it runs the cases the same way and adds the report of
// skipped cases that CTest and scripts/test read.
//
// - Every case that skipped is named after the run with its reason, one
//   line each ("Skipped case Suite.Case: reason"); with QEL_SKIP_LOG set,
//   the same line, prefixed with the CTest name of the test (QEL_TEST_NAME),
//   is appended to that file.
// - A program that skipped cases and neither passed nor failed any checked
//   nothing: with QEL_SKIP_EXIT_CODE set (CTest's SKIP_RETURN_CODE of the
//   test) it exits with that code, and CTest reports the test as skipped. A
//   program whose other cases passed stays passed: its passes count, and
//   its skipped cases are the lines above.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class SkipReport : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const ::testing::TestResult& result = *info.result();
    if (!result.Skipped()) return;
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result.GetTestPartResult(i);
      if (part.type() == ::testing::TestPartResult::kSkip) reason = part.message();
    }
    // One line: the reason's own line breaks become blanks.
    for (char& c : reason) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    if (reason.empty()) reason = "no reason given";
    mLines.push_back(std::string(info.test_suite_name()) + "." + info.name() + ": " + reason);
  }

  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    if (mLines.empty()) return;
    std::fflush(stdout);
    for (const std::string& line : mLines) std::printf("Skipped case %s\n", line.c_str());
    std::fflush(stdout);
    const char* log = std::getenv("QEL_SKIP_LOG");
    if (log == nullptr || *log == '\0') return;
    const char* test = std::getenv("QEL_TEST_NAME");
    std::string text;
    for (const std::string& line : mLines) {
      text += test != nullptr && *test != '\0' ? test : "?";
      text += ": " + line + "\n";
    }
    // One append per program: tests that CTest runs side by side share the file.
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::fprintf(stderr, "could not append the skipped cases to %s\n", log);
    }
    ::close(fd);
  }

 private:
  std::vector<std::string> mLines;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  unit.listeners().Append(new SkipReport);
  const int result = RUN_ALL_TESTS();
  const char* skipCode = std::getenv("QEL_SKIP_EXIT_CODE");
  if (result == 0 && skipCode != nullptr && *skipCode != '\0' && unit.skipped_test_count() > 0 &&
      unit.successful_test_count() == 0 && unit.failed_test_count() == 0) {
    return std::atoi(skipCode);
  }
  return result;
}
