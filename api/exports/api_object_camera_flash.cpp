// The API object's camera data in flash: calibration values ("CAMERA CAL",
// installed into register 165), identity strings and property ranges
// (sub-blocks of the camera block), and the identity and ranges of the
// configuration received at open.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "api/exports/api_interface.h"
#include "api/exports/file_state.h"
#include "api/exports/flash_access.h"
#include "common/config/camera_property_record.h"
#include "service/flash/flash_block_header.h"

namespace {
constexpr uint32_t kValueBytes = sizeof(uint64_t);
// Register 165: piece index from bit 18, 16 bits of the value below; four
// pieces per value, the most significant first.
constexpr uint32_t kCameraIndexShift = 18;
// Four pieces of 16 bits make up the 64 bits of one value, so these two constants must change
// together.
constexpr uint32_t kPiecesPerValue = 4;
constexpr uint32_t kPieceBits = 16;
constexpr uint32_t kPieceMask = 0xFFFF;

// The length leaves out the terminating NUL, and the text must be a valid NUL-terminated string.
// One too long for a sub-block is refused by WriteFlashConfigSubblock.
void WriteStringSubblock(QelApiInterface& api, uint16_t device, const char* name, const char* text) {
  uint32_t written = 0;
  api.WriteFlashConfigSubblock(device, QEL_REG_FLASH_CAMERA, name, reinterpret_cast<const uint8_t*>(text),
                               static_cast<uint32_t>(std::strlen(text)), &written);
}
}  // namespace

// The values are moved as raw 8-byte patterns, without conversion: the doubles read here are the
// bits that WriteCameraCalibration takes as uint64_t.
void QelApiInterface::ReadCameraCalibration(uint16_t device, double* values, uint32_t n, uint32_t* read) {
  SetActiveDevice(device);
  *read = 0;
  uint32_t bytes = 0;
  switch (GetFlashFormat(device)) {
    case 1: {
      // The product is formed in 64 bits because n = 0x20000000 times 8 would wrap to 0 in 32
      // bits. The result is capped at what a format 1 block can hold.
      std::vector<uint8_t> data(std::min<uint64_t>(uint64_t{n} * kValueBytes, QEL_FLASH_V1_DATA_BYTES));
      ReadFlashConfigData(device, QEL_REG_FLASH_CAMERA, data.data(), static_cast<uint32_t>(data.size()), &bytes);
      // The bytes read never exceed the vector's size, which is itself at most n values, so the
      // copy fits the caller's array.
      std::memcpy(values, data.data(), bytes);
      break;
    }
    case 2: {
      const uint32_t address = QelLocateFlashBlock(*this, QEL_REG_FLASH_CAMERA, true);
      std::array<uint8_t, QEL_FLASH_SUBSECTOR_BYTES> image{};
      // The whole subsector is needed, since the table that leads to the sub-block lies in the
      // same subsector as the sub-block.
      FlashReadSubsector(device, address, image.data(), QEL_FLASH_REGION_CONFIG);
      const std::vector<uint32_t> offsets = QelFindSubblocks(image.data(), "CAMERA CAL");
      if (offsets.empty()) QelThrow(QEL_ERR_FLASH_UNKNOWN_BLOCK);
      // If several sub-blocks carry the name, the first in table order is read. A write updates
      // them all, so they hold the same data afterwards.
      const uint8_t* sub = image.data() + offsets.front();
      // The smallest of stored length, sub-block capacity and caller's room wins: a Length of 24
      // with n = 2 copies 16 bytes, two values. A Length of 0 gives no values here, whereas
      // ReadFlashConfigData takes 0 as a full block.
      bytes = static_cast<uint32_t>(std::min<uint64_t>(
          {QelBlockHeaderAt(sub).Length, QEL_FLASH_SUBBLOCK_DATA_BYTES, uint64_t{n} * kValueBytes}));
      std::memcpy(values, sub + QEL_FLASH_SUBBLOCK_DATA_OFFSET, bytes);
      break;
    }
    default:
      QelThrow(QEL_ERR_FLASH_FORMAT_UNKNOWN);
  }
  *read = bytes / kValueBytes;
}

void QelApiInterface::WriteCameraCalibration(uint16_t device, const uint64_t* values, uint32_t n,
                                             uint32_t* written) {
  *written = 0;
  // Compared in 64 bits; once this has passed, the 32-bit product handed to the flash write below
  // cannot wrap.
  if (uint64_t{n} * kValueBytes > QEL_FLASH_SUBBLOCK_DATA_BYTES) QelThrow(QEL_ERR_FLASH_TOO_MUCH_DATA);
  uint32_t stored = 0;
  // Flash comes before the registers, so a failed flash write leaves register 165 as it was.
  WriteFlashConfigSubblock(device, QEL_REG_FLASH_CAMERA, "CAMERA CAL", reinterpret_cast<const uint8_t*>(values),
                           n * kValueBytes, &stored);
  InstallCameraCalibration(device, values, n, written);
}

void QelApiInterface::InstallCameraCalibration(uint16_t device, const uint64_t* values, uint32_t n,
                                               uint32_t* installed) {
  SetActiveDevice(device);
  *installed = 0;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < kPiecesPerValue; ++j) {
      // The shift runs 48, 32, 16, 0 as j goes from 0 to 3.
      const uint32_t shift = (kPiecesPerValue - 1 - j) * kPieceBits;
      // The bit pattern of the double 1.0, 0x3FF0000000000000, gives the pieces 0x3FF0, 0, 0, 0.
      const auto piece = static_cast<uint32_t>(values[i] >> shift) & kPieceMask;
      // Pieces are numbered across all values: value 1, piece 2 has index 6, which lands at
      // 0x180000. The index has 14 bits above the shift, so it fits for up to 4096 values.
      _RegisterWrite(QEL_REG_CAMERA_CAL_COEFF, (kPiecesPerValue * i + j) << kCameraIndexShift | piece);
    }
    // A value counts once its four pieces are written; a failure in the middle of one leaves it
    // out of the count.
    ++*installed;
  }
  // Reached after the last piece has been accepted, and also for n = 0, where no piece is sent.
  _RegisterWrite(QEL_REG_CAMERA_CAL_LOADED, 1);
}

// Four separate rewrites of the same camera subsector: if one fails, the strings before it are
// already stored. The configuration copy that GetCameraInfo reads is not updated here.
void QelApiInterface::InstallCameraInfo(uint16_t device, const char* model, const char* maker, const char* serial,
                                        const char* usbName) {
  WriteStringSubblock(*this, device, "CAMERA MODEL", model);
  WriteStringSubblock(*this, device, "CAMERA MFG", maker);
  WriteStringSubblock(*this, device, "CAMERA SN", serial);
  WriteStringSubblock(*this, device, "CAMERA USB_NAME", usbName);
}

void QelApiInterface::InstallCameraRanges(uint16_t device, uint32_t n, const uint16_t* ids, const float* min,
                                          const float* max) {
  // The limit is tested before n sizes the record buffer. The three input arrays must each hold n
  // elements.
  if (n > QEL_FLASH_MAX_RANGES) QelThrow(QEL_ERR_FLASH_TOO_MUCH_DATA);
  std::vector<uint8_t> records(n * QEL_CAMERA_PROPERTY_RECORD_SIZE);
  for (uint32_t i = 0; i < n; ++i) {
    // Records lie back to back, record i starting at i times the record size, and their second
    // field is stored as 0.
    QelCameraPropertyToBytes({ids[i], 0, min[i], max[i]}, records.data() + i * QEL_CAMERA_PROPERTY_RECORD_SIZE);
  }
  uint32_t written = 0;
  WriteFlashConfigSubblock(device, QEL_REG_FLASH_CAMERA, "CAMERA RANGES", records.data(),
                           static_cast<uint32_t>(records.size()), &written);
}

void QelApiInterface::GetCameraInfo(uint16_t device, char* model, char* maker, char* serial, char* usbName,
                                    uint32_t size) {
  SetActiveDevice(device);
  // The strings come from the library's configuration copy, so no flash request is made. The one
  // size applies to each of the four output buffers.
  const QelConfigCamera& camera = mConfig.Device().Array().Camera();
  CopyTextOut(model, size, camera.Model);
  CopyTextOut(maker, size, camera.Mfg);
  CopyTextOut(serial, size, camera.Sn);
  CopyTextOut(usbName, size, camera.UsbName);
}

void QelApiInterface::GetCameraRanges(uint16_t device, uint32_t n, uint32_t* count, uint16_t* ids, float* min,
                                      float* max) {
  SetActiveDevice(device);
  const QelConfigCameraPropertyArray& properties = mConfig.Device().Array().Camera().Properties();
  // The count reported is that of the entries filled, not of those available; elements past it are
  // left untouched.
  const uint32_t k = std::min<uint32_t>(n, QEL_NUM_CAMERA_PROPERTIES);
  for (uint32_t i = 0; i < k; ++i) {
    const QelConfigCameraProperty& property = properties.GetProperty(static_cast<int>(i));
    // The casts give the same types that InstallCameraRanges takes, so the three arrays can be
    // passed on to it as they are.
    ids[i] = static_cast<uint16_t>(property.PropertyId());
    min[i] = static_cast<float>(property.Minimum());
    max[i] = static_cast<float>(property.Maximum());
  }
  *count = k;
}
