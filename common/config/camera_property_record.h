// TQelCameraProperty: the range record of one camera property as the device
// flash holds it, 12 bytes little-endian: 16-bit OpenCV capture-property id,
// two reserved bytes (zero when written, ignored when read), 32-bit float
// minimum, 32-bit float maximum. The flash block of camera ranges is a
// sequence of these records.
#pragma once

#include <cstddef>
#include <cstdint>

struct TQelCameraProperty {
  uint16_t propertyId;
  uint16_t reserved;
  float minimum;
  float maximum;
};
static_assert(sizeof(TQelCameraProperty) == 12, "camera range record is 12 bytes");

inline constexpr size_t QEL_CAMERA_PROPERTY_RECORD_SIZE = sizeof(TQelCameraProperty);

// The record held in 12 little-endian bytes; the reserved bytes read as 0.
TQelCameraProperty QelCameraPropertyFromBytes(const uint8_t* bytes);
// Writes the record as 12 little-endian bytes, reserved bytes zero.
void QelCameraPropertyToBytes(const TQelCameraProperty& record, uint8_t* bytes);
