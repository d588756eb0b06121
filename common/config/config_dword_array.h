// A named table of unsigned 32-bit elements of a fixed data width, written
// through a port register: one 32-bit port word carries the element index in
// bits 18 and up and the element value in the low DataBits bits; the bits in
// between are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t QEL_PORT_INDEX_SHIFT = 18;

class QelConfigDwordArray {
 public:
  // That many zeroed elements.
  QelConfigDwordArray(uint32_t numElements, std::string name, uint32_t dataBits);

  // Throws 0x23230207 for an index not below NumElements.
  uint32_t ElementGet(uint32_t index) const;
  // Element (port word >> 18) := port word masked to DataBits bits. An index
  // not below NumElements throws 0x23240207 and changes nothing.
  void ElementSet(uint32_t portWord);

  // The port word of an index and a value: the value masked to DataBits bits
  // plus the index shifted left by 18.
  uint32_t RegisterValue(uint32_t index, uint32_t value) const;
  // The port word of the stored element.
  uint32_t RegisterValueGet(uint32_t index) const;

  uint32_t NumElements() const { return static_cast<uint32_t>(mData.size()); }
  uint32_t DataBits() const { return mDataBits; }
  const std::string& Name() const { return mName; }

  // Replaces the elements by that many zeroed ones; the old values are lost.
  void SetSize(uint32_t numElements);

  // The Coefficients element of a fixed-point table (16 fraction bits):
  // NumCoeff, then Coeff0, Coeff1, ... as element / 65536.
  std::string ToXmlAsCoeff() const;

 private:
  uint32_t ValueMask() const { return mDataBits >= 32 ? 0xFFFFFFFFu : (1u << mDataBits) - 1u; }

  std::string mName;
  std::vector<uint32_t> mData;
  uint32_t mDataBits;
};
