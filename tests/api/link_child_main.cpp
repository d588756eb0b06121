// api_link_child: a program that holds the library's link as a static
// object and logs as the library does (its own log file).
//
//   api_link_child         connects, prints "connected" and returns from
//                          main while its monitor and channel threads still
//                          run, as an application that exits without
//                          disconnecting does
//   api_link_child trace   at the Trace level: one request whose write fails
//                          (the link is not connected yet), then connects
//                          and writes register 136; then a status write and
//                          a status read that fail without an error code
//                          (the socket layer's last error ECONNRESET); prints
//                          "write 0x<code>", "read 0x<code>" and "done"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "api/link/dll_service_interface.h"
#include "common/channel/service_message.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "platform/sockets/wsa_errors.h"

namespace {

QelDllServiceInterface& Link() {
  static QelDllServiceInterface link;
  return link;
}

bool Connect() {
  Link().InitializeMonitor();
  for (int i = 0; i < 500 && !Link().IsServiceCommunicating(); ++i) SleepMs(20);
  return Link().IsServiceCommunicating();
}

[[noreturn]] void FailWithoutCode() {
  errno = ECONNRESET;
  QelRecordSocketErrno();
  throw std::runtime_error("a failure that carries no error code");
}

int Trace() {
  ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, QEL_LOG_TRACE);
  try {
    Link().WriteMessage(QelMsg::FLASH_READ, 0xFFFFF000, 1);
  } catch (QelErrorCode) {
  }
  if (!Connect() || !Link().WaitClientConnect()) {
    std::printf("not connected\n");
    return 1;
  }
  Link().WriteRegister(136, 1);
  try {
    QelConnectionMonitor::GuardStatusWrite([] { FailWithoutCode(); });
  } catch (QelErrorCode code) {
    std::printf("write 0x%X\n", code);
  }
  try {
    QelConnectionMonitor::GuardStatusRead([]() -> uint32_t { FailWithoutCode(); });
  } catch (QelErrorCode code) {
    std::printf("read 0x%X\n", code);
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "trace") == 0) return Trace();
  const bool connected = Connect();
  std::printf("%s\n", connected ? "connected" : "not connected");
  std::fflush(stdout);
  return 0;
}
