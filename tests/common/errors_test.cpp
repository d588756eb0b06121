#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/runtime/error_messages.h"
#include "common/runtime/last_error.h"
#include "common/runtime/log.h"
#include "common/runtime/socket_error_code.h"
#include "platform/sockets/wsa_errors.h"
#include "tests/support/temp_root.h"

namespace {

// The text one of the message functions gives for a code.
std::string Message(QelErrorCode code, size_t size = 256,
                    void (*message)(QelErrorCode, char*, size_t) = DllErrorMessage) {
  std::string buf(size, 'x');
  message(code, buf.data(), buf.size());
  return std::string(buf.c_str());
}

TEST(ErrorMessages, KnownCodesIgnoreTheRaisingSiteNibble) {
  struct Case {
    QelErrorCode code;
    const char* text;
  } cases[] = {
      {0x00000000, "No error"},
      {0x23200101, "HW resource error"},
      {0x23200102, "HW I/O Error"},
      {0x23200103, "HW I/O error"},
      {0x23200319, "USB cable is not connected"},
      {0x23210319, "USB cable is not connected"},
      {0x232F0319, "USB cable is not connected"},
      {0x23201001, "Device is already open"},
      {0x23200307, "Device is already open"},
      {0x23200413, "Data overflow."},
      {0x2320020E, "This Array requires an earlier version of QelAccess to perform this operation."},
      {0x23202402, "Unable to write the configuation XML to QelService"},
      {0x23203000, "Error with low-level USB operation. See error log for details."},
      {0x23240427, "Unable to open data source file"},
  };
  for (const auto& c : cases) EXPECT_EQ(Message(c.code), c.text) << std::hex << c.code;
}

TEST(ErrorMessages, EveryTableCodeAnswersTheSameTextForEveryNibble) {
  int known = 0;
  for (QelErrorCode low = 0; low < 0x4000; ++low) {
    const QelErrorCode code = 0x23200000 | low;
    const char* base = QelErrorMessageText(code);
    if (base == nullptr) continue;
    ++known;
    for (QelErrorCode nibble = 1; nibble <= 0xF; ++nibble) {
      EXPECT_STREQ(QelErrorMessageText(code | (nibble << 16)), base) << std::hex << code;
    }
  }
  EXPECT_EQ(known, 86);  // the table's 87 rows less "No error"
}

TEST(ErrorMessages, UnknownCodesNameTheCodeAsPassed) {
  EXPECT_EQ(Message(0x23251010), "Unknown error (code=0x23251010)");
  EXPECT_EQ(Message(0x23200100), "Unknown error (code=0x23200100)");
  EXPECT_EQ(Message(0x23200300), "Unknown error (code=0x23200300)");
  EXPECT_EQ(Message(0x23200400), "Unknown error (code=0x23200400)");
  EXPECT_EQ(Message(0x23200800), "Unknown error (code=0x23200800)");
  EXPECT_EQ(Message(0x2320A03D), "Unknown error (code=0x2320A03D)");
  EXPECT_EQ(Message(0x5), "Unknown error (code=0x5)");
}

TEST(ErrorMessages, SmallBuffersAreNeverOverrun) {
  // Nine characters and the terminating zero.
  char buf[12];
  std::memset(buf, '#', sizeof buf);
  DllErrorMessage(0x23200101, buf, 10);
  EXPECT_STREQ(buf, "HW resour");
  EXPECT_EQ(buf[10], '#');
  // An unknown-code text that does not fit leaves an empty string.
  std::memset(buf, '#', sizeof buf);
  DllErrorMessage(0x23251010, buf, 10);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(buf[10], '#');
  // Size 1 holds only the zero; size 0 and a null buffer receive nothing.
  std::memset(buf, '#', sizeof buf);
  DllErrorMessage(0x23200101, buf, 1);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '#');
  buf[0] = '#';
  DllErrorMessage(0x23200101, buf, 0);
  EXPECT_EQ(buf[0], '#');
  DllErrorMessage(0x23200101, nullptr, 10);
}

std::string SystemMessage(QelErrorCode code, size_t size = 256) { return Message(code, size, SystemErrorMessage); }

TEST(ErrorMessages, ServiceManagerNumbersHaveTheirOwnTextsAndOthersTheRuntimeText) {
  struct Case {
    QelErrorCode code;
    std::string text;
  } cases[] = {
      // A few of the service manager's own numbers: the first and last of
      // its table and one the service's own start logs.
      {120, "This function is not supported on this system."},
      {1063, "The service process could not connect to the service controller."},
      {1083, "The executable program that this service is configured to run in does not implement the service."},
      // Everything else is an errno value, or a sockets number taken back
      // to one; numbers beside the table's are not in it.
      {5, std::strerror(5)},
      {EACCES, std::strerror(EACCES)},
      {119, std::strerror(119)},
      {121, std::strerror(121)},
      {1054, std::strerror(1054)},
      {10061, std::strerror(ECONNREFUSED)},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemMessage(c.code), c.text) << c.code;
  EXPECT_EQ(SystemMessage(1062, 10), "The servi");
  // The last error's text takes the same way.
  char buf[128];
  ErrorSet(1073);
  EXPECT_STREQ(LastErrorString(buf, sizeof buf), "The specified service already exists.");
  ErrorClear();
}

TEST(LastError, MaskingKeepsTheRuntimeGroupWhole) {
  struct Case {
    QelErrorCode raised, last;
  } cases[] = {
      {0x23220318, 0x23200318},
      {0x232A0805, 0x232A0805},
      {0x23200805, 0x23200805},
      {0x5, 0x5},
      {0x0000FFFF, 0x0000FFFF},
      {0x2325A03D, 0x2320A03D},
      {0, 0},
  };
  for (const auto& c : cases) {
    ErrorSet(c.raised);
    EXPECT_EQ(LastError(), c.last) << std::hex << c.raised;
    EXPECT_EQ(LastErrorComplete(), c.raised);
  }
  ErrorClear();
  EXPECT_EQ(LastErrorComplete(), 0u);
}

TEST(LastError, StringComesFromRuntimeTableOrPlatform) {
  char buf[128];
  ErrorSet(0x232A0805);
  EXPECT_STREQ(LastErrorString(buf, sizeof buf), std::strerror(5));
  ErrorSet(5);
  EXPECT_STREQ(LastErrorString(buf, sizeof buf), std::strerror(5));
  ErrorSet(0x23210319);
  EXPECT_STREQ(LastErrorString(buf, sizeof buf), "USB cable is not connected");
  // A socket error number is shown with its Linux text.
  ErrorSet(10061);
  EXPECT_STREQ(LastErrorString(buf, sizeof buf), std::strerror(ECONNREFUSED));
  // The buffer is zero-filled first: nothing of an earlier text stays.
  std::memset(buf, 'z', sizeof buf);
  ErrorSet(0x23251010);
  LastErrorString(buf, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[i], '\0');
  EXPECT_EQ(buf[8], 'z');
  ErrorClear();
}

// A reason given with a code follows the code's text, survives the code
// being recorded again (the export's handler does) and goes with any other
// code or a clear; every other text stays as it was.
TEST(LastError, ReasonFollowsItsCodesTextUntilAnotherCode) {
  char buf[128];
  ErrorSetWithReason(0x23200407, "port 21090 is held by a process of user 64000");
  EXPECT_EQ(LastError(), 0x23200407u);
  EXPECT_STREQ(LastErrorString(buf, sizeof buf),
               "Unable to connect to QelService: port 21090 is held by a process of user 64000");
  ErrorSet(0x23200407);
  EXPECT_STREQ(LastErrorString(buf, sizeof buf),
               "Unable to connect to QelService: port 21090 is held by a process of user 64000");
  // Cut to the buffer like any text.
  EXPECT_STREQ(LastErrorString(buf, 40), "Unable to connect to QelService: port 2");
  ErrorSet(0x23210319);
  EXPECT_STREQ(LastErrorString(buf, sizeof buf), "USB cable is not connected");
  ErrorSet(0x23200407);
  EXPECT_STREQ(LastErrorString(buf, sizeof buf), "Unable to connect to QelService");
  ErrorSetWithReason(0x23200407, "why");
  ErrorClear();
  ErrorSet(0x23200407);
  EXPECT_STREQ(LastErrorString(buf, sizeof buf), "Unable to connect to QelService");
  ErrorClear();
}

TEST(LastError, CallerIsRecordedAndClearsTheError) {
  TempRoot root;
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_TRACE);
  ErrorSet(0x23200319);
  ErrorSetCaller("QelOpen");
  EXPECT_EQ(LastErrorComplete(), 0u);
  EXPECT_EQ(ErrorGetCaller(), "QelOpen");
  EXPECT_NE(ReadFileText(root.LogFile()).find(": API:  QelOpen\n"), std::string::npos);
  ErrorSetCaller(nullptr);
  EXPECT_EQ(ErrorGetCaller(), "");
  LogResetForTest();
}

TEST(LastError, TestValueRoundTrips) {
  EXPECT_EQ(ErrorGetTest(), 0u);
  ErrorSetTest(0xDEADBEEF);
  EXPECT_EQ(ErrorGetTest(), 0xDEADBEEFu);
  ErrorSetTest(0);
}

TEST(SocketErrorCode, Formula) {
  struct Case {
    uint32_t step, channel;
    int wsa;
    QelErrorCode code;
  } cases[] = {
      {QEL_SOCKSTEP_CONNECT, 256, 10061, 0x2325A03D},
      {QEL_SOCKSTEP_SEND, 1, 10054, 0x232C8036},
      {QEL_SOCKSTEP_LISTENER_SOCKET, 4097, 10048, 0x23216030},
      {QEL_SOCKSTEP_RECEIVE, 4096, 10054, 0x23223036},
      {QEL_SOCKSTEP_ACCEPT, 32, 10035, 0x23249023},
      {QEL_SOCKSTEP_LISTEN, 8, 10022, 0x232A7016},
      {QEL_SOCKSTEP_READER_SOCKET, 2, 10024, 0x232D2018},
      {QEL_SOCKSTEP_CONNECT, 16, 10061, 0x232EA03D},
      {QEL_SOCKSTEP_CONNECT, 77, 10061, 0x2320A03D},  // unknown channel: code 0
      {QEL_SOCKSTEP_SEND, 1, 10255, 0x232C80FF},      // largest difference in range
      {QEL_SOCKSTEP_SEND, 1, 10256, 0x2320030F},      // out of range
      {QEL_SOCKSTEP_SEND, 1, 9999, 0x232C80FF},       // below 10000: low byte of -1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QelSocketErrorCode(c.step, c.channel, c.wsa), c.code) << c.step << " " << c.channel << " " << c.wsa;
  }
  ErrorSet(QelSocketErrorCode(QEL_SOCKSTEP_CONNECT, 256, 10061));
  EXPECT_EQ(LastError(), 0x2320A03Du);
  ErrorClear();
}

TEST(SocketErrorNumbers, MapBothWays) {
  struct Case {
    int err, wsa;
  } cases[] = {
      {ECONNREFUSED, 10061}, {EAGAIN, 10035},     {EWOULDBLOCK, 10035}, {EPIPE, 10054},
      {ECONNRESET, 10054},   {EADDRINUSE, 10048}, {EINTR, 10004},       {ENOTCONN, 10057},
      {ETIMEDOUT, 10060},    {EINVAL, 10022},     {ENOENT, 10002},
  };
  for (const auto& c : cases) EXPECT_EQ(QelWsaFromErrno(c.err), c.wsa) << c.err;
  EXPECT_EQ(QelErrnoFromWsa(10061), ECONNREFUSED);
  EXPECT_EQ(QelErrnoFromWsa(10054), ECONNRESET);
  EXPECT_EQ(QelErrnoFromWsa(10002), ENOENT);
  EXPECT_EQ(QelErrnoFromWsa(5), 5);
  errno = ECONNREFUSED;
  EXPECT_EQ(QelRecordSocketErrno(), 10061);
  EXPECT_EQ(LastSocketError(), 10061);
}

TEST(ErrorCodes, ThrowCarriesTheCodeType) {
  try {
    QelThrow(QEL_ERR_INVALID_NULL_POINTER);
  } catch (QelErrorCode code) {
    EXPECT_EQ(code, 0x23200210u);
    return;
  }
  FAIL() << "not caught as QelErrorCode";
}

}  // namespace
