/*
 * Collects what a data log records about itself into small records, lays them out as the 1024-byte
 * header image and writes that image to an open file. Construction clears the records and loads
 * them from the configuration's registers. The log path, data type and XML name are then set on
 * the object, and these setters leave the image alone. Write stamps the time and rebuilds the
 * whole image from the records, so a value must be set before Write to reach the file.
 */
#include "common/config/datalog_header.h"

#include <cstring>

#include "common/config/qel_config.h"
#include "common/runtime/qel_error_codes.h"
#include "common/runtime/qel_version.h"

namespace {

// Seven characters and the terminating NUL make 8 bytes, exactly the size of the Magic field that
// Init copies them into. A longer text would overrun that field.
constexpr char kMagic[] = "ORVFILE";
constexpr int kHoursPerDay = 24;
constexpr int kLargestOffset = 11;
constexpr int kSmallestOffset = -12;

void Put8(QelDatalogImage& image, size_t offset, uint8_t value) { image[offset] = value; }

// Shifts put the low byte first on any host: the year 2024 is 0x07E8 and is stored as E8 07. As in
// the other Put helpers the offset is not checked, so the whole value must lie inside the image.
void Put16(QelDatalogImage& image, size_t offset, uint16_t value) {
  image[offset] = static_cast<uint8_t>(value);
  image[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(QelDatalogImage& image, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void Put64(QelDatalogImage& image, size_t offset, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

template <size_t N>
void PutBytes(QelDatalogImage& image, size_t offset, const std::array<char, N>& bytes) {
  // N comes from the field's type, so the array's declared size is also its width in the file,
  // padding included.
  std::memcpy(image.data() + offset, bytes.data(), N);
}

// A text field: the bytes of the text, zero-padded; a text longer than the
// field is not stored and leaves it zero.
template <size_t N>
void SetText(std::array<char, N>& field, const std::string& text) {
  // Clearing first keeps the tail of an earlier, longer text from showing behind a shorter one.
  field.fill(0);
  if (text.size() <= N) std::memcpy(field.data(), text.data(), text.size());
}

}  // namespace

void TLogfileFileInfo::Pack(QelDatalogImage& image) const {
  PutBytes(image, kMagicOffset, Magic);
  Put32(image, kVersionOffset, FormatVersion);
}

void TLogfileTimeInfo::Update() { Update(std::time(nullptr)); }

void TLogfileTimeInfo::Update(std::time_t now) {
  std::tm local{};
  std::tm utc{};
  // The _r variants fill the caller's structure instead of a shared static one, so the two results
  // cannot overwrite each other.
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  // tm_year counts from 1900 and tm_mon from 0, so January 2024 arrives as 124 and 0.
  Year = static_cast<uint16_t>(local.tm_year + 1900);
  Month = static_cast<uint8_t>(local.tm_mon + 1);
  Day = static_cast<uint8_t>(local.tm_mday);
  Hour = static_cast<uint8_t>(local.tm_hour);
  Minute = static_cast<uint8_t>(local.tm_min);
  Second = static_cast<uint8_t>(local.tm_sec);
  // A negative tm_isdst means the state is unknown; it is stored as 0, like standard time.
  DaylightSaving = local.tm_isdst > 0 ? 1 : 0;
  // Whole hours only; UTC+12 and UTC+13 come out as -12 and -11.
  int offset = local.tm_hour - utc.tm_hour;
  // The hours may fall on different days, so the raw difference runs from -23 to 23. Local 01
  // against UTC 23 gives -22, which the second test turns into 2; local 20 against UTC 01 gives
  // 19, which the first turns into -5.
  if (offset > kLargestOffset) offset -= kHoursPerDay;
  if (offset < kSmallestOffset) offset += kHoursPerDay;
  UtcOffsetHours = static_cast<int8_t>(offset);
  // The text takes 13 characters and a NUL, 14 of the 16 bytes; the fill makes sure that the last
  // two are zero as well.
  TimeStamp.fill(0);
  std::strftime(TimeStamp.data(), TimeStamp.size(), "%y%m%d_%H%M%S", &local);
}

// Year takes two bytes, so Month follows at kYearOffset + 2 and the single-byte fields run on to
// offset 40.
void TLogfileTimeInfo::Pack(QelDatalogImage& image) const {
  Put16(image, kYearOffset, Year);
  Put8(image, kYearOffset + 2, Month);
  Put8(image, kYearOffset + 3, Day);
  Put8(image, kYearOffset + 4, Hour);
  Put8(image, kYearOffset + 5, Minute);
  Put8(image, kYearOffset + 6, Second);
  // The cast keeps the two's complement bits: an offset of -5 is stored as 0xFB.
  Put8(image, kYearOffset + 7, static_cast<uint8_t>(UtcOffsetHours));
  Put8(image, kYearOffset + 8, DaylightSaving);
  PutBytes(image, kStampOffset, TimeStamp);
}

void TLogfileSystemInfo::Pack(QelDatalogImage& image) const {
  // The tag is 8 bytes wide, hence the next word at kOffset + 8. Load does not set it, so it stays
  // at the zero given by Init.
  Put64(image, kOffset, SystemTag);
  Put32(image, kOffset + 8, ServiceVersion);
  Put32(image, kOffset + 12, LibraryVersion);
  Put32(image, kOffset + 16, FirmwareVersion);
  Put32(image, kOffset + 20, NumChannels);
  Put32(image, kOffset + 24, SampleRate);
  Put32(image, kOffset + 28, BlockSize);
}

void TLogfileTdInfo::Pack(QelDatalogImage& image) const {
  Put32(image, kOffset, FrameOrder);
  Put32(image, kOffset + 4, Skip);
  Put32(image, kOffset + 8, Take);
}

void TLogfileFdInfo::Pack(QelDatalogImage& image) const {
  Put32(image, kOffset, Overlap);
  Put32(image, kOffset + 4, WindowType);
}

void TLogfileImageInfo::Pack(QelDatalogImage& image) const {
  Put32(image, kOffset, ImageFormat);
  Put32(image, kOffset + 4, FramesPerImage);
  Put32(image, kOffset + 8, ImageFormat2);
  Put32(image, kOffset + 12, MaxImageBytes);
}

// Touches only DataType, which lets the record header code call it on a temporary object just to
// obtain the tag.
void TLogfileDataInfo::InstallType(uint32_t logId) {
  const char* tag = nullptr;
  switch (logId) {
    case QEL_LOG_ID_TD: tag = "_ORVMIC"; break;
    case QEL_LOG_ID_FD: tag = "_ORVFFT"; break;
    case QEL_LOG_ID_IMAGE: tag = "_ORVIMG"; break;
    default: break;
  }
  DataType.fill(0);
  // Copies the 7 characters without their NUL; the eighth byte is zero from the fill. The null
  // test is needed because strlen must not be given a null pointer.
  if (tag != nullptr) std::memcpy(DataType.data(), tag, std::strlen(tag));
}

void TLogfileDataInfo::Pack(QelDatalogImage& image) const {
  PutBytes(image, kTypeOffset, DataType);
  Td.Pack(image);
  Fd.Pack(image);
  Image.Pack(image);
}

// Init has to come first: Load ends with Pack, which would otherwise build an image without magic
// and format version, and Init would also wipe the loaded values.
QelDatalogFileHeader::QelDatalogFileHeader(const QelConfig& config) {
  Init();
  Load(config);
}

// Also drops the path, data type and XML name, so these must be set again when the object is
// reused. The image stays all zero until the next Pack.
void QelDatalogFileHeader::Init() {
  mFile = TLogfileFileInfo{};
  mTime = TLogfileTimeInfo{};
  mSystem = TLogfileSystemInfo{};
  mData = TLogfileDataInfo{};
  mLogfilePath.fill(0);
  mXmlFilename.fill(0);
  mImage.fill(0);
  std::memcpy(mFile.Magic.data(), kMagic, sizeof kMagic);
  mFile.FormatVersion = QEL_DATALOG_FORMAT_VERSION;
}

void QelDatalogFileHeader::Load(const QelConfig& config) {
  // The values are copied now; a register changed later shows in the header only after another
  // Load.
  const QelConfigRegisters& r = config.Registers();
  // The build's own version in both words, not the collection's slots.
  mSystem.ServiceVersion = QEL_BUILD_VERSION;
  mSystem.LibraryVersion = QEL_BUILD_VERSION;
  mSystem.FirmwareVersion = r.RegisterGet(QEL_REG_VHDL_VER);
  mSystem.NumChannels = r.RegisterGet(QEL_REG_NUM_MICS);
  mSystem.SampleRate = r.RegisterGet(QEL_REG_SAMPLE_RATE);
  mSystem.BlockSize = r.RegisterGet(QEL_REG_BLOCKSIZE);
  mData.Td.FrameOrder = r.RegisterGet(QEL_REG_FRAME_ORDER);
  mData.Td.Skip = r.RegisterGet(QEL_REG_SKIP);
  mData.Td.Take = r.RegisterGet(QEL_REG_TAKE);
  mData.Fd.Overlap = r.RegisterGet(QEL_REG_FFT_OVERLAP);
  mData.Fd.WindowType = r.RegisterGet(QEL_REG_FFT_WINDOW);
  mData.Image.ImageFormat = r.RegisterGet(QEL_REG_IMAGE_FORMAT);
  mData.Image.FramesPerImage = r.RegisterGet(QEL_REG_NFRAMES);
  mData.Image.ImageFormat2 = r.RegisterGet(QEL_REG_IMAGE_FORMAT);
  mData.Image.MaxImageBytes = r.RegisterGet(QEL_REG_MAX_IMAGE);
  // On a new header this image still has zero time fields, since the time is stamped only in
  // Write.
  Pack();
}

void QelDatalogFileHeader::InitializeFile(uint32_t logId, const std::string& path) {
  mData.InstallType(logId);
  SetText(mLogfilePath, path);
}

void QelDatalogFileHeader::SetXmlName(const std::string& name) { SetText(mXmlFilename, name); }

void QelDatalogFileHeader::Write(std::FILE* file) { Write(file, std::time(nullptr)); }

void QelDatalogFileHeader::Write(std::FILE* file, std::time_t now) {
  // Returns before the time is stamped, so a null file leaves records and image as they were.
  if (file == nullptr) return;
  mTime.Update(now);
  Pack();
  // The flush runs only after a complete fwrite. The file is neither opened nor closed here, also
  // when this throws.
  if (std::fwrite(mImage.data(), 1, mImage.size(), file) != mImage.size() || std::fflush(file) != 0) {
    QelThrow(QEL_ERR_UNABLE_TO_OPEN_LOGFILE);
  }
}

void QelDatalogFileHeader::Pack() {
  // Starting from zero keeps the gaps between records zero and makes repeated calls give the same
  // image. The records' ranges do not overlap, so their order is free.
  mImage.fill(0);
  mFile.Pack(mImage);
  mTime.Pack(mImage);
  mSystem.Pack(mImage);
  mData.Pack(mImage);
  PutBytes(mImage, kLogfilePathOffset, mLogfilePath);
  // This text fills bytes 768 to 1023, the end of the image; a larger text size would run past it.
  PutBytes(mImage, kXmlFilenameOffset, mXmlFilename);
}
