// Socket error numbers. The system reports socket failures with the Windows
// sockets numbers (10061 for a refused connect, 10035 for "would block", ...),
// which are part of its error codes and retry rules. This maps Linux errno
// values to those numbers and back, and keeps the last socket error of each
// thread the way the Windows socket layer does.
#pragma once

// Windows sockets numbers that the channel code tests for.
inline constexpr int QEL_WSAEINTR = 10004;
inline constexpr int QEL_WSAEBADF = 10009;
inline constexpr int QEL_WSAEACCES = 10013;
inline constexpr int QEL_WSAEFAULT = 10014;
inline constexpr int QEL_WSAEINVAL = 10022;
inline constexpr int QEL_WSAEMFILE = 10024;
inline constexpr int QEL_WSAEWOULDBLOCK = 10035;
inline constexpr int QEL_WSAEINPROGRESS = 10036;
inline constexpr int QEL_WSAEALREADY = 10037;
inline constexpr int QEL_WSAENOTSOCK = 10038;
inline constexpr int QEL_WSAEADDRINUSE = 10048;
inline constexpr int QEL_WSAEADDRNOTAVAIL = 10049;
inline constexpr int QEL_WSAENETDOWN = 10050;
inline constexpr int QEL_WSAENETRESET = 10052;
inline constexpr int QEL_WSAECONNABORTED = 10053;
inline constexpr int QEL_WSAECONNRESET = 10054;
inline constexpr int QEL_WSAENOBUFS = 10055;
inline constexpr int QEL_WSAEISCONN = 10056;
inline constexpr int QEL_WSAENOTCONN = 10057;
inline constexpr int QEL_WSAESHUTDOWN = 10058;
inline constexpr int QEL_WSAETIMEDOUT = 10060;
inline constexpr int QEL_WSAECONNREFUSED = 10061;
inline constexpr int QEL_WSAEHOSTUNREACH = 10065;

// errno -> Windows sockets number; an errno without a Windows counterpart e
// becomes 10000 + e, so the low byte of an error code still shows it.
int QelWsaFromErrno(int err);

// Windows sockets number -> errno (the inverse of the table; 10000 + e gives e
// back). Numbers outside 10000..10999 are returned unchanged.
int QelErrnoFromWsa(int wsa);

// The calling thread's last socket error (a Windows sockets number), set by
// the socket code right after a call fails.
void QelSetLastSocketError(int wsa);
int QelGetLastSocketError();

// Records errno of the socket call that just failed and returns its number.
int QelRecordSocketErrno();
