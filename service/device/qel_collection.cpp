#include "service/device/qel_collection.h"

#include <cstring>
#include <utility>

#include "common/channel/channel_ids.h"
#include "common/runtime/log.h"
#include "service/client/service_dll_interface.h"
#include "service/device/qel.h"
#include "service/host/call_trace.h"
#include "service/host/request_payload.h"
#include "service/logs/unique_logfile.h"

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

// A subsector's first byte address.
constexpr uint32_t kSubsectorMask = ~(QEL_FLASH_SUBSECTOR_BYTES - 1);

// Settings-only configuration text.
constexpr uint32_t kXmlSettingsOnly = 2;

// Initialisation payloads: four texts of 256 bytes each.
constexpr uint32_t kInitFields = 4;

}  // namespace

uint32_t QelControllerKindOf(const std::string& description) {
  if (description.find(QEL_MARKER_SERIES_2) != std::string::npos) return 2;
  if (description.find(QEL_MARKER_SERIES_1) != std::string::npos) return 1;
  return 0;
}

QelCollection::QelCollection(QelServiceDllInterface& dll, QelStatusWord& status, QelRequestPayload& payload,
                             QelVideoSourceFactory sources)
    : mDll(dll), mStatus(status), mPayload(payload), mSources(std::move(sources)) {}

// The devices go first: each refers to its configuration and the FTDI layer.
QelCollection::~QelCollection() { DeleteDevices(); }

// ---------------------------------------------------------------------------
// Creation and the device table

uint32_t QelCollection::Enumerate() {
  QelTraceScope trace(kTraceEnumerate);
  DeleteDevices();
  // -1 (the driver failed) lists nothing.
  const int32_t bridges = NumFtdiDevices();
  std::vector<std::pair<std::string, uint32_t>> listed;
  uint32_t count = 0;
  for (int32_t i = 0; i < bridges; ++i) {
    std::string description = mFt.GetDesc(static_cast<uint16_t>(i));
    const uint32_t kind = QelControllerKindOf(description);
    if (kind != 0) ++count;
    listed.emplace_back(std::move(description), kind);
  }
  if (count == 0) return 0;
  mConfigs.SetNumDevices(count);
  mDevices.resize(count);
  uint32_t k = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    const auto& [description, kind] = listed[i];
    if (kind == 0) continue;
    mConfigs.SetActiveDevice(k);
    QelConfig& config = mConfigs.Device();
    config.Array().Controller().Desc = description;
    config.Array().Controller().ControllerKind = kind;
    // Opens the bridge; a failure leaves this slot and the later ones empty.
    mDevices[k] = std::make_unique<Qel>(static_cast<uint16_t>(i), mDll, mStatus, config, mFt, mSources);
    ++k;
  }
  return count;
}

void QelCollection::CreateDevices() {
  QelTraceScope trace(kTraceCreateDevices);
  if (NumQelDevices() == 0) Enumerate();
  if (NumQelDevices() == 0) QelThrow(QEL_ERR_NOT_FOUND);
}

void QelCollection::DeleteDevices() {
  QelTraceScope trace(kTraceDeleteDevices);
  // In reverse order of creation; the active index stays as it is.
  while (!mDevices.empty()) mDevices.pop_back();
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

Qel& QelCollection::Device() {
  if (mActive < 0 || static_cast<size_t>(mActive) >= mDevices.size() || !mDevices[mActive]) {
    QelThrow(QEL_ERR_NO_ACTIVE_DEVICE);
  }
  return *mDevices[mActive];
}

template <typename Work>
void QelCollection::ForEachDevice(Work&& work) {
  for (size_t k = 0; k < mDevices.size(); ++k) {
    if (!mDevices[k]) continue;
    SetActiveDevice(static_cast<uint32_t>(k));
    work(*mDevices[k]);
  }
}

bool QelCollection::IsConnected() {
  try {
    return Device().IsConnected();
  } catch (...) {
    return false;
  }
}

bool QelCollection::IsLoaded() {
  try {
    return Device().IsLoaded();
  } catch (...) {
    return false;
  }
}

// The last device stays active.
void QelCollection::ActivateDevices() {
  QelTraceScope trace(kTraceActivateDevices);
  ForEachDevice([](Qel& device) { device.Open(); });
}

// The last device's result.
bool QelCollection::CommTest() {
  QelTraceScope trace(kTraceCommTest);
  bool passed = false;
  ForEachDevice([&](Qel& device) {
    device.Close();
    passed = device.CommTest();
  });
  return passed;
}

void QelCollection::CloseAllDevices() {
  QelTraceScope trace(kTraceCloseAllDevices);
  ForEachDevice([](Qel& device) { device.Close(); });
}

void QelCollection::LoadDevices() {
  QelTraceScope trace(kTraceLoadDevices);
  ForEachDevice([](Qel& device) {
    if (device.IsConnected()) device.LoadConfiguration();
  });
}

void QelCollection::SetPowerStateAll(uint32_t state) {
  QelTraceScope trace(kTracePowerState);
  for (const auto& device : mDevices) {
    if (device) device->SetPowerState(state == 1);
  }
}

void QelCollection::SetPowerStateUsingArraySn(uint32_t state, uint32_t length) {
  QelTraceScope trace(kTracePowerState);
  // An empty text switches every device.
  const std::string serial = mPayload.ReadText(QEL_POWER_SERIAL_FIELD_BYTES, length);
  bool matched = false;
  for (const auto& device : mDevices) {
    if (!device || (!serial.empty() && device->GetArraySerialNumber() != serial)) continue;
    device->SetPowerState(state == 1);
    matched = true;
  }
  if (!matched) QelThrow(QEL_ERR_NO_DEVICE_MATCH);
}

void QelCollection::SetStartupFlashId(uint32_t id) { Device().SetStartupFlashId(id); }

std::string QelCollection::GetFtdiSerialNumber(uint32_t index) {
  SetActiveDevice(index);
  return Device().GetFtdiSerialNumber();
}

uint32_t QelCollection::GetHwInfoCode(uint32_t index) {
  SetActiveDevice(index);
  return Device().GetHwInfoCode();
}

uint32_t QelCollection::ServiceVersion() const { return mConfigs.ServiceVersion(); }

std::string QelCollection::ConfigString() const { return mConfigs.ToXml(); }

// ---------------------------------------------------------------------------
// Request work

bool QelCollection::DataAvailable() {
  QelTraceScope trace(kTraceDataAvailable);
  if (NumQelDevices() == 0) return false;
  return Device().DataAvailable();
}

void QelCollection::ProcessData() {
  QelTraceScope trace(kTraceProcessData);
  Device().ProcessData();
}

void QelCollection::SendControlCommand(uint32_t command) {
  QelTraceScope trace(kTraceSendControlCommand);
  Device().CommandWrite(static_cast<uint8_t>(command));
}

void QelCollection::StartLogging(uint32_t mask) {
  QelTraceScope trace(kTraceStartLogging);
  Device().StartLogging(mask);
}

void QelCollection::StopLogging(uint32_t mask) {
  QelTraceScope trace(kTraceStopLogging);
  Device().StopLogging(mask);
}

void QelCollection::RegisterRead(uint32_t reg) {
  QelTraceScope trace(kTraceRegisterRead);
  uint32_t pair[2] = {0, 0};  // value, valid: little-endian words on the wire
  Device().RegisterRead(reg, &pair[0], &pair[1]);
  uint8_t bytes[QEL_REG_READ_REPLY_BYTES];
  std::memcpy(bytes, pair, sizeof bytes);
  uint32_t written = 0;
  mDll.WriteData(QEL_CHANNEL_REG, bytes, sizeof bytes, &written);
  if (written < sizeof bytes) QelThrow(QEL_ERR_REGISTER_NOT_QUEUED);
}

void QelCollection::RegisterWrite(uint32_t reg, uint32_t value) {
  QelTraceScope trace(kTraceRegisterWrite);
  Device().RegisterWrite(reg, value);
}

void QelCollection::ReleaseClientUsage(uint32_t channel, uint32_t bytes) {
  QelTraceScope trace(kTraceReleaseClientUsage);
  mDll.ReleaseClientUsage(channel, bytes);
}

void QelCollection::RawDataRequest(bool on) {
  QelTraceScope trace(kTraceRawDataRequest);
  Device().RawDataRequest(on);
}

uint32_t QelCollection::RequestFbuf(uint32_t channel, uint32_t wait) { return Device().RequestFbuf(channel, wait); }

uint32_t QelCollection::RequestFbufAvail(uint32_t channel) { return Device().RequestFbufAvail(channel) ? 1 : 0; }

uint32_t QelCollection::RequestImage() { return Device().RequestImage(); }

void QelCollection::RestoreFactoryCalibration() { Device().RestoreFactoryCalibration(); }

void QelCollection::FirmwareReset() { Device().FirmwareReset(); }

void QelCollection::FlushTx() {
  QelTraceScope trace(kTraceFlushTx);
  Device().FlushTx();
}

// The device's pipeline, then every service-owned channel with its credit.
void QelCollection::Flush() {
  QelTraceScope trace(kTraceFlush);
  Device().Flush();
  mDll.ResetChannels();
}

void QelCollection::SetFftCustomWindow(uint32_t count) {
  Qel& device = Device();
  // Refused before the size is formed: 4 x count would wrap in 32 bits.
  if (count > QEL_FFT_WINDOW_MAX_COUNT) QelThrow(QEL_ERR_WINDOW_COUNT);
  std::vector<float> window(count);
  mPayload.Read(reinterpret_cast<uint8_t*>(window.data()), count * static_cast<uint32_t>(sizeof(float)));
  device.SetFftCustomWindow(window.data(), count);
}

void QelCollection::UpdateConfiguration(uint32_t length) {
  QelTraceScope trace(kTraceUpdateConfiguration);
  Qel& device = Device();
  if (length > QEL_MAX_CONFIG_TEXT_BYTES) {
    LogErrorMessage("Configuration text too long: bytes = ", length);
    QelThrow(QEL_ERR_PAYLOAD_TOO_LONG);
  }
  // One zero byte more than the text, so that it always ends.
  std::vector<uint8_t> text(size_t{length} + 1, 0);
  mPayload.Read(text.data(), length);
  // The client's text carries its own version words: the service keeps
  // its own, also when the text fails part-way.
  const uint32_t version = mConfigs.ServiceVersion();
  try {
    mConfigs.FromXml(reinterpret_cast<const char*>(text.data()), kXmlSettingsOnly);
  } catch (...) {
    mConfigs.SetServiceVersion(version);
    throw;
  }
  mConfigs.SetServiceVersion(version);
  device.UpdateRegistersFromConfig();
}

void QelCollection::UpdateFilename(uint32_t kind, uint32_t length) {
  Qel& device = Device();
  std::string name = mPayload.ReadText(QEL_FILENAME_FIELD_BYTES, length);
  // Only a text that can name a log file is taken ("" unnames): a relative
  // one would be created in the service's own working folder, a folder's
  // name would turn into a file "_01" inside it. A refused name unnames the
  // log all the same: the client meant to replace the name, and the next
  // start must not write under the one it replaced (nor number that one
  // again); it fails as a start without a name does.
  if (!name.empty() && !QelIsLogfileName(name)) {
    device.UpdateLogfileName(kind, "");
    QelThrow(QEL_ERR_INVALID_PARAMETER);
  }
  device.UpdateLogfileName(kind, name);
}

void QelCollection::FlashReadSubsector(uint32_t address, uint32_t region) {
  QelTraceScope trace(kTraceFlashReadSubsector);
  Device().FlashReadSubsector(address & kSubsectorMask, mTransfer.data(), region);
  uint32_t written = 0;
  mDll.WriteData(QEL_CHANNEL_REG, mTransfer.data(), QEL_FLASH_SUBSECTOR_BYTES, &written);
  if (written < QEL_FLASH_SUBSECTOR_BYTES) QelThrow(QEL_ERR_SUBSECTOR_NOT_QUEUED);
}

void QelCollection::FlashWriteSubsector(uint32_t address, uint32_t region) {
  QelTraceScope trace(kTraceFlashWriteSubsector);
  Qel& device = Device();
  mPayload.Read(mTransfer.data(), QEL_FLASH_SUBSECTOR_BYTES);
  device.FlashWriteSubsector(address, mTransfer.data(), region);
}

void QelCollection::FlashEraseSubsector(uint32_t address, uint32_t region) {
  QelTraceScope trace(kTraceFlashEraseSubsector);
  Device().FlashEraseSubsector(address, region);
}

bool QelCollection::FlashConfig() {
  Qel& device = Device();
  if (!device.FlashSelect(QEL_FLASH_ID_MAIN)) return false;
  return device.FlashConfig();
}

bool QelCollection::FlashSelect(uint32_t id) { return Device().FlashSelect(id); }

void QelCollection::FlashRestore() { Device().FlashRestore(); }

void QelCollection::FlashUpgrade() { Device().FlashUpgrade(); }

std::array<std::string, 4> QelCollection::ReadInitTexts(uint32_t length) {
  std::array<uint8_t, QEL_INIT_PAYLOAD_BYTES> area;
  mPayload.ReadField(area.data(), QEL_INIT_PAYLOAD_BYTES, length);
  std::array<std::string, kInitFields> texts;
  for (uint32_t i = 0; i < kInitFields; ++i) {
    texts[i] = QelFieldText(area.data() + i * QEL_INIT_FIELD_BYTES, QEL_INIT_FIELD_BYTES);
  }
  return texts;
}

void QelCollection::InitializeArray(uint32_t length) {
  QelTraceScope trace(kTraceInitialize);
  const auto [model, serial, description, variant] = ReadInitTexts(length);
  Qel& device = Device();
  device.InitializeArray(model, serial, description, variant);
  // A full reload, so that the new identity takes effect.
  device.LoadConfiguration();
}

void QelCollection::InitializeQel(uint32_t length) {
  QelTraceScope trace(kTraceInitialize);
  // The fourth text is not used.
  const auto texts = ReadInitTexts(length);
  DeleteDevices();
  if (Enumerate() != 1) QelThrow(QEL_ERR_INIT_DEVICE_COUNT);
  SetActiveDevice(0);
  Qel& device = Device();
  device.LoadConfiguration(false);
  // The worker's next load pass loads the configuration from the new flash.
  device.InitializeQel(texts[0], texts[1], texts[2]);
}
