// Writing configuration blocks into the simulator's flash and loading them
// back: block bytes, the format gate, compound blocks, device and array
// initialisation and the factory calibration restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/config/register_map.h"
#include "service/flash/flash_config.h"
#include "service/host/call_trace.h"
#include "tests/flash/sim_flash_port.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"

namespace {

// Writes configuration blocks into a simulated flash and checks the raw bytes, the error codes and
// what a later load makes of them. A block fills one 4096-byte subsector, with its header at the
// start and its data from byte 256. The writers go by the format number held in the configuration,
// so a test either loads an image or calls SetFormat before it writes. Successful writes are
// compared byte by byte or loaded again; refused ones must leave the erase and page program counts
// as they were. The call trace is shared between tests, so those that make a traced writer fail
// clear it afterwards.
constexpr uint32_t kMics = 40;
constexpr uint32_t kFree = 0xFFFF8000;  // a subsector of the area no block uses
constexpr uint32_t kAreaOffset = 0xFF0000;
constexpr uint32_t kAreaBytes = 65536;

// Members are built in the order of declaration, and the store is bound to the two before it, so
// port and configuration must stay ahead of it.
struct Device {
  explicit Device(QelSimFlashImageKind kind, const QelSimFlashImageParams& params = {}) : port(kind, params) {
    SizeMicrophoneTables(config, params.microphones);
    port.Attach(&config);
  }
  QelErrorCode Load() { return ThrownCode([&] { store.LoadConfig(); }); }
  // What device initialisation does before it writes.
  void SetFormat(uint32_t format) { config.Array().Controller().FlashFormat = format; }
  uint32_t Reg(uint32_t r) const { return config.Registers().RegisterGet(r); }
  // Returns a copy, which later writes do not change. The address may be a full one such as
  // 0xFFFF8000 or an offset within the chip such as 0xFF0000.
  std::vector<uint8_t> Subsector(uint32_t address) {
    const uint8_t* at = port.At(address);
    return {at, at + 4096};
  }
  // The sum of both counters, so an unchanged value means neither an erase nor a page program.
  int Writes() const { return port.erases + port.pagePrograms; }

  SimFlashPort port;
  QelConfig config;
  QelFlashConfig store{port, config};
};

// Low byte first: the bytes 0xA0, 0x00 give 160.
uint16_t U16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t U32(const uint8_t* at) { return QelFlashRecordAt<uint32_t>(at); }
// The name begins at byte 8 of the header and is read up to its NUL, so it must be terminated.
// With the longest name, 23 characters and the NUL, it ends at byte 31.
std::string NameAt(const uint8_t* header) { return std::string(reinterpret_cast<const char*>(header + 8)); }

// Checks the half-open range from "from" up to but not including "to", both counted from the start
// of the vector.
bool AllEqual(const std::vector<uint8_t>& bytes, size_t from, size_t to, uint8_t value) {
  return std::all_of(bytes.begin() + from, bytes.begin() + to, [value](uint8_t b) { return b == value; });
}

// Consecutive 32-bit values starting at "first", so a misplaced or swapped word shows up as a
// wrong number.
std::vector<uint8_t> Words(uint32_t n, uint32_t first) {
  std::vector<uint8_t> out(4 * n);
  for (uint32_t i = 0; i < n; ++i) PutU32(out.data() + 4 * i, first + i);
  return out;
}

TEST(FlashWriteBlock, BlockBytesWithAndWithoutData) {
  Device d(QelSimFlashImageKind::Default);
  // Nothing has been loaded here, so the format has to be set by hand for the writer to accept the
  // call.
  d.SetFormat(2);
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  d.store.WriteConfigDataToFlash(kFree, 0, QEL_BLOCK_BINARY, "TEN BYTES", 0x101, ten, 10);
  std::vector<uint8_t> block = d.Subsector(kFree);
  EXPECT_EQ(U16(&block[0]), QEL_BLOCK_BINARY);
  EXPECT_EQ(U16(&block[2]), 10u);
  EXPECT_EQ(U16(&block[4]), 0u);
  EXPECT_EQ(U16(&block[6]), 0x101u);
  EXPECT_EQ(NameAt(block.data()), "TEN BYTES");
  // The name has 9 characters, so from byte 17 on, its NUL included, the rest of the first 256
  // bytes must be zero.
  EXPECT_TRUE(AllEqual(block, 8 + 9, 256, 0));
  EXPECT_TRUE(std::equal(ten, ten + 10, block.begin() + 256));
  // The data ends at 256 + 10 = 266. With data present the remainder is written as zeros, unlike
  // the reserved block below, which keeps the erased 0xFF.
  EXPECT_TRUE(AllEqual(block, 266, 4096, 0));

  // Reserved: no data, the data area stays erased whatever Length says.
  d.store.WriteBinaryConfigBlock(kFree, "RESERVED", 0x100, nullptr, 160);
  block = d.Subsector(kFree);
  EXPECT_EQ(U16(&block[2]), 160u);
  EXPECT_EQ(U16(&block[6]), 0x100u);
  EXPECT_TRUE(AllEqual(block, 8 + 8, 256, 0));
  EXPECT_TRUE(AllEqual(block, 256, 4096, 0xFF));

  // A string block stores its NUL; a 23-character name and 3840 bytes fit.
  d.store.WriteStringConfigBlock(kFree, "TEXT", 0x101, "abc");
  block = d.Subsector(kFree);
  EXPECT_EQ(U16(&block[0]), QEL_BLOCK_STRING);
  // Three characters and the NUL.
  EXPECT_EQ(U16(&block[2]), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[256])), "abc");
  // 4096 - 256 = 3840 bytes, the most that fits behind the header page.
  const std::vector<uint8_t> full(3840, 0x5A);
  const std::string name23(23, 'N');
  d.store.WriteConfigDataToFlash_V2(kFree, QEL_BLOCK_BINARY, name23, 0x101, full.data(), 3840);
  block = d.Subsector(kFree);
  EXPECT_EQ(NameAt(block.data()), name23);
  EXPECT_TRUE(AllEqual(block, 256, 4096, 0x5A));
}

// Refusals leave the flash as it was: no erase, no page program.
TEST(FlashWriteBlock, RefusedWritesTouchNothing) {
  const std::vector<uint8_t> data(3841, 1);
  // The sizes lie just beyond the limits: 24 characters against 23, 3841 bytes against 3840, 8
  // sub-blocks against 7 and 257 bytes in a sub-block against 256. Format 1 and an unknown format
  // have separate codes.
  const struct {
    const char* what;
    uint32_t format;
    std::function<void(QelFlashConfig&)> write;
    QelErrorCode code;
  } cases[] = {
      {"24-character name", 2,
       [](QelFlashConfig& s) { s.WriteConfigDataToFlash_V2(kFree, 2, std::string(24, 'N'), 0x101, nullptr, 0); },
       0x23202205},
      {"3841 bytes", 2, [&](QelFlashConfig& s) { s.WriteBinaryConfigBlock(kFree, "X", 0x101, data.data(), 3841); },
       0x23202201},
      {"V1 block", 1, [&](QelFlashConfig& s) { s.WriteBinaryConfigBlock(kFree, "X", 0x101, data.data(), 10); },
       0x2320020E},
      {"V1 string", 1, [](QelFlashConfig& s) { s.WriteStringConfigBlock(kFree, "X", 0x101, ""); }, 0x2320020E},
      {"V1 gate", 1,
       [](QelFlashConfig& s) { s.WriteConfigDataToFlash(kFree, 0, 2, "X", 0x101, nullptr, 4); }, 0x2320020E},
      {"unknown format", 3, [](QelFlashConfig& s) { s.WriteConfigDataToFlash(kFree, 0, 2, "X", 0x101, nullptr, 4); },
       0x2320020D},
      {"8 sub-blocks", 2,
       [](QelFlashConfig& s) {
         const char* names[8] = {"A", "B", "C", "D", "E", "F", "G", "H"};
         const char* values[8] = {};
         s.WriteCompoundStringConfigSubsector(kFree, "X", names, values, 8, 0x101);
       },
       0x23210411},
      {"257-byte sub-block", 2,
       [&](QelFlashConfig& s) {
         const char* names[] = {"A", "B"};
         const void* values[] = {data.data(), data.data()};
         // The first sub-block is valid and the second is one byte too long. The sizes must be
         // checked before the erase, or the valid part would already have cost the old contents.
         const uint32_t lengths[] = {4, 257};
         s.WriteCompoundBinaryConfigSubsector(kFree, "X", names, values, lengths, 2, 0x101);
       },
       0x23202201},
      {"sub-block type 3", 2,
       [](QelFlashConfig& s) {
         const uint16_t types[] = {1, 3};
         const char* names[] = {"A", "B"};
         const void* values[] = {"a", "b"};
         s.WriteCompoundConfigSubsector(kFree, "X", types, names, values, nullptr, 2, 0x101);
       },
       0x23201003},
      {"array initialisation on V1", 1, [](QelFlashConfig& s) { s.InitializeArray_V2("M", "S", "D", "V"); },
       0x2320020E},
  };
  for (const auto& c : cases) {
    // A root for each case, so the log examined below holds only that case's lines.
    TempRoot root;
    Device d(c.format == 1 ? QelSimFlashImageKind::V1 : QelSimFlashImageKind::Default);
    if (c.format == 1) {
      ASSERT_EQ(d.Load(), 0u);
    }
    // Comes after the load, which would otherwise put the image's own format in its place.
    d.SetFormat(c.format);
    const std::vector<uint8_t> before(d.port.Bytes().begin(), d.port.Bytes().end());
    EXPECT_EQ(ThrownCode([&] { c.write(d.store); }), c.code) << c.what;
    EXPECT_EQ(d.Writes(), 0) << c.what;
    // Compares the bytes too, so the result does not rest on the port's counters alone.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), d.port.Bytes().begin())) << c.what;
    // The unknown sub-block type also leaves a log line that names the offending value.
    if (c.code == 0x23201003) {
      EXPECT_NE(ReadFileText(root.LogFile()).find("QelFlashConfig::WriteCompoundConfigSubsector: type =  3"),
                std::string::npos);
    }
  }
  // A V1 block without data has no page to write.
  Device v1(QelSimFlashImageKind::V1);
  // The format comes from the loaded image here. The same writer is refused with ten bytes in the
  // table above; with a null pointer and length 0 it returns normally.
  ASSERT_EQ(v1.Load(), 0u);
  EXPECT_EQ(ThrownCode([&] { v1.store.WriteBinaryConfigBlock(kFree, "X", 0x101, nullptr, 0); }), 0u);
}

TEST(FlashWriteBlock, SevenSubblocksFillTheBlockAndReadBack) {
  Device d(QelSimFlashImageKind::Default);
  d.SetFormat(2);
  const char* names[7] = {"S0", "S1", "S2", "S3", "EMPTY", "B5", "B6"};
  const uint16_t types[7] = {1, 1, 1, 1, 1, 2, 2};
  // Exactly as long as a sub-block's data may be, which leaves no room for a NUL. The reader has
  // to go by the stored length.
  const std::string longest(256, 'z');
  const std::vector<uint8_t> bytes = Words(64, 0x01020304);  // 256 bytes
  const void* values[7] = {"zero", "one", "two", longest.c_str(), nullptr, bytes.data(), bytes.data()};
  // The zeros belong to string entries, whose length is taken from the text itself. The last two
  // are binary and need theirs: a full 256 bytes and an odd 3.
  const uint32_t lengths[7] = {0, 0, 0, 0, 0, 256, 3};
  d.store.WriteCompoundConfigSubsector(kFree, "SEVEN", types, names, values, lengths, 7, 0x101);

  const std::vector<uint8_t> block = d.Subsector(kFree);
  EXPECT_EQ(U16(&block[0]), QEL_BLOCK_COMPOUND);
  // The length covers the whole data area, however little the sub-blocks hold.
  EXPECT_EQ(U16(&block[2]), 3840u);
  for (uint32_t i = 0; i < 7; ++i) {
    // A table entry takes 32 bytes: a zero word, the name at byte 4 and the sub-block's address at
    // byte 28.
    const uint8_t* entry = &block[256 + 32 * i];
    EXPECT_EQ(U32(entry), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry + 4)), names[i]);
    // Addresses are absolute. Sub-block 0 is at 0xFFFF8200 and sub-block 6 at 0xFFFF8E00, whose
    // 512 bytes end with the subsector; an eighth would begin in the next one.
    EXPECT_EQ(U32(entry + 28), kFree + 512 + 512 * i);
    const uint8_t* sub = &block[512 + 512 * i];
    EXPECT_EQ(U16(sub + 6), 0x101u) << i;
    EXPECT_EQ(U16(sub + 4), 0u) << i;
  }
  // Seven entries end at 256 + 224 = 480, and the 32 bytes up to the first sub-block are zero.
  EXPECT_TRUE(AllEqual(block, 256 + 32 * 7, 512, 0));

  // The loader's compound reader takes the block back.
  uint8_t storage[7][256];
  uint8_t* buffers[7];
  uint32_t got[7] = {};
  for (int i = 0; i < 7; ++i) buffers[i] = storage[i];
  // The reader gets the data area without the block's header, so the pointer starts at byte 256.
  d.store.LoadCompoundConfigSubsector(&block[256], 3840, types, names, buffers, got, 7);
  // Strings come back without counting a NUL, 4 for "zero", whereas a plain string block counts
  // it. The null value comes back with length 0.
  const uint32_t expected[7] = {4, 3, 3, 256, 0, 256, 3};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], expected[i]) << names[i];
  EXPECT_EQ(std::string(reinterpret_cast<char*>(storage[0]), 4), "zero");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(storage[3]), 256), longest);
  EXPECT_EQ(0, std::memcmp(storage[5], bytes.data(), 256));
  EXPECT_EQ(0, std::memcmp(storage[6], bytes.data(), 3));
}

// Each block kind of the layout, written and then loaded.
TEST(FlashWriteBlock, WrittenBlocksLoadBack) {
  Device d(QelSimFlashImageKind::Default);
  ASSERT_EQ(d.Load(), 0u);
  const std::vector<uint8_t> cal = Words(kMics, 0x9000);
  std::vector<uint8_t> mics(4 * kMics);
  // X goes into the upper 16 bits and Y into the lower: microphone 5 has X 0x8005 and Y 105. The
  // top bit of X is set, so a reader that extended the sign would be caught.
  for (uint32_t i = 0; i < kMics; ++i) PutU32(&mics[4 * i], (0x8000u | i) << 16 | (100 + i));
  d.store.WriteBinaryConfigBlock(QEL_SIM_BLOCK_CAL, "CAL", 0x101, cal.data(), static_cast<uint32_t>(cal.size()));
  d.store.WriteBinaryConfigBlock(QEL_SIM_BLOCK_MICS, "MICS", 0x101, mics.data(), static_cast<uint32_t>(mics.size()));
  TQelBlockPtr table[8] = {};
  // Fills the table with the addresses that the following install call looks up, so it has to run
  // first.
  d.store.InstallHeaderBlock(table, 8);
  d.store.InstallQelInfoBlock(table, "MODEL-2", "SERIAL-2", "Second controller");

  std::vector<double> calibration(14);
  // Exact in binary, so the read-back can be compared for equality; the last value is 1.5 * 13 - 3
  // = 16.5.
  for (size_t i = 0; i < calibration.size(); ++i) calibration[i] = 1.5 * static_cast<double>(i) - 3.0;
  // One range record: the property number in the first two bytes, two bytes left zero, then
  // minimum and maximum as floats at 4 and 8.
  std::vector<uint8_t> ranges(12);
  PutU16(&ranges[0], 14);  // gain 2..90
  const float range[2] = {2, 90};
  std::memcpy(&ranges[4], range, 8);
  const char* names[6] = {"CAMERA MODEL", "CAMERA MFG", "CAMERA SN", "CAMERA USB_NAME", "CAMERA CAL", "CAMERA RANGES"};
  const uint16_t types[6] = {1, 1, 1, 1, 2, 2};
  const void* values[6] = {"CAM-M", "CAM-F", "CAM-S", "CAM-U", calibration.data(), ranges.data()};
  const uint32_t lengths[6] = {0, 0, 0, 0, 14 * 8, 12};
  d.store.WriteCompoundConfigSubsector(QEL_SIM_BLOCK_CAMERA_INFO, "CAMERA INFO", types, names, values, lengths, 6,
                                       0x101);

  // Loads into a new configuration, so values left in the first one cannot satisfy the checks. The
  // port must be attached to it before the load.
  QelConfig reloaded;
  SizeMicrophoneTables(reloaded, kMics);
  d.port.Attach(&reloaded);
  QelFlashConfig store(d.port, reloaded);
  ASSERT_EQ(ThrownCode([&] { store.LoadConfig(); }), 0u);
  const QelConfigRegisters& r = reloaded.Registers();
  for (uint32_t i = 0; i < kMics; ++i) {
    EXPECT_EQ(r.CalCoeff().ElementGet(i), 0x9000u + i);
    EXPECT_EQ(r.MicCoordX().ElementGet(i), 0x8000u | i);
    EXPECT_EQ(r.MicCoordY().ElementGet(i), 100u + i);
  }
  const QelConfigController& c = reloaded.Array().Controller();
  EXPECT_EQ(c.Sn, "SERIAL-2");
  EXPECT_EQ(c.Model, "MODEL-2");
  EXPECT_EQ(c.Desc, "Second controller");
  const QelConfigCamera& camera = reloaded.Array().Camera();
  EXPECT_EQ(camera.Model + camera.Mfg + camera.Sn + camera.UsbName, "CAM-MCAM-FCAM-SCAM-U");
  ASSERT_EQ(d.port.cameraCalibration.size(), 14u);
  // The port keeps the 64-bit patterns, which are turned back into doubles for the comparison.
  EXPECT_EQ(std::bit_cast<double>(d.port.cameraCalibration[13]), calibration[13]);
  const auto& properties = camera.Properties();
  EXPECT_EQ(properties.GetProperty(properties.PropertyToIndexLookup(14)).Maximum(), 90);
}

TEST(FlashInitialize, ErasedDeviceBecomesTheFreshImageAndLoads) {
  QelSimFlashImageParams params;
  params.programAreaBytes = 65536;
  Device d(QelSimFlashImageKind::Erased, params);
  d.SetFormat(2);
  TQelBlockPtr table[8] = {};
  // Must come first: it erects the block table from which the steps after it take their addresses.
  d.store.InstallHeaderBlock(table, 8);
  d.store.InitializeMicrophoneBlocks(table);
  d.store.InstallQelInfoBlock(table, "QEL-SIM-S02", "QS000001", "Simulated controller");
  d.store.InitializeArrayInfoBlock(table);
  d.store.InitializeCameraInfoBlock(table);

  std::vector<uint8_t> fresh(QelSimFlashChip::kBytes);
  // Built from the same parameters, since a different microphone count or serial would change the
  // expected bytes.
  QelSimBuildFlashImage(QelSimFlashImageKind::Fresh, params, fresh);
  // Goes one subsector at a time so that a mismatch is reported with its address.
  for (uint32_t i = 0; i < kAreaBytes; i += 4096)
    ASSERT_EQ(0, std::memcmp(d.port.At(kAreaOffset + i), &fresh[kAreaOffset + i], 4096))
        << "subsector 0x" << std::hex << kAreaOffset + i;
  // The table offers eight entries and the last stays empty.
  EXPECT_EQ(table[7].Address, 0u);

  ASSERT_EQ(d.Load(), 0u);
  EXPECT_EQ(d.config.Array().Sn, "000");
  EXPECT_EQ(d.Reg(QEL_REG_CAL_EN), 1u);
  EXPECT_EQ(d.Reg(180), QEL_SIM_BLOCK_CAL0);
  EXPECT_EQ(d.Reg(196), 0u);
}

// A device that reports LAST_MIC 0 reserves its blocks for the count of
// its hardware type, not for one microphone.
TEST(FlashInitialize, MicrophoneBlocksFollowTheDeviceCount) {
  // LAST_MIC is an index, so 39 means 40 microphones. A value other than 0 takes precedence: 15
  // gives 16 although type 6 alone would give 64. With 0 the type decides, 64 for type 6 and 32
  // for type 2.
  const struct {
    uint32_t lastMic, hwType, microphones;
  } cases[] = {{39, 3, 40}, {0, 6, 64}, {0, 2, 32}, {15, 6, 16}};
  for (const auto& c : cases) {
    Device d(QelSimFlashImageKind::Erased);
    d.SetFormat(2);
    d.port.deviceRegisters[QEL_REG_LAST_MIC] = c.lastMic;
    d.port.deviceRegisters[QEL_REG_HW_TYPE] = c.hwType;
    d.config.Registers().RegisterSet(QEL_REG_HW_TYPE, c.hwType);
    TQelBlockPtr table[8] = {};
    d.store.InstallHeaderBlock(table, 8);
    d.store.InitializeMicrophoneBlocks(table);
    for (uint32_t address : {QEL_SIM_BLOCK_CAL0, QEL_SIM_BLOCK_CAL, QEL_SIM_BLOCK_MICS})
      EXPECT_EQ(U16(d.port.At(address) + 2), 4 * c.microphones) << c.lastMic << "/" << c.hwType;
    // The table in memory follows the same count as the blocks in flash.
    EXPECT_EQ(d.config.Registers().CalCoeff().NumElements(), c.microphones);
  }
}

TEST(FlashInitialize, ArrayInitialisationShowsAfterReload) {
  Device d(QelSimFlashImageKind::Default);
  ASSERT_EQ(d.Load(), 0u);
  // Removes marks that an earlier test may have left, so that the 0 below speaks for this call.
  TraceClear();
  d.store.InitializeArray_V2("NEW MODEL", "NEW-SN-7", "New description", "B");
  EXPECT_EQ(TracePeek(), 0u);  // popped again
  // The values are checked only after this load, so they come from the flash.
  ASSERT_EQ(d.Load(), 0u);
  const QelConfigArray& a = d.config.Array();
  EXPECT_EQ(a.Sn, "NEW-SN-7");
  EXPECT_EQ(a.Model, "NEW MODEL");
  EXPECT_EQ(a.Desc, "New description");
  EXPECT_EQ(a.Variant, "B");

  // No "ARRAY INFO" found: address 0 fails in the device's address guard.
  d.config.Registers().RegisterSet(182, 0);
  // The first initialisation has already written, so the check is for no further writes and not
  // for 0.
  const int writes = d.Writes();
  EXPECT_EQ(ThrownCode([&] { d.store.InitializeArray_V2("M", "S", "D", "V"); }), 0x23210307u);
  // A writer that throws leaves its mark in place, while a successful one removes it, as the check
  // for 0 above shows.
  EXPECT_EQ(TracePeek(), 0x40Cu);  // the innermost traced writer failed
  EXPECT_EQ(d.Writes(), writes);
  TraceClear();
}

TEST(FlashRestoreFactory, CalTakesTheFactoryDataUnderItsOwnHeader) {
  Device d(QelSimFlashImageKind::Default);
  // Factory data differs from the data in use; CAL's header says 0x101 with
  // a Length of its own.
  const std::vector<uint8_t> factory = Words(kMics, 0x11000);
  std::memcpy(d.port.At(QEL_SIM_BLOCK_CAL0) + 256, factory.data(), factory.size());
  // Two words more than the factory data, 168 bytes against 160, so the two headers differ in
  // their length and it can be seen which one survives.
  const std::vector<uint8_t> inUse = Words(kMics + 2, 0xC000);
  PutBlockHeader(d.port.At(QEL_SIM_BLOCK_CAL), 2, static_cast<uint16_t>(inUse.size()), 0x101, "CAL");
  std::memcpy(d.port.At(QEL_SIM_BLOCK_CAL) + 256, inUse.data(), inUse.size());
  ASSERT_EQ(d.Load(), 0u);
  // Taken after the load and before the restore; with the CAL0 copy it provides both halves of the
  // expected result.
  const std::vector<uint8_t> calBefore = d.Subsector(QEL_SIM_BLOCK_CAL);
  const std::vector<uint8_t> cal0 = d.Subsector(QEL_SIM_BLOCK_CAL0);

  d.store.RestoreFactoryCalibration();
  const std::vector<uint8_t> cal = d.Subsector(QEL_SIM_BLOCK_CAL);
  // The first 32 bytes, the header with its length and name, stay those of CAL. Everything behind
  // them comes from CAL0.
  EXPECT_TRUE(std::equal(cal.begin(), cal.begin() + 32, calBefore.begin()));
  EXPECT_TRUE(std::equal(cal.begin() + 32, cal.end(), cal0.begin() + 32));
  EXPECT_EQ(d.config.Registers().CalCoeff().ElementGet(0), 0xC000u);  // not reloaded
  ASSERT_EQ(d.Load(), 0u);
  // The last microphone's factory value, 0x11000 + 39 = 0x11027, in place of the 0xC027 that was
  // in use.
  EXPECT_EQ(d.config.Registers().CalCoeff().ElementGet(kMics - 1), 0x11000u + kMics - 1);
}

TEST(FlashRestoreFactory, RefusedWithoutValidFactoryData) {
  // Registers 180 and 179 hold the block addresses of CAL0 and CAL. The alterations change the
  // loaded configuration in memory, not the flash, so they must come after the load.
  const struct {
    const char* what;
    QelSimFlashImageKind kind;
    std::function<void(Device&)> alter;
    QelErrorCode code;
  } cases[] = {
      {"reserved CAL0 of a fresh device", QelSimFlashImageKind::Fresh, [](Device&) {}, 0x23270200},
      {"no CAL0 address", QelSimFlashImageKind::Default,
       [](Device& d) { d.config.Registers().RegisterSet(180, 0); }, 0x23270200},
      {"no CAL address", QelSimFlashImageKind::Default,
       [](Device& d) { d.config.Registers().RegisterSet(179, 0); }, 0x23270200},
      {"V1", QelSimFlashImageKind::V1, [](Device&) {}, 0x2320020E},
      {"unknown format", QelSimFlashImageKind::Default, [](Device& d) { d.SetFormat(0); }, 0x2320020D},
  };
  for (const auto& c : cases) {
    Device d(c.kind);
    ASSERT_EQ(d.Load(), 0u) << c.what;
    c.alter(d);
    EXPECT_EQ(ThrownCode([&] { d.store.RestoreFactoryCalibration(); }), c.code) << c.what;
    EXPECT_EQ(d.Writes(), 0) << c.what;
  }
}

// Device faults reach the block writer's caller unchanged.
TEST(FlashWriteBlock, ChipFaultsPropagate) {
  const struct {
    const char* what;
    std::function<void(QelSimFlashChip&)> fault;
    QelErrorCode code;
  } cases[] = {
      {"write-protected", [](QelSimFlashChip& c) { c.SetWriteProtect(true); }, 0x23202310},
      {"busy", [](QelSimFlashChip& c) { c.SetStuckBusy(true); }, 0x23202303},
  };
  for (const auto& c : cases) {
    Device d(QelSimFlashImageKind::Default);
    ASSERT_EQ(d.Load(), 0u);
    // Armed after the load, so that the fault meets the write and not the reading of the image.
    c.fault(d.port.Chip(QEL_FLASH_CHIP_MAIN));
    EXPECT_EQ(ThrownCode([&] { d.store.InitializeArray_V2("M", "S", "D", "V"); }), c.code) << c.what;
    // The failed writer's mark would otherwise remain for the next case or test.
    TraceClear();
  }
}

}  // namespace
