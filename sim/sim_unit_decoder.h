// Cuts the bytes a host writes into 4-byte command units. The high nibble of
// each byte tells its place (0x7_, 0xE_, 0x8_, 0x8_); the low nibbles carry
// an 8-bit address (bytes 0 and 1) and an 8-bit value (bytes 2 and 3). A byte
// out of place counts one decode error, and decoding resumes at the next 0x7_
// byte.
#pragma once

#include <cstddef>
#include <cstdint>

struct QelSimUnit {
  uint8_t address;
  uint8_t value;
};

class QelSimUnitDecoder {
 public:
  // Calls sink(QelSimUnit) for every unit completed by these bytes; a unit
  // may begin in one call and end in the next.
  template <typename Sink>
  void Feed(const uint8_t* data, size_t size, Sink&& sink) {
    for (size_t i = 0; i < size; ++i) {
      if (Take(data[i])) sink(QelSimUnit{mAddress, mValue});
    }
  }
  // Drops a partial unit (firmware reset, power-on).
  void Resynchronise() {
    mPlace = 0;
    mHunting = false;
  }
  uint64_t Errors() const { return mErrors; }

 private:
  // True when the byte completes a unit.
  bool Take(uint8_t byte);

  int mPlace = 0;
  bool mHunting = false;
  uint8_t mAddress = 0;
  uint8_t mValue = 0;
  uint64_t mErrors = 0;
};
