#include "common/channel/socket_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#include "common/channel/channel_ids.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/socket_error_code.h"
#include "common/channel/usage_credit.h"
#include "platform/sockets/peer_owner.h"
#include "platform/sockets/wsa_errors.h"

namespace {

constexpr int64_t kChunkBytes = 2048;  // bytes per send and per receive
constexpr int64_t kFlushChunkBytes = 1024;
constexpr int kAttachPollMs = 100;     // write waiting for a reader
constexpr int kRetryMs = 100;          // connect retry, lost connection
constexpr int kSendBlockedMs = 16;     // send would block
constexpr int kRingFullMs = 16;        // receiver with a full ring
constexpr int kFlushPollMs = 16;
constexpr int kFlushPendingPollMs = 1;  // bytes still on their way into the ring
constexpr int kErrorPauseMs = 1000;    // after a failure inside a channel thread
constexpr int kSentPollMs = 100;
// A listener holds as many connections waiting to be taken as the system
// allows (the kernel cuts the value to net.core.somaxconn). Its queue only
// has to last until the sender takes what waits, but any local process can
// connect to the port: a queue of one or two would let another user's
// connect flood keep it full, and a handshake that finds it full is dropped
// and retried by the connecting side only after 1 s, 3 s, 7 s, ... (longer
// than a client waits for its channels). The sender takes the queued
// connections one after another and closes, unread, those it does not admit.
constexpr int kListenBacklog = SOMAXCONN;
// A connect on the loopback completes at once unless the listener's queue
// was full and dropped its handshake; after this long without completing it
// is given up for a new socket, whose handshake goes out at once instead of
// at the kernel's first retry a second later.
constexpr uint64_t kHandshakeMs = 100;

uint32_t SaturatingAdd(uint32_t a, uint32_t b) {
  return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max() : a + b;
}

// A write's count, with whether its bytes found no reader to go to for the
// caller that asks.
uint32_t Report(int64_t count, bool isGone, bool* gone) {
  if (gone != nullptr) *gone = isGone;
  return static_cast<uint32_t>(count);
}

void SignalEvent(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t r = ::write(fd, &one, sizeof one);
}

void ClearEvent(int fd) {
  if (fd < 0) return;
  uint64_t value = 0;
  [[maybe_unused]] const ssize_t r = ::read(fd, &value, sizeof value);
}

// errno of the socket call whose failure the calling thread raised last (0
// once reported): the sender's failure trace shows it, and logging in between
// may have changed errno itself.
thread_local int tFailedCallErrno = 0;

// accept failures that concern only the connection it was about to hand
// over (Linux passes a pending network error of the new connection on as
// accept's error) or the call: the listener is fine, the next one is taken
// at once.
bool ConnectionAcceptError(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENONET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EOPNOTSUPP:
    case EPERM:  // a firewall rule refused the connection
      return true;
    default:
      return false;
  }
}

// accept failures of a shortage that passes (descriptors, memory).
bool ShortageAcceptError(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// The listener's queue holds as many connections as it takes: the next
// handshake that comes is dropped.
bool ListenQueueFull(int listener) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  // On a listener: the connections waiting to be taken, and the most it holds.
  return info.tcpi_sacked > 0 && info.tcpi_unacked >= info.tcpi_sacked;
}

// A connection from the port to itself (TCP simultaneous open) is possible
// when the port lies in the ephemeral range; it is no writer.
bool IsSelfConnected(int fd) {
  sockaddr_in local{}, peer{};
  socklen_t localLen = sizeof local, peerLen = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) return false;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) return false;
  return local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

}  // namespace

QelSocket::QelSocket(uint32_t id, uint32_t owner, uint32_t role, int64_t bufferBytes, uint32_t packetSize,
                     bool enabled, QelPeerCheck* peers)
    : mId(id),
      mOwner(owner),
      mRole(role),
      mPacketSize(packetSize),
      mDiscardDeparted(role == QEL_SOCKET_ROLE_READER && QelIsClientWordChannelId(id)),
      mPeers(peers),
      mRing(bufferBytes),
      mEnabled(enabled) {
  Reset();
}

QelSocket::~QelSocket() {
  if (mOpen.load() || mThread.joinable()) Close();
  for (auto* event : {&mExitEvent, &mDataEvent}) {
    const int fd = event->exchange(-1);
    if (fd >= 0) ::close(fd);
  }
}

bool QelSocket::IsStatusChannel() const { return QelIsStatusChannelId(mId); }
bool QelSocket::IsDataChannel() const { return QelIsDataChannelId(mId); }
bool QelSocket::ImmediateResponseRequired() const { return QelIsImmediateChannelId(mId); }
bool QelSocket::IsMessageDisplayed() const { return LogLevelEnabled(QEL_LOG_COMM) && QelIsTracedChannelId(mId); }
int32_t QelSocket::PortLookup() const { return QelChannelPort(mId); }

uint32_t QelSocket::ClientSpaceAvail() const {
  std::lock_guard<std::mutex> lock(mCreditMutex);
  return mCreditAvailable;
}

uint32_t QelSocket::ClientSpaceUsed() const {
  std::lock_guard<std::mutex> lock(mCreditMutex);
  return mCreditUsed;
}

uint32_t QelSocket::ClientPercentUsed() const {
  return QelUsagePercent(ClientSpaceUsed(), static_cast<uint64_t>(std::max<int64_t>(mRing.Capacity(), 0)));
}

bool QelSocket::ClientFull() const { return ClientSpaceAvail() < mPacketSize; }

void QelSocket::ReserveClientUsage(uint32_t n) {
  if (!IsDataChannel()) return;
  std::lock_guard<std::mutex> lock(mCreditMutex);
  mCreditUsed = SaturatingAdd(mCreditUsed, n);
  mCreditAvailable = mCreditAvailable < n ? 0 : mCreditAvailable - n;
}

void QelSocket::ReleaseClientUsage(uint32_t n) {
  if (!IsDataChannel()) return;
  {
    std::lock_guard<std::mutex> lock(mCreditMutex);
    mCreditUsed = mCreditUsed < n ? 0 : mCreditUsed - n;
    mCreditAvailable = SaturatingAdd(mCreditAvailable, n);
  }
  // A sender waiting for credit looks again at once instead of at the end
  // of its 100 ms pause: the reader's ring is draining meanwhile.
  if (IsServer()) SignalEvent(mDataEvent.load());
}

bool QelSocket::ClientFullWithMsg(int64_t* available) {
  bool blocked, nowBlocked = false, nowUnblocked = false;
  {
    std::lock_guard<std::mutex> lock(mCreditMutex);
    if (available != nullptr) *available = mCreditAvailable;
    blocked = mCreditAvailable < mPacketSize;
    if (blocked && mUnblocked) {
      mUnblocked = false;
      nowBlocked = true;
    } else if (!blocked && !mUnblocked && mCreditAvailable > mRing.Capacity() / 4) {
      mUnblocked = true;
      nowUnblocked = true;
    }
  }
  if (nowBlocked) Trace("Client is full (blocked).");
  if (nowUnblocked) Trace("Client is <75% full (unblocked).");
  return blocked;
}

void QelSocket::Reset() {
  {
    std::lock_guard<std::mutex> lock(mSentMutex);
    DiscardQueuedLocked();
  }
  mSentCv.notify_all();
}

void QelSocket::DiscardQueuedLocked() {
  // After a send in progress, and before the next: the sender drops the
  // rest of a chunk it took before this discard instead of sending it after.
  std::lock_guard<std::mutex> send(mSendMutex);
  ++mDiscards;
  {
    std::lock_guard<std::mutex> lock(mCreditMutex);
    mCreditAvailable =
        static_cast<uint32_t>(std::min<int64_t>(mRing.Capacity(), std::numeric_limits<uint32_t>::max()));
    mCreditUsed = 0;
    mUnblocked = true;
  }
  mRing.Reset();
  // Writes whose bytes were just thrown away are not sent, whatever the
  // sender marks afterwards.
  if (mAbandonSeq < mPutSeq) {
    mSentAtAbandon = mSentSeq;
    mAbandonSeq = mPutSeq;
  }
}

std::string QelSocket::EntryPrefix() const {
  const char* side = IsClient() ? "(C, H:" : IsServer() ? "(S, H:" : "(?, H:";
  char prefix[128];
  std::snprintf(prefix, sizeof prefix, "   %s %s%d) (TID:%ld): ", QelChannelTag(mId), side, mConnSocket.load(),
                static_cast<long>(::gettid()));
  return prefix;
}

void QelSocket::RaiseSocketError(uint32_t step, int wsa) const {
  tFailedCallErrno = QelErrnoFromWsa(wsa);
  if (!QelSocketErrorInRange(wsa)) ErrorEntry("Invalid error code: rc=", wsa);
  QelThrow(QelSocketErrorCode(step, mId, wsa));
}

void QelSocket::RaiseAccessError() const {
  ErrorEntry("Invalid socket access code: ", mRole);
  QelThrow(QEL_ERR_CODING_DEFAULT);
}

// ---------------------------------------------------------------------------
// Sockets

int QelSocket::NewSocket(uint32_t step) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int wsa = QelRecordSocketErrno();
    ErrorEntry("socket creation fails with error: ", wsa);
    RaiseSocketError(step, wsa);
  }
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    const int wsa = QelRecordSocketErrno();
    ::close(fd);
    ErrorEntry("setsockopt(SO_REUSEADDR) fails. errno=", wsa);
    RaiseSocketError(step, wsa);
  }
  return fd;
}

void QelSocket::CreateReaderSocket() {
  Trace("Creating client socket");
  mConnSocket.store(NewSocket(QEL_SOCKSTEP_READER_SOCKET));
  Trace("Client Socket created");
}

void QelSocket::CreateListener() {
  Trace("Creating listener socket");
  const int fd = NewSocket(QEL_SOCKSTEP_LISTENER_SOCKET);
  Trace("Listener created");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&mAddress), sizeof mAddress) != 0) {
    const int wsa = QelRecordSocketErrno();
    ::close(fd);
    // Who holds the port matters to the peer check: another user's process
    // may sit on it.
    if (mPeers != nullptr && wsa == QEL_WSAEADDRINUSE) mPeers->PortInUse(mPort.load());
    // A listener that its owner makes again every second or so while the
    // port stays held (the service's status channels) reports it once,
    // naming the port and what holds it; again only after the port was
    // free, or when the bind fails otherwise.
    if (mBindFailureShown.exchange(wsa) != wsa) {
      if (wsa == QEL_WSAEADDRINUSE) {
        // The numbers entry, then why.
        ErrorEntry(LogNumbersText("Bind fails with err: ", {static_cast<uint32_t>(wsa)}) + ": " +
                   QelPortInUseText(mPort.load()));
      } else {
        ErrorEntry("Bind fails with err: ", wsa);
      }
    }
    RaiseSocketError(QEL_SOCKSTEP_LISTENER_SOCKET, wsa);
  }
  mBindFailureShown.store(0);
  if (::listen(fd, kListenBacklog) != 0) {
    const int wsa = QelRecordSocketErrno();
    ::close(fd);
    ErrorEntry("Listen fails with err: ", wsa);
    RaiseSocketError(QEL_SOCKSTEP_LISTEN, wsa);
  }
  mListenSocket.store(fd);
  if (mPeers != nullptr) mPeers->Listening(mPort.load());
  Trace("Server listening");
}

void QelSocket::CloseListener() {
  const int fd = mListenSocket.exchange(-1);
  if (fd < 0) return;
  Trace("Closing listener");
  if (::close(fd) != 0) ErrorEntry("Error closing listener socket: rc=", QelRecordSocketErrno());
  Trace("Listener closed");
}

void QelSocket::CloseConnection(bool abort) {
  mConnected.store(false);
  const int fd = mConnSocket.load();
  if (fd < 0) return;
  Trace("Closing socket");
  if (abort) {
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  mConnSocket.store(-1);
  if (::close(fd) != 0) ErrorEntry("Error closing socket: rc=", QelRecordSocketErrno());
  Trace("Socket closed");
}

QelSocket::Wake QelSocket::WaitFor(int timeoutMs, int fd, short events, bool data) const {
  pollfd fds[3];
  nfds_t count = 0;
  fds[count++] = {mExitEvent.load(), POLLIN, 0};
  const nfds_t socketSlot = count;
  if (fd >= 0) fds[count++] = {fd, events, 0};
  const nfds_t dataSlot = count;
  if (data) fds[count++] = {mDataEvent.load(), POLLIN, 0};
  int r;
  do {
    r = ::poll(fds, count, timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (mExitRequest.load() || fds[0].revents != 0) return Wake::kExit;
  if (r <= 0) return Wake::kTimeout;
  if (fd >= 0 && fds[socketSlot].revents != 0) return Wake::kSocket;
  if (data && fds[dataSlot].revents != 0) {
    ClearEvent(fds[dataSlot].fd);  // consume the write-available flag
    return Wake::kData;
  }
  return Wake::kTimeout;
}

// ---------------------------------------------------------------------------
// Life cycle

void QelSocket::Open() {
  if (mOpen.load()) return;
  Reset();
  if (!IsClient() && !IsServer()) RaiseAccessError();
  const uint32_t socketStep = IsClient() ? QEL_SOCKSTEP_READER_SOCKET : QEL_SOCKSTEP_LISTENER_SOCKET;
  const int32_t port = PortLookup();
  if (port < 0) {
    ErrorEntry("Invalid channel ID encountered: ", mId);
    QelThrow(QEL_ERR_INVALID_CHANNEL_ID);
  }
  mPort.store(port);
  mAddress = {};
  mAddress.sin_family = AF_INET;
  mAddress.sin_port = htons(static_cast<uint16_t>(port));
  mAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  for (auto* event : {&mExitEvent, &mDataEvent}) {
    if (event->load() >= 0) continue;
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
      const int wsa = QelRecordSocketErrno();
      ErrorEntry("socket creation fails with error: ", wsa);
      RaiseSocketError(socketStep, wsa);
    }
    event->store(fd);
  }
  ClearEvent(mExitEvent.load());
  ClearEvent(mDataEvent.load());
  mExitRequest.store(false);

  if (IsClient()) {
    CreateReaderSocket();
  } else {
    CreateListener();
  }
  mOpen.store(true);
  try {
    mThread = IsClient() ? std::thread(&QelSocket::ReceiverThread, this) : std::thread(&QelSocket::SenderThread, this);
  } catch (const std::system_error&) {
    CloseListener();
    CloseConnection();
    mOpen.store(false);
    ErrorEntry("Unable to start the socket thread");
    QelThrow(QEL_ERR_RESOURCES);
  }
}

void QelSocket::Close() {
  Trace("Issuing exit request");
  mCloses.fetch_add(1);
  mExitRequest.store(true);
  SignalEvent(mExitEvent.load());
  mSentCv.notify_all();
  Trace("Joining main socket thread");
  if (mThread.joinable()) mThread.join();
  // Only now, with the thread gone, are the descriptors closed.
  CloseListener();
  CloseConnection();
  mOpen.store(false);
  mReaderAttached.store(false);
  mAttachedToWriter.store(false);
  Reset();  // writes still waiting were not sent
  Trace("Sockets closed");
  ClearEvent(mExitEvent.load());
  mExitRequest.store(false);
}

// ---------------------------------------------------------------------------
// User operations

QelSocket::Stored QelSocket::Put(const void* data, uint32_t n, bool wake) {
  if (data == nullptr) QelThrow(QEL_ERR_INVALID_NULL_POINTER);
  RequireRole(QEL_SOCKET_ROLE_WRITER);
  const uint64_t start = GetTickCount64Ms();
  // A close that begins after this is one this write sees: the bytes were
  // for a reader of the channel as it stood, not for one of its next opening.
  const uint64_t closes = mCloses.load();
  Stored stored;
  while (!mReaderAttached.load()) {
    if (mExitRequest.load() || mCloses.load() != closes) {
      stored.gone = true;
      return stored;
    }
    if (GetTickCount64Ms() - start >= QEL_CHANNEL_WRITER_WAIT_MS) QelThrow(QEL_ERR_CHANNEL_NO_READER);
    SleepMs(kAttachPollMs);
  }
  bool signal = false;
  {
    std::lock_guard<std::mutex> lock(mSentMutex);
    // The reader may have gone since the check above, and its drop emptied
    // the ring: bytes put now would reach the next reader out of context.
    if (!mReaderAttached.load() || mCloses.load() != closes) {
      stored.gone = true;
      return stored;
    }
    stored.count = mRing.Write(data, n);
    stored.seq = ++mPutSeq;
    stored.connection = mConnectionCount.load();
    // A sender that is draining takes these bytes too; only one that waits
    // for data needs the signal (a system call and a thread wake-up).
    if (mSenderIdle) {
      if (wake) {
        mSenderIdle = false;
        signal = true;
      } else {
        mWakeHeld = true;
      }
    }
  }
  if (signal) SignalEvent(mDataEvent.load());
  return stored;
}

uint32_t QelSocket::Queue(const void* data, uint32_t n, bool* gone) {
  if (n == 0) return Report(0, false, gone);
  const Stored stored = Put(data, n, true);
  return Report(stored.count, stored.gone, gone);
}

uint32_t QelSocket::QueueHeld(const void* data, uint32_t n, bool* gone) {
  if (n == 0) return Report(0, false, gone);
  const Stored stored = Put(data, n, false);
  return Report(stored.count, stored.gone, gone);
}

void QelSocket::WakeSender() {
  bool signal = false;
  {
    std::lock_guard<std::mutex> lock(mSentMutex);
    if (mWakeHeld && mSenderIdle) {
      mSenderIdle = false;
      signal = true;
    }
    mWakeHeld = false;
  }
  if (signal) SignalEvent(mDataEvent.load());
}

uint32_t QelSocket::Write(const void* data, uint32_t n, bool* gone) {
  if (n == 0) return Report(0, false, gone);
  const Stored stored = Put(data, n, true);
  if (!ImmediateResponseRequired() || stored.count < n) return Report(stored.count, stored.gone, gone);
  const uint64_t seq = stored.seq;

  // Wait until the sender handed these bytes to the connection. The wait
  // ends without them when the reader went away or the channel closed, and
  // is bounded so that a reader that stopped reading cannot hold the writer.
  const uint64_t sentStart = GetTickCount64Ms();
  bool gaveUp = false;
  bool readerLeft = false;
  {
    std::unique_lock<std::mutex> lock(mSentMutex);
    while (!ResolvedLocked(seq) && mReaderAttached.load()) {
      if (GetTickCount64Ms() - sentStart >= QEL_CHANNEL_SENT_WAIT_MS) {
        // The reader stopped taking bytes. Reporting the write as not sent
        // while its bytes stay queued would let them reach the reader later,
        // out of step with what this side believes was sent: the bytes are
        // discarded and the reader is dropped; it connects again to an empty
        // ring. Later writes find no reader until it is back.
        mReaderAttached.store(false);
        mGiveUpRequest.store(true);
        DiscardQueuedLocked();
        gaveUp = true;
        break;
      }
      mSentCv.wait_for(lock, std::chrono::milliseconds(kSentPollMs));
    }
    if (SentLocked(seq)) return Report(n, false, gone);
    // Not sent because the connection the bytes were for has ended (the
    // reader left, or the channel was closed, perhaps opened again since),
    // not because of a reset or of the give-up above.
    readerLeft = !gaveUp && (!mReaderAttached.load() || mConnectionCount.load() != stored.connection);
  }
  if (gaveUp) {
    mSentCv.notify_all();
    SignalEvent(mDataEvent.load());  // wakes an idle sender to drop the reader
    ErrorEntry("Write not sent within 15000 ms, reader dropped. bytes=", n);
  }
  return Report(0, readerLeft, gone);
}

uint32_t QelSocket::Read(void* dst, uint32_t n) {
  if (n == 0) return 0;
  if (dst == nullptr) QelThrow(QEL_ERR_INVALID_NULL_POINTER);
  RequireRole(QEL_SOCKET_ROLE_READER);
  if (!mOpen.load()) QelThrow(QEL_ERR_CHANNEL_NOT_OPEN);
  if (ImmediateResponseRequired()) {
    const uint64_t start = GetTickCount64Ms();
    while (mRing.BytesStored() < static_cast<int64_t>(n) && !mExitRequest.load()) {
      if (GetTickCount64Ms() - start >= mReadTimeoutMs.load()) {
        Trace("Read timeout - DISCONNECT?");
        break;
      }
      SleepMs(1);
    }
  }
  return static_cast<uint32_t>(mRing.Read(dst, n));
}

void QelSocket::Flush(uint32_t n) {
  if (!IsClient()) return;
  // Not the socket itself: the receiver closes it and makes a new one after
  // a lost connection or a failure, while the channel stays open.
  if (!mOpen.load()) QelThrow(QEL_ERR_CHANNEL_NO_SOCKET);
  const uint64_t start = GetTickCount64Ms();
  SleepMs(kFlushPollMs);
  uint8_t scratch[kFlushChunkBytes];
  uint64_t discarded = 0;
  bool previousEmpty = false;
  while (GetTickCount64Ms() - start < QEL_CHANNEL_FLUSH_LIMIT_MS) {
    // Looked at before the ring: a byte that was on its way then is in the
    // ring by the time the ring is found empty.
    const bool idle = InputIdle();
    const int64_t got = mRing.Read(scratch, kFlushChunkBytes);
    if (got > 0) {
      discarded += static_cast<uint64_t>(got);
      previousEmpty = false;
      continue;
    }
    if (!idle) {
      // A receiver that waits for room in a full ring (or that the machine
      // has not run for a while) leaves what the writer sent in the socket:
      // an empty ring alone does not mean an idle input, and those bytes
      // would be read after the flush.
      previousEmpty = false;
      SleepMs(kFlushPendingPollMs);
      continue;
    }
    if (previousEmpty && discarded >= n) return;
    previousEmpty = true;
    SleepMs(kFlushPollMs);
  }
  QelThrow(QEL_ERR_CHANNEL_FLUSH_TIMEOUT);
}

bool QelSocket::InputIdle() const {
  if (mReceiving.load()) return false;
  const int fd = mConnSocket.load();
  int pending = 0;
  // No socket, or one that cannot tell: nothing is waiting in it.
  if (fd < 0 || ::ioctl(fd, FIONREAD, &pending) != 0) return true;
  return pending == 0;
}

bool QelSocket::WaitClientConnect() {
  if (!IsClient()) return true;
  if (IsConnected()) return true;
  const uint64_t start = GetTickCount64Ms();
  for (;;) {
    if (mConnected.load()) {
      Trace("Client connected to server");
      return true;
    }
    if (GetTickCount64Ms() - start >= QEL_CHANNEL_CONNECT_WAIT_MS) {
      Trace("Wait timed out");
      return false;
    }
    if (mExitRequest.load()) {
      Trace("Wait stopped due to exit request");
      return false;
    }
    SleepMs(1);
  }
}

void QelSocket::PushPending(int fd) {
  // Switching Nagle's algorithm off sends whatever the connection holds
  // back (a short tail waiting for an acknowledgement, or bytes sent with
  // MSG_MORE); switching it on again keeps the connection as it was.
  int on = 1;
  int off = 0;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
}

bool QelSocket::WaitDelivered(uint32_t limitMs) {
  if (!IsServer()) return true;
  const uint64_t start = GetTickCount64Ms();
  const int fd = mConnSocket.load();
  if (fd < 0 || !mConnected.load()) return true;
  PushPending(fd);
  for (;;) {
    // A connection that ended meanwhile has nothing on its way any more.
    if (mConnSocket.load() != fd || !mConnected.load()) return true;
    int unsent = 0;
    // Nothing left unsent (on the loopback, what is sent is in the reader's
    // socket), or a connection that cannot tell: nothing is on its way.
    if (::ioctl(fd, SIOCOUTQNSD, &unsent) != 0 || unsent <= 0) return true;
    if (GetTickCount64Ms() - start >= limitMs) return false;
    SleepMs(kFlushPendingPollMs);
  }
}

void QelSocket::UnWait() {
  if (!IsClient() || !mAttachedToWriter.load()) return;
  // The connection that stands now must drop; a reconnection within one poll
  // counts as a drop.
  const uint64_t connection = mConnectionCount.load();
  const uint64_t start = GetTickCount64Ms();
  while (mConnected.load() && mConnectionCount.load() == connection) {
    if (GetTickCount64Ms() - start >= QEL_CHANNEL_DISCONNECT_WAIT_MS) {
      Trace("Timeout waiting for disconnect.");
      QelThrow(QEL_ERR_CHANNEL_STILL_CONNECTED);
    }
    SleepMs(kRetryMs);
  }
}

// ---------------------------------------------------------------------------
// Sender thread (writer)

void QelSocket::SenderThread() {
  Trace("Running server thread");
  uint8_t buffer[kChunkBytes];
  while (!mExitRequest.load()) {
    try {
      tFailedCallErrno = 0;
      mReaderAttached.store(false);
      if (!WaitForReader()) break;
      {
        // Connected only together with attached: a writer that reports its
        // connection takes writes for it.
        std::lock_guard<std::mutex> lock(mSentMutex);
        mGiveUpRequest.store(false);
        mHandedUnsent = 0;
        mReaderAttached.store(true);
        mConnected.store(true);
        mConnectionCount.fetch_add(1);
      }
      ServeReader(buffer);
      if (!mExitRequest.load()) DropReader();
    } catch (...) {
      const int err = std::exchange(tFailedCallErrno, 0);
      Trace("ServerThread. general exception: port, errno=", mPort.load(), err);
      DropReader();
      CloseListener();
      // The listener is made again; while that fails the channel has no
      // reader (writes fail with 0x23250408) and it tries again every second.
      while (!mExitRequest.load()) {
        try {
          CreateListener();
          break;
        } catch (...) {
          WaitFor(kErrorPauseMs);
        }
      }
    }
  }
  mReaderAttached.store(false);
  Trace("Exiting server thread");
}

bool QelSocket::WaitForReader() {
  Trace("Waiting for client");
  mConnected.store(false);
  while (!mExitRequest.load()) {
    const int listener = mListenSocket.load();
    if (listener < 0) {
      CreateListener();
      continue;
    }
    // Taken first, waited for only when nothing waits: under a flood of
    // connections each one costs one call, and no pause lets the queue fill.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        if (WaitFor(-1, listener, POLLIN) == Wake::kExit) return false;
        continue;
      }
      if (ConnectionAcceptError(err)) continue;
      const int wsa = QelRecordSocketErrno();
      if (mExitRequest.load()) return false;
      ErrorEntry("accept fails with err: ", wsa);
      WaitFor(kErrorPauseMs);  // no tight loop over a failing listener
      // The listener stays, and with it the connections in its queue (the
      // reader's among them): made anew, it would turn them all away.
      if (ShortageAcceptError(err)) continue;
      RaiseSocketError(QEL_SOCKSTEP_ACCEPT, wsa);
    }
    // A connection whose other end has closed it already (a connect flood
    // closes each at once) is no reader: it is closed at once, unread,
    // without the cost of asking the check. A process of a user that the
    // peer check does not admit must not hold the channel (read what is
    // meant for the other side, or keep it out): closed at once too, before
    // it counts as this channel's reader.
    if (QelPeerHasClosed(fd) ||
        (mPeers != nullptr && !mPeers->Admit(fd, mPort.load(), QelPeerCheck::End::kAccepted))) {
      ::close(fd);
      // Turned away while the queue is full: others' connections crowd the
      // port, and the next handshake (the reader's, perhaps) is dropped.
      if (mPeers != nullptr && ListenQueueFull(listener)) mPeers->Crowded(mPort.load(), QelPeerCheck::End::kAccepted);
      continue;
    }
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      const int wsa = QelRecordSocketErrno();
      ::close(fd);
      ErrorEntry("setsockopt(SO_REUSEADDR) fails. errno=", wsa);
      RaiseSocketError(QEL_SOCKSTEP_ACCEPT, wsa);
    }
    mConnSocket.store(fd);
    Trace("Server accepts client");
    mRing.Prefault();
    return true;
  }
  return false;
}

void QelSocket::ServeReader(uint8_t* buffer) {
  while (!mExitRequest.load() && !mGiveUpRequest.load()) {
    if (EnterIdle()) {
      // Idle: wait for a write, for the reader hanging up (it never sends,
      // so only a hang-up or an error wakes this) or for Close.
      const Wake wake = WaitFor(-1, mConnSocket.load(), POLLRDHUP, true);
      LeaveIdle();
      if (wake == Wake::kExit) return;
      if (wake == Wake::kSocket) {
        Trace("ServerThread: Zero bytes returned. Client DISCONNECT");
        return;
      }
    }
    if (!SendRing(buffer)) return;
  }
}

bool QelSocket::EnterIdle() {
  std::lock_guard<std::mutex> lock(mSentMutex);
  mSenderIdle = mRing.IsEmpty();
  return mSenderIdle;
}

void QelSocket::LeaveIdle() {
  std::lock_guard<std::mutex> lock(mSentMutex);
  mSenderIdle = false;
  mWakeHeld = false;
}

bool QelSocket::SendRing(uint8_t* buffer) {
  while (!mExitRequest.load()) {
    if (mGiveUpRequest.load()) return false;
    int64_t credit = 0;
    if (ClientFullWithMsg(&credit)) {
      // Woken early by returned credit (or a write: the drain goes on).
      if (WaitFor(kRetryMs, mConnSocket.load(), POLLRDHUP, true) == Wake::kSocket) {
        Trace("ServerThread: Zero bytes returned. Client DISCONNECT");
        return false;
      }
      continue;
    }
    const int64_t limit = std::min<int64_t>(kChunkBytes, credit);
    if (limit <= 0) {  // no credit with a packet size of 0
      WaitFor(kRetryMs);
      continue;
    }
    int64_t taken;
    uint64_t discards;
    {
      std::lock_guard<std::mutex> lock(mSentMutex);
      if (mGiveUpRequest.load()) return false;
      taken = mRing.Read(buffer, kChunkBytes, limit);
      if (taken == 0) mSentSeq = mPutSeq;  // drained: every write so far has been sent
      discards = mDiscards;
    }
    if (taken == 0) {
      mHandedUnsent = 0;
      mSentCv.notify_all();
      return true;
    }
    // More bytes behind this chunk, and credit to send them at once: the
    // connection may hold it back to go out with them in one segment
    // (MSG_MORE), so the reader is woken and the loopback delivery runs once
    // for many chunks instead of each. The last chunk of a drain, and one
    // after which the sender will wait for credit, goes out at once.
    const bool more = credit - taken >= std::max<int64_t>(mPacketSize, 1) && !mRing.IsEmpty();
    if (!SendAll(buffer, taken, more, discards)) return false;
  }
  return true;
}

bool QelSocket::SendAll(const uint8_t* buffer, int64_t n, bool more, uint64_t discards) {
  int64_t done = 0;
  while (done < n) {
    if (mExitRequest.load()) return true;
    if (mGiveUpRequest.load()) return false;  // the rest of the chunk belongs to writes given up
    const int fd = mConnSocket.load();
    ssize_t r;
    int wsa = 0;
    {
      // Checked and sent under the send lock: a discard (a reset, the
      // service's side of a flush) since this chunk was taken threw its rest
      // away with the ring. Sent now, it would reach the reader after the
      // reader's own flush, at the front of what is written next.
      std::lock_guard<std::mutex> lock(mSendMutex);
      if (mDiscards != discards) {
        // What went before this chunk may be held back for it (MSG_MORE):
        // it goes out now, as the last bytes before the discard.
        PushPending(fd);
        return true;
      }
      r = ::send(fd, buffer + done, static_cast<size_t>(n - done), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
      if (r > 0) ReserveClientUsage(static_cast<uint32_t>(r));  // before a reset restores the credit
      if (r < 0) wsa = QelRecordSocketErrno();
    }
    if (r > 0) {
      mHandedUnsent += r;
      done += r;
      continue;
    }
    if (r == 0) {
      Trace("ServerThread: Zero bytes returned. Client DISCONNECT");
      mConnected.store(false);
      WaitFor(kRetryMs);
      return false;
    }
    if (wsa == QEL_WSAEINTR) continue;
    if (wsa == QEL_WSAEWOULDBLOCK) {
      WaitFor(kSendBlockedMs, fd, POLLOUT);  // the reader's window is full
      continue;
    }
    ErrorEntry("Send fails with err: ", wsa);
    RaiseSocketError(QEL_SOCKSTEP_SEND, wsa);
  }
  return true;
}

void QelSocket::DropReader() {
  // Detached first: a write checks the flag again under mSentMutex, so it
  // either put its bytes in before the ring is emptied here or puts none.
  mReaderAttached.store(false);
  {
    // What was queued for the reader that left is no use to the next one
    // (it would start in the middle of a record), and neither is its credit.
    std::lock_guard<std::mutex> lock(mSentMutex);
    DiscardQueuedLocked();
  }
  mSentCv.notify_all();
  // A reader given up with part of an unsent write already in the socket:
  // reset the connection so that part is dropped instead of delivered.
  CloseConnection(mGiveUpRequest.load() && mHandedUnsent > 0);
}

// ---------------------------------------------------------------------------
// Receiver thread (reader)

void QelSocket::ReceiverThread() {
  Trace("Running client thread");
  uint8_t buffer[kChunkBytes];
  while (!mExitRequest.load()) {
    try {
      mAttachedToWriter.store(false);
      if (!WaitForWriter()) break;
      mAttachedToWriter.store(true);
      ReceiveFromWriter(buffer);
    } catch (QelErrorCode code) {
      ErrorEntry("QEL error at ClientThread: rc=", code);
      // A fresh socket and a pause, so a lasting failure neither spins nor
      // floods the log.
      mAttachedToWriter.store(false);
      CloseConnection();
      WaitFor(kErrorPauseMs);
    } catch (...) {
      ErrorEntry("Client. general exception: port, last err = ", mPort.load(), QelGetLastSocketError());
      mAttachedToWriter.store(false);
      CloseConnection();
      WaitFor(kErrorPauseMs);
    }
  }
  mAttachedToWriter.store(false);
  Trace("Exiting client thread");
}

bool QelSocket::WaitForWriter() {
  Trace("Waiting for server");
  mConnected.store(false);
  uint64_t pendingSince = 0;  // the tick the connect under way began, 0 for none
  while (!mExitRequest.load()) {
    const int fd = mConnSocket.load();
    if (fd < 0) {
      CreateReaderSocket();
      continue;
    }
    const bool made =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&mAddress), sizeof mAddress) == 0 || errno == EISCONN;
    const int wsa = made ? 0 : QelRecordSocketErrno();
    if (wsa != QEL_WSAEINPROGRESS && wsa != QEL_WSAEALREADY) pendingSince = 0;
    if (made) {
      if (IsSelfConnected(fd)) {
        CloseConnection();
        WaitFor(kRetryMs);
        continue;
      }
      // A port that the other side listens on may be held by a process of a
      // user the peer check does not admit: it would feed this side as if
      // it were the other.
      if (mPeers != nullptr && !mPeers->Admit(fd, mPort.load(), QelPeerCheck::End::kConnected)) {
        CloseConnection();
        WaitFor(kRetryMs);
        continue;
      }
      Trace("Client connected to server");
      mRing.Prefault();
      mConnected.store(true);
      mConnectionCount.fetch_add(1);
      return true;
    }
    switch (wsa) {
      case QEL_WSAEINPROGRESS:
      case QEL_WSAEALREADY:
        if (pendingSince == 0) {
          pendingSince = GetTickCount64Ms();
        } else if (GetTickCount64Ms() - pendingSince >= kHandshakeMs) {
          // Held back by a full queue at the writer's port: a new socket
          // tries again at once.
          pendingSince = 0;
          CloseConnection();
          if (mPeers != nullptr) mPeers->Crowded(mPort.load(), QelPeerCheck::End::kConnected);
          continue;
        }
        // Under way: wait until it completes or fails, then ask again.
        WaitFor(kRetryMs, fd, POLLOUT);
        continue;
      case QEL_WSAEINVAL:
      case QEL_WSAENOTSOCK:
        CloseConnection();  // a socket in a state that cannot connect: take a new one
        [[fallthrough]];
      case QEL_WSAEWOULDBLOCK:
      case QEL_WSAECONNREFUSED:
      case QEL_WSAEINTR:
        WaitFor(kRetryMs);
        continue;
      default:
        ErrorEntry("Client connect fails: last error = ", wsa);
        RaiseSocketError(QEL_SOCKSTEP_CONNECT, wsa);
    }
  }
  return false;
}

void QelSocket::ReceiveFromWriter(uint8_t* buffer) {
  bool writerLeft = false;
  while (!mExitRequest.load()) {
    // Never more than the ring has free: unread bytes are not overwritten, a
    // slow user slows the writer down to the TCP window.
    const int64_t room = std::min(mRing.BytesFree(), kChunkBytes);
    const int fd = mConnSocket.load();
    if (room <= 0) {
      // Nothing can be received, but a writer that leaves meanwhile is
      // noticed (hang-up or reset): the connection no longer stands, which
      // a disconnect wait looks for. What the writer sent before it left
      // stays queued and is received as the user makes room; the end of the
      // stream then leads to a new connection as usual. A channel that
      // discards a departed writer's input drops it all at once instead.
      if (writerLeft) {
        WaitFor(kRingFullMs);
      } else if (WaitFor(kRingFullMs, fd, POLLRDHUP) == Wake::kSocket) {
        if (mDiscardDeparted) {
          WriterGone();
          return;
        }
        writerLeft = true;
        mConnected.store(false);
        Trace("Writer left while the ring is full");
      }
      continue;
    }
    // Received until the socket would block, and only then waited for: a
    // stream that keeps coming costs one recv per chunk, not a poll
    // besides. (Close is seen between chunks through the exit request.)
    // Set from before the bytes leave the socket until they are in the
    // ring: a flush sees them in one place or the other.
    mReceiving.store(true);
    const ssize_t r = ::recv(fd, buffer, static_cast<size_t>(room), 0);
    if (r > 0) mRing.Write(buffer, r);
    mReceiving.store(false);
    if (r > 0) continue;
    if (r == 0) {  // the writer closed the connection: connect again
      WriterGone();
      return;
    }
    const int wsa = QelRecordSocketErrno();
    if (wsa == QEL_WSAEWOULDBLOCK) {
      if (WaitFor(-1, fd, POLLIN) == Wake::kExit) return;
      continue;
    }
    if (wsa == QEL_WSAEINTR) continue;
    if (mDiscardDeparted && (wsa == QEL_WSAECONNABORTED || wsa == QEL_WSAECONNRESET)) {
      WriterGone();
      return;
    }
    if (wsa == QEL_WSAEINPROGRESS || wsa == QEL_WSAECONNABORTED || wsa == QEL_WSAECONNRESET) {
      WaitFor(kRetryMs);
      continue;
    }
    ErrorEntry("Socket recv fails with rc:", wsa);
    RaiseSocketError(QEL_SOCKSTEP_RECEIVE, wsa);
  }
}

void QelSocket::WriterGone() {
  // Down before detached: a disconnect wait that finds the receiver detached
  // returns at once, and must then see the connection gone.
  mConnected.store(false);
  if (mPeers != nullptr) mPeers->ClosedByWriter(mPort.load());
  mAttachedToWriter.store(false);
  if (mDiscardDeparted) {
    // Before the next connection: nothing of the departed writer can be
    // taken for the next one's. Closing the socket drops what the
    // connection still held.
    mRing.Reset();
    Trace("Writer left: its unread input discarded");
  }
  CloseConnection();
  if (!mExitRequest.load()) CreateReaderSocket();
  WaitFor(kRetryMs);
}
