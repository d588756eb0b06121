// QelCollection: every device the service found, the active device that
// requests address, and the request-level work of the worker: it reads
// request payloads, calls the active device and sends register values and
// flash subsectors to the client on channel 8. Worker thread only.
//
// Devices are recognised by their bridge's USB description and made in
// FTDI order, one device object (and one configuration) per recognised
// bridge. A device whose open failed leaves its slot empty: every loop over
// the devices skips it and making it active finds no device.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/channel/service_message.h"
#include "common/config/config_collection.h"
#include "common/runtime/locked_status.h"
#include "common/runtime/qel_error_codes.h"
#include "service/camera/video_backend.h"
#include "service/device/ft_interface.h"

class Qel;
class QelServiceDllInterface;
class QelRequestPayload;

// Codes of the device collection (raising-site nibble included).
inline constexpr QelErrorCode QEL_ERR_NO_ACTIVE_DEVICE = 0x23210309;   // no device table or no active device
inline constexpr QelErrorCode QEL_ERR_NO_DEVICE_MATCH = 0x23200302;    // no device has the array serial number
inline constexpr QelErrorCode QEL_ERR_INIT_DEVICE_COUNT = 0x23201004;  // controller initialisation needs exactly one device
inline constexpr QelErrorCode QEL_ERR_REGISTER_NOT_QUEUED = 0x2322030B;
inline constexpr QelErrorCode QEL_ERR_SUBSECTOR_NOT_QUEUED = 0x23220304;

// USB description markers: a series-1 device (controller kind 1) and a
// series-2 device (kind 2); a description with both is series 2.
inline constexpr const char* QEL_MARKER_SERIES_1 = "ORV QEL";
inline constexpr const char* QEL_MARKER_SERIES_2 = "ORV DRAV S02";
// The controller kind a USB description names, 0 for none (case-sensitive).
uint32_t QelControllerKindOf(const std::string& description);

// The longest configuration text a client may send: full configuration
// texts are tens of kilobytes.
inline constexpr uint32_t QEL_MAX_CONFIG_TEXT_BYTES = 1u << 20;

class QelCollection {
 public:
  // The payload reader is the worker's: payloads are read through it so
  // that what a handler leaves unread is discarded before the next request.
  // The devices' cameras take their video sources from `sources`.
  QelCollection(QelServiceDllInterface& dll, QelStatusWord& status, QelRequestPayload& payload,
                QelVideoSourceFactory sources = QelProcessVideoSources());
  ~QelCollection();
  QelCollection(const QelCollection&) = delete;
  QelCollection& operator=(const QelCollection&) = delete;

  // Creation and the device table.
  uint32_t Enumerate();
  // Enumerates when there is no device; still none raises 0x23200308.
  void CreateDevices();
  void DeleteDevices();
  uint32_t NumQelDevices() const;
  // FTDI bridges, -1 when the driver fails.
  int32_t NumFtdiDevices();
  // 0x23220309 for an index outside the configurations.
  void SetActiveDevice(uint32_t index);
  // The active device; 0x23210309 without one (no table, no active index,
  // an index beyond the devices, or a slot left empty by a failed open).
  Qel& Device();
  bool IsConnected();
  bool IsLoaded();
  void ActivateDevices();
  bool CommTest();
  void CloseAllDevices();
  void LoadDevices();
  void SetPowerStateAll(uint32_t state);
  // Switches the devices whose array serial number is the payload's text
  // (all of them for an empty text); 0x23200302 when none matches.
  void SetPowerStateUsingArraySn(uint32_t state, uint32_t length);
  void SetStartupFlashId(uint32_t id);
  std::string GetFtdiSerialNumber(uint32_t index);
  uint32_t GetHwInfoCode(uint32_t index);
  uint32_t ServiceVersion() const;
  // The configuration of device index (0x23220309 when there is none).
  const QelConfig& Config(uint32_t index) const { return mConfigs.DeviceAt(index); }
  std::string ConfigString() const;

  // Request work on the active device.
  bool DataAvailable();
  void ProcessData();
  void SendControlCommand(uint32_t command);
  void StartLogging(uint32_t mask);
  void StopLogging(uint32_t mask);
  void RegisterRead(uint32_t reg);
  void RegisterWrite(uint32_t reg, uint32_t value);
  // Credit returned by the client on a data channel.
  void ReleaseClientUsage(uint32_t channel, uint32_t bytes);
  void RawDataRequest(bool on);
  uint32_t RequestFbuf(uint32_t channel, uint32_t wait);
  uint32_t RequestFbufAvail(uint32_t channel);
  uint32_t RequestImage();
  void RestoreFactoryCalibration();
  void FirmwareReset();
  void FlushTx();
  void Flush();
  // `count` 32-bit floats; more than the largest block size (2048) is
  // refused unread with QEL_ERR_WINDOW_COUNT (request_payload.h).
  void SetFftCustomWindow(uint32_t count);
  // A settings-only configuration text of `length` bytes, up to its first
  // zero byte; more than QEL_MAX_CONFIG_TEXT_BYTES is refused unread. The
  // service's own version word stays as it was.
  void UpdateConfiguration(uint32_t length);
  // A log name of `length` bytes for the data log of `kind`; a name that
  // cannot name a log file (QelIsLogfileName: a relative one, a folder's
  // name such as "C:" or "D:\Data\", a ".." component) is refused with
  // 0x23200212 after its bytes were taken, and leaves that log unnamed.
  void UpdateFilename(uint32_t kind, uint32_t length);
  void FlashReadSubsector(uint32_t address, uint32_t region);
  void FlashWriteSubsector(uint32_t address, uint32_t region);
  void FlashEraseSubsector(uint32_t address, uint32_t region);
  bool FlashConfig();
  bool FlashSelect(uint32_t id);
  void FlashRestore();
  void FlashUpgrade();
  void InitializeArray(uint32_t length);
  // Reads the controller's model, serial number and description, then
  // enumerates afresh; 0x23201004 unless exactly one device is found.
  void InitializeQel(uint32_t length);

 private:
  // Makes each device active in table order and runs `work` on it,
  // skipping empty slots.
  template <typename Work>
  void ForEachDevice(Work&& work);
  // The four 256-byte texts of an initialisation payload.
  std::array<std::string, 4> ReadInitTexts(uint32_t length);

  QelConfigCollection mConfigs;
  FtInterface mFt;
  QelServiceDllInterface& mDll;
  QelStatusWord& mStatus;
  QelRequestPayload& mPayload;
  QelVideoSourceFactory mSources;
  // One slot per recognised bridge, in FTDI order.
  std::vector<std::unique_ptr<Qel>> mDevices;
  // One flash subsector on its way to or from the client.
  std::array<uint8_t, QEL_FLASH_SUBSECTOR_BYTES> mTransfer{};
  int16_t mActive = -1;
};
