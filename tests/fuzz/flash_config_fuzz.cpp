// The flash configuration store loading a device's configuration area
// (formats V1 and V2) from a flash image whose configuration area the input
// replaces.
// Reader: service/flash/flash_config.cpp service/flash/flash_block_header.cpp service/flash/flash_address_guard.cpp service/flash/flash_camera_defaults_v1.cpp
//
// Input: byte 0 gives the microphone count the tables are sized to
// (1 + byte mod 64); then, subsector by subsector from the top of the flash
// (0xFFF000, the header, downwards), a 16-bit word and bytes: bits 0-12
// count the bytes (at most 4096), bit 15 fills the rest of the subsector
// with 0x00 (a block's zero padding) instead of leaving it erased (0xFF).
// Every subsector the input does not reach is erased.
//
// The load ends with a code from the documented set or none; the block
// registers name only addresses in the configuration area, with flags 0 or
// 1; the microphone tables keep their size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/config/qel_config.h"
#include "common/config/register_map.h"
#include "service/flash/flash_block_header.h"
#include "service/flash/flash_config.h"
#include "tests/flash/sim_flash_port.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr uint32_t kAreaFirst = 0xFF0000;  // in the chip: the top 64 KB
constexpr uint32_t kAreaBytes = 0x10000;
constexpr uint32_t kSubsector = 4096;
constexpr uint32_t kCountMask = 0x1FFF;
constexpr uint32_t kZeroFill = 0x8000;
constexpr uint32_t kBlockSlots = 10;

// The chip with a program and an erased configuration area, made once per
// process (16 MB); each input rewrites the area.
SimFlashPort* gPort = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPort = new SimFlashPort(QelSimFlashImageKind::Erased);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes in(data, size);
  const uint32_t mics = in.Byte() % 64 + 1;
  uint8_t* area = gPort->At(kAreaFirst);
  std::memset(area, 0xFF, kAreaBytes);
  for (uint32_t top = kAreaBytes; top > 0 && in.Left() > 0; top -= kSubsector) {
    const uint32_t word = in.Byte() | uint32_t{in.Byte()} << 8;
    const std::string_view bytes = in.Take(std::min(word & kCountMask, kSubsector));
    uint8_t* subsector = area + top - kSubsector;
    std::memcpy(subsector, bytes.data(), bytes.size());
    if ((word & kZeroFill) != 0) std::memset(subsector + bytes.size(), 0, kSubsector - bytes.size());
  }
  gPort->sent.clear();
  gPort->regions.clear();

  QelConfig config;
  SizeMicrophoneTables(config, mics);
  gPort->Attach(&config);
  QelFlashConfig store(*gPort, config);
  QelErrorCode code = 0;
  try {
    store.LoadConfig();
  } catch (QelErrorCode c) {
    code = c;
  }
  FUZZ_CHECK(FuzzCodeIn(code, {0,
                               0x23280200,  // no "HEADER"
                               0x23240200,  // header table's first entry
                               0x23210200, 0x23220200, 0x23230200,  // controller identity missing
                               0x23210204,  // block name
                               0x23230204, 0x23250204,  // "CAL", "MICS" short; camera calibration count
                               0x23260204, 0x23270204,  // sub-block name, type
                               0x23202206,              // unknown camera property
                               0x23241010,              // array serial "-1" (V1 camera defaults)
                               QEL_ERR_FLASH_FORMAT_UNKNOWN,
                               // the address guard
                               0x23202307, 0x23210307, 0x23220307, 0x23230307}),
             "code 0x%08X", code);
  for (uint32_t region : gPort->regions) FUZZ_CHECK(region == QEL_FLASH_REGION_CONFIG, "region %u", region);
  const QelConfigRegisters& r = config.Registers();
  for (uint32_t i = 0; i < kBlockSlots; ++i) {
    const uint32_t address = r.RegisterGet(QEL_REG_FLASH_ADDR_FIRST + i);
    FUZZ_CHECK(address == 0 || (address & QelSimFlashChip::kAddressMask) >= kAreaFirst, "block %u at 0x%08X", i,
               address);
    FUZZ_CHECK(r.RegisterGet(QEL_REG_FLASH_FLAGS_FIRST + i) <= 1, "block %u flags", i);
  }
  FUZZ_CHECK(r.CalCoeff().NumElements() == mics && r.MicCoordX().NumElements() == mics &&
                 r.MicCoordY().NumElements() == mics,
             "microphone tables resized");
  return 0;
}
