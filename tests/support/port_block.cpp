#include "tests/support/port_block.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/paths/own_folder.h"
#include "platform/paths/qel_paths.h"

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

// One folder per user, shared by all test processes of that user (every
// worktree, every parallel ctest run), so that a block is exclusive among
// them; private (0700, ours), so that no one else can plant or hold a lock
// file or a link in its place.
std::string PortBlockUserFolder() { return "/tmp/qel-portblocks-" + std::to_string(::geteuid()); }

std::string PortBlockLockName(int32_t base) { return "qel-portblock-" + std::to_string(base) + ".lock"; }

PortBlock::PortBlock() : PortBlock(PortBlockUserFolder()) {}

PortBlock::PortBlock(const std::string& folder) {
  if (const int err = QelMakeOwnFolder(folder, 0700)) {
    throw std::runtime_error("port block folder " + folder + " unusable: " + std::strerror(err));
  }
  const int32_t blocks = (kPortBlockLastBase - kPortBlockFirstBase) / kPortBlockPorts + 1;
  const int32_t first = static_cast<int32_t>(::getpid() % blocks);
  for (int32_t i = 0; i < blocks; ++i) {
    const int32_t base = kPortBlockFirstBase + ((first + i) % blocks) * kPortBlockPorts;
    const std::string lockPath = folder + "/" + PortBlockLockName(base);
    const int fd = QelOpenNoFollow(lockPath, O_RDWR | O_CREAT, 0600);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    bool free = true;
    for (int32_t p = base; p < base + kPortBlockPorts && free; ++p) free = PortFree(p);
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
