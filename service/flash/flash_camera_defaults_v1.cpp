// Camera defaults of V1 devices, whose flash holds no camera identity and no
// property ranges: the camera shipped with the array is told by the array's
// serial number.
#include <algorithm>
#include <array>
#include <string_view>

#include "common/runtime/qel_error_codes.h"
#include "service/flash/flash_config.h"

namespace {
// Reported when the camera has to be chosen while the array serial is still "-1".
constexpr QelErrorCode kErrArraySerialUnset = 0x23241010;

// Arrays of the first production run, shipped with the Spinel camera.
constexpr std::array<std::string_view, 13> kSpinelArraySerials = {
    "A1001", "A1002", "A1003", "A1004", "A1005", "A1006", "A1007",
    "A1008", "A1009", "A1010", "A1011", "A1012", "A1013"};

struct Range {
  uint16_t id;  // OpenCV capture property
  float minimum, maximum;
};

// One complete set of defaults for a camera. Apply copies the ranges by index, so each set must
// fill all seven.
struct CameraDefaults {
  const char* model;
  const char* mfg;
  const char* usbName;
  // Brightness, contrast, saturation, hue, gamma, sharpness, gain.
  Range ranges[QEL_CAMERA_V1_RANGES];
};

constexpr CameraDefaults kSpinel = {
    "UC80MPA", "Spinel", "USB 2.0 CAMERA",
    {{10, -64, 64}, {11, 0, 64}, {12, 0, 128}, {13, -40, 40}, {22, 72, 500}, {20, 0, 6}, {14, 0, 100}}};
constexpr CameraDefaults kLeopard = {
    "IZONE", "Leopard Imaging", "IZONE UVC 5M",
    {{10, 0, 15}, {11, 0, 15}, {12, 0, 15}, {13, -10, 10}, {22, 1, 10}, {20, 0, 15}, {14, 0, 9}}};

// Writes the identity strings straight into the configuration, but hands the ranges back in
// records; the caller still has to load those.
void Apply(const CameraDefaults& defaults, QelConfigCamera& camera, TQelCameraProperty records[QEL_CAMERA_V1_RANGES]) {
  camera.Model = defaults.model;
  camera.Mfg = defaults.mfg;
  camera.Sn = "00000";
  camera.UsbName = defaults.usbName;
  for (uint32_t i = 0; i < QEL_CAMERA_V1_RANGES; ++i) {
    const Range& r = defaults.ranges[i];
    records[i] = {r.id, 0, r.minimum, r.maximum};
  }
}
}  // namespace

// Needs the array serial to be in the configuration already, since the answer comes from that
// string alone. The match is exact, so "A1001" is found and "A1014" is not.
bool QelFlashConfig::CheckSpinelCamera_V1() const {
  const std::string& serial = mConfig.Array().Sn;
  if (serial == "-1") QelThrow(kErrArraySerialUnset);
  return std::find(kSpinelArraySerials.begin(), kSpinelArraySerials.end(), serial) != kSpinelArraySerials.end();
}

// Every serial outside the Spinel list gets the Leopard defaults, including one that no block has
// supplied.
void QelFlashConfig::CreateCameraSettings_V1(TQelCameraProperty records[QEL_CAMERA_V1_RANGES]) {
  if (CheckSpinelCamera_V1())
    CreateCameraSettings_Spinel(records);
  else
    CreateCameraSettings_Leopard(records);
}

void QelFlashConfig::CreateCameraSettings_Spinel(TQelCameraProperty records[QEL_CAMERA_V1_RANGES]) {
  Apply(kSpinel, mConfig.Array().Camera(), records);
}

void QelFlashConfig::CreateCameraSettings_Leopard(TQelCameraProperty records[QEL_CAMERA_V1_RANGES]) {
  Apply(kLeopard, mConfig.Array().Camera(), records);
}

// Installs the default identity and ranges whatever the valid bit says; valid decides just whether
// the calibration in data is loaded. A serial of "-1" throws before anything is stored.
void QelFlashConfig::LoadCameraInfo_V1(const uint8_t* data, uint32_t length, uint32_t valid) {
  TQelCameraProperty records[QEL_CAMERA_V1_RANGES];
  CreateCameraSettings_V1(records);
  // The records are turned into their byte form so that the defaults enter through
  // LoadCameraRanges, the same path as ranges read from a V2 block.
  uint8_t bytes[QEL_CAMERA_V1_RANGES * QEL_CAMERA_PROPERTY_RECORD_SIZE];
  for (uint32_t i = 0; i < QEL_CAMERA_V1_RANGES; ++i)
    QelCameraPropertyToBytes(records[i], bytes + i * QEL_CAMERA_PROPERTY_RECORD_SIZE);
  LoadCameraRanges(bytes, sizeof bytes);
  if (valid) LoadCameraCalibration(data, length);
}
