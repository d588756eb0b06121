// The maintenance operations on the simulator's two flash chips (64 KB
// program area), on the test clock: progress file, range copies, files,
// program upgrade, configuration update and restore from the reference.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/error_messages.h"
#include "service/flash/flash_config.h"
#include "service/flash/flash_temp_folder.h"
#include "service/host/progress_file_watch.h"
#include "tests/flash/sim_flash_port.h"
#include "tests/support/temp_root.h"
#include "tests/support/thrown_code.h"
#include "tests/support/virtual_clock.h"

namespace {

namespace fs = std::filesystem;

// Runs the store's long operations against a simulated pair of flash chips and checks the chip
// bytes, the returned flag, the log and the files left in the Temp folder. A Device couples port,
// configuration and store, while the Maintenance fixture supplies the folder, the log and the
// clock they run on. A typical test loads the configuration, arms a fault or places an input file,
// runs one operation and compares against a snapshot taken before. Files and log belong to the
// fixture, so they outlive a Device and carry over between the cases of a loop.
constexpr uint32_t kProgramBytes = 65536;
// Offset within the chip. The store addresses the same bytes as 0xFFFF0000, and the port records
// the low 24 bits. 0xFF0000 + 65536 = 0x1000000, so the area ends exactly at the end of the chip.
constexpr uint32_t kAreaOffset = 0xFF0000;
constexpr uint32_t kAreaBytes = 65536;

// Sets the program area's size and leaves the other parameters at their defaults. Device passes
// the same size on to SetFlashBase, so image and store agree on it.
QelSimFlashImageParams Params(uint32_t programBytes = kProgramBytes) {
  QelSimFlashImageParams p;
  p.programAreaBytes = programBytes;
  return p;
}

// The store works on this port and this configuration, so both are declared before it: members are
// destroyed in reverse order, and the store goes while they still exist.
struct Device {
  explicit Device(QelSimFlashImageKind kind, const QelSimFlashImageParams& params = Params()) : port(kind, params) {
    SizeMicrophoneTables(config, params.microphones);
    port.Attach(&config);
    // Gives the store the program area's size without a load. UpgradeProgram is also tested on
    // devices that never called Load and still expects a 65536-byte image there.
    store->SetFlashBase(params.programAreaBytes);
  }
  // Turns a thrown error into its code; 0 means that nothing was thrown.
  QelErrorCode Load() { return ThrownCode([&] { store->LoadConfig(); }); }
  // Returns a copy, so a result taken before an operation serves as the "before" state. Offset
  // plus bytes must stay within the chip, since nothing here checks it.
  std::vector<uint8_t> Chip(uint32_t id, uint32_t offset, uint32_t bytes) {
    const uint8_t* at = port.Chip(id).Bytes().data() + offset;
    return {at, at + bytes};
  }
  // Counts erases as well as page programs, so 0 shows that an operation stopped before it changed
  // anything.
  int Writes() const { return port.erases + port.pagePrograms; }

  SimFlashPort port;
  QelConfig config;
  // Held by pointer so that a test can end or replace the store while the port lives on. The
  // store's end has an effect of its own: it removes the progress file.
  std::unique_ptr<QelFlashConfig> store = std::make_unique<QelFlashConfig>(port, config);
};

// The service's Temp folder on the test's root, the clock that the 200 ms
// pauses run on, and the log.
struct Maintenance : ::testing::Test {
  // Maps the installation path to a place under the test's root; an empty name gives the folder
  // itself. Log and failure lines carry the unmapped path, so expectations on text use
  // QelFlashTempFile directly.
  std::string TempFile(std::string_view name) const { return root.Map(QelFlashTempFile(name)); }
  void PutFile(std::string_view name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(TempFile(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
  }
  // Answers -1 when the size cannot be read, which keeps a missing file apart from an empty one,
  // whose 0 is a valid progress value.
  int64_t FileBytes(std::string_view name) const {
    std::error_code ec;
    const auto n = fs::file_size(TempFile(name), ec);
    return ec ? -1 : static_cast<int64_t>(n);
  }
  std::string Log() const { return ReadFileText(root.LogFile()); }
  // Searches the whole log of the running test. In a loop the lines of earlier cases are still
  // there, so a positive check needs a text that is particular to its case, and a negative check
  // covers the earlier cases too.
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

  TempRoot root;
  VirtualClock clock;
};

// Gives the same bytes for the same arguments. The product wraps at 32 bits and bits 13 to 20 of
// the sum become the byte: with seed 7, byte 0 is 7 >> 13 = 0 and byte 1 is 2246822526 >> 13 =
// 274270, whose low byte is 94.
std::vector<uint8_t> Pattern(uint32_t bytes, uint32_t seed) {
  std::vector<uint8_t> out(bytes);
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((i * 2246822519u + seed) >> 13);
  return out;
}

using MaintenanceProgress = Maintenance;

TEST_F(MaintenanceProgress, LengthIsThePercentageAsTheInstallerReadsIt) {
  Device d(QelSimFlashImageKind::Default);
  PutFile("progress.tmp", std::vector<uint8_t>(100, 'G'));  // an earlier run's
  QelProgressFileWatch watch(TempFile("progress.tmp"));
  // The leftover's 100 bytes would read as a finished operation. The watch is therefore told of it
  // before the store starts, and must read 0 once ProgressSet(0) has run.
  watch.NoteStale();

  QelFlashConfig& s = *d.store;
  s.ProgressSet(0);
  ASSERT_TRUE(watch.TryOpen());
  EXPECT_EQ(watch.Length(), 0);
  // The steps build on one another, so their order matters: the two increments go from 50 to 51
  // and 52. Going from 81 back to 80 shows that the file can also shrink.
  const struct {
    std::function<void()> step;
    int64_t length;
  } steps[] = {{[&] { s.ProgressSet(5); }, 5},  {[&] { s.ProgressSet(50); }, 50}, {[&] { s.ProgressIncr(); }, 51},
               {[&] { s.ProgressIncr(); }, 52}, {[&] { s.ProgressSet(81); }, 81}, {[&] { s.ProgressSet(80); }, 80},
               {[&] { s.ProgressSet(100); }, 100}};
  for (const auto& step : steps) {
    step.step();
    EXPECT_EQ(watch.Length(), step.length);
    // The watch reads the file it opened, while this looks the path up again. Both must agree, so
    // replacing the file in mid-operation would show here.
    EXPECT_EQ(FileBytes("progress.tmp"), step.length);
  }
  EXPECT_EQ(ReadFileText(TempFile("progress.tmp")), std::string(100, 'G'));

  // A finished operation leaves the file, also when another device's
  // store goes; its own store's end removes it, and the watch still reads
  // the 100 it reached.
  Device other(QelSimFlashImageKind::Default);
  other.store.reset();
  EXPECT_EQ(FileBytes("progress.tmp"), 100);
  d.store.reset();
  EXPECT_EQ(FileBytes("progress.tmp"), -1);
  EXPECT_EQ(watch.Length(), 100);
}

TEST_F(MaintenanceProgress, WithoutTempFolderOperationsRunWithoutProgressAndFailAtTheFirstFile) {
  Device d(QelSimFlashImageKind::Default);
  // Takes away the place of the progress file and of upgrade.bin together. Lack of the first must
  // not end the operation; opening the second does, before any erase.
  fs::remove_all(TempFile(""));
  EXPECT_FALSE(d.store->UpgradeProgram());
  EXPECT_TRUE(Logged("Error opening file: err="));
  EXPECT_TRUE(Logged("Upgrade failed: Cannot open file: errno = 2 (No such file or directory): " +
                     QelFlashTempFile("upgrade.bin")))
      << Log();
  EXPECT_FALSE(Logged("Upgrade complete."));
  EXPECT_EQ(d.Writes(), 0);
}

// Progress steps of the whole-range copies: one per k subsectors.
TEST_F(MaintenanceProgress, CopiesStepByAreaSize) {
  // A subsector has 4096 bytes, so 64 KB are 16 of them: 16 steps are one per subsector, 8 are one
  // per two. 4 MB are 1024 subsectors, where one step each would run past 100 percent, so the
  // steps are spaced further apart.
  const struct {
    const char* what;
    uint32_t programBytes;
    bool program;
    uint32_t readSteps, writeSteps;
  } cases[] = {{"configuration area, 16 subsectors", kProgramBytes, false, 8, 16},
               {"64 KB program area", kProgramBytes, true, 8, 16},
               {"4 MB program area", 4u << 20, true, 19, 20}};
  for (const auto& c : cases) {
    Device d(QelSimFlashImageKind::Default, Params(c.programBytes));
    ASSERT_EQ(d.Load(), 0u);
    QelFlashConfig& s = *d.store;
    const uint32_t bytes = c.program ? c.programBytes : kAreaBytes;
    // The read fills this buffer and the write then sends the same bytes.
    std::vector<uint8_t> buffer(bytes);
    s.ProgressSet(0);
    const uint64_t slept = clock.SleptMs();
    ASSERT_TRUE(c.program ? s.ReadVhdl(buffer.data(), bytes) : s.ReadConfig(buffer.data(), bytes)) << c.what;
    EXPECT_EQ(s.ProgressPercent(), c.readSteps) << c.what;
    // For 16 subsectors this asks for at least 3200 ms, for 1024 at least 204800 ms. It is a lower
    // bound, so additional waits do not fail it.
    EXPECT_GE(clock.SleptMs() - slept, 200u * (bytes / 4096)) << c.what;  // the pause per subsector
    // Starts from 0 again; otherwise the write's steps would be added to those of the read.
    s.ProgressSet(0);
    ASSERT_TRUE(c.program ? s.WriteVhdl(buffer.data(), bytes) : s.WriteConfig(buffer.data(), bytes)) << c.what;
    EXPECT_EQ(s.ProgressPercent(), c.writeSteps) << c.what;
    EXPECT_EQ(FileBytes("progress.tmp"), c.writeSteps) << c.what;
  }
}

// The configuration area ends at the top of the address space: the copy
// stops after its last subsector and never wraps to address 0.
TEST_F(Maintenance, AreaWriteEndsAtTheTopSubsector) {
  Device d(QelSimFlashImageKind::Default);
  ASSERT_EQ(d.Load(), 0u);
  // Snapshot of the bytes at address 0. 0xFFFFF000 + 0x1000 overflows 32 bits to 0, so a copy that
  // ran on past the last subsector would damage exactly these.
  const std::vector<uint8_t> program = d.Chip(QEL_FLASH_CHIP_MAIN, 0, kProgramBytes);
  const std::vector<uint8_t> image = Pattern(kAreaBytes, 7);
  ASSERT_TRUE(d.store->WriteConfig(image.data(), kAreaBytes));
  ASSERT_EQ(d.port.internalWrites.size(), 16u);
  EXPECT_EQ(d.port.internalWrites.front(), 0xFF0000u);
  // The sixteenth write: 0xFF0000 + 15 * 0x1000.
  EXPECT_EQ(d.port.internalWrites.back(), 0xFFF000u);
  EXPECT_EQ(d.Chip(QEL_FLASH_CHIP_MAIN, kAreaOffset, kAreaBytes), image);
  EXPECT_EQ(d.Chip(QEL_FLASH_CHIP_MAIN, 0, kProgramBytes), program);

  // A range whose last piece is short of a subsector: padded with 0xFF.
  d.port.internalWrites.clear();
  // The end address is inclusive: 0xFFFFE000 to 0xFFFFF00F are 0x1010 bytes, one full subsector of
  // 4096 and a rest of 16. The buffer size has to match this count.
  ASSERT_TRUE(d.store->_WriteToFlash(0xFFFFE000, 0xFFFFF00F, image.data(), 0x1010));
  EXPECT_EQ(d.port.internalWrites, (std::vector<uint32_t>{0xFFE000, 0xFFF000}));
  const std::vector<uint8_t> top = d.Chip(QEL_FLASH_CHIP_MAIN, 0xFFF000, 4096);
  EXPECT_TRUE(std::equal(top.begin(), top.begin() + 16, image.begin() + 4096));
  EXPECT_TRUE(std::all_of(top.begin() + 16, top.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(Maintenance, CopyFailuresAnswerFalseWithTheirLogLine) {
  // The line holds the error code in decimal and hex. The first three cases put a fault into the
  // port; the last two leave the device alone and pass sizes that do not fit, 65535 bytes for a
  // range of 65536 and 4096 bytes for one of 8192. ReadConfig takes no chip argument, so the
  // reference case also changes the selection.
  const struct {
    const char* what;
    std::function<void(Device&)> fault;
    std::function<bool(QelFlashConfig&, std::vector<uint8_t>&)> copy;
    const char* line;
  } cases[] = {
      // The first subsector of the area is erased already: its program
      // fails the read-back.
      {"write-protected", [](Device& d) { d.port.Chip(QEL_FLASH_CHIP_MAIN).SetWriteProtect(true); },
       [](QelFlashConfig& s, std::vector<uint8_t>& b) { return s.WriteConfig(b.data(), kAreaBytes); },
       "Error writing to flash. 589308689 (0x23202311)"},
      {"busy", [](Device& d) { d.port.Chip(QEL_FLASH_CHIP_MAIN).SetStuckBusy(true); },
       [](QelFlashConfig& s, std::vector<uint8_t>& b) { return s.WriteVhdl(b.data(), kProgramBytes); },
       "Error writing to flash. 589308675 (0x23202303)"},
      {"reference read fails", [](Device& d) { d.port.referenceReadFault = 0x23200303; d.port.FlashSelectEx(100); },
       [](QelFlashConfig& s, std::vector<uint8_t>& b) { return s.ReadConfig(b.data(), kAreaBytes); },
       "Error reading flash. 589300483 (0x23200303)"},
      {"buffer of another size", [](Device&) {},
       [](QelFlashConfig& s, std::vector<uint8_t>& b) { return s.WriteConfig(b.data(), kAreaBytes - 1); },
       "Buffer size does not match config address range: start addr, end addr, buffer bytes = 4294901760 "
       "(0xFFFF0000), 4294967295 (0xFFFFFFFF), 65535 (0x0000FFFF)"},
      {"range beyond the buffer", [](Device&) {},
       [](QelFlashConfig& s, std::vector<uint8_t>& b) { return s._ReadFromFlash(0xFFFF0000, 0xFFFF1FFF, b.data(), 4096); },
       "Buffer too small to hold expected address range: start addr, end addr, buffer bytes= 4294901760"},
  };
  for (const auto& c : cases) {
    Device d(QelSimFlashImageKind::Default);
    ASSERT_EQ(d.Load(), 0u);
    // Armed only after the load, which has to succeed for the copy to be what fails.
    c.fault(d);
    std::vector<uint8_t> buffer(kAreaBytes, 0x5A);
    EXPECT_FALSE(c.copy(*d.store, buffer)) << c.what;
    EXPECT_TRUE(Logged(c.line)) << c.what << "\n" << Log();
  }
}

TEST_F(Maintenance, UpgradeWritesTheProgramAreaWithProgress) {
  Device d(QelSimFlashImageKind::Default);
  // Starts from the wrong chip, so the upgrade has to select the main one itself. The later
  // comparison with the reference chip shows that the image did not land there.
  d.port.FlashSelectEx(QEL_FLASH_CHIP_REFERENCE);
  const std::vector<uint8_t> upgrade = Pattern(kProgramBytes, 99);
  PutFile("upgrade.bin", upgrade);
  const std::vector<uint8_t> area = d.Chip(QEL_FLASH_CHIP_MAIN, kAreaOffset, kAreaBytes);

  EXPECT_TRUE(d.store->UpgradeProgram());
  EXPECT_EQ(d.port.Selected(), QEL_FLASH_CHIP_MAIN);
  EXPECT_EQ(d.Chip(QEL_FLASH_CHIP_MAIN, 0, kProgramBytes), upgrade);
  EXPECT_EQ(d.Chip(QEL_FLASH_CHIP_MAIN, kAreaOffset, kAreaBytes), area);
  EXPECT_NE(d.Chip(QEL_FLASH_CHIP_REFERENCE, 0, kProgramBytes), upgrade);
  EXPECT_EQ(FileBytes("progress.tmp"), 100);
  EXPECT_EQ(FileBytes("upgrade.bin"), kProgramBytes);  // the file stays
  const std::string log = Log();
  EXPECT_LT(log.find("Starting flash upgrade."), log.find("Upgrade complete."));
}

TEST_F(Maintenance, ImageOneByteOffIsRefusedBeforeAnyWrite) {
  // One byte less and one more: the size must match exactly, and the image is neither padded nor
  // cut.
  for (const uint32_t bytes : {kProgramBytes - 1, kProgramBytes + 1}) {
    Device d(QelSimFlashImageKind::Default);
    PutFile("upgrade.bin", Pattern(bytes, 1));
    EXPECT_FALSE(d.store->UpgradeProgram());
    EXPECT_EQ(d.Writes(), 0);
    EXPECT_TRUE(Logged("Flash read: buffer size does not match file size. buffer, file= 65536 (0x00010000), " +
                       std::to_string(bytes)))
        << Log();
    // The path ends the line and a single newline follows it.
    EXPECT_NE(ReadFileText(TempFile("progress.err")).find(QelFlashTempFile("upgrade.bin") + "\n"), std::string::npos);
    EXPECT_FALSE(Logged("Upgrade complete."));
    // The operation had reached 5 percent when it came to the file, and a failure leaves that
    // value standing.
    EXPECT_EQ(FileBytes("progress.tmp"), 5);
  }
}

TEST_F(Maintenance, UnconfirmedSelectionEndsTheOperationWithoutThrowing) {
  Device d(QelSimFlashImageKind::Default);
  ASSERT_EQ(d.Load(), 0u);
  // Set after the load, so that the device is configured and the selection is the obstacle.
  d.port.selectFails = true;
  // An image of the right size, so the upgrade cannot be failing for want of its file.
  PutFile("upgrade.bin", Pattern(kProgramBytes, 1));
  EXPECT_FALSE(d.store->UpgradeProgram());
  EXPECT_FALSE(d.store->UpdateConfig());
  EXPECT_FALSE(d.store->RestoreFromReference());
  EXPECT_EQ(d.Writes(), 0);
}

TEST_F(Maintenance, UpdateConfigWritesTheSerialsFile) {
  Device d(QelSimFlashImageKind::Default);
  ASSERT_EQ(d.Load(), 0u);
  // The builder fills a whole chip; the update file takes the part from the area's offset to the
  // end, 65536 bytes.
  std::vector<uint8_t> fresh(QelSimFlashChip::kBytes);
  QelSimBuildFlashImage(QelSimFlashImageKind::Fresh, Params(), fresh);
  const std::vector<uint8_t> area(fresh.begin() + kAreaOffset, fresh.end());
  // UpdateConfig forms the name from the controller serial in the loaded configuration plus
  // ".cfg". That is why the load comes first.
  PutFile("QS000001.cfg", area);

  EXPECT_TRUE(d.store->UpdateConfig());
  EXPECT_EQ(d.Chip(QEL_FLASH_CHIP_MAIN, kAreaOffset, kAreaBytes), area);
  EXPECT_EQ(FileBytes("progress.tmp"), 100);
  EXPECT_TRUE(Logged("Updating flash configuration from file."));
  EXPECT_TRUE(Logged("Update complete."));
  ASSERT_EQ(d.Load(), 0u);
  // The array serial of the fresh image, which shows that the reload read the updated area.
  EXPECT_EQ(d.config.Array().Sn, "000");
}

// The file name comes from the flash: a serial that is not a plain file
// name reads no file and writes nothing.
TEST_F(Maintenance, UpdateConfigRefusesSerialsThatAreNoPlainFileName) {
  // The folder exists so that "sub/x" leads to a file that can be opened; the refusal must come
  // from the name.
  fs::create_directories(TempFile("sub"));
  // Covers the empty name, the two dot names, both kinds of path separator and control characters.
  const std::vector<std::string> serials = {"", ".", "..", "../QS000001", "sub/x", "sub\\x", "x\x01y", "x\ny"};
  for (const std::string& serial : serials) {
    Device d(QelSimFlashImageKind::Default);
    ASSERT_EQ(d.Load(), 0u);
    // Written beside the path mapping, which refuses such names itself.
    std::ofstream(TempFile("") + serial + ".cfg", std::ios::binary) << std::string(kAreaBytes, '\0');
    // Set in memory only, since the update takes the serial from the configuration. A file of the
    // area's full size lies at the raw path, so neither a missing file nor a wrong size explains
    // the refusal.
    d.config.Array().Controller().Sn = serial;
    EXPECT_FALSE(d.store->UpdateConfig()) << serial;
    EXPECT_EQ(d.Writes(), 0) << serial;
    EXPECT_FALSE(Logged("Update complete.")) << serial;
  }
}

TEST_F(Maintenance, RestoreMakesMainEqualReferenceOnAnUnconfiguredDevice) {
  // Serial and program version are set apart from the defaults, so that main and reference are
  // distinguishable before the restore.
  QelSimFlashImageParams reference = Params();
  reference.serial = "QS000777";
  reference.programVersion = 0x00030001;
  Device d(QelSimFlashImageKind::BadHeaderName);
  QelSimBuildFlashImage(QelSimFlashImageKind::Default, reference, d.port.Chip(QEL_FLASH_CHIP_REFERENCE).Bytes());
  std::memset(d.port.At(0), 0xFF, 4096);  // a damaged program too
  ASSERT_EQ(d.Load(), 0x23280200u);        // unconfigured: no area known

  EXPECT_TRUE(d.store->RestoreFromReference());
  EXPECT_EQ(d.Chip(QEL_FLASH_CHIP_MAIN, 0, kProgramBytes), d.Chip(QEL_FLASH_CHIP_REFERENCE, 0, kProgramBytes));
  EXPECT_EQ(d.Chip(QEL_FLASH_CHIP_MAIN, kAreaOffset, kAreaBytes),
            d.Chip(QEL_FLASH_CHIP_REFERENCE, kAreaOffset, kAreaBytes));
  EXPECT_EQ(d.port.Selected(), QEL_FLASH_CHIP_MAIN);
  EXPECT_EQ(FileBytes("progress.tmp"), 100);
  // The restore's intermediate copies of program and area must be gone once it is done.
  EXPECT_EQ(FileBytes("flash.bin"), -1);
  EXPECT_EQ(FileBytes("flash.cfg"), -1);
  EXPECT_TRUE(Logged("Restoring flash from reference."));
  EXPECT_TRUE(Logged("Restore complete."));
  // The same load that failed before the restore now succeeds and finds the reference's serial.
  ASSERT_EQ(d.Load(), 0u);
  EXPECT_EQ(d.config.Array().Controller().Sn, "QS000777");
}

TEST_F(Maintenance, RestoreWithFailingReferenceReadLeavesMainUntouched) {
  Device d(QelSimFlashImageKind::Default);
  ASSERT_EQ(d.Load(), 0u);
  d.port.referenceReadFault = 0x23200303;
  PutFile("flash.bin", std::vector<uint8_t>(10, 0));  // a partial copy of an earlier run
  // Copies everything the port exposes, not just the two areas, so a stray write elsewhere would
  // be noticed too.
  const std::vector<uint8_t> main(d.port.Bytes().begin(), d.port.Bytes().end());

  EXPECT_FALSE(d.store->RestoreFromReference());
  EXPECT_TRUE(std::equal(main.begin(), main.end(), d.port.Bytes().begin()));
  EXPECT_EQ(d.Writes(), 0);
  // The failure comes while the reference is being read, and the selection stays where it was at
  // that moment.
  EXPECT_EQ(d.port.Selected(), QEL_FLASH_CHIP_REFERENCE);
  // The leftover copy goes although the restore failed, so no later run can take its 10 bytes for
  // an image.
  EXPECT_EQ(FileBytes("flash.bin"), -1);
  EXPECT_TRUE(Logged("Restore failed: Error reading flash. 589300483 (0x23200303): ")) << Log();
  EXPECT_FALSE(Logged("Restore complete."));
}

// A failed operation leaves one line with its first cause in the failure
// file beside the progress file, the same line as in the log, and never
// says it is complete; the progress file keeps the percentage it reached.
TEST_F(Maintenance, FailedOperationsLeaveTheirCauseInTheFailureFile) {
  // The percentage tells how far the operation came: 5 when it fails at its input file, 0 when it
  // fails before that. The line is a std::string because the restore case appends the message text
  // at run time.
  const struct {
    const char* what;
    std::function<void(Device&)> fault;
    std::function<bool(QelFlashConfig&)> operation;
    std::string line;
    int64_t percent;
    const char* complete;
  } cases[] = {
      {"upgrade without its file", [](Device&) {}, [](QelFlashConfig& s) { return s.UpgradeProgram(); },
       "Upgrade failed: Cannot open file: errno = 2 (No such file or directory): C:\\Program "
       "Files\\Orvane\\QelAccess\\Temp\\upgrade.bin",
       5, "Upgrade complete."},
      {"update without the serial's file", [](Device&) {}, [](QelFlashConfig& s) { return s.UpdateConfig(); },
       "Update failed: Cannot open file: errno = 2 (No such file or directory): C:\\Program "
       "Files\\Orvane\\QelAccess\\Temp\\QS000001.cfg",
       5, "Update complete."},
      {"restore with the reference unreadable", [](Device& d) { d.port.referenceReadFault = 0x23200303; },
       [](QelFlashConfig& s) { return s.RestoreFromReference(); },
       "Restore failed: Error reading flash. 589300483 (0x23200303): " +
           std::string(QelErrorMessageText(0x23200303)),
       0, "Restore complete."},
      {"upgrade whose selection is not confirmed", [](Device& d) { d.port.selectFails = true; },
       [](QelFlashConfig& s) { return s.UpgradeProgram(); },
       "Upgrade failed: Unable to select flash: id= 200 (0x000000C8)", 0, "Upgrade complete."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device d(QelSimFlashImageKind::Default);
    ASSERT_EQ(d.Load(), 0u);
    c.fault(d);
    EXPECT_FALSE(c.operation(*d.store));
    // Compares the whole file. The folder is shared by the cases, so this also shows that a new
    // failure replaces the previous line and is not appended to it.
    EXPECT_EQ(ReadFileText(TempFile("progress.err")), c.line + "\n");
    EXPECT_TRUE(Logged(c.line)) << Log();
    EXPECT_FALSE(Logged(c.complete));
    EXPECT_EQ(FileBytes("progress.tmp"), c.percent);
    // Re-detection replaces the store: the failure stays for the installer.
    d.store.reset();
    EXPECT_EQ(FileBytes("progress.tmp"), -1);
    EXPECT_EQ(ReadFileText(TempFile("progress.err")), c.line + "\n");
  }
}

TEST_F(Maintenance, TheNextOperationsStartRemovesAnEarlierFailure) {
  Device d(QelSimFlashImageKind::Default);
  ASSERT_EQ(d.Load(), 0u);
  // Fails because no upgrade.bin exists yet, which produces the failure file that the second
  // upgrade has to remove.
  ASSERT_FALSE(d.store->UpgradeProgram());
  ASSERT_GT(FileBytes("progress.err"), 0);
  PutFile("upgrade.bin", Pattern(kProgramBytes, 5));
  // The new store is built before the assignment destroys the old one, whose end removes the
  // progress file. The replacement must therefore be finished before the next operation starts.
  d.store = std::make_unique<QelFlashConfig>(d.port, d.config);
  // A new store knows nothing of the earlier call, so it needs the program size again. The
  // configuration is a separate object and stays loaded.
  d.store->SetFlashBase(kProgramBytes);
  EXPECT_TRUE(d.store->UpgradeProgram());
  EXPECT_EQ(FileBytes("progress.err"), -1);
  EXPECT_EQ(FileBytes("progress.tmp"), 100);
}

// The failure file is made anew: a link planted at its path is replaced,
// not written through, and a long reason is cut to the file's bound.
TEST_F(Maintenance, FailureFileIsMadeAnewAndBounded) {
  const std::string outside = root.Path() + "/outside";
  std::ofstream(outside) << "kept";
  fs::create_symlink(outside, TempFile("progress.err"));
  QelFlashProgress progress;
  progress.Fail(std::string(5000, 'x') + "\nsecond line");
  EXPECT_EQ(ReadFileText(outside), "kept");
  EXPECT_FALSE(fs::is_symlink(TempFile("progress.err")));
  // The bound includes the newline: MAX - 1 characters and the line end fill it exactly. The text
  // after the reason's own newline lies beyond the cut.
  EXPECT_EQ(ReadFileText(TempFile("progress.err")), std::string(QEL_FLASH_FAILURE_MAX_BYTES - 1, 'x') + "\n");

  // A newline within the reason becomes a space, so a reader can rely on one line. The second call
  // replaces the long line left by the first.
  progress.Fail("a\nb");
  EXPECT_EQ(ReadFileText(TempFile("progress.err")), "a b\n");
}

}  // namespace
