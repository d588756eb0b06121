// QelApiInterface: the one object behind every export of the client library
// (the static QEL). It owns the library's copy of the device configuration
// and the link to the service, remembers the addressed device and describes
// how the frames of each stream are read. Its operations are split by family:
// the call gate (api_interface.cpp), the register image and register writes
// (api_object_registers.cpp) and the device's life: open, close, start, stop
// and power (api_object_device.cpp).
//
// No lock: the exports are called from one application thread at a time;
// the status bits it tests live in the connection monitor under its lock.
#pragma once

#include <cstdint>
#include <string>

#include "api/exports/read_frames_info.h"
#include "api/link/dll_service_interface.h"
#include "api/logfiles/logfile_collection.h"
#include "api/playback/playback_sources.h"
#include "common/config/config_collection.h"
#include "common/runtime/qel_error_codes.h"

// Condition bits of the call gate.
inline constexpr uint32_t QEL_GATE_MONITOR_ONLY = 0x01;  // alone: start the monitor, nothing else
inline constexpr uint32_t QEL_GATE_ACTIVE = 0x02;        // acquisition active (or frames waiting)
inline constexpr uint32_t QEL_GATE_NOT_STARTED = 0x04;   // acquisition not started
inline constexpr uint32_t QEL_GATE_OPEN = 0x10;          // device open
inline constexpr uint32_t QEL_GATE_CLOSED = 0x20;        // device not open
inline constexpr uint32_t QEL_GATE_SERVICE = 0x40;       // service and USB only

inline constexpr QelErrorCode QEL_ERR_GATE_USB = 0x23210319;       // USB cable not connected
inline constexpr QelErrorCode QEL_ERR_NOT_ACTIVE = 0x2320040A;     // acquisition not active
inline constexpr QelErrorCode QEL_ERR_STARTED = 0x23200409;        // acquisition started
inline constexpr QelErrorCode QEL_ERR_DEVICE_NOT_OPEN_LINK = 0x23230309;  // selected device not open
inline constexpr QelErrorCode QEL_ERR_FLUSH_KIND = 0x23290103;         // flush of neither output nor input
inline constexpr uint32_t QEL_SERVICE_WAIT_MS = 5000;
inline constexpr uint32_t QEL_SERVICE_POLL_MS = 100;
inline constexpr uint16_t QEL_NO_DEVICE = 0xFFFF;
// Below this FPGA revision (register 2) the device has no SLICE register:
// the library's copy then holds the full FIFO scale.
inline constexpr uint32_t QEL_SLICE_MIN_VHDL_REV = 376;
inline constexpr uint32_t QEL_SLICE_FULL_SCALE = 2047;

class QelApiInterface {
 public:
  // Opens nothing and starts no thread.
  QelApiInterface();
  QelApiInterface(const QelApiInterface&) = delete;
  QelApiInterface& operator=(const QelApiInterface&) = delete;

  // The call gate: starts the connection monitor when due; unless the mask
  // is exactly QEL_GATE_MONITOR_ONLY, waits for the service and checks the
  // device state the mask names. The first failing condition throws. With
  // QEL_PORT_BASE set to no base every gated call fails at once with
  // 0x23200407 (FailUnreachable), before the monitor starts.
  void ValidateCanCall(uint32_t mask);
  // Waits up to 5000 ms for the service, then lets the last check's code
  // escape with the port it tried in the last-error text; then waits until
  // the service took every channel the library writes, and checks the
  // service once more (waiting again, within the same 5000 ms, when the
  // link went meanwhile). While the service is not there it fails at once
  // with 0x23200407 when the channels' peers, since sinceMs, tell why it
  // cannot be reached (FailOnPeerRefusal).
  void WaitService(uint64_t sinceMs);
  // 0x23200407, with the reason in the last-error text and the log, when
  // the channels saw why the service cannot be reached (a port held by a
  // process of another user; the service refusing this user).
  void FailOnPeerRefusal(uint64_t sinceMs);
  // Throws 0x23200407 raised at its final site (QEL_ERR_BAD_SERVICE_FINAL),
  // `why` in the last-error text and the log.
  [[noreturn]] void FailUnreachable(const std::string& why);
  // Throws `code` (the service did not come within the wait), the port the
  // link tried in the last-error text and the log.
  [[noreturn]] void FailUnanswered(QelErrorCode code);
  // For a call that failed with `code` for want of the service (it cannot
  // be reached, does not answer, does not take a channel): when a flood of
  // others' connections crowded a port of the link at or after sinceMs and
  // no other reason was given, records the flood as the reason that follows
  // the code's text in the last-error text, and returns it; else "".
  std::string ExplainUnreachable(QelErrorCode code, uint64_t sinceMs);
  // 0x23200407 when the link is not connected, 0x23200402 when it does not
  // communicate or its status is not that of the link that stands now.
  void ValidateService();
  // Started, or at least one whole TD or FD frame waiting in the library's
  // channel buffers.
  bool IsActive();

  // The service timing test: elapsed milliseconds of one TEST round trip.
  uint32_t RunTest(uint16_t device, uint32_t a, uint32_t b);

  void SetTest(uint32_t value);
  uint32_t Test() const;

  // Selects the device: nothing when it is the active one; else the
  // configuration's active device (0x23220309 for a device it lacks), the
  // active device, and, when the service reports the device open, the
  // link's device (else 0x23230309). The active device changes before the
  // open test, so a second call for the same device passes.
  void SetActiveDevice(uint16_t device);
  uint16_t ActiveDevice() const { return mActiveDevice; }

  // The active device's register image in the library's copy.
  uint32_t RegisterGet(uint32_t reg) const;
  void RegisterSet(uint32_t reg, uint32_t value);
  uint32_t ConfigRead(uint16_t device, uint32_t reg);
  void RegisterWrite(uint16_t device, uint32_t reg, uint32_t value);
  // The library's register-write rule: the copy first (a value it refuses
  // stays out and nothing is sent), then REG_WRITE; a write the service
  // refused puts the previous value back into the copy, while after a
  // transport failure or time-out the outcome is unknown and the new value
  // stays. A changed block size or stream switch rebuilds the read
  // information.
  void _RegisterWrite(uint32_t reg, uint32_t value);
  void RegisterRead(uint16_t device, uint32_t reg, uint32_t* value, uint32_t* valid);
  // REG_READ; a value the service reports valid goes into the copy.
  void _RegisterRead(uint32_t reg, uint32_t* value, uint32_t* valid);
  void UpdateSingleRegister(uint32_t reg);
  // The identity registers 2, 1, 0, 4, 16 from the device (16 := 2047 in
  // the copy below revision 376), then the settings registers from the
  // service, so that frames are cut with the shape the service sends.
  void UpdateRegisters();
  // Both read-information records from the copy: TD first, then FD.
  void UpdateReadInfo();
  const TQelReadFramesInfo& TdInfo() const { return mTdInfo; }
  const TQelReadFramesInfo& FdInfo() const { return mFdInfo; }

  // The device's life.
  void OpenAll(uint16_t device);
  void CloseDevices();
  void CloseOps();
  void CommandWrite(uint16_t device, uint32_t command);
  void DoStart(uint32_t command);
  void DoStop(uint32_t command);
  // Asks the platform to keep the machine awake (false) or let it sleep.
  static void AllowSleep(bool allow);
  void Flush(uint16_t device, uint32_t which);
  void ServiceDisconnect();
  void ServiceRescan();
  void SetPowerState(const std::string& serial, uint32_t state);

  // Settings: frames per image, camera image properties (percent of their
  // range or raw units, the register holding the raw value x 100), the
  // custom FFT window and the sample-rate list of the array's family.
  void SetFramesPerImage(uint16_t device, uint32_t n);
  void SetCameraPropertyValuePct(uint16_t device, uint32_t id, uint32_t percent);
  uint32_t GetCameraPropertyValuePct(uint16_t device, uint32_t id);
  void SetCameraPropertyValueRaw(uint16_t device, uint32_t id, double value);
  double GetCameraPropertyValueRaw(uint16_t device, uint32_t id);
  // REG_WRITE of the property's register with the copy's word; the copy is
  // not written again.
  void UpdateCameraProperty(uint32_t id);
  void InstallCustomFftWindow(uint16_t device, const float* coeffs, uint32_t n);
  void GetSampleRateList(uint16_t device, uint32_t* list, uint32_t size, uint32_t* count);

  // Frame and image reading (frame_reading.cpp). Sizes of frame buffers
  // count 32-bit values, image and raw sizes count bytes; the counts receive
  // frames read and image bytes, and stay untouched when a read fails.
  void FramesRead(uint16_t device, float* fd, uint32_t fdSize, uint32_t* fdRead, int32_t* td, uint32_t tdSize,
                  uint32_t* tdRead, uint8_t* image, uint32_t imageSize, uint32_t* imageRead, uint32_t wait);
  void ReadTdFrames(int32_t* td, uint32_t size, uint32_t* read, uint32_t wait);
  void ReadFdFrames(float* fd, uint32_t size, uint32_t* read, uint32_t wait);
  void ReadXxFrames(const TQelReadFramesInfo& info, uint8_t* buffer, uint32_t size, uint32_t* read, uint32_t wait);
  void ReadFrame(uint32_t channel, uint8_t* buffer, uint32_t frames, uint32_t frameBytes, uint32_t* read,
                 uint32_t wait);
  // A read that found acquisition stopped: when the device is gone too, its
  // frames are dropped and the loss thrown (0x23210319, or 0x23200309 when
  // the device is back but not open); after a stop nothing happens.
  void EndReadOnLostDevice();
  void WaitForInitialData(uint32_t channel, bool frameBufferMode, uint32_t wait);
  // One TD frame from microphone-major into sample-major order.
  void TransposeBuffer(uint32_t* frame);
  void ReadImageSync(const TQelReadFramesInfo& td, uint32_t tdFrames, uint8_t* image, uint32_t size,
                     uint32_t* imageRead);
  void ResetImageSync();
  void CaptureImage(uint16_t device, uint8_t* image, uint32_t size, uint32_t* imageRead);
  uint32_t FramesAvailable(uint16_t device, uint32_t channel);
  uint32_t FrameBufferAvailable(uint16_t device, uint32_t channel);
  void BufferReadRaw(uint16_t device, uint8_t* buffer, uint32_t size, uint32_t* read);
  // Playback sources as frame reading sees them (playback_sources.cpp):
  // whether a TD or FD source is set, whether an image source is set, the
  // bytes left in a stream's source, a read of whole frames from the TD (1)
  // or FD (2) source, and the image that belongs to the TD frames read.
  bool SourceFileActive() const;
  bool ImageSourceActive() const;
  uint32_t SourceBytesAvail(uint32_t id);
  void ReadDataFile(uint32_t channel, uint8_t* buffer, uint32_t frames, uint32_t frameBytes, uint32_t* bytes);
  void ReadImageFile(uint8_t* buffer, uint32_t size, uint32_t* imageRead);

  // Status, hardware queries and configuration files
  // (api_object_status.cpp, api_object_config_files.cpp): the status word
  // (reading it clears QEL_STATUS_NEW), a state query of the connection
  // monitor, and the library's and the service's version words (major in
  // bits 24 to 31, minor 16 to 23, revision 0 to 15). The service's word
  // needs a connection (else 0x23200408).
  uint32_t GetSystemStatus(uint16_t device);
  uint32_t GetSystemState(uint16_t device, uint32_t code);
  uint32_t DllVersion() const;
  uint32_t ServiceVersion(uint16_t device);
  // Hardware texts 100 to 110 of the active device's configuration (another
  // code: Error entry and 0x23201003). With flash format 1 the array
  // description holds description and variant in one text, split at the
  // first separator.
  std::string GetHardwareProperty(uint16_t device, uint32_t code);
  std::string GetArrayDesc() const;
  std::string GetArrayVariant() const;
  // The serial number of the device's USB bridge and the hardware
  // information code, both from the service.
  std::string GetFtdiSn(uint16_t device);
  uint32_t GetHwInfoCode(uint16_t device);
  // Registers 208, 209, 171 and 172 from the service, in that order; valid
  // values also go into the copy.
  void GetImageExtents(uint16_t device, uint32_t* width, uint32_t* height, uint32_t* colourMode,
                       uint32_t* maxBytes);
  // Fill in percent of the fullest buffer between device and application
  // and its index (1 device FIFO, 4 TD, 5 FD, 0 all empty), for the streams
  // that registers 148 and 149 switch on.
  void MemoryUsed(uint16_t device, uint32_t* percent, uint32_t* index);
  // min(bytes / 2, 16) words of the device status block, refreshed when
  // older than 50 ms; n := 1, or 0 with nothing copied while the monitor
  // stops.
  void ReadVhdlStatus(uint16_t device, uint16_t* words, uint32_t bytes, uint32_t* n);
  // The configuration XML of the whole collection; that text written to a
  // file; a text's settings read into the collection (mode 2), whose
  // regenerated text then goes to the service with UPDATE_CONFIG.
  std::string SaveConfigToXml() const;
  void SaveConfigToFile(const std::string& path) const;
  void LoadConfigFromXml(uint16_t device, const std::string& xml);

  // Flash access (api_object_flash.cpp, api_object_calibration.cpp,
  // api_object_camera_flash.cpp). Every transfer is one whole subsector
  // through the service; regions as the flash store names them. The
  // methods taking a device make it the active device first. Block
  // operations locate the block through its address register (176 to 185).
  void FlashReadSubsector(uint16_t device, uint32_t address, uint8_t* buf, uint32_t region);
  void FlashWriteSubsector(uint16_t device, uint32_t address, const uint8_t* data, uint32_t region);
  void FlashEraseSubsector(uint16_t device, uint32_t address, uint32_t region);
  // The 256 bytes of the page holding address.
  void ReadFlashPage(uint16_t device, uint32_t address, uint8_t* buf, uint32_t region);
  uint32_t GetFlashFormat(uint16_t device);
  // A block's data (at most size bytes); read counts the bytes copied.
  void ReadFlashConfigData(uint16_t device, uint32_t reg, uint8_t* buf, uint32_t size, uint32_t* read);
  // Rewrites a whole block's data (format 2 only); written counts bytes.
  void WriteFlashConfigSubsector(uint16_t device, uint32_t reg, const uint8_t* data, uint32_t size,
                                 uint32_t* written);
  // Rewrites the sub-block `name` of a compound block (format 2 only).
  void WriteFlashConfigSubblock(uint16_t device, uint32_t reg, const char* name, const uint8_t* data, uint32_t size,
                                uint32_t* written);
  // Calibration: register 179 in use, 180 factory.
  void ReadCalibrationCoefficients(uint16_t device, uint32_t reg, double* coeffs, uint32_t n, uint32_t* read);
  void WriteCalibrationCoefficients(uint16_t device, uint32_t reg, const double* coeffs, uint32_t n,
                                    uint32_t* written);
  void InstallCalibrationCoefficients(uint16_t device, const uint32_t* words, uint32_t n, uint32_t* installed);
  static void ConvertCoeffToRegisterVal(const double* coeffs, uint32_t* words, uint32_t n);
  static void ConvertRegisterValToCoeff(const uint32_t* words, double* coeffs, uint32_t nWords, uint32_t nCoeffs,
                                        uint32_t* count);
  void RestoreFactoryCalibration(uint16_t device);
  // Camera calibration, identity and ranges (identity and ranges read from
  // the configuration of the last open).
  void ReadCameraCalibration(uint16_t device, double* values, uint32_t n, uint32_t* read);
  void WriteCameraCalibration(uint16_t device, const uint64_t* values, uint32_t n, uint32_t* written);
  void InstallCameraCalibration(uint16_t device, const uint64_t* values, uint32_t n, uint32_t* installed);
  void InstallCameraInfo(uint16_t device, const char* model, const char* maker, const char* serial,
                         const char* usbName);
  void InstallCameraRanges(uint16_t device, uint32_t n, const uint16_t* ids, const float* min, const float* max);
  void GetCameraInfo(uint16_t device, char* model, char* maker, char* serial, char* usbName, uint32_t size);
  void GetCameraRanges(uint16_t device, uint32_t n, uint32_t* count, uint16_t* ids, float* min, float* max);
  // OEM and general-purpose areas, reached with their selector and code.
  static uint32_t GetOemFlashAddr(uint32_t selector, uint32_t code);
  void ReadOemFlash(uint16_t device, uint32_t selector, uint32_t code, uint8_t* buf, uint32_t size, uint32_t* n);
  void WriteOemFlash(uint16_t device, uint32_t selector, uint32_t code, const uint8_t* data, uint32_t size,
                     uint32_t* n);
  void FlashEraseConfig(uint16_t device, uint32_t confirm);
  // Factory initialisation; the device is closed afterwards, also when the
  // request failed.
  void InitializeQel(const char* model, const char* serial, const char* description);
  void InitializeArray(const char* model, const char* serial, const char* description, const char* variant);

  QelDllServiceInterface& Link() { return mLink; }
  QelConfigCollection& Config() { return mConfig; }
  uint8_t InitialData() const { return mInitialData; }
  uint32_t ImageFramesCounted() const { return mImageFrames; }
  uint32_t NextImagePoint() const { return mNextImagePoint; }
  const std::string& Separator() const { return mSeparator; }

 private:
  TQelReadFramesInfo mFdInfo;
  TQelReadFramesInfo mTdInfo;
  // Separates description and variant in the array description text of
  // flash format 1.
  const std::string mSeparator = "~~~";
  QelConfigCollection mConfig;
  QelDllServiceInterface mLink;
  uint16_t mActiveDevice = QEL_NO_DEVICE;
  // Image synchronisation: TD frames counted since the last image, and the
  // count at which the next image is due.
  uint32_t mImageFrames = 0;
  uint32_t mNextImagePoint = 0;
  // Set at construction and by every start: the first frame read after it
  // waits for initial data.
  uint8_t mInitialData = 1;

 public:
  // The data-log targets, named and announced on the link; their paths go
  // into this object's configuration copy, which is also the XML written
  // beside the logs. The playback sources that stand in for the device.
  QelLogfileCollection& Logfiles() { return mLogfiles; }
  QelPlaybackSources& Playback() { return mPlayback; }

 private:
  // Declared after the link and the configuration they use, so that they
  // are destroyed first.
  QelLogfileCollection mLogfiles{mLink, mConfig};
  QelPlaybackSources mPlayback;
};
