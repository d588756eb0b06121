// The 1024-byte file header at the start of every TD, FD and image data-log
// file: magic text, format version, the local date and time at which logging
// started, software and firmware versions, the acquisition settings in force,
// the kind of data, the log file's own path and the name of the
// configuration XML file written beside it. Little-endian; every byte not
// named by a field is zero. The header is only written, never read back.
//
// The header is built from records, each holding its values and placing them
// at their file offsets (Pack) in the zeroed image.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

class QelConfig;

inline constexpr size_t QEL_DATALOG_HEADER_SIZE = 1024;
inline constexpr size_t QEL_DATALOG_TEXT_SIZE = 256;
inline constexpr uint32_t QEL_DATALOG_FORMAT_VERSION = 9;

// Log ids of the data logs that carry a header.
inline constexpr uint32_t QEL_LOG_ID_TD = 1;
inline constexpr uint32_t QEL_LOG_ID_FD = 2;
inline constexpr uint32_t QEL_LOG_ID_IMAGE = 16;

using QelDatalogImage = std::array<uint8_t, QEL_DATALOG_HEADER_SIZE>;

// Offset 0: "ORVFILE" and a NUL; offset 8: the format version.
struct TLogfileFileInfo {
  static constexpr size_t kMagicOffset = 0;
  static constexpr size_t kVersionOffset = 8;
  std::array<char, 8> Magic{};
  uint32_t FormatVersion = 0;
  void Pack(QelDatalogImage& image) const;
};

// Offsets 32 to 40: local date and time, UTC offset in whole hours and the
// daylight-saving flag; offset 48: the time stamp text "%y%m%d_%H%M%S" in 16
// zero-padded bytes.
struct TLogfileTimeInfo {
  static constexpr size_t kYearOffset = 32;
  static constexpr size_t kStampOffset = 48;
  uint16_t Year = 0;
  uint8_t Month = 0;
  uint8_t Day = 0;
  uint8_t Hour = 0;
  uint8_t Minute = 0;
  uint8_t Second = 0;
  int8_t UtcOffsetHours = 0;
  uint8_t DaylightSaving = 0;
  std::array<char, 16> TimeStamp{};
  // Stamps the current time.
  void Update();
  // Stamps the given instant: local calendar time, and the UTC hour of the
  // same instant for the offset (local hour minus UTC hour, wrapped into
  // -12 to 11).
  void Update(std::time_t now);
  void Pack(QelDatalogImage& image) const;
};

// Offsets 64 to 95: reserved tag, the two version words of the build,
// firmware version, channel count, sample rate, block size.
struct TLogfileSystemInfo {
  static constexpr size_t kOffset = 64;
  uint64_t SystemTag = 0;
  uint32_t ServiceVersion = 0;
  uint32_t LibraryVersion = 0;
  uint32_t FirmwareVersion = 0;
  uint32_t NumChannels = 0;
  uint32_t SampleRate = 0;
  uint32_t BlockSize = 0;
  void Pack(QelDatalogImage& image) const;
};

// Offsets 160 to 171: TD frame order, skip, take.
struct TLogfileTdInfo {
  static constexpr size_t kOffset = 160;
  uint32_t FrameOrder = 0;
  uint32_t Skip = 0;
  uint32_t Take = 0;
  void Pack(QelDatalogImage& image) const;
};

// Offsets 192 to 199: FD overlap and window type.
struct TLogfileFdInfo {
  static constexpr size_t kOffset = 192;
  uint32_t Overlap = 0;
  uint32_t WindowType = 0;
  void Pack(QelDatalogImage& image) const;
};

// Offsets 224 to 239: image format, frames per image, the format again, the
// largest image in bytes.
struct TLogfileImageInfo {
  static constexpr size_t kOffset = 224;
  uint32_t ImageFormat = 0;
  uint32_t FramesPerImage = 0;
  uint32_t ImageFormat2 = 0;
  uint32_t MaxImageBytes = 0;
  void Pack(QelDatalogImage& image) const;
};

// Offset 128: the data type tag ("_ORVMIC", "_ORVFFT" or "_ORVIMG" and a
// NUL), with the TD, FD and image records.
struct TLogfileDataInfo {
  static constexpr size_t kTypeOffset = 128;
  std::array<char, 8> DataType{};
  TLogfileTdInfo Td;
  TLogfileFdInfo Fd;
  TLogfileImageInfo Image;
  // The tag of a log id (1 TD, 2 FD, 16 image); any other id leaves the
  // field zero.
  void InstallType(uint32_t logId);
  void Pack(QelDatalogImage& image) const;
};

class QelDatalogFileHeader {
 public:
  static constexpr size_t kLogfilePathOffset = 512;
  static constexpr size_t kXmlFilenameOffset = 768;

  // Init, then Load from the configuration (its registers are read now).
  explicit QelDatalogFileHeader(const QelConfig& config);

  // Zeroes the image and the texts and stores the magic and format version.
  void Init();
  // The build's version words and the registers of the header from the
  // configuration, then Pack.
  void Load(const QelConfig& config);
  // Data type from the log id; the log file's path exactly as it was opened.
  void InitializeFile(uint32_t logId, const std::string& path);
  // The configuration XML file name the client gave for the logs.
  void SetXmlName(const std::string& name);
  // Stamps the current local time, packs and writes the 1024 bytes at the
  // file's current position, then flushes them so that a full disk shows at
  // the start of logging. A null file does nothing. A short write or failed
  // flush throws 0x23200423.
  void Write(std::FILE* file);
  // The same at a given instant.
  void Write(std::FILE* file, std::time_t now);

  // Copies every record to its offsets in the zeroed image.
  void Pack();
  const QelDatalogImage& Image() const { return mImage; }

 private:
  TLogfileFileInfo mFile;
  TLogfileTimeInfo mTime;
  TLogfileSystemInfo mSystem;
  TLogfileDataInfo mData;
  // Texts of at most 256 bytes, zero-padded; a text of exactly 256 bytes has
  // no NUL, a longer one is not stored.
  std::array<char, QEL_DATALOG_TEXT_SIZE> mLogfilePath{};
  std::array<char, QEL_DATALOG_TEXT_SIZE> mXmlFilename{};
  QelDatalogImage mImage{};
};
