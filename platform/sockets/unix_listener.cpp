#include "platform/sockets/unix_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int QelListenUnixSocket(int fd, const std::string& path, unsigned mode, int backlog) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  // mkdtemp makes the folder 0700: only we can reach the socket inside it.
  std::string folder = FolderOf(path) + "/.qelsock-XXXXXX";
  if (folder.size() + 2 >= sizeof address.sun_path) return ENAMETOOLONG;
  if (::mkdtemp(folder.data()) == nullptr) return errno;
  const std::string stagingPath = folder + "/s";
  stagingPath.copy(address.sun_path, stagingPath.size());

  int err = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) err = errno;
  if (err == 0 && ::chmod(stagingPath.c_str(), static_cast<mode_t>(mode) & 0777) != 0) err = errno;
  if (err == 0 && ::listen(fd, backlog) != 0) err = errno;
  if (err == 0 && ::rename(stagingPath.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(stagingPath.c_str());
  ::rmdir(folder.c_str());
  return err;
}
