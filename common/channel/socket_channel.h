// QelSocket: one one-way byte channel between the service and the client
// library over a loopback TCP connection.
//
// The writing end (role 2) is the TCP server: it listens on 127.0.0.1 at the
// channel's port, accepts one reader and sends what its users put into its
// ring. The reading end (role 1) is the TCP client: it connects to
// 127.0.0.1 at that port, receives into its ring and reconnects on its own
// after losing the connection (every 100 ms while refused). Each open channel
// runs one thread, the writer's sender or the reader's receiver; users on
// other threads only put bytes into or take bytes out of the ring. Bytes flow
// raw; framing belongs to the protocol above.
//
// On the channels the client library writes (256, 4096) the reader discards
// what its writer left unread once that writer has gone (connection closed or
// reset): the bytes in its ring and those still in the socket. On every other
// channel what the writer sent before it left is still delivered.
//
// On the data channels (1, 2) the writer sends only within the reader's
// credit, which the reader returns through the protocol (USAGE); the sender
// reserves each sent byte and the thread that handles the returned usage
// releases it.
//
// On Linux: every send uses MSG_NOSIGNAL (a vanished reader must not
// raise SIGPIPE in a host program); sockets are bound and connected to
// 127.0.0.1 without any name lookup; SO_REUSEADDR is set and SO_REUSEPORT
// never, so a second listener on a busy port fails; socket failures carry the
// Windows sockets numbers (10048 for an address in use, ...) in their codes.
// The channel thread waits in poll(2) together with an event descriptor that
// Close signals, so Close wakes it at once, joins it, and only then closes the
// sockets (closing a descriptor that another thread still uses would let a
// new file take its number).
//
// A channel given a peer check (QelPeerCheck) asks it about every connection
// it accepts or makes and closes, unread, those it does not admit; it tells
// it of a port it cannot bind because another socket holds it, of a
// reader's connection that the writer's end closed, and of a listener's
// queue found full.
//
// Any local process can connect to a writer's port, as often and as fast as
// it likes. The listener's queue is as deep as the system allows and the
// sender takes what waits in it without pause, closing at once whatever is
// no reader (a connection already closed by its other end, or one the check
// does not admit), so that such a flood does not keep the reader out. A
// reader whose connect is held back by a full queue starts a new one after
// 100 ms rather than wait for the kernel's retry.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/channel/channel_ids.h"
#include "common/channel/circular_buffer.h"
#include "common/channel/peer_check.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_error_codes.h"

// Codes the channel raises (with their raising-site nibble).
inline constexpr QelErrorCode QEL_ERR_CHANNEL_NO_READER = 0x23250408;      // no reader attached within 1000 ms
inline constexpr QelErrorCode QEL_ERR_CHANNEL_NOT_OPEN = 0x23222450;       // read on a channel that is not open
inline constexpr QelErrorCode QEL_ERR_CHANNEL_NO_SOCKET = 0x2323011A;      // flush of a reader without socket
inline constexpr QelErrorCode QEL_ERR_CHANNEL_FLUSH_TIMEOUT = 0x23220305;  // flush not done within 5000 ms
inline constexpr QelErrorCode QEL_ERR_CHANNEL_STILL_CONNECTED = 0x23200421;  // writer kept the connection

// Waits of the channel, in milliseconds.
inline constexpr uint32_t QEL_CHANNEL_READ_TIMEOUT_MS = 1000;       // immediate-channel read, default
inline constexpr uint32_t QEL_CHANNEL_WRITER_WAIT_MS = 1000;        // write waiting for a reader
inline constexpr uint32_t QEL_CHANNEL_SENT_WAIT_MS = 15000;         // immediate write waiting for its send
inline constexpr uint32_t QEL_CHANNEL_FLUSH_LIMIT_MS = 5000;
inline constexpr uint32_t QEL_CHANNEL_CONNECT_WAIT_MS = 5000;       // WaitClientConnect
inline constexpr uint32_t QEL_CHANNEL_DISCONNECT_WAIT_MS = 5000;    // UnWait
inline constexpr uint32_t QEL_CHANNEL_DELIVERY_WAIT_MS = 1000;      // WaitDelivered of a flush

class QelSocket {
 public:
  // peers: the check of its peers (none: every peer is taken); it must
  // outlive the channel.
  QelSocket(uint32_t id, uint32_t owner, uint32_t role, int64_t bufferBytes, uint32_t packetSize, bool enabled,
            QelPeerCheck* peers = nullptr);
  ~QelSocket();
  QelSocket(const QelSocket&) = delete;
  QelSocket& operator=(const QelSocket&) = delete;

  // Queries.
  uint32_t ID() const { return mId; }
  bool IsClient() const { return mRole == QEL_SOCKET_ROLE_READER; }
  bool IsServer() const { return mRole == QEL_SOCKET_ROLE_WRITER; }
  bool IsServiceOwned() const { return mOwner == QEL_CHANNEL_OWNER_SERVICE; }
  bool IsDllOwned() const { return mOwner == QEL_CHANNEL_OWNER_DLL; }
  bool IsStatusChannel() const;
  bool IsStatusServer() const { return IsStatusChannel() && IsServer(); }
  bool IsDataChannel() const;
  bool IsOpen() const { return mOpen.load(); }
  bool IsConnected() const { return mOpen.load() && mConnected.load(); }
  // Connections made so far: a number that names the connection that stands
  // now (it changes with every new connection, also after Close and Open).
  uint64_t ConnectionCount() const { return mConnectionCount.load(); }
  // Reader: discards what a departed writer left unread (see above).
  bool DiscardsInputOfDepartedWriter() const { return mDiscardDeparted; }
  bool IsEnabled() const { return mEnabled.load(); }
  void SetEnabled(bool enabled) { mEnabled.store(enabled); }
  void SetReadTimeoutMs(uint32_t ms) { mReadTimeoutMs.store(ms); }
  bool ImmediateResponseRequired() const;
  // Logging level at least Comm (500) and a traced channel.
  bool IsMessageDisplayed() const;
  int64_t BytesAvailable() const { return mRing.BytesStored(); }
  int64_t BytesFree() const { return mRing.BytesFree(); }
  int PercentUsed() const { return mRing.PctFull(); }
  bool HalfFull() const { return mRing.PctFull() >= 50; }
  bool CanAcceptPacket() const { return mRing.BytesFree() >= static_cast<int64_t>(mPacketSize); }
  uint32_t ClientSpaceAvail() const;
  uint32_t ClientSpaceUsed() const;
  // Credit used x 100 / ring capacity (integer division).
  uint32_t ClientPercentUsed() const;
  // Credit available below the packet size.
  bool ClientFull() const;
  // The id's port at the current port base, -1 for an unknown id.
  int32_t PortLookup() const;
  // The port resolved by the last Open (-1 before).
  int32_t Port() const { return mPort.load(); }

  // Credit back to the full ring, nothing used, ring emptied; writes still
  // waiting for their send return 0. The connection is not touched. What the
  // sender took from the ring and has not yet handed to the connection goes
  // too: once Reset returns, no byte written before it is sent any more
  // (what was handed over before is still delivered; see WaitDelivered).
  void Reset();
  // Creates the socket (listener or reader socket) and starts the thread;
  // nothing when open. Throws the socket code when the socket cannot be made,
  // 0x23201003 for a role other than 1 and 2.
  void Open();
  // Stops the thread and closes the sockets; the channel can be opened again.
  void Close();

  // Writer: puts n bytes into the ring and returns how many went in (the
  // caller keeps n within the free space). Waits up to 1000 ms for an
  // attached reader first (0x23250408); 0 when the reader left meanwhile or
  // the channel was closed while the write waited (the wait ends at its
  // next look, also when the close was already over by then).
  // On an immediate-response channel it then waits until the sender has
  // handed the bytes to the connection and returns 0 when they were not
  // sent: the reader went away, the channel was closed or reset, or 15000 ms
  // passed without the send completing. In the last case the reader is
  // dropped: a write reported as not sent never reaches it later, and the
  // reader connects again to an empty ring. On a reader: Error entry and
  // 0x23201003.
  // `gone` (optional) tells the two kinds of 0 apart: true when no byte went
  // in (or, on an immediate-response channel, was sent) because the reader
  // the bytes were for has gone or the channel is being closed, so that
  // they have no one to go to; false for every other count, a short one
  // included (a reset, a write given up on a reader that stopped reading).
  uint32_t Write(const void* data, uint32_t n, bool* gone = nullptr);
  // Writer: Write without the wait for the send, also on an
  // immediate-response channel: the count the ring took. For a writer that
  // must not be held by a reader that stops reading (it keeps n within the
  // free space and finds the ring full instead).
  uint32_t Queue(const void* data, uint32_t n, bool* gone = nullptr);
  // Writer: Queue without waking an idle sender; the bytes wait in the ring
  // until WakeSender (or a later write that wakes it). A producer that puts
  // many pieces in one pass wakes the sender once, at the end of the pass,
  // instead of once for each piece.
  uint32_t QueueHeld(const void* data, uint32_t n, bool* gone = nullptr);
  // Writer: wakes the sender when bytes put by QueueHeld wait for it; does
  // nothing otherwise (a sender that is busy sends them anyway).
  void WakeSender();
  // Reader: takes up to n bytes. On an immediate-response channel it first
  // waits up to the read timeout for n bytes. On a writer: Error entry and
  // 0x23201003 (its ring holds what the sender has still to send).
  uint32_t Read(void* dst, uint32_t n);
  // Reader: discards incoming bytes until at least n were discarded and the
  // input (ring, socket and receiver) was idle for two 16 ms polls (0x23220305 when not done in 5000 ms;
  // 0x2323011A when the channel is not open). An open reader counts as having
  // its socket even while its receiver makes a new one after a failure.
  // Nothing on a writer.
  void Flush(uint32_t n = 0);
  // Reader: waits up to 5000 ms for the connection. Writer: true at once.
  bool WaitClientConnect();
  // Writer: sends at once what the connection holds back (TCP keeps a short
  // tail until the reader's end acknowledges what went before, which it may
  // delay by 40 ms or more, and bytes sent with MSG_MORE wait for more), then
  // waits up to limitMs until the connection holds no unsent byte, that is
  // until everything handed to it is in the reader's socket (the loopback
  // delivers what it sends) or already taken from it. True when delivered or
  // without a connection, false when the time ran out. Reader: true.
  bool WaitDelivered(uint32_t limitMs);
  // Reader attached to its writer: waits up to 5000 ms for the writer to
  // drop the connection that stands now (0x23200421).
  void UnWait();

  // Data channels only: bytes sent and not yet returned by the reader.
  // Returned credit wakes a writer's sender that waits for credit.
  void ReserveClientUsage(uint32_t n);
  void ReleaseClientUsage(uint32_t n);
  // Credit available below the packet size; traces each change between
  // blocked and unblocked (unblocked again once more than a quarter of the
  // ring is available). The sender's check of each chunk also takes the
  // credit available, under the same lock.
  bool ClientFullWithMsg(int64_t* available = nullptr);

 private:
  // What Put did with a write's bytes.
  struct Stored {
    int64_t count = 0;        // bytes the ring took
    bool gone = false;        // none: the reader has gone or the channel is closing
    uint64_t seq = 0;         // the write's sequence number (count > 0)
    uint64_t connection = 0;  // the connection the bytes are for (count > 0)
  };
  // Write's first part: awaits the reader and stores the bytes.
  // wake: wake the sender when it waits for data; otherwise leave that to
  // WakeSender.
  Stored Put(const void* data, uint32_t n, bool wake);
  enum class Wake { kTimeout, kSocket, kExit, kData };

  // Entries: "   <tag> (S, H:<fd>) (TID:<tid>): <text>".
  std::string EntryPrefix() const;
  template <typename... N>
  void Trace(std::string_view text, N... numbers) const {
    if (IsMessageDisplayed()) LogCommMessage(EntryPrefix().append(text), numbers...);
  }
  template <typename... N>
  void ErrorEntry(std::string_view text, N... numbers) const {
    LogErrorMessage(EntryPrefix().append(text), numbers...);
  }
  // Error entry for an out-of-range number, then throws the socket code.
  [[noreturn]] void RaiseSocketError(uint32_t step, int wsa) const;
  // Error entry "Invalid socket access code: " with the role, then 0x23201003.
  [[noreturn]] void RaiseAccessError() const;
  void RequireRole(uint32_t role) const {
    if (mRole != role) RaiseAccessError();
  }
  // Ring and credit emptied, the rest of the chunk the sender holds dropped,
  // waiting writes released as not sent; the caller holds mSentMutex.
  void DiscardQueuedLocked();
  // Reader: nothing waits in the connection's socket and the receiver holds
  // no bytes between the socket and the ring.
  bool InputIdle() const;
  // A write's outcome, under mSentMutex. Writes are resolved in order: those
  // up to mSentSeq were sent unless an abandon took them first, those up to
  // mAbandonSeq and not sent before it were given up.
  bool SentLocked(uint64_t seq) const {
    return mSentSeq >= seq && (seq > mAbandonSeq || seq <= mSentAtAbandon);
  }
  bool ResolvedLocked(uint64_t seq) const { return mSentSeq >= seq || mAbandonSeq >= seq; }

  void CreateReaderSocket();
  void CreateListener();
  int NewSocket(uint32_t step);
  void CloseListener();
  // abort: reset the connection (RST) instead of closing it in order, so the
  // bytes still queued in the socket are never delivered.
  void CloseConnection(bool abort = false);

  // Waits up to timeoutMs (-1: no limit) for the exit signal, for `events` on
  // fd (fd < 0: none) and, when data is true, for the write-available signal.
  Wake WaitFor(int timeoutMs, int fd = -1, short events = 0, bool data = false) const;

  void SenderThread();
  bool WaitForReader();
  void ServeReader(uint8_t* buffer);
  // Sender: marks itself idle when the ring is empty (under mSentMutex, so
  // a write either sees it idle and wakes it or put its bytes in before the
  // check); true when it did.
  bool EnterIdle();
  void LeaveIdle();
  // Sends what the ring holds within the credit; false when the connection
  // was lost.
  bool SendRing(uint8_t* buffer);
  // Sends a chunk taken from the ring when mDiscards was `discards`; a
  // discard since then drops what is left of it. more: further bytes follow
  // at once (MSG_MORE).
  bool SendAll(const uint8_t* buffer, int64_t n, bool more, uint64_t discards);
  // Sends at once what the connection holds back.
  static void PushPending(int fd);
  void DropReader();

  void ReceiverThread();
  bool WaitForWriter();
  void ReceiveFromWriter(uint8_t* buffer);
  // The writer left: the connection is closed (with what it still holds, on
  // a channel that discards a departed writer's input, also the ring's
  // bytes) and a new socket made for the next connection.
  void WriterGone();

  const uint32_t mId;
  const uint32_t mOwner;
  const uint32_t mRole;
  const uint32_t mPacketSize;
  const bool mDiscardDeparted;
  QelPeerCheck* const mPeers;
  QelCircular mRing;

  std::atomic<bool> mExitRequest{false};
  // Closes begun so far: a write that waits for a reader sees that the
  // channel was closed since it began, even when the close was over (and
  // its exit request cleared) between two of its looks.
  std::atomic<uint64_t> mCloses{0};
  std::atomic<int> mConnSocket{-1};
  std::atomic<int> mListenSocket{-1};
  std::atomic<int32_t> mPort{-1};
  // The Windows sockets number of the bind failure last reported, 0 once the
  // listener is bound: a listener made again and again on a port that stays
  // held reports it once.
  std::atomic<int> mBindFailureShown{0};
  sockaddr_in mAddress{};  // set by Open before the thread starts

  std::atomic<bool> mEnabled;
  std::atomic<bool> mOpen{false};
  std::atomic<bool> mConnected{false};
  std::atomic<bool> mReaderAttached{false};    // writer: a reader was accepted, the sender serves it
  std::atomic<bool> mAttachedToWriter{false};  // reader: connected, the receiver runs
  std::atomic<bool> mReceiving{false};         // reader: the receiver holds bytes taken from the socket
  std::atomic<uint64_t> mConnectionCount{0};   // connections made so far (UnWait)
  std::atomic<uint32_t> mReadTimeoutMs{QEL_CHANNEL_READ_TIMEOUT_MS};

  // Credit of a data channel. Reserved by the sender and released by
  // another thread at the same time: one lock, so no update is lost.
  mutable std::mutex mCreditMutex;
  uint32_t mCreditAvailable = 0;
  uint32_t mCreditUsed = 0;
  bool mUnblocked = true;

  // Event descriptors made at the first Open and kept for the object's life,
  // so a writer racing with Close never signals a reused descriptor number.
  std::atomic<int> mExitEvent{-1};  // Close -> channel thread
  std::atomic<int> mDataEvent{-1};  // Write -> sender: the write-available flag

  // Sent wait: each Write gets a sequence number under mSentMutex together
  // with putting its bytes into the ring; the sender records the last number
  // whose bytes were handed to the connection, and the last one whose bytes
  // were given up (reader gone, channel closed or reset, send wait expired).
  // mReaderAttached is set under the same lock, so a write either gets its
  // bytes in before a drop empties the ring or sees the reader gone.
  std::mutex mSentMutex;
  std::condition_variable mSentCv;
  uint64_t mPutSeq = 0;
  uint64_t mSentSeq = 0;
  uint64_t mAbandonSeq = 0;
  uint64_t mSentAtAbandon = 0;  // mSentSeq when the last abandon came
  // The sender waits for the write-available signal (it found the ring
  // empty); writes signal only then, and a held write only notes that a
  // wake is due.
  bool mSenderIdle = false;
  bool mWakeHeld = false;
  // Send lock: held around each send of a chunk and by every discard of the
  // ring (inside mSentMutex), so a chunk taken from the ring before a discard
  // is never sent, not even in part, after it. mDiscards counts the discards;
  // it is written under both locks and read under either.
  std::mutex mSendMutex;
  uint64_t mDiscards = 0;
  // Set under mSentMutex by a write whose send wait expired: the sender stops
  // sending to this reader and drops it.
  std::atomic<bool> mGiveUpRequest{false};
  // Sender thread only: bytes handed to the connection since every write
  // was last known sent. Non-zero when a reader is given up means part of a
  // write that is reported as not sent sits in the socket: the connection is
  // then reset rather than closed in order.
  int64_t mHandedUnsent = 0;

  std::thread mThread;
};
