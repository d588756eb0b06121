// QelCollection: every device the service found, the active device that
// requests address, and the request-level work of the worker: it reads
// request payloads, calls the active device and sends register values and
// flash subsectors to the client on channel 8. Worker thread only.
//
// This first form holds what needs no device: the configuration collection
// (version words and configuration XML), the FTDI layer and its bridge
// count, and the client interface's credit release. No device object is
// built yet: an enumeration takes no bridge as a device, so every operation
// on the active device raises 0x23210309 (no active device) and creating
// the devices raises 0x23200308 (none recognised).
#pragma once

#include <cstdint>
#include <string>

#include "common/config/config_collection.h"
#include "common/runtime/locked_status.h"
#include "common/runtime/qel_error_codes.h"
#include "service/device/ft_interface.h"

class QelServiceDllInterface;
class QelRequestPayload;

// Codes of the device collection (raising-site nibble included).
inline constexpr QelErrorCode QEL_ERR_NO_ACTIVE_DEVICE = 0x23210309;   // no device table or no active device
inline constexpr QelErrorCode QEL_ERR_NO_DEVICE_MATCH = 0x23200302;    // no device has the array serial number
inline constexpr QelErrorCode QEL_ERR_INIT_DEVICE_COUNT = 0x23201004;  // controller initialisation needs exactly one device
inline constexpr QelErrorCode QEL_ERR_REGISTER_NOT_QUEUED = 0x2322030B;
inline constexpr QelErrorCode QEL_ERR_SUBSECTOR_NOT_QUEUED = 0x23220304;

class QelCollection {
 public:
  // The payload reader is the worker's: payloads are read through it so
  // that what a handler leaves unread is discarded before the next request.
  QelCollection(QelServiceDllInterface& dll, QelStatusWord& status, QelRequestPayload& payload);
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
  // Raises 0x23210309 without an active device.
  void Device();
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
  void SetFftCustomWindow(uint32_t count);
  void UpdateConfiguration(uint32_t length);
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
  QelConfigCollection mConfigs;
  FtInterface mFt;
  QelServiceDllInterface& mDll;
  QelRequestPayload& mPayload;
  int16_t mActive = -1;
};
