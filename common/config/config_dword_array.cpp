/*
 * Holds a bounds-checked table whose elements are written through packed port words. For tables of
 * up to 18 data bits and 16384 elements, RegisterValueGet yields the word that ElementSet turns
 * back into the same element.
 */
#include "common/config/config_dword_array.h"

#include <utility>

#include "common/runtime/qel_error_codes.h"

namespace {
constexpr QelErrorCode kErrElementGetIndex = 0x23230207;
constexpr QelErrorCode kErrElementSetIndex = 0x23240207;
}  // namespace

QelConfigDwordArray::QelConfigDwordArray(uint32_t numElements, std::string name, uint32_t dataBits)
    : mName(std::move(name)), mData(numElements, 0u), mDataBits(dataBits) {}

uint32_t QelConfigDwordArray::ElementGet(uint32_t index) const {
  if (index >= mData.size()) QelThrow(kErrElementGetIndex);
  return mData[index];
}

void QelConfigDwordArray::ElementSet(uint32_t portWord) {
  // The shift leaves 14 index bits, so a port word reaches elements 0 to 16383 at most.
  const uint32_t index = portWord >> QEL_PORT_INDEX_SHIFT;
  if (index >= mData.size()) QelThrow(kErrElementSetIndex);
  mData[index] = portWord & ValueMask();
}

uint32_t QelConfigDwordArray::RegisterValue(uint32_t index, uint32_t value) const {
  // With 18 data bits, index 3 and value 5 give 786432 + 5 = 786437.
  return (value & ValueMask()) + (index << QEL_PORT_INDEX_SHIFT);
}

uint32_t QelConfigDwordArray::RegisterValueGet(uint32_t index) const { return RegisterValue(index, ElementGet(index)); }

void QelConfigDwordArray::SetSize(uint32_t numElements) {
  // A new allocation, so that shrinking a table also gives its memory back.
  std::vector<uint32_t>(numElements, 0u).swap(mData);
}
