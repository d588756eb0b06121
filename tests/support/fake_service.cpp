/*
 * Runs one worker thread that plays the device behind the service's client interface. Each pass
 * turns link changes into events and then, while a client is connected, takes at most one request
 * and makes at most one step of the frame stream. TakeRequest reads and logs the request, lets
 * either a script or Handle decide the answer, and writes the reply. The stream fields belong to
 * the worker and need no lock, options, scripts and flash are copied out under mOptionsMutex, and
 * mIfc is replaced only while the worker is joined.
 */
#include "tests/support/fake_service.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/channel/status_exchange.h"
#include "common/config/register_map.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/status_bits.h"
#include "service/client/service_dll_interface.h"

namespace {

constexpr uint32_t kServiceVersion = 0x03020005;
// The worker looks at the link at least this often, so that its events
// follow what the status thread did within a few milliseconds.
constexpr int kIdleSleepMaxMs = 8;
constexpr uint32_t kTdPieceBytes = 4092;         // the service writes TD in USB packet pieces
constexpr uint64_t kMaxKeptPayload = 16u << 20;  // larger payloads are consumed and refused
constexpr uint32_t kDiscardPieceBytes = 32768;
constexpr const char* kSerialNumber = "FAKE0001";

// What the fake service reports while it has a device: found, talking,
// configuration loaded, collection valid; the power is off until a POWER
// request switches it on.
constexpr uint32_t kInitialStatus = QEL_STATUS_USB | QEL_STATUS_ORV | QEL_STATUS_QEL | QEL_STATUS_SVC_VALID;

}  // namespace

FakeService::FakeService(EventSink sink) : mSink(std::move(sink)) {
  // Until a register is written, REG_READ reports it with a valid flag of 0.
  for (auto& reg : mRegisters) reg.store(QEL_REG_UNSET);
  mStatus.SetValue(kInitialStatus);
  mIfc = std::make_unique<QelServiceDllInterface>(mStatus);
  // The worker starts last because its first pass already uses mIfc.
  mWorkerThread = std::thread(&FakeService::WorkerThread, this);
}

FakeService::~FakeService() {
  // The worker uses mIfc without a lock, so it has to be joined before the interface is destroyed.
  mExit.store(true);
  if (mWorkerThread.joinable()) mWorkerThread.join();
  mIfc.reset();  // the status thread ends, the client is dropped, every channel closes
}

void FakeService::SetStream(const FakeStreamOptions& options) {
  std::lock_guard<std::mutex> lock(mOptionsMutex);
  mOptions = options;
}

void FakeService::Script(uint32_t code, const FakeReply& reply) {
  std::lock_guard<std::mutex> lock(mOptionsMutex);
  mScript[code] = reply;
}

void FakeService::Event(const std::string& what) {
  if (mSink) mSink(what);
}

// ---------------------------------------------------------------------------
// Worker thread

void FakeService::WorkerThread() {
  int idleMs = 1;
  while (!mExit.load()) {
    bool busy = false;
    try {
      NoteLinkState();
      if (mStatus.IsBitSet(QEL_STATUS_SVC_CONN)) {
        busy = TakeRequest();
        // StreamStep stands on the left of the or, so a frame goes out even in a pass that took a
        // request. A CTL_WRITE just handled can start the stream in this same pass.
        if (mStreaming) busy = StreamStep() || busy;
      }
    } catch (QelErrorCode code) {
      // The client went away under the worker (its channels closed); the
      // status thread drops it.
      LogInfoMessage("Fake service worker: channel failure", code);
      StopStream();
    }
    // A busy pass is followed by the next one without sleeping. Idle passes without a stream sleep
    // 1, 2, 4 and then 8 ms.
    if (busy) {
      idleMs = 1;
      continue;
    }
    SleepMs(idleMs);
    // While acquisition runs the device delivers input every millisecond.
    idleMs = mStreaming ? 1 : std::min(idleMs * 2, kIdleSleepMaxMs);
  }
}

void FakeService::NoteLinkState() {
  // A drop closed the status channels and ended the client: both are seen
  // again from here on, also when a new client came meanwhile.
  const uint32_t drops = mIfc->ClientDrops();
  if (drops != mDropsSeen) {
    // Several drops may have happened since the last look: a count going from 2 to 4 adds two
    // disconnects but raises one event.
    mDisconnects.fetch_add(drops - mDropsSeen);
    mDropsSeen = drops;
    mStatusOpenSeen = false;
    mConnectedSeen = false;
    StopStream();
    Event("disconnected");
  }
  if (!mStatusOpenSeen && mIfc->StatusChannelsOpen()) {
    mStatusOpenSeen = true;
    Event("status-open");
  }
  if (!mConnectedSeen && mStatus.IsBitSet(QEL_STATUS_SVC_CONN)) {
    mConnectedSeen = true;
    mConnects.fetch_add(1);
    Event("connected");
  }
}

bool FakeService::TakeRequest() {
  // A record is read only once it is there in full, so until then the worker stays free to stream.
  if (mIfc->MessageBytesAvail() < QEL_SERVICE_MESSAGE_BYTES) return false;
  TQelServiceMessage request{};
  mIfc->ReadMessage(&request);
  const uint64_t readMs = GetTickCount64Ms();
  const uint64_t statusReplies = StatusReplies();
  std::optional<FakeReply> script;
  {
    std::lock_guard<std::mutex> lock(mOptionsMutex);
    const auto found = mScript.find(request.message);
    // The script is copied, so the lock is not held during its delays and callbacks, and a
    // beforeReply callback may itself call Script.
    if (found != mScript.end()) script = found->second;
  }
  TQelServiceMessage reply = QelReplyTo(request);
  std::string text;
  try {
    // The whole payload leaves the channel before anything can refuse the
    // request, so payload bytes are never read as records.
    std::vector<uint8_t> payload;
    // A request whose payload was refused is still logged, with an empty payload, before the error
    // goes on to become the reply's error code.
    try {
      ReadPayload(QelRequestPayloadLength(request.message, request.param1, request.param2), payload);
    } catch (...) {
      LogRequest(request, {}, statusReplies);
      throw;
    }
    LogRequest(request, payload, statusReplies);
    // A script replaces Handle together with its side effects: a scripted CTL_WRITE starts no
    // stream and a scripted REG_WRITE stores nothing.
    if (!script) Handle(request, payload, reply, text);
  } catch (QelErrorCode code) {
    reply.errorCode = code;
    text.clear();
  }
  // Silence is checked only here, so a silent request has already been logged and, without a
  // script, carried out. Only the reply is held back.
  if (mSilent.load()) return true;
  if (script) {
    // This return also skips the script's data, its delay and beforeReply.
    if (script->noReply) return true;
    if (script->result) reply.result = *script->result;
    if (script->error) reply.errorCode = *script->error;
    if (script->seq) reply.seq = *script->seq;
    if (script->text) {
      // A scripted result sends that many bytes of the text (a text
      // without its zero), never more than the text and its zero.
      text = *script->text;
      reply.replyKind = QelMsg::REPLY_STRING;
      const auto whole = static_cast<uint32_t>(text.size() + 1);
      // For the text "abc" whole is 4. A scripted result of 2 sends "ab", and a scripted result of
      // 9 is cut to 4.
      reply.result = script->result ? std::min(*script->result, whole) : whole;
    }
    if (!script->data.empty()) WriteRaw(script->dataChannel, script->data);
    while (GetTickCount64Ms() - readMs < script->delayMs && !mExit.load()) SleepMs(1);
    if (script->beforeReply) script->beforeReply();
  }
  // The record goes ahead of the text because its result tells the client how many bytes follow.
  mIfc->WriteMessageResult(&reply);
  // An error suppresses the text even if the script set one, though the result still holds its
  // length.
  if (reply.replyKind == QelMsg::REPLY_STRING && reply.errorCode == 0) {
    // The text with its terminating zero.
    mIfc->WriteMessageData(reinterpret_cast<const uint8_t*>(text.c_str()), reply.result);
  }
  // The worker itself waits here, so no other request is taken and no frame is sent until the late
  // bytes are written. Shutdown cuts the wait short.
  if (script && !script->lateData.empty()) {
    const uint64_t repliedMs = GetTickCount64Ms();
    while (GetTickCount64Ms() - repliedMs < script->lateDelayMs && !mExit.load()) SleepMs(1);
    WriteRaw(script->dataChannel, script->lateData);
  }
  return true;
}

void FakeService::WriteRaw(uint32_t channel, const std::vector<uint8_t>& bytes) {
  WriteData(channel, bytes.data(), static_cast<uint32_t>(bytes.size()), kDiscardPieceBytes);
}

void FakeService::LogRequest(const TQelServiceMessage& request, std::vector<uint8_t> payload, uint64_t statusReplies) {
  std::lock_guard<std::mutex> lock(mLogMutex);
  mRequests.push_back(FakeRequest{request, std::move(payload), statusReplies});
}

std::vector<FakeRequest> FakeService::Requests() const {
  std::lock_guard<std::mutex> lock(mLogMutex);
  return mRequests;
}

std::vector<FakeRequest> FakeService::RequestsSince(size_t from) const {
  std::lock_guard<std::mutex> lock(mLogMutex);
  // Without this check a start beyond the end would form an invalid iterator range.
  if (from >= mRequests.size()) return {};
  return {mRequests.begin() + static_cast<std::ptrdiff_t>(from), mRequests.end()};
}

size_t FakeService::RequestCount() const {
  std::lock_guard<std::mutex> lock(mLogMutex);
  return mRequests.size();
}

uint64_t FakeService::StatusReplies() const {
  std::lock_guard<std::mutex> lock(mIfcMutex);
  // Adding the replies of earlier interfaces keeps the count from falling back after a Restart.
  // While the service is down mIfc is null and only the earlier sum is returned.
  return mRepliesBefore + (mIfc ? mIfc->StatusReplies() : 0);
}

void FakeService::SetDeviceBlock(const uint16_t (&block)[16]) {
  uint16_t copy[QEL_DEVICE_STATUS_WORDS];
  std::copy(std::begin(block), std::end(block), copy);
  std::lock_guard<std::mutex> lock(mIfcMutex);
  mIfc->UpdateStatus(copy, QEL_DEVICE_BLOCK_BYTES);
}

uint64_t FakeService::FillChannel(uint32_t channel, uint64_t n, uint32_t limitMs) {
  std::vector<uint8_t> piece(kDiscardPieceBytes, 0x5A);
  uint64_t done = 0;
  const uint64_t start = GetTickCount64Ms();
  // The lock is held for the whole fill, so Restart cannot take the interface away in between. A
  // worker that takes a request meanwhile waits in StatusReplies.
  std::lock_guard<std::mutex> lock(mIfcMutex);
  while (done < n && GetTickCount64Ms() - start < limitMs) {
    // With n 100000 and 50000 bytes free, the pieces are 32768 and 17232 if nobody reads. After
    // that the loop waits for room or for the time limit.
    const auto len = static_cast<uint32_t>(std::min<uint64_t>({n - done, piece.size(), mIfc->BytesFree(channel)}));
    uint32_t written = 0;
    if (len > 0) mIfc->WriteData(channel, piece.data(), len, &written);
    if (written == 0) {
      SleepMs(1);
      continue;
    }
    done += written;
  }
  return done;
}

void FakeService::Restart(uint32_t downMs) {
  // Once the worker is joined, this thread may reset the worker-only fields below without a lock.
  mExit.store(true);
  if (mWorkerThread.joinable()) mWorkerThread.join();
  {
    std::lock_guard<std::mutex> lock(mIfcMutex);
    // The old interface's count has to be saved before the interface is destroyed.
    mRepliesBefore += mIfc->StatusReplies();
    mIfc.reset();
  }
  // Raised on the caller's thread, since the worker that otherwise raises events has ended.
  Event("disconnected");
  SleepMs(static_cast<int>(downMs));
  // A connected bit left over from the old client would make the new worker report a connection at
  // once. Other status bits, such as the power, and the register table outlive the restart.
  mStatus.ClearBits(QEL_STATUS_SVC_CONN | QEL_STATUS_API_IO | QEL_STATUS_BLOCKED);
  mStreaming = false;
  mStatusOpenSeen = false;
  mConnectedSeen = false;
  mDropsSeen = 0;
  {
    std::lock_guard<std::mutex> lock(mIfcMutex);
    mIfc = std::make_unique<QelServiceDllInterface>(mStatus);
  }
  mExit.store(false);
  mWorkerThread = std::thread(&FakeService::WorkerThread, this);
}

void FakeService::ReadPayload(uint64_t length, std::vector<uint8_t>& payload) {
  // A payload beyond what any request carries is taken from the channel and
  // thrown away without allocating the announced length.
  const bool keep = length <= kMaxKeptPayload;
  if (keep) {
    payload.resize(length);
    mIfc->ReadMessageData(payload.data(), static_cast<uint32_t>(length));
    return;
  }
  std::vector<uint8_t> scratch(kDiscardPieceBytes);
  // A length of 16777217, one byte over the limit, is read as 512 full pieces and a last piece of
  // 1 byte.
  for (uint64_t done = 0; done < length; done += kDiscardPieceBytes) {
    mIfc->ReadMessageData(scratch.data(), static_cast<uint32_t>(std::min<uint64_t>(length - done, kDiscardPieceBytes)));
  }
  // Thrown only after the last byte has left the channel, so the next read starts at a record.
  QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
}

void FakeService::Handle(const TQelServiceMessage& request, const std::vector<uint8_t>& payload,
                         TQelServiceMessage& reply, std::string& text) {
  // The hash is only the default result, and cases that set their own overwrite it. Without a
  // payload the result from QelReplyTo stays.
  if (!payload.empty()) reply.result = FakePayloadHash(payload.data(), payload.size());
  switch (request.message) {
    case QelMsg::OPEN:
      mStatus.SetBits(QEL_STATUS_OPEN);
      return;
    case QelMsg::CLOSE:
      mStatus.ClearBits(QEL_STATUS_OPEN);
      return;
    case QelMsg::SET_DEVICE:
    case QelMsg::START_LOGGING:
    case QelMsg::STOP_LOGGING:
    case QelMsg::UPDATE_CONFIG:
    case QelMsg::FFT_WINDOW:
      return;
    case QelMsg::FLASH_ERASE:
      // Without a served flash the erase changes nothing and is answered with the plain echo.
      if (const auto flash = Flash()) flash->Erase(request.param1, request.param2);
      return;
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
      // The stream is ended before the channels are reset, so no frame follows into them until a
      // new start.
      StopStream();
      mIfc->ResetChannels();
      return;
    case QelMsg::CTL_WRITE:
      // A start during a running stream begins it anew, with frame numbers back at 0 and the
      // current options.
      if (request.param1 == QelMsg::CTL_START_INPUT) StartStream();
      if (request.param1 == QelMsg::CTL_STOP_INPUT) StopStream();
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
      if (const auto flash = Flash()) {
        // Write copies a full subsector from the payload, so a shorter one would be read past its
        // end.
        if (payload.size() != QEL_FLASH_SUBSECTOR_BYTES) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
        flash->Write(request.param1, request.param2, payload.data());
      }
      return;
    case QelMsg::FLASH_READ: {
      if (!mStatus.IsBitSet(QEL_STATUS_POWER)) QelThrow(QEL_ERR_QEL_POWER_OFF);
      std::vector<uint8_t> subsector(QEL_FLASH_SUBSECTOR_BYTES);
      if (const auto flash = Flash()) {
        flash->Read(request.param1, request.param2, subsector.data());
      } else {
        for (uint32_t i = 0; i < subsector.size(); ++i) subsector[i] = static_cast<uint8_t>(request.param1 + i);
      }
      // Handle runs before the reply record is written, so the data is already in the channel when
      // the client sees the reply.
      WriteData(QEL_CHANNEL_REG, subsector.data(), QEL_FLASH_SUBSECTOR_BYTES, QEL_FLASH_SUBSECTOR_BYTES);
      return;
    }
    case QelMsg::REG_WRITE:
      if (request.param1 >= QEL_NUM_REGISTERS) QelThrow(QEL_ERR_INVALID_PARAMETER);
      mRegisters[request.param1].store(request.param2);
      return;
    case QelMsg::REG_READ: {
      if (request.param1 >= QEL_NUM_REGISTERS) QelThrow(QEL_ERR_INVALID_PARAMETER);
      // Loaded once, so that value and valid flag agree even if a test calls SetRegister at the
      // same moment.
      const uint32_t held = mRegisters[request.param1].load();
      const uint32_t value[2] = {held, held != QEL_REG_UNSET ? 1u : 0u};
      WriteData(QEL_CHANNEL_REG, reinterpret_cast<const uint8_t*>(value), QEL_REG_READ_REPLY_BYTES,
                QEL_REG_READ_REPLY_BYTES);
      return;
    }
    case QelMsg::REQUEST_CONFIG:
    case QelMsg::FTDI_SN:
      // Without a script the configuration text is empty.
      if (request.message == QelMsg::FTDI_SN) text = kSerialNumber;
      reply.replyKind = QelMsg::REPLY_STRING;
      // The length includes the zero: 9 for the serial number, 1 for an empty text.
      reply.result = static_cast<uint32_t>(text.size() + 1);
      return;
    case QelMsg::REQUEST_VER:
      reply.result = kServiceVersion;
      return;
    case QelMsg::USAGE:
      if (request.param1 != QEL_CHANNEL_TD && request.param1 != QEL_CHANNEL_FD) QelThrow(QEL_ERR_INVALID_PARAMETER);
      mIfc->ReleaseClientUsage(request.param1, request.param2);
      return;
    case QelMsg::TEST: {
      LogInfoMessage("Test message received. param1, param2 = ", request.param1, request.param2);
      const std::vector<uint8_t> pattern(QEL_TEST_PATTERN_BYTES, QEL_TEST_PATTERN_BYTE);
      WriteData(QEL_CHANNEL_TD, pattern.data(), QEL_TEST_PATTERN_BYTES, QEL_TEST_PATTERN_BYTES);
      // Only the low 32 bits of the tick count fit into the result.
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
    // With a piece of 4092 and enough room, 10000 bytes go out as 4092, 4092 and 1816.
    const uint32_t len = std::min({piece, n - done, mIfc->BytesFree(channel)});
    if (len == 0) break;
    uint32_t written = 0;
    mIfc->WriteData(channel, data + done, len, &written);
    // Ending here keeps the loop from spinning on a channel that takes nothing.
    if (written == 0) break;
    done += written;
  }
}

// ---------------------------------------------------------------------------
// Streaming

void FakeService::SetAcquiring(bool on) {
  // The whole block is rebuilt from zeros, so starting or stopping a stream replaces what
  // SetDeviceBlock had set.
  uint16_t block[QEL_DEVICE_STATUS_WORDS] = {};
  block[0] = on ? QEL_DEVSTAT0_ACQUIRING : 0;
  mIfc->UpdateStatus(block, QEL_DEVICE_BLOCK_BYTES);
}

void FakeService::StartStream() {
  FakeStreamOptions options;
  {
    std::lock_guard<std::mutex> lock(mOptionsMutex);
    options = mOptions;
  }
  // The frame size is fixed here for the whole stream; a later SetStream changes the other options
  // but not the size. A frame is never smaller than its header.
  mFrame.assign(std::max<uint32_t>(options.frameBytes, sizeof(FakeFrameHeader)), 0);
  // The filler is written once, because later frames overwrite only the header unless the options
  // supply content.
  for (size_t i = sizeof(FakeFrameHeader); i < mFrame.size(); ++i) mFrame[i] = static_cast<uint8_t>(i * 7);
  mIfc->SetEnabled(QEL_CHANNEL_FD, options.fd ? 1 : 0);
  mFrameNumber[0] = mFrameNumber[1] = 0;
  mTdDue = 0;
  mStreamStartNs = GetTickCount64Ns();
  mStatus.SetBits(QEL_STATUS_API_IO);
  SetAcquiring(true);
  mStreaming = true;
}

void FakeService::StopStream() {
  // Makes repeated stops harmless and leaves the device block alone when no stream runs.
  if (!mStreaming) return;
  mStreaming = false;
  mStatus.ClearBits(QEL_STATUS_API_IO);
  SetAcquiring(false);
}

bool FakeService::StreamStep() {
  FakeStreamOptions options;
  {
    std::lock_guard<std::mutex> lock(mOptionsMutex);
    options = mOptions;
  }
  // The limit counts dropped frames too. Reaching it only stops the sending: the acquiring state
  // stays until StopStream.
  if (options.tdFrames != 0 && mFrameNumber[0] >= options.tdFrames) return false;
  const bool paced = options.tdFramesPerSecond > 0;
  const auto frameBytes = static_cast<uint32_t>(mFrame.size());
  if (paced) {
    const double elapsed = static_cast<double>(GetTickCount64Ns() - mStreamStartNs) / 1e9;
    // The due count comes from the time since the start, so delays do not add up. At 100 frames
    // per second, 35 ms make 3 frames due, and a late worker catches up one frame per call.
    const auto due = static_cast<uint64_t>(elapsed * options.tdFramesPerSecond);
    if (mTdDue >= due) return false;
    ++mTdDue;
  } else {
    // As fast as the channels take them: one TD frame and its FD frames go
    // out together once all of them fit.
    const uint32_t fdFrames = options.fd ? (options.overlap ? 2 : 1) : 0;
    if (mIfc->BytesFree(QEL_CHANNEL_TD) < frameBytes) return false;
    // The product is taken in 64 bits so that large frames cannot overflow it. Default frames of
    // 524288 bytes need 1048576 bytes free here with overlap.
    if (fdFrames > 0 && mIfc->BytesFree(QEL_CHANNEL_FD) < uint64_t{frameBytes} * fdFrames) return false;
  }
  if (SendFrame(QEL_CHANNEL_TD, paced)) SendImageWhenDue(options);
  if (options.fd) {
    SendFrame(QEL_CHANNEL_FD, paced);
    if (options.overlap) SendFrame(QEL_CHANNEL_FD, paced);
  }
  // True even if the frames were dropped, so the worker comes straight back for further frames
  // that are due.
  return true;
}

bool FakeService::SendFrame(uint32_t channel, bool dropWhenFull) {
  const size_t slot = channel == QEL_CHANNEL_FD ? 1 : 0;
  const auto bytes = static_cast<uint32_t>(mFrame.size());
  if (mIfc->BytesFree(channel) < bytes) {
    // A lost frame still uses up its number, so the reader sees a gap, such as 5 followed by 7.
    // Without dropping, the number stays for the next try.
    if (dropWhenFull) {
      // The client's buffer in the service is full: the frame is lost.
      ++mFrameNumber[slot];
      mFramesDropped.fetch_add(1);
      mStatus.SetBits(QEL_STATUS_BLOCKED);
    }
    return false;
  }
  mStatus.ClearBits(QEL_STATUS_BLOCKED);
  // The callback is copied and then called without the lock, so it may use SetStream itself.
  FakeStreamOptions::Content content;
  {
    std::lock_guard<std::mutex> lock(mOptionsMutex);
    content = mOptions.content;
  }
  if (content) {
    content(channel, mFrameNumber[slot]++, mFrame.data(), bytes);
  } else {
    FakeFrameHeader header{kFakeFrameMagic, channel, mFrameNumber[slot]++, 0, GetTickCount64Ns()};
    std::memcpy(mFrame.data(), &header, sizeof header);
  }
  // A default TD frame of 524288 bytes takes 128 full pieces and one of 512 bytes, while an FD
  // frame is offered whole.
  WriteData(channel, mFrame.data(), bytes, channel == QEL_CHANNEL_TD ? kTdPieceBytes : bytes);
  mFramesSent[slot].fetch_add(1);
  return true;
}

void FakeService::SendImageWhenDue(const FakeStreamOptions& options) {
  // SendFrame has already advanced the number, so it includes the frame just sent. With
  // framesPerImage 10, frame 10 brings image 0 and frame 20 image 1; if frame 10 is dropped, its
  // image is left out.
  const uint32_t sent = mFrameNumber[0];
  if (options.framesPerImage == 0 || !options.image || sent % options.framesPerImage != 0) return;
  const std::vector<uint8_t> image = options.image(sent / options.framesPerImage - 1);
  const auto length = static_cast<uint32_t>(image.size());
  // The length word does not count itself: an image of 5 bytes makes 9 bytes on the channel.
  std::vector<uint8_t> bytes(sizeof length + image.size());
  std::memcpy(bytes.data(), &length, sizeof length);
  std::copy(image.begin(), image.end(), bytes.begin() + sizeof length);
  WriteRaw(QEL_CHANNEL_IMAGE, bytes);
}

std::shared_ptr<FakeFlash> FakeService::ServeFlash(QelSimFlashImageKind kind) {
  auto flash = std::make_shared<FakeFlash>(kind);
  for (const auto& [reg, value] : flash->Registers()) SetRegister(reg, value);
  std::lock_guard lock(mOptionsMutex);
  mFlash = flash;
  // The test shares this object with the worker, so a later Patch shows in the next FLASH_READ.
  return flash;
}

std::shared_ptr<FakeFlash> FakeService::Flash() const {
  std::lock_guard lock(mOptionsMutex);
  // The returned pointer keeps the flash alive for the current request even if ServeFlash replaces
  // it meanwhile.
  return mFlash;
}
