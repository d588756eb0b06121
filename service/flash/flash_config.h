// QelFlashConfig: the flash configuration store of one device, loading side.
// The top 64 KB of the device flash hold the configuration as named blocks,
// in format V1 (one 256-byte page a block, listed by a header page) or V2
// (one 4096-byte subsector a block, listed by a header table of eight block
// pointers; compound blocks carry up to seven 512-byte sub-blocks). Loading
// fills the device configuration's identity strings, its coefficient
// tables, camera ranges and calibration, and the registers 176-185 (block
// addresses) and 192-201 (valid flags). Every read goes through the device
// with region 1 (configuration area). Runs on the service's worker thread
// only; no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/config/camera_property_record.h"
#include "common/config/qel_config.h"
#include "service/flash/flash_block_header.h"
#include "service/flash/flash_port.h"
#include "service/flash/flash_progress_file.h"

// Kinds of configuration block, by name under the flash format.
enum class eQelConfigBlock {
  Unknown,
  Cal0,
  Cal,
  Mics,
  QelSn,       // V1 "SN", "QEL SN"
  QelModel,    // V1 "MODEL", "QEL MODEL"
  QelDesc,     // V1 "DESC", "QEL DESC"
  ArraySn,     // V1
  ArrayModel,  // V1
  ArrayDesc,   // V1
  CameraCal,   // V1 "CAMERA CAL"
  QelInfo,     // V2 compound
  ArrayInfo,   // V2 compound
  CameraInfo,  // V2 compound "CAMERA INFO" (or "CAMERA CAL")
};

inline constexpr uint32_t QEL_CAMERA_V1_RANGES = 7;

// Flags of written V2 blocks: with content, and reserved but empty.
inline constexpr uint16_t QEL_BLOCK_FLAGS_V2_DATA = 0x101;
inline constexpr uint16_t QEL_BLOCK_FLAGS_V2_RESERVED = 0x100;
// Entries of the V2 header table that device initialisation fills.
inline constexpr uint32_t QEL_FLASH_TABLE_HEADER = 0;
inline constexpr uint32_t QEL_FLASH_TABLE_CAL0 = 1;
inline constexpr uint32_t QEL_FLASH_TABLE_CAL = 2;
inline constexpr uint32_t QEL_FLASH_TABLE_MICS = 3;
inline constexpr uint32_t QEL_FLASH_TABLE_QEL_INFO = 4;
inline constexpr uint32_t QEL_FLASH_TABLE_ARRAY_INFO = 5;
inline constexpr uint32_t QEL_FLASH_TABLE_CAMERA_INFO = 6;

class QelFlashConfig {
 public:
  QelFlashConfig(QelFlashPort& device, QelConfig& config);
  ~QelFlashConfig() = default;  // the progress file goes with the store
  QelFlashConfig(const QelFlashConfig&) = delete;
  QelFlashConfig& operator=(const QelFlashConfig&) = delete;

  // Recognises the format and loads the whole configuration area. The
  // microphone tables must be sized to the device's microphone count.
  void LoadConfig();
  // Reads the header page and records the format (1 or 2) in the
  // configuration; 0x23280200 when the header is not "HEADER".
  void LoadFlashFormat();
  void LoadFlashConfig_V1();
  void LoadFlashConfig_V2();

  eQelConfigBlock GetBlockEnumeration(std::string_view name) const;
  static eQelConfigBlock GetBlockEnumeration_V1(std::string_view name);
  static eQelConfigBlock GetBlockEnumeration_V2(std::string_view name);

  // image: the block's page (V1) or subsector (V2) as read, which the
  // copy step changes (forced terminators).
  void LoadConfigurationSet(uint8_t* image, std::string_view name, uint32_t length, uint32_t valid);
  void FillConfigBuffer(uint8_t* image, std::string_view name, uint8_t* out, uint32_t length);
  void FillConfigPage(uint8_t* page, std::string_view name, uint8_t* out, uint32_t length);
  void FillConfigSubsector(uint8_t* subsector, std::string_view name, uint8_t* out, uint32_t length);

  void LoadCalibration(const uint8_t* data, uint32_t length, uint32_t valid);
  void LoadMicCoordinates(const uint8_t* data, uint32_t length, uint32_t valid);
  void LoadQelInfo(const uint8_t* data, uint32_t length, uint32_t valid);
  void LoadArrayInfo(const uint8_t* data, uint32_t length, uint32_t valid);
  void LoadCameraInfo(const uint8_t* data, uint32_t length, uint32_t valid);
  void LoadCameraInfo_V1(const uint8_t* data, uint32_t length, uint32_t valid);
  void LoadCameraInfo_V2(const uint8_t* data, uint32_t length, uint32_t valid);
  void LoadCameraRanges(const uint8_t* data, uint32_t length);
  void LoadCameraCalibration(const uint8_t* data, uint32_t length);

  // Compound block data (the block's data area, length bytes): n sub-blocks
  // located by the pointer table, each checked for its type and name and
  // copied (at most 256 bytes) into buffers[i], 256 bytes each, its length
  // (at most 256) into lengths[i].
  void LoadCompoundConfigSubsector(const uint8_t* data, uint32_t length, const uint16_t types[],
                                   const char* const names[], uint8_t* const buffers[], uint32_t lengths[],
                                   uint32_t n);
  // One sub-block at its 512 bytes: type 0x23270204, name 0x23260204.
  void LoadCompoundConfigSubblock(const uint8_t* subblock, uint16_t type, std::string_view name, uint8_t* buffer,
                                  uint32_t* length);
  void LoadCompoundStringConfigSubsector(const uint8_t* data, uint32_t length, const char* const names[],
                                         std::string* const strings[], uint32_t n);
  void LoadDeviceInfo(const uint8_t* data, uint32_t length, const char* const names[],
                      std::string* const strings[], uint32_t n) {
    LoadCompoundStringConfigSubsector(data, length, names, strings, n);
  }
  void LoadCompoundBinaryConfigSubsector(const uint8_t* data, uint32_t length, const char* const names[],
                                         uint8_t* const buffers[], uint32_t lengths[], uint32_t n);

  // V1 devices carry no camera identity or ranges: defaults by array serial.
  void CreateCameraSettings_V1(TQelCameraProperty records[QEL_CAMERA_V1_RANGES]);
  // True for the array serials shipped with the Spinel camera; 0x23241010
  // for the serial "-1".
  bool CheckSpinelCamera_V1() const;
  void CreateCameraSettings_Spinel(TQelCameraProperty records[QEL_CAMERA_V1_RANGES]);
  void CreateCameraSettings_Leopard(TQelCameraProperty records[QEL_CAMERA_V1_RANGES]);

  void RegisterWrite(uint32_t reg, uint32_t value) { mDevice.RegisterWrite(reg, value); }

  // ---- Block writing (V2 only; every V1 write is refused). All throw.

  // One V2 block subsector: header, zero to offset 256, then the data with
  // zero after it, or 0xFF when there is no data. 0x23202201 above 3840
  // bytes, 0x23202205 for a name above 23 characters.
  void WriteConfigDataToFlash_V2(uint32_t address, uint16_t type, std::string_view name, uint16_t flags,
                                 const uint8_t* data, uint32_t length);
  // The format gate: V2 writes (next unused), V1 0x2320020E, other 0x2320020D.
  void WriteConfigDataToFlash(uint32_t address, uint32_t next, uint16_t type, std::string_view name,
                              uint16_t flags, const uint8_t* data, uint32_t length);
  void WriteConfigBlock(uint32_t address, uint16_t type, std::string_view name, uint16_t flags,
                        const uint8_t* data, uint32_t length);
  // V1: a block of length 0 writes nothing, any other is refused.
  void WriteConfigPage(uint32_t address, uint16_t type, std::string_view name, uint16_t flags,
                       const uint8_t* data, uint32_t length);
  void WriteConfigSubsector(uint32_t address, uint16_t type, std::string_view name, uint16_t flags,
                            const uint8_t* data, uint32_t length);
  void WriteHeaderConfigBlock(uint32_t address, std::string_view name, uint16_t flags, const uint8_t* data,
                              uint32_t length);
  void WriteBinaryConfigBlock(uint32_t address, std::string_view name, uint16_t flags, const uint8_t* data,
                              uint32_t length);
  // A string block stores its NUL: Length = characters + 1.
  void WriteStringConfigBlock(uint32_t address, std::string_view name, uint16_t flags, std::string_view value);
  void WriteStringConfigPage(uint32_t address, std::string_view name, uint16_t flags, std::string_view value);
  void WriteStringConfigSubsector(uint32_t address, std::string_view name, uint16_t flags,
                                  std::string_view value);

  // A compound block of n sub-blocks (at most 7: 0x23210411): string
  // sub-blocks take the characters of values[i] (a NUL-terminated text, or
  // none), binary ones lengths[i] bytes of values[i]. Above 256 bytes for one
  // sub-block 0x23202201, another type 0x23201003, both before any write.
  void WriteCompoundConfigSubsector(uint32_t address, std::string_view name, const uint16_t types[],
                                    const char* const names[], const void* const values[],
                                    const uint32_t lengths[], uint32_t n, uint16_t flags);
  void WriteCompoundStringConfigSubsector(uint32_t address, std::string_view name, const char* const names[],
                                          const char* const values[], uint32_t n, uint16_t flags);
  void WriteCompoundBinaryConfigSubsector(uint32_t address, std::string_view name, const char* const names[],
                                          const void* const values[], const uint32_t lengths[], uint32_t n,
                                          uint16_t flags);
  // Places one sub-block into its 512 bytes at out.
  void WriteCompoundConfigSubblock(uint8_t* out, uint16_t type, std::string_view name, const uint8_t* data,
                                   uint32_t length, uint16_t flags);
  void WriteCompoundStringConfigSubblock(uint8_t* out, std::string_view name, std::string_view value,
                                         uint16_t flags);
  void WriteCompoundBinaryConfigSubblock(uint8_t* out, std::string_view name, const uint8_t* data,
                                         uint32_t length, uint16_t flags);

  // ---- Device and array initialisation (the device object sets format 2
  // and zeroes the table of QEL_FLASH_V2_ENTRIES pointers first).
  void InstallHeaderBlock(TQelBlockPtr table[], uint32_t entries);
  void InitializeMicrophoneBlocks(const TQelBlockPtr table[]);
  void InstallQelInfoBlock(const TQelBlockPtr table[], std::string_view model, std::string_view serial,
                           std::string_view description);
  void InitializeArrayInfoBlock(const TQelBlockPtr table[]);
  void InitializeCameraInfoBlock(const TQelBlockPtr table[]);
  // Rewrites "ARRAY INFO" where the last load found it (register 182).
  void InitializeArray_V2(std::string_view model, std::string_view serial, std::string_view description,
                          std::string_view variant);
  // "CAL" := the data of "CAL0" under CAL's own header; nothing reloaded.
  void RestoreFactoryCalibration();

  // ---- Whole-range copies and files: true, or false with the cause
  // logged. The Ex forms throw 0 instead of answering false, which ends the
  // enclosing maintenance operation.
  bool _ReadFromFlash(uint32_t start, uint32_t end, uint8_t* buffer, uint32_t size);
  bool _WriteToFlash(uint32_t start, uint32_t end, const uint8_t* data, uint32_t size);
  bool ReadConfig(uint8_t* buffer, uint32_t size);
  bool WriteConfig(const uint8_t* data, uint32_t size);
  bool ReadVhdl(uint8_t* buffer, uint32_t size);
  bool WriteVhdl(const uint8_t* data, uint32_t size);
  bool _LoadFromFile(const std::string& path, uint8_t* buffer, uint32_t size);
  bool _SaveToFile(const std::string& path, const uint8_t* data, uint32_t size);
  bool LoadConfig(const std::string& path, uint8_t* buffer, uint32_t size);
  bool LoadVhdl(const std::string& path, uint8_t* buffer, uint32_t size);
  bool SaveConfig(const std::string& path, const uint8_t* data, uint32_t size);
  bool SaveVhdl(const std::string& path, const uint8_t* data, uint32_t size);
  void ReadConfigEx(uint8_t* buffer, uint32_t size);
  void WriteConfigEx(const uint8_t* data, uint32_t size);
  void ReadVhdlEx(uint8_t* buffer, uint32_t size);
  void WriteVhdlEx(const uint8_t* data, uint32_t size);
  void LoadConfigEx(const std::string& path, uint8_t* buffer, uint32_t size);
  void LoadVhdlEx(const std::string& path, uint8_t* buffer, uint32_t size);
  void SaveConfigEx(const std::string& path, const uint8_t* data, uint32_t size);
  void SaveVhdlEx(const std::string& path, const uint8_t* data, uint32_t size);

  // ---- Maintenance operations: true on success; they never throw.
  bool UpgradeProgram();
  bool UpdateConfig();
  bool RestoreFromReference();

  // ---- Progress file.
  void ProgressInit() { mProgress.Init(); }
  void ProgressSet(uint32_t percent) { mProgress.Set(percent); }
  void ProgressIncr() { mProgress.Incr(); }
  void ProgressCleanup() { mProgress.Cleanup(); }
  uint32_t ProgressPercent() const { return mProgress.Percent(); }

  // Set by the device object from register 61 when it reads the identity
  // registers.
  void SetFlashBase(uint32_t base) {
    mFlashBase = base;
    mProgramBytes = base;
  }
  uint32_t FlashBase() const { return mFlashBase; }
  uint32_t ProgramBytes() const { return mProgramBytes; }
  uint32_t ConfigAreaStart() const { return mConfigAreaStart; }
  uint32_t ConfigAreaBytes() const { return mConfigAreaBytes; }
  uint32_t PauseMs() const { return mPauseMs; }

 private:
  uint32_t Format() const;
  // Address and flag registers of a block kind; false for kinds without.
  static bool BlockRegisters(eQelConfigBlock kind, uint32_t* addressReg, uint32_t* flagReg);
  void SetBlockRegisters(eQelConfigBlock kind, uint32_t address, uint32_t valid);
  void OrFlag(uint32_t flagReg);
  void SetIdentityUnread();
  // Runs the steps of a maintenance operation: false when one fails, after
  // logging `failed` with the reason and leaving the reason in the failure
  // file for the installer.
  template <typename Steps>
  bool RunMaintenance(std::string_view failed, Steps steps);
  // Logs the cause of a failing step (at `level`) and keeps it as the
  // reason of the maintenance operation that runs (its first cause).
  void StepFailed(const std::string& cause, int level);
  void StepFailed(const std::string& cause);
  // Selects a flash chip for a maintenance operation; the device logs why
  // a selection fails, the reason names the chip.
  void SelectChipEx(uint32_t id);

  QelFlashPort& mDevice;
  QelConfig& mConfig;
  uint32_t mPauseMs = 200;  // after each subsector of a whole-range copy
  QelFlashProgress mProgress;
  std::string mFailure;  // the first cause a step of the running operation gave
  uint32_t mConfigAreaStart = 0;
  uint32_t mConfigAreaBytes = 0;
  uint32_t mFlashBase = 0;
  uint32_t mProgramBytes = 0;
};
