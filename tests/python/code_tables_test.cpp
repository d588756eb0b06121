// The module's code tables and its exception text, without Python.
#include <gtest/gtest.h>

#include <string>

#include "bindings/python/qel_code_tables.h"
#include "bindings/python/qel_error_text.h"

namespace {

using T = QelCodeTable;

// Matching ignores case but does not trim: " hamming" and "640 x 480" are unknown. The answer for
// an unknown name depends on the table. Frame order gives 0xFFFFFFFF, because 0 already means
// "block"; the other tables give 0. For the FFT window that is also the code of "none", so "bogus"
// and "Rectangular" cannot be told apart by the result.
TEST(CodeTables, EveryNameAndAliasEncodesInAnyCase) {
  struct Case {
    T table;
    const char* name;
    uint32_t code;
  };
  const Case cases[] = {
      {T::FrameOrder, "block", 0},
      {T::FrameOrder, "SCAN", 1},
      {T::FrameOrder, "blocks", 0xFFFFFFFF},
      {T::FrameOrder, "", 0xFFFFFFFF},
      {T::Resolution, "1024x768", 100},
      {T::Resolution, "800X600", 101},
      {T::Resolution, "640x480", 102},
      {T::Resolution, "320x240", 103},
      {T::Resolution, "1280x960", 104},
      {T::Resolution, "1600x1200", 105},
      {T::Resolution, "2048x1536", 106},
      {T::Resolution, "2592x1944", 107},
      {T::Resolution, "640 x 480", 0},
      {T::ImageFormat, "jpg", 1},
      {T::ImageFormat, "BMP", 2},
      {T::ImageFormat, "png", 3},
      {T::ImageFormat, "Tif", 4},
      {T::ImageFormat, "mat", 9},
      {T::ImageFormat, "gif", 0},
      {T::ImageFormat, "jpeg", 0},
      {T::ImageProperty, "brightness", 200},
      {T::ImageProperty, "Contrast", 201},
      {T::ImageProperty, "saturation", 202},
      {T::ImageProperty, "HUE", 203},
      {T::ImageProperty, "gain", 204},
      {T::ImageProperty, "sharpness", 205},
      {T::ImageProperty, "gamma", 206},
      {T::ImageProperty, "exposure", 0},
      {T::FftWindow, "none", 0},
      {T::FftWindow, "Rectangular", 0},
      {T::FftWindow, "custom", 1},
      {T::FftWindow, "user", 1},
      {T::FftWindow, "User Defined", 1},
      {T::FftWindow, "user-defined", 1},
      {T::FftWindow, "hamming", 2},
      {T::FftWindow, "hanning", 3},
      {T::FftWindow, "VoN HaNn", 3},
      {T::FftWindow, "vonhann", 3},
      {T::FftWindow, "blackman harris", 4},
      {T::FftWindow, "BLACKMAN_HARRIS", 4},
      {T::FftWindow, "Blackman-Harris", 4},
      {T::FftWindow, "bogus", 0},
      {T::FftWindow, " hamming", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QelCodeFromName(c.table, c.name), c.code) << c.name;
  }
}

TEST(CodeTables, OnlyAsciiLettersAreLowered) {
  // '@' and '[' are the ASCII neighbours of 'A' and 'Z', so a range that is off by one at either
  // end fails here. The bytes C3 84 are a capital letter in UTF-8 and must pass through unchanged.
  EXPECT_EQ(QelLowerAscii("AZaz09 _-\xC3\x84[@"), "azaz09 _-\xC3\x84[@");
}

TEST(CodeTables, ANameLongerThanTheCopyMatchesNothing) {
  EXPECT_EQ(QelCodeFromName(T::FftWindow, std::string(300, 'A')), 0u);
  // Starts with a valid name and runs four characters past the limit. A lookup that cut the name
  // short and dropped the padding would answer 1, the code of "scan".
  EXPECT_EQ(QelCodeFromName(T::FrameOrder, "scan" + std::string(kQelMaxCodeName, ' ')), 0xFFFFFFFFu);
}

// Decoding does not always give back the spelling that was encoded: "brightness" becomes 200,
// which decodes to "BRIGHTNESS". Unknown codes print as signed numbers, so 0xFFFFFFFF shows as -1.
// The wording is fixed per table, including whether a colon precedes the bracket.
TEST(CodeTables, DecodersGiveFixedTextsAndTheUnknownTextWithTheSignedCode) {
  struct Case {
    T table;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {T::FrameOrder, 0, "block"},
      {T::FrameOrder, 1, "scan"},
      {T::FrameOrder, 7, "Unknown frame order: (code=7)"},
      {T::FrameOrder, 0xFFFFFFFF, "Unknown frame order: (code=-1)"},
      {T::Resolution, 100, "1024x768"},
      {T::Resolution, 101, "800x600"},
      {T::Resolution, 107, "2592x1944"},
      {T::Resolution, 0, "Unknown resolution (code=0)"},
      {T::ImageFormat, 1, "jpg"},
      {T::ImageFormat, 9, "mat"},
      {T::ImageFormat, 5, "Unknown format (code=5)"},
      {T::ImageProperty, 200, "BRIGHTNESS"},
      {T::ImageProperty, 206, "GAMMA"},
      {T::ImageProperty, 207, "Unknown image property: (code=207)"},
      {T::FftWindow, 0, "Rectangular"},
      {T::FftWindow, 1, "Custom"},
      {T::FftWindow, 2, "Hamming"},
      {T::FftWindow, 3, "Hanning"},
      {T::FftWindow, 4, "Blackman-Harris"},
      {T::FftWindow, 5, "Unknown FFT window (code=5)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QelNameFromCode(c.table, c.code), c.text) << c.code;
  }
}

// Short codes are padded on the left with spaces, not zeros: 0xABCDEF has six digits and so gets
// two spaces after "0x".
TEST(ErrorText, CodeIsRightAlignedCapitalHexInEightPlaces) {
  struct Case {
    uint32_t code;
    const char* shown;
  };
  const Case cases[] = {
      {0, "(rc=0x       0)"},
      {5, "(rc=0x       5)"},
      {0xABCDEF, "(rc=0x  ABCDEF)"},
      {0x2320020A, "(rc=0x2320020A)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QelFormatError("QelOpen", "text", c.code), std::string("Error at QelOpen: text ") + c.shown);
  }
}

// The expected message is 390 characters long (9 + 63 + 2 + 300 + 16), and the code comes last, so
// any cut would lose it first.
TEST(ErrorText, LongTextsAreKeptWhole) {
  const std::string text(300, 't');
  const std::string name(63, 'n');
  EXPECT_EQ(QelFormatError(name.c_str(), text.c_str(), 0x23200207),
            "Error at " + name + ": " + text + " (rc=0x23200207)");
}

}  // namespace
