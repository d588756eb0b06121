#include "service/client/service_dll_interface.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/channel/socket_channel.h"
#include "common/runtime/status_bits.h"
#include "common/channel/status_exchange.h"
#include "service/host/call_trace.h"
#include "service/client/reply_payload_writer.h"

namespace {

// Call trace codes of the client interface.
constexpr uint32_t kTraceConnectDll = 0x201;
constexpr uint32_t kTraceDestructor = 0x206;
constexpr uint32_t kTraceDisconnectDll = 0x207;
constexpr uint32_t kTraceReadMessage = 0x20D;
constexpr uint32_t kTraceReadMessageData = 0x20E;
constexpr uint32_t kTraceWriteData = 0x211;
constexpr uint32_t kTraceWriteImage = 0x212;
constexpr uint32_t kTraceWriteMessageResult = 0x213;
constexpr uint32_t kTraceWriteMessageData = 0x214;
constexpr uint32_t kTraceWriteStatus = 0x216;

// The code word of a request record before anything was read into it.
constexpr uint32_t kNoMessageRead = 0xFFFF;

// After a status-thread failure that is not one of its own ways of dropping
// the client (a channel that cannot be opened, such as a port held by
// another program), the next attempt waits this long, so that the thread
// does not spin and flood the log.
constexpr uint32_t kChannelRetryPauseMs = 1000;

constexpr uint32_t kDataChannels[] = {QEL_CHANNEL_TD, QEL_CHANNEL_FD};

// How long a new client waits for the worker to close what a dropped one
// left open.
constexpr uint32_t kDroppedSessionWaitMs = 3000;

// A status connection of the client ended (internal, as the three codes of
// the status exchange: it drops the client).
constexpr QelErrorCode kStatusConnectionEnded = 0x232B0302;

bool IsStatusThreadDrop(QelErrorCode code) {
  return code == QEL_ERR_WATCHDOG_EXPIRED || code == QEL_ERR_CLIENT_STOP || code == QEL_ERR_UNKNOWN_STATUS_WORD ||
         code == kStatusConnectionEnded;
}

// The operations of the status thread that push on the call trace.
bool IsStatusThreadTraceCode(uint32_t code) {
  return code == kTraceConnectDll || code == kTraceDisconnectDll || code == kTraceWriteStatus;
}

}  // namespace

std::atomic<bool> QelServiceDllInterface::mbExitRequest{false};

QelServiceDllInterface::QelServiceDllInterface(QelStatusWord& status) : mStatus(status) {
  mbExitRequest.store(false);
  ResetWatchdog();
  LogStatusMessage("IFC ctor: Clearing QEL_STATUS_SVC_CONN");
  mStatus.ClearBits(QEL_STATUS_SVC_CONN);
  mStatusThread = std::thread(&QelServiceDllInterface::StatusThread, this);
}

QelServiceDllInterface::~QelServiceDllInterface() {
  QelTraceScope trace(kTraceDestructor);
  // The status thread opens and closes the channel groups: it ends first,
  // and only then are the channels closed here.
  mbExitRequest.store(true);
  try {
    if (mStatusThread.joinable()) mStatusThread.join();
    DisconnectDll();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Status thread

bool QelServiceDllInterface::PauseUnlessExit(uint32_t ms) {
  for (uint32_t slept = 0; slept < ms; slept += QEL_STATUS_POLL_MS) {
    if (mbExitRequest.load()) return false;
    SleepMs(QEL_STATUS_POLL_MS);
  }
  return !mbExitRequest.load();
}

void QelServiceDllInterface::StatusThread() {
  // A status port that another program took while the service ran (the
  // status channels open anew after every client) is waited out: the
  // channel names the port and its holder once, this thread says once that
  // it tries again, every second and without a line, and once more when the
  // channels are open again. (A port held when the service starts fails the
  // start instead: QelServiceHandler::Start.)
  QelErrorCode openFailure = 0;  // of the last failed open; 0 after an open
  constexpr QelErrorCode kUnknownFailure = QEL_ERR_UNKNOWN_SYSTEM;
  while (!mbExitRequest.load()) {
    // Only a failure to open the status channels (a port held by another
    // program) waits before the next try; after any other failure the
    // client is dropped and the status channels are opened again at once.
    bool pause = false;
    bool statusConnectionEnded = false;
    try {
      LogStatusMessage("StatusThread: Clearing QEL_STATUS_SVC_CONN");
      mStatus.ClearBits(QEL_STATUS_SVC_CONN);
      ResetWatchdog();
      try {
        mChannels.OpenStatusChannels();
      } catch (...) {
        pause = true;
        throw;
      }
      if (std::exchange(openFailure, 0) != 0) LogInfoMessage("StatusThread: status channels open again");
      ForgetStatusConnections();
      ServeStatus();
      return;  // exit requested; the destructor closes the channels
    } catch (QelErrorCode code) {
      statusConnectionEnded = code == kStatusConnectionEnded;
      if (pause) {
        if (std::exchange(openFailure, code) != code) {
          LogInfoMessage("StatusThread: status channels cannot be opened; tried again every second. rc=", code);
        }
      } else if (!IsStatusThreadDrop(code)) {
        LogInfoMessage("StatusThread: channel failure; status channels opened again. rc=", code);
      }
    } catch (...) {
      if (!pause) {
        LogErrorMessage("StatusThread: unexpected failure; status channels opened again");
      } else if (std::exchange(openFailure, kUnknownFailure) != kUnknownFailure) {
        LogErrorMessage("StatusThread: status channels cannot be opened; tried again every second");
      }
    }
    // An operation that failed on this thread leaves its entry on the shared
    // call trace; it is taken off again so the worker's trace stays readable.
    while (IsStatusThreadTraceCode(TracePeek())) TracePop();
    // The client is dropped and the status channels are opened anew.
    try {
      DisconnectDll();
    } catch (...) {
    }
    // Written once the channels are closed: a client that comes after the
    // line finds the service's new status channels, not the departed
    // client's, which the close would take its first words with.
    if (statusConnectionEnded) LogInfoMessage("StatusThread: a status connection ended; status channels closed");
    if (pause) PauseUnlessExit(kChannelRetryPauseMs);
  }
}

void QelServiceDllInterface::ServeStatus() {
  while (!mbExitRequest.load()) {
    if (StatusConnectionEnded()) QelThrow(kStatusConnectionEnded);
    switch (const uint32_t word = StatusRequest()) {
      case QelMsg::NO_MSG:
        if (WatchdogTimeout()) QelThrow(QEL_ERR_WATCHDOG_EXPIRED);
        break;
      case QelMsg::PING:
        // A poll whose client has gone neither keeps the link alive nor is
        // answered.
        if (!AwaitAskersReplyReader()) break;
        // A failed answer to a client that has gone is not the next one's
        // to recover from.
        if (mServiceErrorOwedTo != 0 && mServiceErrorOwedTo != mAskerConnection) {
          mStatus.ClearBits(QEL_STATUS_SVC_ERROR);
          mServiceErrorOwedTo = 0;
        }
        ResetWatchdog();
        WriteStatus();
        break;
      case QelMsg::START:
        // Reset before the connected bit is set: the first deadline after a
        // connect is the long one, every later one the short one.
        ResetWatchdog();
        ConnectDll();
        break;
      case QelMsg::STOP:
        QelThrow(QEL_ERR_CLIENT_STOP);
      default:
        LogErrorMessage("QelServiceDllInterface::StatusThread. Case default. request=", word);
        QelThrow(QEL_ERR_UNKNOWN_STATUS_WORD);
    }
    SleepMs(QEL_STATUS_POLL_MS);
  }
}

void QelServiceDllInterface::ResetWatchdog() {
  // The span is chosen under the mutex: a worker's reset that saw a client
  // cannot overwrite the status thread's later reset after the client was
  // dropped (the status thread always resets after clearing the bit).
  std::lock_guard<std::mutex> lock(mWatchdogMutex);
  const uint64_t span = mStatus.IsBitSet(QEL_STATUS_SVC_CONN) ? QEL_WATCHDOG_CONNECTED_MS : QEL_WATCHDOG_IDLE_MS;
  mWatchdogDeadlineMs = GetTickCount64Ms() + span;
}

bool QelServiceDllInterface::WatchdogTimeout() const {
  std::lock_guard<std::mutex> lock(mWatchdogMutex);
  return GetTickCount64Ms() >= mWatchdogDeadlineMs;
}

bool QelServiceDllInterface::StatusChannelsOpen() const {
  return mChannels.Channel(QEL_CHANNEL_ST_REQ).IsOpen() && mChannels.Channel(QEL_CHANNEL_ST_REPLY).IsOpen();
}

void QelServiceDllInterface::ForgetStatusConnections() {
  for (StatusConnection& connection : mStatusConnections) connection = {};
}

bool QelServiceDllInterface::StatusConnectionEnded() {
  // A client that leaves may leave status words behind in the kernel's
  // buffers, as many as it sent without reading the answers; read one a
  // pass, they would be answered on the next client's reply connection for
  // minutes, each answer keeping the watchdog quiet, and lock that client
  // out. Once either of its connections ends, both status channels are
  // closed: the kernel discards what the departed client left unread (the
  // request socket closes with unread bytes, which resets the connection),
  // and the next client starts on empty channels.
  constexpr uint32_t kIds[] = {QEL_CHANNEL_ST_REQ, QEL_CHANNEL_ST_REPLY};
  bool ended = false;
  for (size_t i = 0; i < std::size(kIds); ++i) {
    const QelSocket& channel = mChannels.Channel(kIds[i]);
    StatusConnection& seen = mStatusConnections[i];
    if (!channel.IsConnected()) {
      ended = ended || seen.count != 0;
      seen = {};
      continue;
    }
    // A channel counts its new connection just after it reports it
    // connected: the count seen with a new connection may still be the
    // last one's. A changed count therefore means an ended connection only
    // once the count was seen twice; a connection that ends is always seen
    // unconnected or counted anew by then.
    const uint64_t count = channel.ConnectionCount();
    if (seen.count != 0 && count != seen.count && seen.confirmed) ended = true;
    seen.confirmed = seen.count == count;
    seen.count = count;
  }
  // The connected client's own request connection, the one that carried its
  // START, is known for sure: once it no longer stands the client has gone,
  // even when no pass saw the gap (the reader connects anew 100 ms after a
  // loss, and this thread may spend longer in one pass, as in ConnectDll)
  // and the connection seen last was not yet confirmed. Kept, the session
  // would outlive its client: every later write whose reader is away for a
  // moment would be dropped as one for a client that has gone.
  return ended || (mStatus.IsBitSet(QEL_STATUS_SVC_CONN) && ClientHasGone());
}

bool QelServiceDllInterface::RequestConnectionStands(uint64_t connection) const {
  const QelSocket& request = mChannels.Channel(QEL_CHANNEL_ST_REQ);
  return connection != 0 && request.IsConnected() && request.ConnectionCount() == connection;
}

bool QelServiceDllInterface::ClientHasGone() const { return !RequestConnectionStands(mSessionConnection.load()); }

bool QelServiceDllInterface::AskerPresent() const { return RequestConnectionStands(mAskerConnection); }

bool QelServiceDllInterface::AwaitAskersReplyReader() {
  const QelSocket& reply = mChannels.Channel(QEL_CHANNEL_ST_REPLY);
  const uint64_t start = GetTickCount64Ms();
  for (;;) {
    // The asker first: a reader that attaches after the asker left is the
    // next client's.
    if (!AskerPresent()) return false;
    if (reply.IsConnected()) return true;
    if (mbExitRequest.load()) return false;
    if (GetTickCount64Ms() - start >= QEL_CHANNEL_WRITER_WAIT_MS) QelThrow(QEL_ERR_CHANNEL_NO_READER);
    SleepMs(1);
  }
}

uint32_t QelServiceDllInterface::StatusRequest() {
  try {
    if (mChannels.BytesAvailable(QEL_CHANNEL_ST_REQ) < QEL_STATUS_WORD_BYTES) return QelMsg::NO_MSG;
    uint8_t bytes[QEL_STATUS_WORD_BYTES];
    if (mChannels.Read(QEL_CHANNEL_ST_REQ, bytes, QEL_STATUS_WORD_BYTES) != QEL_STATUS_WORD_BYTES) {
      return QelMsg::NO_MSG;
    }
    // Read after the word: the reader discards a departed client's bytes
    // and marks its connection ended before it connects to anyone else, and
    // a new connection is counted before its first byte arrives. So the word
    // came on the connection counted now, or on one that has just ended
    // (found ended by the asker check when the answer is due).
    const QelSocket& request = mChannels.Channel(QEL_CHANNEL_ST_REQ);
    mAskerConnection = request.IsConnected() ? request.ConnectionCount() : 0;
    return QelDecodeStatusWord(bytes);
  } catch (QelErrorCode code) {
    // The channel layer reports a broken status channel as a channel that is
    // no longer open (its reader reconnects by itself after a lost
    // connection): the status channels are built again.
    if (code == QEL_ERR_CHANNEL_NOT_OPEN) {
      try {
        mChannels.CloseStatusChannels();
        mChannels.OpenStatusChannels();
      } catch (...) {
      }
      ForgetStatusConnections();
    }
    return QelMsg::NO_MSG;
  }
}

void QelServiceDllInterface::WriteStatus() {
  QelTraceScope trace(kTraceWriteStatus);
  uint16_t block[QEL_DEVICE_STATUS_WORDS];
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(mDeviceMutex);
    mDevice.CopyTo(block, QEL_DEVICE_STATUS_WORDS);
    generation = mDeviceGeneration;
  }

  // The device's acquiring and FIFO-overflow flags go into the status word.
  constexpr uint32_t kDeviceFlagBits = QEL_STATUS_IO | QEL_STATUS_QEL_OVERFLOW;
  const uint32_t deviceFlags = QelStatusWithDeviceFlags(0, block[0]);
  mStatus.SetBits(deviceFlags);
  mStatus.ClearBits(kDeviceFlagBits & ~deviceFlags);
  const uint32_t word = mStatus.Value();

  // A poll from a client that is not connected (dropped by the watchdog, or
  // whose START was lost) carries the service-error bit, so that the client
  // drops its link and connects anew. Only the word sent carries it.
  uint32_t sent = word;
  if (!(word & QEL_STATUS_SVC_CONN)) sent |= QEL_STATUS_SVC_ERROR;

  uint8_t reply[QEL_STATUS_REPLY_BYTES];
  QelEncodeStatusReply(sent, block, reply);
  // One write: the word and the block reach one reader or none. Written
  // apart, a client that left between the two would leave the block to the
  // next one, ahead of its own answers, and every answer it reads would then
  // be cut in the wrong place.
  bool gone = false;
  uint32_t written = 0;
  try {
    written = mChannels.Write(QEL_CHANNEL_ST_REPLY, reply, QEL_STATUS_REPLY_BYTES, &gone);
  } catch (QelErrorCode code) {
    // The reply's reader left just after it was found attached, and none
    // came within the write's wait: the asker has gone with it, and the
    // next pass finds its ended connection and drops it.
    if (code != QEL_ERR_CHANNEL_NO_READER || AskerPresent()) throw;
    gone = true;
  }
  // The asker left while its answer went out: as a poll whose client had
  // gone before it was answered, it is no failure of the service, and the
  // block stays new for the next answer.
  if (gone) return;
  const uint32_t wordWritten = std::min(written, QEL_STATUS_WORD_BYTES);
  const uint32_t blockWritten = written - wordWritten;
  if (written == QEL_STATUS_REPLY_BYTES) mStatusReplies.fetch_add(1);
  if (wordWritten == QEL_STATUS_WORD_BYTES) {
    // The service-error bit has reached the client. Cleared only when the
    // word sent held it: one set after the word was taken is still owed.
    if (word & QEL_STATUS_SVC_ERROR) {
      mStatus.ClearBits(QEL_STATUS_SVC_ERROR);
      mServiceErrorOwedTo = 0;
    }
  } else {
    LogErrorMessage("Unable to write system status. Bytes written = ", wordWritten);
  }
  if (blockWritten != QEL_DEVICE_BLOCK_BYTES) {
    LogErrorMessage("Unable to write vhdl status packet. Bytes written = ", blockWritten);
  }
  if (wordWritten != QEL_STATUS_WORD_BYTES) {
    LogStatusMessage("WriteStatus: Setting QEL_STATUS_SVC_ERROR");
    mStatus.SetBits(QEL_STATUS_SVC_ERROR);
    mServiceErrorOwedTo = mAskerConnection;
  }

  // The block has been answered: no longer new, unless a newer one was
  // stored meanwhile, which keeps its flag for the next reply.
  std::lock_guard<std::mutex> lock(mDeviceMutex);
  if (mDeviceGeneration == generation) mDevice.ClearBits(0, QEL_DEVSTAT0_NOT_SENT);
}

void QelServiceDllInterface::ConnectDll() {
  QelTraceScope trace(kTraceConnectDll);
  if (mStatus.IsBitSet(QEL_STATUS_SVC_CONN)) return;
  AwaitDroppedSessionClosed();
  LogInfoMessage(" --- APPLICATION CONNECTED ---");
  mSessionConnection.store(mAskerConnection);
  mChannels.OpenDllChannels();
  mChannels.OpenServiceChannels();
  LogStatusMessage("ConnectDll: Setting QEL_STATUS_SVC_CONN");
  mStatus.SetBits(QEL_STATUS_SVC_CONN);
}

void QelServiceDllInterface::AwaitDroppedSessionClosed() {
  // A dropped client may have left its device open or acquiring; the worker
  // closes it once it sees the drop, which takes a moment while it streams.
  // A client taken before that would find the old session's device open
  // and acquiring as if its own: its open would do nothing and its settings
  // be refused while I/O runs. It waits for the worker, within its own wait
  // for the service's channels (5000 ms).
  constexpr uint32_t kSessionBits = QEL_STATUS_OPEN | QEL_STATUS_API_IO;
  const uint64_t start = GetTickCount64Ms();
  while (mStatus.Value() & kSessionBits) {
    if (mbExitRequest.load() || GetTickCount64Ms() - start >= kDroppedSessionWaitMs) return;
    SleepMs(QEL_STATUS_POLL_MS);
  }
}

void QelServiceDllInterface::DisconnectDll() {
  QelTraceScope trace(kTraceDisconnectDll);
  const bool connected = mStatus.IsBitSet(QEL_STATUS_SVC_CONN);
  if (connected) LogInfoMessage(" --- APPLICATION DISCONNECTED ---");
  mSessionConnection.store(0);
  mChannels.CloseServiceChannels();
  mChannels.CloseDllChannels();
  mChannels.CloseStatusChannels();
  LogStatusMessage("DisconnectDll: Clearing QEL_STATUS_SVC_CONN");
  mStatus.ClearBits(QEL_STATUS_SVC_CONN);
  if (connected) mClientDrops.fetch_add(1);
}

// ---------------------------------------------------------------------------
// Requests and replies (worker)

uint32_t QelServiceDllInterface::MessageBytesAvail() {
  return static_cast<uint32_t>(mChannels.BytesAvailable(QEL_CHANNEL_MSG_REQ));
}

void QelServiceDllInterface::ReadMessage(TQelServiceMessage* msg) {
  QelTraceScope trace(kTraceReadMessage);
  msg->message = kNoMessageRead;
  uint8_t bytes[QEL_SERVICE_MESSAGE_BYTES];
  if (mChannels.Read(QEL_CHANNEL_MSG_REQ, bytes, QEL_SERVICE_MESSAGE_BYTES) != QEL_SERVICE_MESSAGE_BYTES) {
    QelThrow(QEL_ERR_REQUEST_SHORT);
  }
  *msg = QelDecodeMessage(bytes);
  ResetWatchdog();
}

void QelServiceDllInterface::ReadMessageData(uint8_t* buffer, uint32_t length) {
  QelTraceScope trace(kTraceReadMessageData);
  // The request channel's ring holds 64 KiB, so a longer payload arrives in
  // pieces; each piece may take up to the channel's read timeout.
  uint32_t done = 0;
  while (done < length) {
    const uint32_t piece = std::min(length - done, QEL_REPLY_PIECE_BYTES);
    const uint32_t got = mChannels.Read(QEL_CHANNEL_MSG_REQ, buffer + done, piece);
    done += got;
    if (got != piece) QelThrow(QEL_ERR_REQUEST_PAYLOAD_SHORT);
  }
}

void QelServiceDllInterface::WriteMessageResult(TQelServiceMessage* msg) {
  QelTraceScope trace(kTraceWriteMessageResult);
  msg->systemStatus = mStatus.Value();
  msg->deviceStatus = mDevice.Value(0);
  uint8_t bytes[QEL_SERVICE_MESSAGE_BYTES];
  QelEncodeMessage(*msg, bytes);
  bool dropped = false;
  const uint32_t written =
      PutForClient(QEL_CHANNEL_MSG_REPLY, bytes, QEL_SERVICE_MESSAGE_BYTES, PutMode::kWrite, &dropped);
  if (dropped) {
    // The client that asked has gone: the status thread drops it. Its
    // reply is no failure of the service.
    LogInfoMessage("Result dropped, the client has gone. Message, result, seq = ", msg->message, msg->result,
                   msg->seq);
    return;
  }
  LogTraceMessage("Result sent. Message, result, seq = ", msg->message, msg->result, msg->seq);
  if (written != QEL_SERVICE_MESSAGE_BYTES) QelThrow(QEL_ERR_REPLY_NOT_WRITTEN);
}

void QelServiceDllInterface::WriteMessageData(const uint8_t* data, uint32_t length) {
  QelTraceScope trace(kTraceWriteMessageData);
  bool clientGone = false;
  QelWriteReplyPayload(
      [&](const uint8_t* piece, uint32_t n) {
        // Once the client has gone, the rest of its payload goes nowhere.
        if (clientGone) return n;
        // Never more than the ring has room for: a write into a full ring
        // would overwrite bytes not yet sent.
        const uint32_t room = std::min(n, BytesFree(QEL_CHANNEL_MSG_REPLY));
        const uint32_t taken = PutForClient(QEL_CHANNEL_MSG_REPLY, piece, room, PutMode::kWrite, &clientGone);
        return clientGone ? n : taken;
      },
      data, length);
}

// ---------------------------------------------------------------------------
// Data to the client (device layer)

uint32_t QelServiceDllInterface::PutForClient(uint32_t channel, const uint8_t* data, uint32_t n, PutMode mode,
                                              bool* dropped) {
  *dropped = true;
  const QelSocket& socket = mChannels.Channel(channel);
  if (!socket.IsOpen()) return n;
  // The reader has left and the client with it: the bytes go nowhere, at
  // once, instead of after the write's wait for a reader that will not come.
  if (!socket.IsConnected() && ClientHasGone()) return n;
  bool gone = false;
  uint32_t taken = 0;
  try {
    switch (mode) {
      case PutMode::kWrite: taken = mChannels.Write(channel, data, n, &gone); break;
      case PutMode::kQueue: taken = mChannels.Queue(channel, data, n, &gone); break;
      case PutMode::kQueueHeld: taken = mChannels.QueueHeld(channel, data, n, &gone); break;
    }
  } catch (QelErrorCode code) {
    // No reader came within the write's wait: a failure while the client
    // stands, nothing when it has gone (it was dropped meanwhile, or its
    // status link ended and the status thread, itself held up by a write
    // to the departed client, has not dropped it yet).
    if (code != QEL_ERR_CHANNEL_NO_READER || (socket.IsOpen() && !ClientHasGone())) throw;
    return n;
  }
  if (gone) return n;
  *dropped = false;
  return taken;
}

void QelServiceDllInterface::WriteData(uint32_t channel, const uint8_t* data, uint32_t length, uint32_t* written,
                                       bool holdWake) {
  QelTraceScope trace(kTraceWriteData);
  *written = 0;
  // Data still coming for a client that has gone (its connection ended, its
  // channels are being closed or were closed by the drop) has no one to go
  // to: it is dropped as taken. Counted as short it would fail the stream
  // parser, and the recovery that follows would disturb the next client's
  // session; written into the closed channel it would hold the worker for
  // the wait for a reader. A short count means the channel had no room.
  const uint32_t room = std::min(length, BytesFree(channel));
  bool dropped = false;
  const uint32_t taken =
      PutForClient(channel, data, room, holdWake ? PutMode::kQueueHeld : PutMode::kWrite, &dropped);
  *written = dropped ? length : taken;
}

void QelServiceDllInterface::WakeDataSenders() {
  for (const uint32_t channel : kDataChannels) mChannels.WakeSender(channel);
}

void QelServiceDllInterface::WriteImage(const uint8_t* data, uint32_t length, uint32_t* written, bool awaitSent) {
  QelTraceScope trace(kTraceWriteImage);
  *written = 0;
  // No client: dropped as taken, as in WriteData.
  if (!mChannels.Channel(QEL_CHANNEL_IMAGE).IsOpen()) {
    *written = length;
    return;
  }
  const uint32_t available = BytesFree(QEL_CHANNEL_IMAGE);
  // In 64 bits: a length near 4 GiB must not wrap into a small need.
  if (static_cast<uint64_t>(available) < static_cast<uint64_t>(length) + QEL_STATUS_WORD_BYTES) {
    LogErrorMessage("Webcam image too large for channel: image size, available space = ", length, available);
    QelThrow(QEL_ERR_IMAGE_TOO_LARGE);
  }
  // The length word and the image in one write: they reach one reader or
  // none. Written apart, a reader that left after the word (a client
  // dropped, or a reconnection of its image channel) would leave the image
  // to the next reader without its word, and every image that reader reads
  // would be cut in the wrong place.
  constexpr uint32_t kWordBytes = 4;
  std::vector<uint8_t> record(static_cast<size_t>(length) + kWordBytes);
  for (uint32_t i = 0; i < kWordBytes; ++i) record[i] = static_cast<uint8_t>(length >> (8 * i));
  if (length != 0) std::memcpy(record.data() + kWordBytes, data, length);
  const auto n = static_cast<uint32_t>(record.size());
  // A client that goes meanwhile takes the image with it, as above.
  bool dropped = false;
  const uint32_t taken =
      PutForClient(QEL_CHANNEL_IMAGE, record.data(), n, awaitSent ? PutMode::kWrite : PutMode::kQueue, &dropped);
  *written = dropped ? length : taken - std::min(taken, kWordBytes);
}

void QelServiceDllInterface::UpdateStatus(uint16_t* block, uint32_t byteCount) {
  AddServiceStatus(block);
  std::lock_guard<std::mutex> lock(mDeviceMutex);
  mDevice.CopyFrom(block, static_cast<int>(byteCount / 2));
  ++mDeviceGeneration;
}

void QelServiceDllInterface::AddServiceStatus(uint16_t* block) {
  block[0] |= QEL_DEVSTAT0_NOT_SENT;
  block[QEL_DEVSTAT_TD_QUEUED] = static_cast<uint16_t>(mChannels.BytesAvailable(QEL_CHANNEL_TD) >> 16);
  block[QEL_DEVSTAT_FD_QUEUED] = static_cast<uint16_t>(mChannels.BytesAvailable(QEL_CHANNEL_FD) >> 16);
  const auto tdPercent = static_cast<uint16_t>(mChannels.PercentUsed(QEL_CHANNEL_TD) & 0xFF);
  const auto fdPercent = static_cast<uint16_t>(mChannels.PercentUsed(QEL_CHANNEL_FD) & 0xFF);
  block[QEL_DEVSTAT_PERCENT] = static_cast<uint16_t>(tdPercent | (fdPercent << 8));
}

bool QelServiceDllInterface::CanAcceptPacket() {
  for (const uint32_t channel : kDataChannels) {
    if (mChannels.IsEnabled(channel) && !mChannels.CanAcceptPacket(channel)) return false;
  }
  return true;
}

void QelServiceDllInterface::SetEnabled(uint32_t channel, uint32_t state) {
  if (QelIsDataChannelId(channel)) mChannels.SetEnabled(channel, state == 1);
}

uint32_t QelServiceDllInterface::BytesFree(uint32_t channel) {
  return static_cast<uint32_t>(std::max<int64_t>(mChannels.BytesFree(channel), 0));
}

void QelServiceDllInterface::ReleaseClientUsage(uint32_t channel, uint32_t bytes) {
  mChannels.ReleaseClientUsage(channel, bytes);
}

void QelServiceDllInterface::ResetChannels() {
  mChannels.ResetServiceChannels();
  // The client flushes its ends once the flush is answered, until its input
  // is idle. Bytes sent before the reset that are still held on this side
  // then (TCP keeps a short tail back until the client's end acknowledges
  // what went before) would reach it after its flush: an ended acquisition's
  // samples read at the front of the next one. So the answer waits until
  // they are in the client's sockets.
  if (!mChannels.WaitServiceDelivered(QEL_CHANNEL_DELIVERY_WAIT_MS)) {
    LogInfoMessage("ResetChannels: data sent before the reset not yet received by the client after ms =",
                   QEL_CHANNEL_DELIVERY_WAIT_MS);
  }
}

void QelServiceDllInterface::FlushDllChannels() { mChannels.FlushDllChannels(); }
