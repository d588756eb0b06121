// The flash images a simulated device ships with, built from the block
// layout of the configuration area (formats V1 and V2) by the simulator's
// own builder, so that they serve as an independent reference for the
// service's loader and writer.
//
// Every image but "blank" starts with a program in the program area
// (0 up to the program area's end): "QSIMFPGA", u32 version, u32 length of
// the program in bytes (header included), then a deterministic filler; the
// rest of the area is erased. The general-purpose (0xFE0000) and OEM
// (0xFE1000-0xFEFFFF) areas are erased.
//
// Configuration area of "default" (format V2, one block per subsector):
//   0xFFF000 "HEADER"      table of 8 block pointers (entry 7 unused)
//   0xFFE000 "CAL0"        M x u32 0x00010000 (coefficient 1.0)
//   0xFFD000 "CAL"         the same
//   0xFFC000 "MICS"        M x u32 X << 16 | Y, sign and magnitude in 0.1 mm:
//                          a ring of radius 300 mm, microphone 0 on the X axis
//   0xFFB000 "QEL INFO"    "QEL SN" = the serial, "QEL MODEL" = "QEL-SIM-S0<series>",
//                          "QEL DESC" = "Simulated controller"
//   0xFFA000 "ARRAY INFO"  "ARRAY SN" = the array serial, "ARRAY MODEL" = "SIM<M>",
//                          "ARRAY DESC" = "Simulated <M>-microphone array",
//                          "ARRAY VARIANT" = "A"
//   0xFF9000 "CAMERA INFO" "CAMERA MODEL" "NONE", "CAMERA MFG" "SIM",
//                          "CAMERA SN" "00000", "CAMERA USB_NAME" "SIM CAMERA",
//                          "CAMERA CAL" empty, "CAMERA RANGES" 7 records
// All with Flags 0x101. The other images:
//   erased             the configuration area erased
//   blank              the whole chip erased (no program: the boot check fails)
//   fresh              what device initialisation writes: "CAL0", "CAL" and
//                      "MICS" reserved (Flags 0x100, no data), "ARRAY INFO"
//                      "000"/"NULL"/"NULL"/"", "CAMERA INFO" Flags 0x100 with six
//                      empty sub-blocks
//   v1                 format V1: a header page at 0xFFF000 and one page per
//                      block from 0xFFF100 (at most 56 microphones)
//   bad-header-name    "default" with the header block named "HEADR"
//   bad-header-entry   "default" whose table entry 0 points at 0xFFFFE000
//   short-cal          "default" with M - 1 words in "CAL"
//   short-mics         "default" with M - 1 words in "MICS"
//   camera-cal-15      "default" with 15 doubles in "CAMERA CAL"
//   unknown-range      "default" with property id 99 in the fourth range record
//   swapped-subblocks  "default" with "QEL SN" and "QEL MODEL" in each
//                      other's place in "QEL INFO"
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class QelSimFlashImageKind {
  Default,
  Erased,
  Blank,
  Fresh,
  V1,
  BadHeaderName,
  BadHeaderEntry,
  ShortCal,
  ShortMics,
  CameraCal15,
  UnknownRange,
  SwappedSubblocks,
};

bool QelSimFlashImageKindFromName(std::string_view name, QelSimFlashImageKind* kind);

struct QelSimFlashImageParams {
  uint32_t microphones = 40;
  uint32_t programAreaBytes = 0xFE0000;
  int series = 2;
  std::string serial = "QS000001";
  // The array's serial number ("ARRAY SN"), which on V1 devices also tells
  // the camera shipped with the array.
  std::string arraySerial = "SIM0001";
  uint32_t programVersion = 0x00020314;
};

// Block addresses as the configuration area's tables write them.
inline constexpr uint32_t QEL_SIM_BLOCK_HEADER = 0xFFFFF000;
inline constexpr uint32_t QEL_SIM_BLOCK_CAL0 = 0xFFFFE000;
inline constexpr uint32_t QEL_SIM_BLOCK_CAL = 0xFFFFD000;
inline constexpr uint32_t QEL_SIM_BLOCK_MICS = 0xFFFFC000;
inline constexpr uint32_t QEL_SIM_BLOCK_QEL_INFO = 0xFFFFB000;
inline constexpr uint32_t QEL_SIM_BLOCK_ARRAY_INFO = 0xFFFFA000;
inline constexpr uint32_t QEL_SIM_BLOCK_CAMERA_INFO = 0xFFFF9000;

// The program image's length: the whole area up to 1 MB.
uint32_t QelSimProgramBytes(uint32_t programAreaBytes);

// Writes an image over a whole chip (16 MB).
void QelSimBuildFlashImage(QelSimFlashImageKind kind, const QelSimFlashImageParams& params, std::span<uint8_t> chip);
