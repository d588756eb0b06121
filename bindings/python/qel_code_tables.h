// The five code tables of the Python module: names that applications pass
// (frame order, camera resolution, image format, image property, FFT
// window) and the library's numeric codes. No Python here, so that the
// tables are tested on their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class QelCodeTable { FrameOrder, Resolution, ImageFormat, ImageProperty, FftWindow };

// ASCII A to Z become a to z; every other byte stays.
std::string QelLowerAscii(std::string_view text);

// The code of a name, compared whole after lower-casing. An unknown name,
// and a name longer than kQelMaxCodeName bytes, gives the table's unknown
// code: 0xFFFFFFFF for the frame order, 0 for the others. The library
// refuses that code.
uint32_t QelCodeFromName(QelCodeTable table, std::string_view name);
inline constexpr size_t kQelMaxCodeName = 262;

// The text of a code; an unknown code gives the table's "Unknown ..." text
// with the code as a signed decimal.
std::string QelNameFromCode(QelCodeTable table, uint32_t code);
