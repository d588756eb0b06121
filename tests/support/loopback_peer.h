// Plain loopback TCP ends for tests that stand in for a peer the channels do
// not model: a client that floods a channel and leaves, a process of another
// user. Descriptors are plain and blocking unless said otherwise; each
// function answers -1 (or false) on failure.
#pragma once

#include <cstddef>
#include <cstdint>

// A listener on 127.0.0.1 at the port (address reuse as the channels use it).
int LoopbackListen(int32_t port);
// A connection to 127.0.0.1 at the port, retried every 10 ms while refused,
// up to limitMs.
int LoopbackConnect(int32_t port, int limitMs);
// A non-blocking connection to 127.0.0.1 at the port, its handshake begun:
// the descriptor, *underWay telling whether the handshake has still to
// complete; -1 when the connect failed at once (refused, ...).
int LoopbackStartConnect(int32_t port, bool* underWay);
// A non-blocking connection to 127.0.0.1 at the port whose handshake
// completed within limitMs (it waits in the listener's queue, or was
// taken); -1 when it did not. Never waits for the kernel's retry of a
// handshake that a full queue dropped.
int LoopbackConnectMade(int32_t port, int limitMs);
// The next connection on the listener within limitMs.
int LoopbackAccept(int listener, int limitMs);
// Sends as much of the bytes as the connection takes within limitMs; the
// count sent.
size_t LoopbackSendWithin(int fd, const void* data, size_t n, int limitMs);
// True once the other end closed or reset the connection (end of stream or
// an error) within limitMs; bytes that arrive meanwhile are read and dropped.
bool LoopbackClosedByPeer(int fd, int limitMs);
