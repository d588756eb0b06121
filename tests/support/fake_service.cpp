#include "tests/support/fake_service.h"

#include <algorithm>
#include <cstring>

#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "common/channel/status_exchange.h"

namespace {

constexpr uint32_t kServiceVersion = 0x03020005;
constexpr int kIdleSleepMaxMs = 100;
constexpr uint32_t kTdPieceBytes = 4092;             // the service writes TD in USB packet pieces
constexpr uint64_t kMaxKeptPayload = 16u << 20;      // larger payloads are consumed and refused
constexpr uint32_t kDiscardPieceBytes = 32768;
constexpr const char* kSerialNumber = "FAKE0001";

// What the fake service reports while it has a device: found, talking,
// configuration loaded, collection valid; the power is off until a POWER
// request switches it on.
constexpr uint32_t kInitialStatus = QEL_STATUS_USB | QEL_STATUS_ORV | QEL_STATUS_QEL | QEL_STATUS_SVC_VALID;

}  // namespace

uint32_t FakePayloadHash(const uint8_t* data, uint64_t n) {
  uint32_t hash = 2166136261u;
  for (uint64_t i = 0; i < n; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

FakeService::FakeService(EventSink sink) : mSink(std::move(sink)) {
  for (uint32_t reg = 0; reg < 256; ++reg) mRegisters[reg] = QEL_REG_UNSET;
  mStatus.SetValue(kInitialStatus);
  mStatusThread = std::thread(&FakeService::StatusThread, this);
  mWorkerThread = std::thread(&FakeService::WorkerThread, this);
}

FakeService::~FakeService() {
  mExit.store(true);
  if (mWorkerThread.joinable()) mWorkerThread.join();
  if (mStatusThread.joinable()) mStatusThread.join();
  try {
    DisconnectDll();
  } catch (QelErrorCode) {
  }
}

void FakeService::SetStream(const FakeStreamOptions& options) {
  std::lock_guard<std::mutex> lock(mOptionsMutex);
  mOptions = options;
}

void FakeService::SetConfigText(std::string text) {
  std::lock_guard<std::mutex> lock(mOptionsMutex);
  mConfigText = std::move(text);
}

void FakeService::Event(const std::string& what) {
  if (mSink) mSink(what);
}

// ---------------------------------------------------------------------------
// Status thread

void FakeService::ResetWatchdog() {
  const uint64_t span = mStatus.IsBitSet(QEL_STATUS_SVC_CONN) ? QEL_WATCHDOG_CONNECTED_MS : QEL_WATCHDOG_IDLE_MS;
  std::lock_guard<std::mutex> lock(mWatchdogMutex);
  mWatchdogDeadlineMs = GetTickCount64Ms() + span;
}

bool FakeService::WatchdogTimeout() const {
  std::lock_guard<std::mutex> lock(mWatchdogMutex);
  return GetTickCount64Ms() >= mWatchdogDeadlineMs;
}

void FakeService::StatusThread() {
  while (!mExit.load()) {
    try {
      mStatus.ClearBits(QEL_STATUS_SVC_CONN);
      ResetWatchdog();
      mChannels.OpenStatusChannels();
      Event("status-open");
      ServeStatus();
    } catch (QelErrorCode code) {
      LogInfoMessage("Fake service: client dropped, code", code);
      DisconnectDll();
      if (code != QEL_ERR_WATCHDOG_EXPIRED && code != QEL_ERR_CLIENT_STOP && code != QEL_ERR_UNKNOWN_STATUS_WORD) {
        SleepMs(100);  // a channel that cannot open: no tight loop
      }
    }
  }
}

void FakeService::ServeStatus() {
  while (!mExit.load()) {
    switch (const uint32_t word = StatusRequest()) {
      case QelMsg::NO_MSG:
        if (WatchdogTimeout()) QelThrow(QEL_ERR_WATCHDOG_EXPIRED);
        break;
      case QelMsg::PING:
        ResetWatchdog();
        WriteStatus();
        break;
      case QelMsg::START:
        // Reset before the connected bit is set: the first deadline after a
        // connect is the long one.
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

uint32_t FakeService::StatusRequest() {
  try {
    if (mChannels.BytesAvailable(QEL_CHANNEL_ST_REQ) < QEL_STATUS_WORD_BYTES) return QelMsg::NO_MSG;
    uint8_t bytes[QEL_STATUS_WORD_BYTES];
    if (mChannels.Read(QEL_CHANNEL_ST_REQ, bytes, QEL_STATUS_WORD_BYTES) != QEL_STATUS_WORD_BYTES) return QelMsg::NO_MSG;
    return QelDecodeStatusWord(bytes);
  } catch (QelErrorCode) {
    return QelMsg::NO_MSG;
  }
}

void FakeService::WriteStatus() {
  uint16_t block[QEL_DEVICE_STATUS_WORDS];
  mDevice.CopyTo(block, QEL_DEVICE_STATUS_WORDS);
  const uint32_t word = QelStatusWithDeviceFlags(mStatus.Value(), block[0]);
  mStatus.SetBits(word & (QEL_STATUS_IO | QEL_STATUS_QEL_OVERFLOW));
  mStatus.ClearBits(~word & (QEL_STATUS_IO | QEL_STATUS_QEL_OVERFLOW));
  uint8_t reply[QEL_STATUS_REPLY_BYTES];
  QelEncodeStatusReply(word, block, reply);
  const uint32_t wordWritten = mChannels.Write(QEL_CHANNEL_ST_REPLY, reply, QEL_STATUS_WORD_BYTES);
  const uint32_t blockWritten =
      mChannels.Write(QEL_CHANNEL_ST_REPLY, reply + QEL_STATUS_WORD_BYTES, QEL_DEVICE_BLOCK_BYTES);
  if (wordWritten == QEL_STATUS_WORD_BYTES) {
    mStatus.ClearBits(QEL_STATUS_SVC_ERROR);
  } else {
    LogErrorMessage("Unable to write system status. Bytes written = ", wordWritten);
    mStatus.SetBits(QEL_STATUS_SVC_ERROR);
  }
  if (blockWritten != QEL_DEVICE_BLOCK_BYTES) {
    LogErrorMessage("Unable to write vhdl status packet. Bytes written = ", blockWritten);
  }
  mDevice.ClearBits(0, QEL_DEVSTAT0_NOT_SENT);
}

void FakeService::ConnectDll() {
  if (mStatus.IsBitSet(QEL_STATUS_SVC_CONN)) return;
  LogInfoMessage(" --- APPLICATION CONNECTED ---");
  mChannels.OpenDllChannels();
  mChannels.OpenServiceChannels();
  mStatus.SetBits(QEL_STATUS_SVC_CONN);
  mConnects.fetch_add(1);
  Event("connected");
}

void FakeService::DisconnectDll() {
  const bool wasConnected = mStatus.IsBitSet(QEL_STATUS_SVC_CONN);
  if (wasConnected) LogInfoMessage(" --- APPLICATION DISCONNECTED ---");
  mStreaming.store(false);
  mChannels.CloseServiceChannels();
  mChannels.CloseDllChannels();
  mChannels.CloseStatusChannels();
  mStatus.ClearBits(QEL_STATUS_SVC_CONN);
  if (wasConnected) Event("disconnected");
}

// ---------------------------------------------------------------------------
// Worker thread

void FakeService::WorkerThread() {
  int idleMs = 1;
  while (!mExit.load()) {
    bool busy = false;
    try {
      if (mStatus.IsBitSet(QEL_STATUS_SVC_CONN)) {
        busy = TakeRequest();
        if (mStreaming.load()) busy = StreamStep() || busy;
      } else {
        mStreaming.store(false);
      }
    } catch (QelErrorCode code) {
      // The client went away under the worker (its channels closed); the
      // status thread drops it.
      LogInfoMessage("Fake service worker: channel failure", code);
      mStreaming.store(false);
    }
    if (busy) {
      idleMs = 1;
      continue;
    }
    SleepMs(idleMs);
    // While acquisition runs the device delivers input every millisecond.
    idleMs = mStreaming.load() ? 1 : std::min(idleMs * 2, kIdleSleepMaxMs);
  }
}

bool FakeService::TakeRequest() {
  if (mChannels.BytesAvailable(QEL_CHANNEL_MSG_REQ) < QEL_SERVICE_MESSAGE_BYTES) return false;
  uint8_t bytes[QEL_SERVICE_MESSAGE_BYTES];
  if (mChannels.Read(QEL_CHANNEL_MSG_REQ, bytes, QEL_SERVICE_MESSAGE_BYTES) != QEL_SERVICE_MESSAGE_BYTES) {
    QelThrow(QEL_ERR_REQUEST_SHORT);
  }
  ResetWatchdog();
  const TQelServiceMessage request = QelDecodeMessage(bytes);
  TQelServiceMessage reply = QelReplyTo(request);
  std::string text;
  std::vector<uint8_t> payload;
  try {
    // The whole payload leaves the channel before anything can refuse the
    // request, so payload bytes are never read as records.
    ReadPayload(QelRequestPayloadLength(request.message, request.param1, request.param2), payload);
    Handle(request, payload, reply, text);
  } catch (QelErrorCode code) {
    reply.errorCode = code;
    text.clear();
  }
  WriteReply(reply, text);
  return true;
}

void FakeService::ReadPayload(uint64_t length, std::vector<uint8_t>& payload) {
  // A payload beyond what any request carries is taken from the channel and
  // thrown away without allocating the announced length.
  const bool keep = length <= kMaxKeptPayload;
  if (keep) payload.resize(length);
  std::vector<uint8_t> scratch(keep ? 0 : kDiscardPieceBytes);
  uint64_t done = 0;
  while (done < length) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(length - done, kDiscardPieceBytes));
    uint8_t* dst = keep ? payload.data() + done : scratch.data();
    const uint32_t got = mChannels.Read(QEL_CHANNEL_MSG_REQ, dst, piece);
    if (got != piece) QelThrow(QEL_ERR_REQUEST_PAYLOAD_SHORT);
    done += got;
  }
  if (!keep) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
}

void FakeService::Handle(const TQelServiceMessage& request, const std::vector<uint8_t>& payload,
                         TQelServiceMessage& reply, std::string& text) {
  if (!payload.empty()) reply.result = FakePayloadHash(payload.data(), payload.size());
  switch (request.message) {
    case QelMsg::OPEN:
    case QelMsg::SET_DEVICE:
    case QelMsg::START_LOGGING:
    case QelMsg::STOP_LOGGING:
    case QelMsg::UPDATE_CONFIG:
    case QelMsg::FFT_WINDOW:
    case QelMsg::CLOSE:
    case QelMsg::FLASH_ERASE:
    case QelMsg::QEL_INIT:
    case QelMsg::ARRAY_INIT:
    case QelMsg::RESTORE_FACTORY_CAL:
    case QelMsg::FLUSH_OUTPUT:
    case QelMsg::RESET:
    case QelMsg::HW_REV:
    case QelMsg::REQUEST_RAW:
    case QelMsg::FBUF_AVAIL:
    case QelMsg::REQUEST_FBUF:
    case QelMsg::REQUEST_IMAGE:
    case QelMsg::RESCAN:
      return;
    case QelMsg::UPDATE_FILENAME:
      if (request.param2 > QEL_MAX_FILENAME_BYTES) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
      return;
    case QelMsg::FLUSH:
      mStreaming.store(false);
      mChannels.ResetServiceChannels();
      return;
    case QelMsg::CTL_WRITE:
      if (request.param1 == QelMsg::CTL_START_INPUT) StartStream();
      if (request.param1 == QelMsg::CTL_STOP_INPUT) {
        mStreaming.store(false);
        mStatus.ClearBits(QEL_STATUS_API_IO);
        mDevice.ClearBits(0, QEL_DEVSTAT0_ACQUIRING);
      }
      return;
    case QelMsg::POWER:
      if (request.param1 == 1) {
        mStatus.SetBits(QEL_STATUS_POWER);
      } else {
        mStatus.ClearBits(QEL_STATUS_POWER);
      }
      return;
    case QelMsg::FLASH_WRITE:
      if (!mStatus.IsBitSet(QEL_STATUS_POWER)) QelThrow(QEL_ERR_QEL_POWER_OFF);
      return;
    case QelMsg::FLASH_READ: {
      if (!mStatus.IsBitSet(QEL_STATUS_POWER)) QelThrow(QEL_ERR_QEL_POWER_OFF);
      std::vector<uint8_t> subsector(QEL_FLASH_SUBSECTOR_BYTES);
      for (uint32_t i = 0; i < subsector.size(); ++i) subsector[i] = static_cast<uint8_t>(request.param1 + i);
      WriteData(QEL_CHANNEL_REG, subsector.data(), QEL_FLASH_SUBSECTOR_BYTES, QEL_FLASH_SUBSECTOR_BYTES);
      return;
    }
    case QelMsg::REG_WRITE:
      if (request.param1 >= QEL_NUM_REGISTERS) QelThrow(QEL_ERR_INVALID_PARAMETER);
      mRegisters[request.param1] = request.param2;
      return;
    case QelMsg::REG_READ: {
      if (request.param1 >= QEL_NUM_REGISTERS) QelThrow(QEL_ERR_INVALID_PARAMETER);
      const uint32_t value[2] = {mRegisters[request.param1], mRegisters[request.param1] != QEL_REG_UNSET ? 1u : 0u};
      WriteData(QEL_CHANNEL_REG, reinterpret_cast<const uint8_t*>(value), QEL_REG_READ_REPLY_BYTES,
                QEL_REG_READ_REPLY_BYTES);
      return;
    }
    case QelMsg::REQUEST_CONFIG: {
      std::lock_guard<std::mutex> lock(mOptionsMutex);
      text = mConfigText;
      reply.replyKind = QelMsg::REPLY_STRING;
      reply.result = static_cast<uint32_t>(text.size() + 1);
      return;
    }
    case QelMsg::FTDI_SN:
      text = kSerialNumber;
      reply.replyKind = QelMsg::REPLY_STRING;
      reply.result = static_cast<uint32_t>(text.size() + 1);
      return;
    case QelMsg::REQUEST_VER:
      reply.result = kServiceVersion;
      return;
    case QelMsg::USAGE:
      if (request.param1 != QEL_CHANNEL_TD && request.param1 != QEL_CHANNEL_FD) QelThrow(QEL_ERR_INVALID_PARAMETER);
      mChannels.ReleaseClientUsage(request.param1, request.param2);
      return;
    case QelMsg::TEST: {
      LogInfoMessage("Test message received. param1, param2 = ", request.param1, request.param2);
      const std::vector<uint8_t> pattern(QEL_TEST_PATTERN_BYTES, QEL_TEST_PATTERN_BYTE);
      WriteData(QEL_CHANNEL_TD, pattern.data(), QEL_TEST_PATTERN_BYTES, QEL_TEST_PATTERN_BYTES);
      reply.result = static_cast<uint32_t>(GetTickCount64Ms());
      return;
    }
    default:
      LogErrorMessage("Unknown command: ", request.message);
      QelThrow(QEL_ERR_INVALID_SERVICE_REQUEST);
  }
}

void FakeService::WriteData(uint32_t channel, const uint8_t* data, uint32_t n, uint32_t piece) {
  // Never more than the channel's buffer has free: what does not fit is cut,
  // as the service's data writes do.
  uint32_t done = 0;
  while (done < n) {
    const auto room = static_cast<uint32_t>(std::max<int64_t>(0, mChannels.BytesFree(channel)));
    const uint32_t len = std::min({piece, n - done, room});
    if (len == 0) break;
    mChannels.Write(channel, data + done, len);
    done += len;
  }
}

void FakeService::WriteReply(TQelServiceMessage& reply, const std::string& text) {
  reply.deviceStatus = mDevice.Value(0);
  reply.systemStatus = mStatus.Value();
  uint8_t bytes[QEL_SERVICE_MESSAGE_BYTES];
  QelEncodeMessage(reply, bytes);
  if (mChannels.Write(QEL_CHANNEL_MSG_REPLY, bytes, QEL_SERVICE_MESSAGE_BYTES) != QEL_SERVICE_MESSAGE_BYTES) {
    QelThrow(QEL_ERR_REPLY_NOT_WRITTEN);
  }
  LogTraceMessage("Result sent. Message, result, seq = ", reply.message, reply.result, reply.seq);
  if (reply.replyKind != QelMsg::REPLY_STRING) return;
  // The text with its terminating zero, in pieces, within 1000 ms.
  const char* data = text.c_str();
  uint32_t left = reply.result;
  const uint64_t deadline = GetTickCount64Ms() + QEL_REPLY_WAIT_MS;
  while (left > 0 && GetTickCount64Ms() < deadline) {
    const uint32_t piece = std::min(left, QEL_REPLY_PIECE_BYTES);
    const uint32_t taken = mChannels.Write(QEL_CHANNEL_MSG_REPLY, data, piece);
    data += taken;
    left -= taken;
  }
  if (left > 0) {
    LogErrorMessage("Timeout while writing message data. Remaining bytes to write = ", left);
    QelThrow(QEL_ERR_WRITE_TIMEOUT);
  }
}

// ---------------------------------------------------------------------------
// Streaming

void FakeService::StartStream() {
  FakeStreamOptions options;
  {
    std::lock_guard<std::mutex> lock(mOptionsMutex);
    options = mOptions;
  }
  mFrame.assign(std::max<uint32_t>(options.frameBytes, sizeof(FakeFrameHeader)), 0);
  for (size_t i = sizeof(FakeFrameHeader); i < mFrame.size(); ++i) mFrame[i] = static_cast<uint8_t>(i * 7);
  mChannels.SetEnabled(QEL_CHANNEL_FD, options.fd);
  mFrameNumber[0] = mFrameNumber[1] = 0;
  mTdDue = 0;
  mStreamStartNs = GetTickCount64Ns();
  mStatus.SetBits(QEL_STATUS_API_IO);
  mDevice.SetBits(0, QEL_DEVSTAT0_ACQUIRING);
  mStreaming.store(true);
}

bool FakeService::StreamStep() {
  FakeStreamOptions options;
  {
    std::lock_guard<std::mutex> lock(mOptionsMutex);
    options = mOptions;
  }
  const bool paced = options.tdFramesPerSecond > 0;
  if (paced) {
    const double elapsed = static_cast<double>(GetTickCount64Ns() - mStreamStartNs) / 1e9;
    const auto due = static_cast<uint64_t>(elapsed * options.tdFramesPerSecond);
    if (mTdDue >= due) return false;
    ++mTdDue;
  } else {
    // As fast as the channels take them: one TD frame and its FD frames go
    // out together once all of them fit.
    const uint32_t fdFrames = options.fd ? (options.overlap ? 2 : 1) : 0;
    if (mChannels.BytesFree(QEL_CHANNEL_TD) < static_cast<int64_t>(mFrame.size())) return false;
    if (fdFrames > 0 && mChannels.BytesFree(QEL_CHANNEL_FD) < static_cast<int64_t>(mFrame.size()) * fdFrames) {
      return false;
    }
  }
  SendFrame(QEL_CHANNEL_TD, paced);
  if (options.fd) {
    SendFrame(QEL_CHANNEL_FD, paced);
    if (options.overlap) SendFrame(QEL_CHANNEL_FD, paced);
  }
  return true;
}

bool FakeService::SendFrame(uint32_t channel, bool dropWhenFull) {
  const size_t slot = channel == QEL_CHANNEL_FD ? 1 : 0;
  const auto bytes = static_cast<uint32_t>(mFrame.size());
  if (mChannels.BytesFree(channel) < static_cast<int64_t>(bytes)) {
    if (dropWhenFull) {
      // The client's buffer in the service is full: the frame is lost.
      ++mFrameNumber[slot];
      mFramesDropped.fetch_add(1);
      mStatus.SetBits(QEL_STATUS_BLOCKED);
    }
    return false;
  }
  mStatus.ClearBits(QEL_STATUS_BLOCKED);
  FakeFrameHeader header{kFakeFrameMagic, channel, mFrameNumber[slot]++, 0, GetTickCount64Ns()};
  std::memcpy(mFrame.data(), &header, sizeof header);
  WriteData(channel, mFrame.data(), bytes, channel == QEL_CHANNEL_TD ? kTdPieceBytes : bytes);
  mFramesSent[slot].fetch_add(1);
  return true;
}
