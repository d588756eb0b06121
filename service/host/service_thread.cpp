/*
 * Runs the worker thread of the service: it waits for a usable device, serves requests while one
 * is there, and after an error drops the devices and starts the wait again. A request comes from
 * the service control's mailbox or from the client's channel, is copied into mIncoming, looked up
 * in one of two tables (device ready, device awaited), and its work runs on mDevices. The answer
 * is built in mReply, and mReplyOwed keeps a request from being answered twice. The bits in
 * mStatus tie the parts together: the device tests set them, the request checks read them. Errors
 * are thrown as QelErrorCode values; those not answered on the spot climb to Run, whose recovery
 * sends the reply still owed and builds a new device collection.
 */
#include "service/host/service_thread.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/config/register_map.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/runtime/status_bits.h"
#include "service/host/call_trace.h"
#include "service/host/service_handler.h"

namespace {

// Call-trace codes of the worker.
constexpr uint32_t kTraceServiceCommandAvailable = 0x102;
constexpr uint32_t kTraceCreateDevices = 0x103;
constexpr uint32_t kTraceDeleteDevices = 0x104;
constexpr uint32_t kTraceLoadQel = 0x105;
constexpr uint32_t kTraceMessageExists = 0x106;
constexpr uint32_t kTraceProcessMessage = 0x107;
constexpr uint32_t kTraceProcessMessageDuringWait = 0x108;
constexpr uint32_t kTraceRun = 0x109;
constexpr uint32_t kTraceTestQel = 0x10C;
constexpr uint32_t kTraceTestUsb = 0x10D;
constexpr uint32_t kTraceWaitQel = 0x10E;
constexpr uint32_t kTraceWriteResultMessage = 0x10F;
constexpr uint32_t kTraceWriteStringMessage = 0x110;

// Waits, in milliseconds.
constexpr int kStartPollMs = 100;
constexpr int kWaitPollMs = 16;           // device wait: one request per pass
constexpr uint64_t kTestPassMs = 1000;    // device tests at most this often
constexpr uint64_t kUsbLogRepeatMs = 60000;
constexpr int kRecoveryPauseMs = 1000;
constexpr int kDisconnectPauseMs = 100;
constexpr int kIdleSleepMaxMs = 100;

// A message flag shows a test's lines; the trace level shows them always.
constexpr int kAlwaysShownLevel = QEL_LOG_TRACE;

// The startup flash ids of the flash selection controls.
constexpr uint32_t kFlashReference = 100;
constexpr uint32_t kFlashMain = 200;

// Registers: the worker refuses numbers above the register image.
constexpr uint32_t kLastRegister = 255;

// Log lines are formatted into this many bytes, terminator included.
constexpr size_t kLineBytes = 260;

// The caller's flag keeps a test that is repeated every second from filling the log with the same
// failure; at the trace level the flag has no effect.
bool Shown(bool flag) { return flag || LogLevelEnabled(kAlwaysShownLevel); }

// For the %d formats: the bits stay the same, so 0xFFFFFFFF prints as -1 next to its hexadecimal
// form.
int AsInt(uint32_t value) { return static_cast<int>(value); }

}  // namespace

// Only the message codes and status bits are set up here. The channel and the devices are made in
// Run, so both pointers are still null until the service is running.
QelServiceThread::QelServiceThread(QelServiceHandler* handler) : mHandler(handler) {
  mIncoming.message = QelMsg::NO_MSG;
  mReply.message = QelMsg::NO_MSG;
  LogStatusMessage(
      "Thread ctor: Clearing QEL_STATUS_USB, QEL_STATUS_ORV, QEL_STATUS_POWER, QEL_STATUS_SVC_VALID, "
      "QEL_STATUS_SVC_ERROR");
  mStatus.ClearBits(QEL_STATUS_USB | QEL_STATUS_ORV | QEL_STATUS_POWER | QEL_STATUS_SVC_VALID |
                    QEL_STATUS_SVC_ERROR);
}

// The order matters: the device collection was built on the channel object and the payload, so it
// goes first; the payload is then detached, so that it keeps no pointer to the channel object
// destroyed last. This also works when Run returned early and neither was made.
QelServiceThread::~QelServiceThread() {
  DeleteDevices();
  LogStatusMessage("Thread dtor: Clearing QEL_STATUS_SVC_VALID, QEL_STATUS_SVC_ERROR");
  mStatus.ClearBits(QEL_STATUS_SVC_VALID | QEL_STATUS_SVC_ERROR);
  mPayload.Attach(nullptr);
  mDll.reset();
}

// ---------------------------------------------------------------------------
// Status tests

bool QelServiceThread::ServiceRunning() const { return mHandler->GetStatus() == SERVICE_RUNNING; }

// True once for every client that the status thread dropped since the last
// call. A drop counter rather than two looks at QEL_STATUS_SVC_CONN: a
// client dropped and another connected between two looks would otherwise go
// unseen, and the new client would inherit the old one's devices.
bool QelServiceThread::NewDisconnect() {
  // Several drops between two calls give one true: with 3 seen and 5 counted the call returns true
  // and stores 5, and the next call returns false. One clean-up covers them all. A drop that
  // happens during the device wait is still unseen when the main loop starts, and is handled in
  // its first pass.
  if (!mDll) return false;
  const uint32_t drops = mDll->ClientDrops();
  const bool dropped = drops != mClientDropsSeen;
  mClientDropsSeen = drops;
  return dropped;
}

// The condition that ends the device wait. The null test stands before the two calls because the
// collection does not exist between DeleteDevices and CreateDevices.
bool QelServiceThread::HardwareAvailable() const {
  return mStatus.IsBitSet(QEL_STATUS_USB) && mDevices && mDevices->IsConnected() && mDevices->IsLoaded();
}

bool QelServiceThread::IsBlocked() const { return mStatus.IsBitSet(QEL_STATUS_BLOCKED); }
bool QelServiceThread::HasQelOverflow() const { return mStatus.IsBitSet(QEL_STATUS_QEL_OVERFLOW); }
bool QelServiceThread::IsSampling() const { return mStatus.IsBitSet(QEL_STATUS_API_IO); }

// The Validate functions look at status bits only and do not ask the device, so they tell what the
// last test or power switch found. Each throws its own error code, which reaches the client as the
// reply's errorCode.
void QelServiceThread::ValidateUsb() const {
  if (!mStatus.IsBitSet(QEL_STATUS_USB)) QelThrow(QEL_ERR_USB_NOT_CONNECTED);
}
void QelServiceThread::ValidatePwr() const {
  if (!mStatus.IsBitSet(QEL_STATUS_POWER)) QelThrow(QEL_ERR_QEL_POWER_OFF);
}
void QelServiceThread::ValidateQel() const {
  if (!mStatus.IsBitSet(QEL_STATUS_ORV)) QelThrow(QEL_ERR_NOT_COMMUNICATING);
}
void QelServiceThread::ValidateLoaded() const {
  if (!mStatus.IsBitSet(QEL_STATUS_QEL)) QelThrow(QEL_ERR_QEL_NOT_LOADED);
}
// In this order, so the first missing condition names the error.
void QelServiceThread::ValidateAll() const {
  ValidateUsb();
  ValidatePwr();
  ValidateQel();
  ValidateLoaded();
}

// ---------------------------------------------------------------------------
// Thread body and recovery

uint32_t QelServiceThread::Run() {
  QelTraceScope trace(kTraceRun);
  // Wait only while the service is starting. A stop can come between two
  // looks (start-pending, running, stop-pending): waiting for "running"
  // would then never end, and the stop waits for this thread.
  while (mHandler->GetStatus() == SERVICE_START_PENDING) SleepMs(kStartPollMs);
  // A service stopped while starting ends here, before a channel or a device was made.
  if (!ServiceRunning()) return 0;

  // The channel comes first: the payload is attached to it, and CreateDevices dereferences mDll.
  mDll = std::make_unique<QelServiceDllInterface>(mStatus);
  mPayload.Attach(mDll.get());
  CreateDevices();
  // WaitQel returns with usable hardware or because the service is stopping. MainProcessingLoop
  // returns on a stop, a suspend or a rescan, and the latter two lead back into the wait. Both
  // need a collection in mDevices, which is why recovery ends by making a new one.
  while (ServiceRunning()) {
    try {
      WaitQel();
      MainProcessingLoop();
    } catch (QelErrorCode code) {
      Recover(code);
    } catch (...) {
      RecoverUnknown();
    }
  }
  return 0;
}

void QelServiceThread::Recover(QelErrorCode code) {
  // A lost device is an expected event, so this branch does not set QEL_STATUS_SVC_ERROR; the
  // other branch does.
  if (code == QEL_ERR_DEVICE_LOST) {
    // Logged where the loss was found; the client learns it from the reply.
    // A request that was sent before the loss was found and still waits is
    // pending too: it is taken now and answered the same way, rather than
    // served later by the device wait, which refuses it as a service error.
    try {
      // A request is taken only when no reply is owed. Otherwise TakeRequest would overwrite
      // mReply and the request already in work would never be answered. Its payload, announced by
      // TakeRequest, is removed by the Drain in FinishRecovery.
      if (!mReplyOwed && mDll && mDll->MessageBytesAvail() >= QEL_SERVICE_MESSAGE_BYTES) TakeRequest();
    } catch (...) {
      // The client's link is broken; the status thread drops the client.
      mReplyOwed = false;
    }
    // Set after the request is taken, because TakeRequest builds mReply anew.
    mReply.errorCode = QEL_ERR_USB_NOT_CONNECTED;
  } else {
    LogStatusMessage("Run EX (1): Setting QEL_STATUS_SVC_ERROR");
    mStatus.SetBits(QEL_STATUS_SVC_ERROR);
    // The trace has to be read before FinishRecovery, since CreateDevices clears it.
    const uint32_t module = TracePeek();
    // Cut at the buffer's end: the trace dump alone may fill most of it.
    char line[kLineBytes];
    // The mask picks the heading: a code with an own bit set is reported as a QelAccess error, one
    // without as a Windows error. Both formats use the same ten arguments in the same order, so a
    // change to one has to be made in the other too.
    std::snprintf(line, sizeof line,
                  (code & QEL_ERR_OWN_MASK) != 0
                      ? "QelAccess error %d (0x%X) at module %d (0x%X). Message=%s (0x%X), Param1=%d, Param2=%d, "
                        "Seq=%d. %s\n"
                      : "Windows error %d (0x%X) at module %d (0x%X). Message=%s (0x%X), Param1=%d, Param2=%d, "
                        "Seq=%d. %s\n",
                  AsInt(code), code, AsInt(module), module, MessageString(mIncoming).c_str(), mIncoming.message,
                  AsInt(mIncoming.param1), AsInt(mIncoming.param2), AsInt(mIncoming.seq), TraceDump().c_str());
    LogErrorMessage(line);
    mReply.errorCode = code;
  }
  FinishRecovery();
}

void QelServiceThread::RecoverUnknown() {
  // Saved before anything else runs, because logging and formatting can change errno.
  const int error = errno;
  LogStatusMessage("Run EX (2): Setting QEL_STATUS_SVC_ERROR");
  mStatus.SetBits(QEL_STATUS_SVC_ERROR);
  char line[kLineBytes];
  std::snprintf(line, sizeof line,
                "Error at module %d. GetLastError=%d, Message=%s (0x%X), Param1=%d, Param2=%d, Seq=%d. %s\n",
                AsInt(TracePeek()), error, MessageString(mIncoming).c_str(), mIncoming.message,
                AsInt(mIncoming.param1), AsInt(mIncoming.param2), AsInt(mIncoming.seq), TraceDump().c_str());
  LogErrorMessage(line);
  // The exception carried no code, so the client gets a general one; the details are in the log
  // only.
  mReply.errorCode = QEL_ERR_SERVICE_UNKNOWN;
  FinishRecovery();
}

// The shared end of both recoveries. Unread payload is removed and the reply sent before the
// devices are deleted, so the client does not wait through the teardown and the pause of one
// second.
void QelServiceThread::FinishRecovery() {
  mPayload.Drain();
  try {
    // Sends nothing when no reply is owed, as after a mailbox code or an error that came between
    // two requests.
    WriteResultMessage();
  } catch (...) {
    // The client's link is broken; the status thread drops the client.
  }
  DeleteDevices();
  // Keeps an error that comes back at once from turning Run's loop into a busy one.
  SleepMs(kRecoveryPauseMs);
  CreateDevices();
}

// Makes the collection object only; the devices in it are created by TestUsb once the USB count is
// not 0. The trace is cleared before this method's own scope is opened, so the new trace begins
// with it.
void QelServiceThread::CreateDevices() {
  TraceClear();
  QelTraceScope trace(kTraceCreateDevices);
  mDevices = std::make_unique<QelCollection>(*mDll, mStatus, mPayload);
  LogStatusMessage("CreateDevices: Setting QEL_STATUS_SVC_VALID");
  mStatus.SetBits(QEL_STATUS_SVC_VALID);
}

// The bits are cleared before the collection is destroyed, so nobody reading the status sees a
// ready device that is being torn down. QEL_STATUS_SVC_ERROR is left as it is: it stays visible
// until the next device wait ends.
void QelServiceThread::DeleteDevices() {
  QelTraceScope trace(kTraceDeleteDevices);
  LogStatusMessage("DeleteDevices: Clearing QEL_STATUS_ORV, QEL_STATUS_USB, QEL_STATUS_POWER, QEL_STATUS_SVC_VALID");
  mStatus.ClearBits(QEL_STATUS_ORV | QEL_STATUS_USB | QEL_STATUS_POWER | QEL_STATUS_SVC_VALID);
  mDevices.reset();
}

// ---------------------------------------------------------------------------
// Device wait

void QelServiceThread::WaitQel() {
  QelTraceScope trace(kTraceWaitQel);
  // Cleared on entry, as the rescan that led here is being carried out by this wait; left set, it
  // would send the main loop back here after its first request.
  mRescan = false;
  LogInfoMessage("Waiting for device");
  // One flag for each test, held across the passes: the test clears its flag after a failure it
  // has reported, and the next passes stay quiet about it.
  bool usbShown = true;
  bool qelShown = true;
  bool loadShown = true;
  bool tested = false;
  uint64_t lastPassMs = 0;
  // The loop has two rhythms: about every 16 ms it looks for one request, and at most once a
  // second it tests the devices. While suspended it goes on serving requests, which is how the
  // resume code gets through.
  while (ServiceRunning() && !HardwareAvailable()) {
    SleepMs(kWaitPollMs);
    if (MessageExists()) ProcessMessageDuringWait();
    const uint64_t now = GetTickCount64Ms();
    // Looked at after the request, so a suspend taken in this very pass already holds the tests
    // back. With the last pass at 5000, a tick of 5992 skips the tests and 6000 runs them;
    // `tested` lets the first pass run without waiting for a second.
    if (mSuspended || (tested && now - lastPassMs < kTestPassMs)) continue;
    tested = true;
    lastPassMs = now;
    // Each test builds on the one before. When TestUsb or TestQel drops the devices, the USB bit
    // is clear and the later tests of the pass return at once.
    TestUsb(usbShown);
    TestQel(qelShown);
    LoadQel(loadShown);
  }
  // Lets the next wait write its USB line at once rather than after the rest of the minute.
  mNextUsbLogMs = 0;
  LogStatusMessage("WaitQel: Clearing QEL_STATUS_SVC_ERROR");
  mStatus.ClearBits(QEL_STATUS_SVC_ERROR);
}

// Finds out whether devices came or went, and creates and powers them when they are new. `show`
// goes both ways: it says whether to log now, and is changed for the next pass.
void QelServiceThread::TestUsb(bool& show) {
  QelTraceScope trace(kTraceTestUsb);
  const bool shown = Shown(show);
  try {
    // At most one such line a minute: written at tick 10000, it comes again from 70000 on.
    if (shown && GetTickCount64Ms() >= mNextUsbLogMs) {
      LogTraceMessage("Testing USB connection");
      mNextUsbLogMs = GetTickCount64Ms() + kUsbLogRepeatMs;
    }
    // Any other count than 0, the driver's failure (-1) included, is looked at.
    if (mDevices->NumFtdiDevices() == 0) {
      // The disconnect is carried out and logged only on the change from connected to absent. With
      // no device there, a later failure counts as new, so its lines are shown again.
      if (mStatus.IsBitSet(QEL_STATUS_USB)) UsbDisconnect(true);
      show = true;
      return;
    }
    // Devices already created are kept; making them again in each pass would undo the connection
    // and the power state.
    if (mStatus.IsBitSet(QEL_STATUS_USB)) return;
    LogStatusMessage("TestUsb: Clearing QEL_STATUS_USB");
    mStatus.ClearBits(QEL_STATUS_USB);
    mDevices->CreateDevices();
    LogSystemMessage("USB connected");
    LogStatusMessage("TestUsb: Setting QEL_STATUS_USB");
    // Set before the devices are powered. If the powering throws, TestFailed clears the bit again
    // and the next pass begins anew.
    mStatus.SetBits(QEL_STATUS_USB);
    for (uint32_t i = 0; i < mDevices->NumQelDevices(); ++i) {
      mDevices->SetActiveDevice(i);
      if (mHandler->PowerAtStartup()) {
        // The flash id has to be given before the power comes on, as it selects what the device
        // starts from.
        mDevices->SetStartupFlashId(mHandler->FlashStartupId());
        SetPowerStateAll(1);
      } else {
        SetPowerStateAll(0);
      }
    }
  } catch (QelErrorCode code) {
    if (shown) LogErrorMessageQelError("Error creating devices", code);
    TestFailed(show);
  } catch (...) {
    if (shown) LogErrorMessageSystem("Unknown error creating devices", static_cast<uint32_t>(errno));
    TestFailed(show);
  }
}

// A failed test drops the devices; its lines are shown again only once the
// failure has gone (or at the trace level).
void QelServiceThread::TestFailed(bool& show) {
  UsbDisconnect(false);
  show = false;
}

// Opens the way from "on the USB" to "answers": QEL_STATUS_ORV is set only after a successful
// communication test, and the requests checked with kQel or kAll depend on it.
void QelServiceThread::TestQel(bool& show) {
  if (!mStatus.IsBitSet(QEL_STATUS_USB)) return;
  QelTraceScope trace(kTraceTestQel);
  const bool shown = Shown(show);
  try {
    if (shown) LogInfoMessage("Verifying QEL device");
    // A connected collection is not tested again, and its QEL_STATUS_ORV stays as it was.
    if (mDevices->IsConnected()) return;
    LogStatusMessage("TestQel: Clearing QEL_STATUS_ORV");
    mStatus.ClearBits(QEL_STATUS_ORV);
    if (mDevices->CommTest()) {
      LogSystemMessage("QEL available");
      LogStatusMessage("TestQel: Setting QEL_STATUS_ORV");
      mStatus.SetBits(QEL_STATUS_ORV);
    } else {
      LogSystemMessage("QEL communication error");
      // A test answered with false drops the devices as a thrown error does, so the next pass
      // begins again with TestUsb.
      UsbDisconnect(false);
    }
  } catch (QelErrorCode code) {
    if (code == QEL_ERR_IO) return;  // the next test pass tests again
    if (shown) LogSystemMessage("Error opening QEL devices: ", code);
    TestFailed(show);
  } catch (...) {
    if (shown) LogSystemMessage("Unknown error opening devices.");
    TestFailed(show);
  }
}

void QelServiceThread::LoadQel(bool& show) {
  if (!mStatus.IsBitSet(QEL_STATUS_USB)) return;
  QelTraceScope trace(kTraceLoadQel);
  const bool shown = Shown(show);
  try {
    if (shown) LogInfoMessage("Loading Array configuration");
    // Nothing can be loaded before TestQel has connected the device; this is no error, and the
    // next pass tries again.
    if (!mDevices->IsConnected()) return;
    mDevices->LoadDevices();
    LogSystemMessage("QEL configuration loaded");
  } catch (QelErrorCode code) {
    if (code == QEL_ERR_IO) {
      // The link is gone, so what comes after a reconnection is a new situation and its lines are
      // shown again.
      show = true;
      UsbDisconnect(true);
    } else if (QelErrorWithoutSite(code) == QEL_ERR_MISSING_CONFIG) {
      // A blank flash: the device stays open and powered, and the requests
      // of the wait (controller initialisation among them) reach it.
      if (shown) LogSystemMessage("QEL not configured.");
      // A blank flash would give the same line every second until it is written, so it is reported
      // once.
      show = false;
    } else {
      if (shown) LogErrorMessageQelError("Error loading QEL configuration", code);
      TestFailed(show);
    }
  } catch (...) {
    if (shown) LogErrorMessageSystem("Unknown error loading QEL configuration.", static_cast<uint32_t>(errno));
    // The devices are kept here, and the next pass tries the load again.
    show = false;
  }
}

// ---------------------------------------------------------------------------
// Taking a request

bool QelServiceThread::ServiceCommandAvailable(uint32_t* code) {
  QelTraceScope trace(kTraceServiceCommandAvailable);
  return mHandler->MessageAvailable(code);
}

// More than a test: when it returns true, the request has already been taken into mIncoming, so
// the caller has to process it. The mailbox is asked first, and a client's request then waits in
// the channel for a later pass.
bool QelServiceThread::MessageExists() {
  QelTraceScope trace(kTraceMessageExists);
  uint32_t code = QelMsg::NO_MSG;
  if (ServiceCommandAvailable(&code)) {
    // A mailbox code has no record: nothing of an earlier request is kept.
    LogInfoMessage("Service control code taken: code=", code);
    mIncoming = TQelServiceMessage{};
    mIncoming.message = code;
    mFromMailbox = true;
    // Nobody waits for an answer to a mailbox code; with this false, the write functions send
    // nothing.
    mReplyOwed = false;
    mPayload.Announce(0);
  } else if (mDll && mDll->MessageBytesAvail() >= QEL_SERVICE_MESSAGE_BYTES) {
    // Reached only when a whole record has arrived, so a record still coming in is left for a
    // later pass instead of blocking the worker.
    TakeRequest();
  } else {
    return false;
  }
  // Work that sets no result thus answers 0 and not the value of the request before.
  mReply.result = 0;
  mReply.deviceStatus = 0;
  mReply.systemStatus = 0;
  return true;
}

// No reply is owed until the record is read and its reply prepared; if the read throws, nothing is
// sent for a half-read request. The payload length is worked out from the code and both parameters
// and announced at once, so that Drain can remove the payload even if the request is refused.
void QelServiceThread::TakeRequest() {
  mReplyOwed = false;
  mDll->ReadMessage(&mIncoming);
  mFromMailbox = false;
  mReply = QelReplyTo(mIncoming);
  mReplyOwed = true;
  mPayload.Announce(QelRequestPayloadLength(mIncoming.message, mIncoming.param1, mIncoming.param2));
}

const QelServiceThread::Row* QelServiceThread::FindRow(std::span<const Row> rows) const {
  // Mailbox codes come from the service's control only: a record that
  // carries one is a request no table serves.
  for (const Row& row : rows) {
    // The comparison separates the sources in both directions. A client record carrying
    // QEL_CONTROL_POWER_ON matches the code, but kControl gives true and mFromMailbox false, so
    // the row is passed over. In the same way a mailbox code cannot reach a row that answers a
    // client.
    if (row.code == mIncoming.message && (row.answer == Answer::kControl) == mFromMailbox) return &row;
  }
  return nullptr;
}

// Carries out one request in a fixed order: known code, acceptable parameters, device state, work.
// Whatever happens, the payload is drained before the method is left, since bytes left in the
// channel would be read as the next record.
void QelServiceThread::Perform(const Row* row, const char* unknown, QelErrorCode unknownCode) {
  try {
    if (row == nullptr) {
      LogErrorMessage(unknown, mIncoming.message);
      QelThrow(unknownCode);
    }
    if (!mFromMailbox) {
      // Thrown as a type of its own, so the callers can tell a request refused before any work
      // from work that failed; during the device wait only the latter leads to recovery. Mailbox
      // codes skip this, as their record is all zero but for the code.
      if (const QelErrorCode refused = RefusedParameters()) throw RefusedRequest{refused};
    }
    // Checked after the parameters, so a malformed request gets the same error whether or not a
    // device is there.
    switch (row->checks) {
      case Checks::kNone: break;
      case Checks::kAll: ValidateAll(); break;
      case Checks::kUsb: ValidateUsb(); break;
      case Checks::kQel: ValidateQel(); break;
      case Checks::kUsbPower:
        ValidateUsb();
        ValidatePwr();
        break;
    }
    (this->*row->work)();
  } catch (...) {
    mPayload.Drain();
    throw;
  }
  mPayload.Drain();
}

// Returns 0 when nothing is wrong. Register 255 passes and 256 is refused; the parameter is
// unsigned, so no lower limit is needed.
QelErrorCode QelServiceThread::RefusedParameters() const {
  const uint32_t code = mIncoming.message;
  if ((code == QelMsg::REG_READ || code == QelMsg::REG_WRITE) && mIncoming.param1 > kLastRegister) {
    LogErrorMessage("Register number out of range: ", mIncoming.param1);
    return QEL_ERR_REGISTER_NUMBER;
  }
  try {
    // The check reports by throwing; the code is turned into a return value so that Perform can
    // throw it as a refusal.
    QelCheckRequestPayload(mIncoming);
  } catch (QelErrorCode payload) {
    return payload;
  }
  return 0;
}

void QelServiceThread::LogRequest(const char* heading) const {
  // Leaves before the text is put together, so requests cost no formatting when tracing is off.
  if (!LogLevelEnabled(QEL_LOG_TRACE)) return;
  char line[kLineBytes];
  std::snprintf(line, sizeof line, "%s%s (0x%X), param1=%d, param2=%d, seq=%d", heading,
                MessageString(mIncoming).c_str(), mIncoming.message, AsInt(mIncoming.param1),
                AsInt(mIncoming.param2), AsInt(mIncoming.seq));
  LogTraceMessage(line);
}

// ---------------------------------------------------------------------------
// Dispatch

std::span<const QelServiceThread::Row> QelServiceThread::ReadyRows() {
  using C = Checks;
  using A = Answer;
  using T = QelServiceThread;
  // Static, because the returned span points into it. kReply lets the caller send the reply after
  // the work, kOwn leaves it to the work itself, and kControl sends none. Work in a kOwn row that
  // returns without writing leaves the client waiting.
  static constexpr Row kRows[] = {
      {QEL_CONTROL_POWER_ON, C::kNone, A::kControl, &T::PowerOn},
      {QEL_CONTROL_POWER_OFF, C::kNone, A::kControl, &T::PowerOff},
      {QEL_CONTROL_FLASH_REFERENCE, C::kNone, A::kControl, &T::SelectReferenceFlash},
      {QEL_CONTROL_FLASH_DEFAULT, C::kNone, A::kControl, &T::SelectMainFlash},
      {QEL_CONTROL_FLASH_CONFIG, C::kNone, A::kControl, &T::UpdateFlashConfig},
      {QEL_CONTROL_FLASH_UPGRADE, C::kNone, A::kControl, &T::UpgradeFlash},
      {QEL_CONTROL_FLASH_RESTORE, C::kNone, A::kControl, &T::RestoreFlash},
      {QelMsg::OPEN, C::kAll, A::kReply, &T::Open},
      {QelMsg::FLUSH, C::kAll, A::kReply, &T::Flush},
      {QelMsg::SET_DEVICE, C::kNone, A::kReply, &T::SetDevice},
      {QelMsg::CTL_WRITE, C::kAll, A::kReply, &T::CtlWrite},
      {QelMsg::START_LOGGING, C::kAll, A::kReply, &T::StartLogging},
      {QelMsg::STOP_LOGGING, C::kAll, A::kReply, &T::StopLogging},
      {QelMsg::UPDATE_CONFIG, C::kNone, A::kReply, &T::UpdateConfig},
      {QelMsg::REQUEST_CONFIG, C::kNone, A::kOwn, &T::RequestConfig},
      {QelMsg::UPDATE_FILENAME, C::kNone, A::kReply, &T::UpdateFilename},
      {QelMsg::FFT_WINDOW, C::kAll, A::kReply, &T::FftWindow},
      {QelMsg::CLOSE, C::kNone, A::kReply, &T::Close},
      {QelMsg::FLASH_READ, C::kAll, A::kReply, &T::FlashRead},
      {QelMsg::FLASH_ERASE, C::kAll, A::kReply, &T::FlashErase},
      {QelMsg::FLASH_WRITE, C::kAll, A::kReply, &T::FlashWrite},
      {QelMsg::QEL_INIT, C::kNone, A::kReply, &T::RefuseInit},
      {QelMsg::REG_WRITE, C::kAll, A::kReply, &T::RegWrite},
      {QelMsg::POWER, C::kUsb, A::kReply, &T::Power},
      {QelMsg::RESTORE_FACTORY_CAL, C::kAll, A::kReply, &T::RestoreCalibration},
      {QelMsg::ARRAY_INIT, C::kNone, A::kReply, &T::ArrayInit},
      {QelMsg::FLUSH_OUTPUT, C::kAll, A::kReply, &T::FlushOutput},
      {QelMsg::RESET, C::kAll, A::kReply, &T::Reset},
      {QelMsg::APMRESUME, C::kNone, A::kControl, &T::Resume},
      {QelMsg::APMSUSPEND, C::kNone, A::kControl, &T::Suspend},
      {QelMsg::FTDI_SN, C::kNone, A::kOwn, &T::FtdiSn},
      {QelMsg::HW_REV, C::kNone, A::kReply, &T::HwRev},
      {QelMsg::REG_READ, C::kAll, A::kReply, &T::RegRead},
      {QelMsg::REQUEST_RAW, C::kAll, A::kReply, &T::RequestRaw},
      {QelMsg::FBUF_AVAIL, C::kAll, A::kReply, &T::FbufAvail},
      {QelMsg::REQUEST_FBUF, C::kAll, A::kReply, &T::RequestFbuf},
      {QelMsg::REQUEST_VER, C::kNone, A::kReply, &T::RequestVer},
      {QelMsg::REQUEST_IMAGE, C::kAll, A::kReply, &T::RequestImage},
      {QelMsg::RESCAN, C::kNone, A::kOwn, &T::Rescan},
      {QelMsg::USAGE, C::kNone, A::kReply, &T::Usage},
      {QelMsg::TEST, C::kNone, A::kReply, &T::Test},
  };
  return kRows;
}

std::span<const QelServiceThread::Row> QelServiceThread::WaitRows() {
  using C = Checks;
  using A = Answer;
  using T = QelServiceThread;
  // A shorter table for a device that is not ready, in which some codes do other work: QEL_INIT
  // programs the device here but is refused when ready, and CLOSE does nothing. Checks are looser
  // too, as kAll could not be met before the configuration is loaded.
  static constexpr Row kRows[] = {
      {QEL_CONTROL_FLASH_RESTORE, C::kNone, A::kControl, &T::RestoreFlash},
      {QelMsg::CLOSE, C::kNone, A::kReply, &T::Nothing},
      {QelMsg::FLASH_ERASE, C::kQel, A::kReply, &T::FlashErase},
      {QelMsg::QEL_INIT, C::kUsbPower, A::kReply, &T::InitQel},
      {QelMsg::REG_WRITE, C::kNone, A::kReply, &T::WaitRegWrite},
      {QelMsg::POWER, C::kUsb, A::kReply, &T::Power},
      {QelMsg::APMRESUME, C::kNone, A::kControl, &T::Resume},
      {QelMsg::APMSUSPEND, C::kNone, A::kControl, &T::Suspend},
      {QelMsg::FTDI_SN, C::kNone, A::kOwn, &T::FtdiSn},
      {QelMsg::HW_REV, C::kNone, A::kReply, &T::HwRev},
      {QelMsg::REQUEST_VER, C::kNone, A::kReply, &T::RequestVer},
      {QelMsg::RESCAN, C::kNone, A::kOwn, &T::Rescan},
  };
  return kRows;
}

void QelServiceThread::ProcessMessage() {
  QelTraceScope trace(kTraceProcessMessage);
  // Most failures are answered here, and the main loop goes on with the same devices. Only a lost
  // link or a re-detection leaves by exception; the reply is then still owed and Recover sends it.
  LogRequest("New message received: ");
  const Row* row = FindRow(ReadyRows());
  try {
    Perform(row, "Unknown command: ", QEL_ERR_INVALID_SERVICE_REQUEST);
  } catch (const RefusedRequest& refused) {
    mReply.errorCode = refused.code;
    WriteResultMessage();
    return;
  } catch (QelErrorCode code) {
    // Re-detection: no reply; the main loop takes the device-loss path.
    if (code == QEL_ERR_REDETECT) QelThrow(QEL_ERR_IO);
    // A lost USB link goes the device-loss path, which answers the request
    // "USB cable is not connected", as every request pending at the loss.
    if (code == QEL_ERR_IO) throw;
    // The log is the only place where this failure shows, as a mailbox code gets no reply.
    if (mFromMailbox) LogErrorMessage("Service control code failed: code, rc =", mIncoming.message, code);
    mReply.errorCode = code;
    WriteResultMessage();
    return;
  }
  // The row cannot be null here: Perform throws for an unknown code, and each handler above leaves
  // the method.
  if (row->answer == Answer::kReply) WriteResultMessage();
}

void QelServiceThread::ProcessMessageDuringWait() {
  QelTraceScope trace(kTraceProcessMessageDuringWait);
  LogRequest("New message received during wait: ");
  const Row* row = FindRow(WaitRows());
  try {
    Perform(row, "Thread: received unexpected message while initializing: ", QEL_ERR_NOT_DURING_WAIT);
  } catch (const RefusedRequest& refused) {
    // Refused before any work: answered, and nothing else changes. The
    // recovery is for failures of the work, and would drop a device that
    // waits powered for its configuration.
    mReply.errorCode = refused.code;
    WriteResultMessage();
    return;
  } catch (QelErrorCode code) {
    // Every other error goes on, unanswered, to Run's recovery.
    if (code != QEL_ERR_REDETECT) throw;
    // A re-detection is no service error. The changed code takes it through the device-loss branch
    // of Recover, and the devices are looked for afresh.
    UsbDisconnect(true);
    QelThrow(QEL_ERR_DEVICE_LOST);
  }
  if (row->answer == Answer::kReply) WriteResultMessage();
}

// ---------------------------------------------------------------------------
// Main processing loop

void QelServiceThread::MainProcessingLoop() {
  int sleepMs = 1;
  while (ServiceRunning()) {
    try {
      // Looked at before the next request is taken, so the devices are closed before a new
      // client's first request runs. After the pause the loop starts over, which also catches a
      // further drop.
      if (NewDisconnect()) {
        CloseAll();
        SleepMs(kDisconnectPauseMs);
        continue;
      }
      bool busy = false;
      if (MessageExists()) {
        // One request a pass, so a client that sends many cannot keep the device's data from being
        // drained.
        ProcessMessage();
        // Suspend and Rescan have deleted the devices, so the data calls below must not run; Run
        // goes back to the device wait.
        if (mSuspended || mRescan) return;
        sleepMs = 1;
        busy = true;
      }
      if (mDevices->DataAvailable()) {
        mDevices->ProcessData();
        // Without sampling there is no input to stop, and a blocked channel alone changes nothing.
        if ((IsBlocked() || HasQelOverflow()) && IsSampling()) {
          // Data could not go to the client: input stops as a stop command
          // would.
          mDevices->SendControlCommand(QelMsg::CTL_STOP_INPUT);
          LogStatusMessage("MPL: Setting QEL_STATUS_OVERFLOW");
          mStatus.SetBits(QEL_STATUS_OVERFLOW);
        }
        // Data makes the pause short again too: a stream that a client
        // reads without requests would otherwise wait 100 ms between
        // drains, 3.3 MB at 64 microphones x 128 kHz, most of the device's
        // FIFO.
        sleepMs = 1;
        busy = true;
      }
      if (!busy) {
        // 1, 2, 4, ... 64, 100, 100 ms while neither requests nor data come.
        SleepMs(sleepMs);
        sleepMs = std::min(sleepMs * 2, kIdleSleepMaxMs);
      }
    } catch (QelErrorCode code) {
      if (code != QEL_ERR_IO) throw;
      // The loss is logged here, once. All other codes pass unchanged to Run, which treats them as
      // service errors.
      UsbDisconnect(true);
      QelThrow(QEL_ERR_DEVICE_LOST);
    } catch (...) {
      LogErrorMessage("Unknown exception in main processing loop");
      throw;
    }
  }
}

// ---------------------------------------------------------------------------
// Replies and device helpers

void QelServiceThread::WriteResultMessage() {
  QelTraceScope trace(kTraceWriteResultMessage);
  // This guard lets callers write without asking where the request came from or whether it was
  // answered already.
  if (!mDll || !mReplyOwed) return;
  // Owed no more, also when the write fails: a record written in part must
  // not be followed by another one.
  mReplyOwed = false;
  mDll->WriteMessageResult(&mReply);
}

// The reply record goes first and tells the client how many bytes follow: "AB12" announces 5, an
// empty text 1. The guard is needed here as well, because text sent without its record would be
// read as one.
void QelServiceThread::WriteStringMessage(const std::string& text) {
  QelTraceScope trace(kTraceWriteStringMessage);
  if (!mDll || !mReplyOwed) return;
  const auto length = static_cast<uint32_t>(text.size() + 1);  // the terminating zero travels too
  mReply.replyKind = QelMsg::REPLY_STRING;
  mReply.result = length;
  WriteResultMessage();
  mDll->WriteMessageData(reinterpret_cast<const uint8_t*>(text.c_str()), length);
}

// While sampling, the input is stopped before the flush, so that no new data arrives behind it.
// The devices are closed in either case.
void QelServiceThread::CloseAll() {
  if (IsSampling()) {
    mDevices->SendControlCommand(QelMsg::CTL_STOP_INPUT);
    mDevices->Flush();
  }
  mDevices->CloseAllDevices();
}

// Deletes the devices but keeps the collection, so TestUsb can fill it again without a full
// recovery. `log` is false where the caller has reported the cause or asked for the disconnect
// itself.
void QelServiceThread::UsbDisconnect(bool log) {
  if (log || LogLevelEnabled(kAlwaysShownLevel)) LogSystemMessage("USB disconnected");
  LogStatusMessage("UsbDisconnect: Clearing QEL_STATUS_USB, QEL_STATUS_POWER");
  mStatus.ClearBits(QEL_STATUS_USB | QEL_STATUS_POWER);
  if (mDevices) mDevices->DeleteDevices();
}

// Wraps a power change so that QEL_STATUS_POWER is clear while it runs. A failed switch-on still
// sets the bit, so it means that power was asked for, not that the device confirmed it. A failed
// switch-off leaves it clear. Any state other than 1 counts as off. The error is passed on in each
// case.
void QelServiceThread::SwitchPower(const std::string& name, uint32_t state, const std::function<void()>& doSwitch) {
  mStatus.ClearBits(QEL_STATUS_POWER);
  try {
    doSwitch();
  } catch (QelErrorCode code) {
    if (state == 1) {
      LogStatusMessage(name + ": Exception setting QEL_STATUS_POWER. val, rc=", state, code);
      mStatus.SetBits(QEL_STATUS_POWER);
    }
    throw;
  } catch (...) {
    if (state == 1) {
      LogStatusMessage(name + ": unknown exception setting QEL_STATUS_POWER. val", state);
      mStatus.SetBits(QEL_STATUS_POWER);
    }
    throw;
  }
  if (state == 1) {
    LogStatusMessage(name + ": Setting QEL_STATUS_POWER");
    mStatus.SetBits(QEL_STATUS_POWER);
  } else {
    LogStatusMessage(name + ": Clearing QEL_STATUS_ORV");
    // A device without power cannot answer, so requests that need communication are refused until
    // TestQel succeeds again.
    mStatus.ClearBits(QEL_STATUS_ORV);
  }
}

void QelServiceThread::SetPowerStateAll(uint32_t state) {
  LogStatusMessage("SetPowerStateAll: Clearing QEL_STATUS_POWER. State=", state);
  SwitchPower("SetPowerStateAll", state, [&] { mDevices->SetPowerStateAll(state); });
}

void QelServiceThread::SetPowerStateUsingArraySn(uint32_t state, uint32_t length) {
  LogStatusMessage("SetPowerStateUsingArraySn: Clearing QEL_STATUS_POWER");
  SwitchPower("SetPowerStateUsingArraySn", state, [&] { mDevices->SetPowerStateUsingArraySn(state, length); });
  // After switching off there is nothing to test or load.
  if (state != 1) return;
  // The device was powered on: its tests run at once, their lines shown.
  bool shown = true;
  // Both tests handle their own errors, so a device that does not answer or has no configuration
  // does not fail the power request; the status bits tell. The flag is a local one, set again in
  // between because TestQel may clear it, and the flags of the device wait stay untouched.
  TestQel(shown);
  shown = true;
  LoadQel(shown);
}

// Sends a fixed pattern on the data channel and answers with the tick after the write. The tick is
// cut to 32 bits, so it starts again from 0 after about 49.7 days.
uint32_t QelServiceThread::DoTest(uint32_t param1, uint32_t param2) {
  LogInfoMessage("SVC: test function called: param1, param2 = ", param1, param2);
  LogInfoMessage("SVC: test function called: tick = ", static_cast<uint32_t>(GetTickCount64Ms()));
  const std::vector<uint8_t> pattern(QEL_TEST_PATTERN_BYTES, QEL_TEST_PATTERN_BYTE);
  uint32_t written = 0;
  mDll->WriteData(QEL_CHANNEL_TD, pattern.data(), QEL_TEST_PATTERN_BYTES, &written);
  const auto tick = static_cast<uint32_t>(GetTickCount64Ms());
  LogInfoMessage("SVC: Test function returning: tick = ", tick);
  return tick;
}

// ---------------------------------------------------------------------------
// Work of the table rows

void QelServiceThread::PowerOn() { SetPowerStateAll(1); }
void QelServiceThread::PowerOff() { SetPowerStateAll(0); }

void QelServiceThread::SelectReferenceFlash() {
  // The thrown code is a signal, not a failure: it drops the devices and has them found again.
  // Without a true answer the devices stay and the control is done.
  if (mDevices->FlashSelect(kFlashReference)) QelThrow(QEL_ERR_REDETECT);
}

void QelServiceThread::SelectMainFlash() {
  if (mDevices->FlashSelect(kFlashMain)) QelThrow(QEL_ERR_REDETECT);
}

void QelServiceThread::UpdateFlashConfig() {
  if (mDevices->FlashConfig()) QelThrow(QEL_ERR_REDETECT);
}

void QelServiceThread::UpgradeFlash() {
  mDevices->FlashUpgrade();
  // Thrown after each completed upgrade, with no answer to look at, so the device is detected
  // again with its new contents.
  QelThrow(QEL_ERR_REDETECT);
}

void QelServiceThread::RestoreFlash() {
  mDevices->FlashRestore();
  QelThrow(QEL_ERR_REDETECT);
}

void QelServiceThread::Open() { mDevices->ActivateDevices(); }
void QelServiceThread::Flush() { mDevices->Flush(); }
void QelServiceThread::SetDevice() { mDevices->SetActiveDevice(static_cast<uint16_t>(mIncoming.param1)); }
void QelServiceThread::CtlWrite() { mDevices->SendControlCommand(mIncoming.param1); }
void QelServiceThread::StartLogging() { mDevices->StartLogging(mIncoming.param1); }
void QelServiceThread::StopLogging() { mDevices->StopLogging(mIncoming.param1); }
void QelServiceThread::UpdateConfig() { mDevices->UpdateConfiguration(mIncoming.param1); }
void QelServiceThread::RequestConfig() { WriteStringMessage(mDevices->ConfigString()); }
void QelServiceThread::UpdateFilename() { mDevices->UpdateFilename(mIncoming.param1, mIncoming.param2); }
void QelServiceThread::FftWindow() { mDevices->SetFftCustomWindow(mIncoming.param1); }
void QelServiceThread::Close() { CloseAll(); }
void QelServiceThread::FlashRead() { mDevices->FlashReadSubsector(mIncoming.param1, mIncoming.param2); }
void QelServiceThread::FlashErase() { mDevices->FlashEraseSubsector(mIncoming.param1, mIncoming.param2); }
void QelServiceThread::FlashWrite() { mDevices->FlashWriteSubsector(mIncoming.param1, mIncoming.param2); }
// The ready table is used only with a loaded device, so an initialisation then comes too late; the
// device wait has InitQel for it.
void QelServiceThread::RefuseInit() { QelThrow(QEL_ERR_ALREADY_INITIALIZED); }
void QelServiceThread::InitQel() { mDevices->InitializeQel(mIncoming.param1); }
void QelServiceThread::RegWrite() { mDevices->RegisterWrite(mIncoming.param1, mIncoming.param2); }

// While waiting only the startup flash choice is written; any other
// register is acknowledged and left alone.
void QelServiceThread::WaitRegWrite() {
  if (mIncoming.param1 == QEL_REG_FLASH_SELECT) mDevices->RegisterWrite(QEL_REG_FLASH_SELECT, mIncoming.param2);
}

void QelServiceThread::Power() { SetPowerStateUsingArraySn(mIncoming.param1, mIncoming.param2); }
void QelServiceThread::RestoreCalibration() { mDevices->RestoreFactoryCalibration(); }
void QelServiceThread::ArrayInit() { mDevices->InitializeArray(mIncoming.param1); }
void QelServiceThread::FlushOutput() { mDevices->FlushTx(); }
void QelServiceThread::Reset() { mDevices->FirmwareReset(); }
void QelServiceThread::Resume() { mSuspended = false; }

void QelServiceThread::Suspend() {
  // The flag has to go with the disconnect: without it the device tests would connect the device
  // again within about a second. Resume only clears the flag, and the next test pass does the
  // rest.
  mSuspended = true;
  UsbDisconnect(false);
}

void QelServiceThread::FtdiSn() { WriteStringMessage(mDevices->GetFtdiSerialNumber(mIncoming.param1)); }
void QelServiceThread::HwRev() { mReply.result = mDevices->GetHwInfoCode(mIncoming.param1); }
void QelServiceThread::RegRead() { mDevices->RegisterRead(mIncoming.param1); }
// Any value but 0 counts as a request to turn it on.
void QelServiceThread::RequestRaw() { mDevices->RawDataRequest(mIncoming.param1 != 0); }
void QelServiceThread::FbufAvail() { mReply.result = mDevices->RequestFbufAvail(mIncoming.param1); }
void QelServiceThread::RequestFbuf() { mReply.result = mDevices->RequestFbuf(mIncoming.param1, mIncoming.param2); }
void QelServiceThread::RequestVer() { mReply.result = mDevices->ServiceVersion(); }
void QelServiceThread::RequestImage() { mReply.result = mDevices->RequestImage(); }

// The reply goes out first: the devices are dropped after it.
void QelServiceThread::Rescan() {
  WriteResultMessage();
  // Brings the main loop back to the device wait, where the tests create the devices again.
  mRescan = true;
  UsbDisconnect(false);
}

void QelServiceThread::Usage() { mDevices->ReleaseClientUsage(mIncoming.param1, mIncoming.param2); }
void QelServiceThread::Test() { mReply.result = DoTest(mIncoming.param1, mIncoming.param2); }
