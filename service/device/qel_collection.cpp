#include "service/device/qel_collection.h"

#include <array>

#include "common/channel/service_message.h"
#include "common/runtime/log.h"
#include "service/client/service_dll_interface.h"
#include "service/host/call_trace.h"
#include "service/host/request_payload.h"

namespace {

// Call-trace codes of the device collection.
constexpr uint32_t kTraceActivateDevices = 0x300;
constexpr uint32_t kTraceCommTest = 0x301;
constexpr uint32_t kTraceCloseAllDevices = 0x304;
constexpr uint32_t kTraceCreateDevices = 0x305;
constexpr uint32_t kTraceDataAvailable = 0x306;
constexpr uint32_t kTraceDeleteDevices = 0x307;
constexpr uint32_t kTraceEnumerate = 0x308;
constexpr uint32_t kTraceFlashEraseSubsector = 0x309;
constexpr uint32_t kTraceFlashReadSubsector = 0x30A;
constexpr uint32_t kTraceFlashWriteSubsector = 0x30B;
constexpr uint32_t kTraceFlush = 0x30C;
constexpr uint32_t kTraceFlushTx = 0x30E;
constexpr uint32_t kTraceLoadDevices = 0x310;
constexpr uint32_t kTraceNumFtdiDevices = 0x311;
constexpr uint32_t kTraceProcessData = 0x313;
constexpr uint32_t kTraceRawDataRequest = 0x314;
constexpr uint32_t kTraceUpdateConfiguration = 0x315;
constexpr uint32_t kTraceRegisterRead = 0x316;
constexpr uint32_t kTraceRegisterWrite = 0x317;
constexpr uint32_t kTraceSetActiveDevice = 0x31A;
constexpr uint32_t kTracePowerState = 0x31B;
constexpr uint32_t kTraceInitialize = 0x31C;
constexpr uint32_t kTraceReleaseClientUsage = 0x31E;
// Operations the worker traces under its own class.
constexpr uint32_t kTraceSendControlCommand = 0x10A;
constexpr uint32_t kTraceStartLogging = 0x112;
constexpr uint32_t kTraceStopLogging = 0x113;

}  // namespace

QelCollection::QelCollection(QelServiceDllInterface& dll, [[maybe_unused]] QelStatusWord& status,
                             QelRequestPayload& payload)
    : mDll(dll), mPayload(payload) {}

QelCollection::~QelCollection() { DeleteDevices(); }

// ---------------------------------------------------------------------------
// Creation and the device table

uint32_t QelCollection::Enumerate() {
  QelTraceScope trace(kTraceEnumerate);
  DeleteDevices();
  return NumQelDevices();
}

void QelCollection::CreateDevices() {
  QelTraceScope trace(kTraceCreateDevices);
  if (NumQelDevices() == 0) Enumerate();
  if (NumQelDevices() == 0) QelThrow(QEL_ERR_NOT_FOUND);
}

void QelCollection::DeleteDevices() {
  QelTraceScope trace(kTraceDeleteDevices);
  mConfigs.DeleteDevices();
}

uint32_t QelCollection::NumQelDevices() const { return mConfigs.GetNumDevices(); }

int32_t QelCollection::NumFtdiDevices() {
  QelTraceScope trace(kTraceNumFtdiDevices);
  return mFt.NumDevices();
}

void QelCollection::SetActiveDevice(uint32_t index) {
  QelTraceScope trace(kTraceSetActiveDevice);
  mConfigs.SetActiveDevice(static_cast<uint16_t>(index));
  mActive = static_cast<int16_t>(index);
  Device();
}

void QelCollection::Device() {
  // The table is empty (no device object is built), so this always raises.
  if (mActive < 0 || static_cast<uint32_t>(mActive) >= NumQelDevices()) QelThrow(QEL_ERR_NO_ACTIVE_DEVICE);
}

// The active device's tests: false without an active device.
bool QelCollection::IsConnected() { return false; }

bool QelCollection::IsLoaded() { return false; }

// The operations over every device do nothing on an empty table.
void QelCollection::ActivateDevices() { QelTraceScope trace(kTraceActivateDevices); }

bool QelCollection::CommTest() {
  QelTraceScope trace(kTraceCommTest);
  return false;
}

void QelCollection::CloseAllDevices() { QelTraceScope trace(kTraceCloseAllDevices); }

void QelCollection::LoadDevices() { QelTraceScope trace(kTraceLoadDevices); }

void QelCollection::SetPowerStateAll(uint32_t /*state*/) { QelTraceScope trace(kTracePowerState); }

void QelCollection::SetPowerStateUsingArraySn(uint32_t /*state*/, uint32_t length) {
  QelTraceScope trace(kTracePowerState);
  // The array serial number; an empty table has no device to match it.
  mPayload.ReadText(QEL_POWER_SERIAL_FIELD_BYTES, length);
  QelThrow(QEL_ERR_NO_DEVICE_MATCH);
}

void QelCollection::SetStartupFlashId(uint32_t /*id*/) { Device(); }

std::string QelCollection::GetFtdiSerialNumber(uint32_t index) {
  SetActiveDevice(index);
  return {};
}

uint32_t QelCollection::GetHwInfoCode(uint32_t index) {
  SetActiveDevice(index);
  return 0;
}

uint32_t QelCollection::ServiceVersion() const { return mConfigs.ServiceVersion(); }

std::string QelCollection::ConfigString() const { return mConfigs.ToXml(); }

// ---------------------------------------------------------------------------
// Request work

bool QelCollection::DataAvailable() {
  QelTraceScope trace(kTraceDataAvailable);
  if (NumQelDevices() == 0) return false;
  Device();
  return false;
}

void QelCollection::ProcessData() {
  QelTraceScope trace(kTraceProcessData);
  Device();
}

void QelCollection::SendControlCommand(uint32_t /*command*/) {
  QelTraceScope trace(kTraceSendControlCommand);
  Device();
}

void QelCollection::StartLogging(uint32_t /*mask*/) {
  QelTraceScope trace(kTraceStartLogging);
  Device();
}

void QelCollection::StopLogging(uint32_t /*mask*/) {
  QelTraceScope trace(kTraceStopLogging);
  Device();
}

void QelCollection::RegisterRead(uint32_t /*reg*/) {
  QelTraceScope trace(kTraceRegisterRead);
  Device();
}

void QelCollection::RegisterWrite(uint32_t /*reg*/, uint32_t /*value*/) {
  QelTraceScope trace(kTraceRegisterWrite);
  Device();
}

void QelCollection::ReleaseClientUsage(uint32_t channel, uint32_t bytes) {
  QelTraceScope trace(kTraceReleaseClientUsage);
  mDll.ReleaseClientUsage(channel, bytes);
}

void QelCollection::RawDataRequest(bool /*on*/) {
  QelTraceScope trace(kTraceRawDataRequest);
  Device();
}

uint32_t QelCollection::RequestFbuf(uint32_t /*channel*/, uint32_t /*wait*/) {
  Device();
  return 0;
}

uint32_t QelCollection::RequestFbufAvail(uint32_t /*channel*/) {
  Device();
  return 0;
}

uint32_t QelCollection::RequestImage() {
  Device();
  return 0;
}

void QelCollection::RestoreFactoryCalibration() { Device(); }

void QelCollection::FirmwareReset() { Device(); }

void QelCollection::FlushTx() {
  QelTraceScope trace(kTraceFlushTx);
  Device();
}

void QelCollection::Flush() {
  QelTraceScope trace(kTraceFlush);
  Device();
}

void QelCollection::SetFftCustomWindow(uint32_t /*count*/) { Device(); }

void QelCollection::UpdateConfiguration(uint32_t /*length*/) {
  QelTraceScope trace(kTraceUpdateConfiguration);
  Device();
}

void QelCollection::UpdateFilename(uint32_t /*kind*/, uint32_t /*length*/) { Device(); }

void QelCollection::FlashReadSubsector(uint32_t /*address*/, uint32_t /*region*/) {
  QelTraceScope trace(kTraceFlashReadSubsector);
  Device();
}

void QelCollection::FlashWriteSubsector(uint32_t /*address*/, uint32_t /*region*/) {
  QelTraceScope trace(kTraceFlashWriteSubsector);
  Device();
}

void QelCollection::FlashEraseSubsector(uint32_t /*address*/, uint32_t /*region*/) {
  QelTraceScope trace(kTraceFlashEraseSubsector);
  Device();
}

bool QelCollection::FlashConfig() {
  Device();
  return false;
}

bool QelCollection::FlashSelect(uint32_t /*id*/) {
  Device();
  return false;
}

void QelCollection::FlashRestore() { Device(); }

void QelCollection::FlashUpgrade() { Device(); }

void QelCollection::InitializeArray(uint32_t /*length*/) {
  QelTraceScope trace(kTraceInitialize);
  Device();
}

void QelCollection::InitializeQel(uint32_t length) {
  QelTraceScope trace(kTraceInitialize);
  // Controller model, serial number and description in 256-byte fields.
  std::array<uint8_t, QEL_INIT_PAYLOAD_BYTES> area;
  mPayload.ReadField(area.data(), QEL_INIT_PAYLOAD_BYTES, length);
  DeleteDevices();
  if (Enumerate() != 1) QelThrow(QEL_ERR_INIT_DEVICE_COUNT);
  SetActiveDevice(0);
}
