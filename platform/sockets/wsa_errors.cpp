#include "platform/sockets/wsa_errors.h"

#include <cerrno>

namespace {

struct ErrnoWsa {
  int err;
  int wsa;
};

// EPIPE is what Linux reports on a send after the peer went away; Windows
// calls that a reset connection.
constexpr ErrnoWsa kTable[] = {
    {EINTR, QEL_WSAEINTR},
    {EBADF, QEL_WSAEBADF},
    {EACCES, QEL_WSAEACCES},
    {EFAULT, QEL_WSAEFAULT},
    {EINVAL, QEL_WSAEINVAL},
    {EMFILE, QEL_WSAEMFILE},
    {EAGAIN, QEL_WSAEWOULDBLOCK},
    {EINPROGRESS, QEL_WSAEINPROGRESS},
    {EALREADY, QEL_WSAEALREADY},
    {ENOTSOCK, QEL_WSAENOTSOCK},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, QEL_WSAEADDRINUSE},
    {EADDRNOTAVAIL, QEL_WSAEADDRNOTAVAIL},
    {ENETDOWN, QEL_WSAENETDOWN},
    {ENETUNREACH, 10051},
    {ENETRESET, QEL_WSAENETRESET},
    {ECONNABORTED, QEL_WSAECONNABORTED},
    {ECONNRESET, QEL_WSAECONNRESET},
    {EPIPE, QEL_WSAECONNRESET},
    {ENOBUFS, QEL_WSAENOBUFS},
    {EISCONN, QEL_WSAEISCONN},
    {ENOTCONN, QEL_WSAENOTCONN},
    {ESHUTDOWN, QEL_WSAESHUTDOWN},
    {ETIMEDOUT, QEL_WSAETIMEDOUT},
    {ECONNREFUSED, QEL_WSAECONNREFUSED},
    {EHOSTUNREACH, QEL_WSAEHOSTUNREACH},
};

thread_local int tLastSocketError = 0;

}  // namespace

int QelWsaFromErrno(int err) {
  if (err == EWOULDBLOCK) err = EAGAIN;
  for (const auto& row : kTable) {
    if (row.err == err) return row.wsa;
  }
  return 10000 + err;
}

int QelErrnoFromWsa(int wsa) {
  if (wsa < 10000 || wsa > 10999) return wsa;
  for (const auto& row : kTable) {
    if (row.wsa == wsa) return row.err;
  }
  return wsa - 10000;
}

void QelSetLastSocketError(int wsa) { tLastSocketError = wsa; }

int QelGetLastSocketError() { return tLastSocketError; }

int QelRecordSocketErrno() {
  const int wsa = QelWsaFromErrno(errno);
  tLastSocketError = wsa;
  return wsa;
}
