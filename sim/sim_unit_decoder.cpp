/*
 * Checks each byte against the nibble its place demands and gathers address and value until the
 * fourth byte completes the unit: 0x71 0xE2 0x83 0x84 gives address 0x12, value 0x34.
 */
#include "sim/sim_unit_decoder.h"

namespace {

constexpr uint8_t kPlaceNibble[4] = {0x7, 0xE, 0x8, 0x8};

}  // namespace

bool QelSimUnitDecoder::Take(uint8_t byte) {
  const uint8_t high = byte >> 4;
  const uint8_t low = byte & 0x0F;
  if (high != kPlaceNibble[mPlace]) {
    // Further bad bytes while hunting belong to the same error.
    if (!mHunting) ++mErrors;
    mPlace = 0;
    mHunting = true;
    // A unit may start right at the byte that broke the last one.
    if (high != kPlaceNibble[0]) return false;
  }
  mHunting = false;
  switch (mPlace) {
    case 0:
      mAddress = static_cast<uint8_t>(low << 4);
      break;
    case 1:
      mAddress |= low;
      break;
    case 2:
      mValue = static_cast<uint8_t>(low << 4);
      break;
    default:
      mValue |= low;
      mPlace = 0;
      return true;
  }
  ++mPlace;
  return false;
}
