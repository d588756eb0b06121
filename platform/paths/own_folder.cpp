#include "platform/paths/own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int QelMakeOwnFolder(const std::string& path, unsigned mode) {
  const mode_t allowed = static_cast<mode_t>(mode) & 0777;
  if (::mkdir(path.c_str(), allowed) != 0 && errno != EEXIST) return errno;
  // Checked and narrowed through one descriptor: the folder that was
  // checked is the one that is changed, even if the name is replaced
  // meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? ENOTDIR : errno;  // a link in place of the folder
  struct stat st {};
  int err = ::fstat(fd, &st) == 0 ? 0 : errno;
  const mode_t extra = st.st_mode & 0777 & ~allowed;
  if (err == 0) {
    if (st.st_uid == ::geteuid()) {
      if (extra != 0 && ::fchmod(fd, st.st_mode & 0777 & allowed) != 0) err = errno;
    } else if (st.st_uid != 0 || extra != 0) {
      err = EPERM;
    }
  }
  ::close(fd);
  return err;
}
