/*
 * Converts a camera range record to and from its flash bytes with shifts instead of a struct copy,
 * so the stored layout does not depend on the host's byte order.
 */
#include "common/config/camera_property_record.h"

#include <bit>

namespace {

uint32_t ReadLe32(const uint8_t* p) {
  // Each byte is widened to unsigned 32 bits first; promoted to int, a high byte shifted by 24
  // would reach the sign bit.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void WriteLe32(uint32_t v, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TQelCameraProperty QelCameraPropertyFromBytes(const uint8_t* bytes) {
  TQelCameraProperty record{};
  record.propertyId = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  record.minimum = std::bit_cast<float>(ReadLe32(bytes + 4));
  record.maximum = std::bit_cast<float>(ReadLe32(bytes + 8));
  return record;
}

void QelCameraPropertyToBytes(const TQelCameraProperty& record, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(record.propertyId);
  bytes[1] = static_cast<uint8_t>(record.propertyId >> 8);
  bytes[2] = 0;
  bytes[3] = 0;
  WriteLe32(std::bit_cast<uint32_t>(record.minimum), bytes + 4);
  WriteLe32(std::bit_cast<uint32_t>(record.maximum), bytes + 8);
}
