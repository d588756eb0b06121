#include "tests/support/port_block.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

constexpr int32_t kFirstBase = 22000;
constexpr int32_t kLastBase = 32000;  // last block ends at 32019 < 32768
constexpr int32_t kBlockPorts = 20;

bool PortFree(int32_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

PortBlock::PortBlock() {
  const int32_t blocks = (kLastBase - kFirstBase) / kBlockPorts + 1;
  const int32_t first = static_cast<int32_t>(::getpid() % blocks);
  const std::string folder = std::filesystem::temp_directory_path().string();
  for (int32_t i = 0; i < blocks; ++i) {
    const int32_t base = kFirstBase + ((first + i) % blocks) * kBlockPorts;
    const std::string lockPath = folder + "/qel-portblock-" + std::to_string(base) + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    bool free = true;
    for (int32_t p = base; p < base + kBlockPorts && free; ++p) free = PortFree(p);
    if (!free) {
      ::close(fd);
      continue;
    }
    mBase = base;
    mLockFd = fd;
    return;
  }
  throw std::runtime_error("no free block of test ports");
}

PortBlock::~PortBlock() {
  if (mLockFd >= 0) ::close(mLockFd);
}

int32_t TestPortBase() {
  static PortBlock* block = [] {
    auto* b = new PortBlock;  // held until the process ends
    ::setenv("QEL_PORT_BASE", std::to_string(b->Base()).c_str(), 1);
    return b;
  }();
  return block->Base();
}
