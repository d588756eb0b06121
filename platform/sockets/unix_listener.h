// A listening Unix socket that no one can reach with more rights than its
// final mode. bind(2) creates the socket file with the process's umask and
// only a chmod afterwards narrows it: in between, anyone may connect. So the
// socket is bound in a private folder (0700) beside its final place, given
// its mode, set listening and only then renamed into place.
#pragma once

#include <string>

// Binds the unbound AF_UNIX socket `fd` at `path` with the rights `mode`
// and makes it listen with `backlog`. A file already at `path` is replaced
// (the caller has made sure that it is no live socket). Returns 0 or an
// errno value (ENAMETOOLONG when the path, or the private name beside it,
// does not fit a socket address); on failure nothing is left behind.
int QelListenUnixSocket(int fd, const std::string& path, unsigned mode, int backlog);
