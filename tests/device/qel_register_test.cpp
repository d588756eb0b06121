// Register writes through the device object: the service's steps before
// and after the store, a refused value left unstored, and the camera
// registers against the simulated webcam.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "service/camera/imaging.h"
#include "service/camera/webcam_id_finder.h"
#include "sim/sim_video_source.h"
#include "tests/device/qel_fixture.h"
#include "tests/support/thrown_code.h"

namespace {

// Counts exact register and value pairs in a write log. The simulated device's log keeps growing
// from the moment it opens, so callers compare the counts of two snapshots instead of expecting an
// absolute number.
size_t Writes(const std::vector<std::pair<uint8_t, uint32_t>>& log, uint8_t reg, uint32_t value) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), std::pair<uint8_t, uint32_t>{reg, value}));
}

// Log length is compared before and after the write: exactly one entry may be added, the format
// code, so the block size itself is not sent as a register of its own. The log is copied into a
// local, which keeps this state while the device goes on logging.
TEST_F(QelTest, BlockSizeSendsTheFormatCodeAndRebuildsTheFft) {
  Qel& q = MakeOpen();
  const size_t before = Device().RegisterWriteLog().size();
  q.RegisterWrite(QEL_REG_BLOCKSIZE, 512);
  EXPECT_EQ(q.Io().Reader().FftPoints(), 512u);
  const auto log = Device().RegisterWriteLog();
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back(), (std::pair<uint8_t, uint32_t>{QEL_REG_FMT, Reg(QEL_REG_FMT)}));
  EXPECT_EQ(Device().Register(QEL_REG_FMT), Reg(QEL_REG_FMT));

  // The sample rate sends the rate code its side effect chose.
  const uint32_t rateCode = Reg(QEL_REG_SR_CODE);
  // Writing back the value already stored must still reach the device. The rate code stays the
  // same, so only the count of its writes, one more than in the earlier snapshot, can show that it
  // was sent.
  q.RegisterWrite(QEL_REG_SAMPLE_RATE, Reg(QEL_REG_SAMPLE_RATE));
  EXPECT_EQ(Writes(Device().RegisterWriteLog(), QEL_REG_SR_CODE, rateCode), Writes(log, QEL_REG_SR_CODE, rateCode) + 1);
}

// A frame-buffer geometry the buffers cannot take is refused before the
// store: the configuration keeps the value the buffers have.
TEST_F(QelTest, RefusedGeometryIsNotStored) {
  // The accepted block size of 256 is the known state that all three refusals must leave in place.
  // The final check on the FFT size shows that the refused block size did not resize the transform
  // either.
  Qel& q = MakeOpen();
  q.RegisterWrite(QEL_REG_BLOCKSIZE, 256);
  struct Case {
    uint8_t reg;
    uint32_t value;
  };
  // The block size case is chosen at a 32-bit edge: 0x40000000 samples of 4 bytes are 2^32 bytes
  // for one microphone, which would wrap to 0 in 32 bits and look like a tiny buffer.
  for (const Case& c : {Case{QEL_REG_TD_BUFFER_FRAMES, 0xFFFFFFFF}, Case{QEL_REG_FD_BUFFER_FRAMES, 0xFFFFFFFF},
                        Case{QEL_REG_BLOCKSIZE, 0x40000000}}) {
    const uint32_t kept = Reg(c.reg);
    EXPECT_EQ(ThrownCode([&] { q.RegisterWrite(c.reg, c.value); }), QEL_ERR_PARAM_OUT_OF_RANGE) << int(c.reg);
    EXPECT_EQ(Reg(c.reg), kept) << int(c.reg);
  }
  EXPECT_EQ(q.Io().Reader().FftPoints(), 256u);
}

// The imaging option reports its error after the store, so its new value is expected in the
// configuration although the write throws. This differs from the buffer geometry, which is refused
// before the store.
TEST_F(QelTest, OnlyImageSettingsUpdateTheImageExtents) {
  Qel& q = MakeOpen();
  // No camera: its extents are 0 x 0, 0 bytes.
  struct Case {
    uint8_t reg;
    uint32_t value;
    QelErrorCode code;
    bool extentsUpdated;
  };
  for (const Case& c : {Case{QEL_REG_IMAGING_OPTION, 1, QEL_ERR_CAMERA_LIBAV, false},
                        Case{QEL_REG_RES_CODE, 101, 0, true}, Case{QEL_REG_IMAGE_FORMAT, 3, 0, true},
                        Case{QEL_REG_PNG_COMPRESSION, 5, 0, true}, Case{QEL_REG_COLOR_MODE, 16, 0, false}}) {
    // 77 is planted straight into the register image as a marker. An update without a camera
    // writes 0, so 0 and 77 tell an update from an untouched value, and planting it again for each
    // case keeps an earlier update from hiding a missing one.
    for (uint32_t reg : {QEL_REG_PIX_X, QEL_REG_PIX_Y, QEL_REG_MAX_IMAGE}) config.Registers().RegisterSet(reg, 77);
    EXPECT_EQ(ThrownCode([&] { q.RegisterWrite(c.reg, c.value); }), c.code) << int(c.reg);
    EXPECT_EQ(Reg(c.reg), c.value) << int(c.reg);
    EXPECT_EQ(Reg(QEL_REG_PIX_X), c.extentsUpdated ? 0u : 77u) << int(c.reg);
    EXPECT_EQ(Reg(QEL_REG_MAX_IMAGE), c.extentsUpdated ? 0u : 77u) << int(c.reg);
  }
}

TEST_F(QelTest, LoadTakesTheWebcamsSettingsAndLeavesItClosed) {
  QelSimDeviceConfig device;
  device.camera = true;
  device.cameraWidth = 800;
  device.cameraHeight = 600;
  MakeOpen(device);
  // 0 is the index of the webcam that was found; a load that finds none leaves 0xFFFF here.
  EXPECT_EQ(Reg(QEL_REG_CAMERA_ID), 0u);
  EXPECT_EQ(Reg(QEL_REG_CAMERA_EN), 0u);
  EXPECT_EQ(Reg(QEL_REG_PIX_X), 800u);
  EXPECT_EQ(Reg(QEL_REG_PIX_Y), 600u);
  EXPECT_GT(Reg(QEL_REG_MAX_IMAGE), 0u);
  EXPECT_EQ(Reg(QEL_REG_IMAGE_FORMAT), QEL_IMAGE_FORMAT_JPEG);
  EXPECT_FALSE(status.IsBitSet(QEL_STATUS_CAMERA));
}

// The cameras are searched at a load only for an array whose configuration
// names its camera; a client that enables the camera has it searched all
// the same. No simulated webcam here: a search tries every index.
struct CameraSearch {
  // Becomes the last part of the generated test's name, so it must be unique and made of letters
  // and digits.
  const char* name;
  const char* flash;
  const char* usbName;
  // Video sources created while the device is opened: one per probed index when the search runs to
  // its end, 0 when no search is made.
  uint32_t sourcesAtLoad;
};

class QelCameraSearchTest : public QelTest, public ::testing::WithParamInterface<CameraSearch> {};

TEST_P(QelCameraSearchTest, TheLoadLooksForTheCameraOnlyWhenTheConfigurationNamesOne) {
  uint32_t made = 0;
  // Counts each source and then hands out the real simulated one. It has to be in place before
  // MakeOpen, because the load inside it may already search.
  sources = [&made] {
    ++made;
    return QelSimVideoSources()();
  };
  QelSimDeviceConfig device;
  device.flashMain = GetParam().flash;
  Qel& q = MakeOpen(device);
  EXPECT_EQ(config.Array().Camera().UsbName, GetParam().usbName);
  EXPECT_EQ(made, GetParam().sourcesAtLoad);
  EXPECT_EQ(Reg(QEL_REG_CAMERA_ID), 0xFFFFu);
  // Starting again from 0 separates the search made by enabling the camera from the one made by
  // the load. The expected count is then the full number of indices for both flash contents.
  made = 0;
  EXPECT_EQ(ThrownCode([&] { q.RegisterWrite(QEL_REG_CAMERA_EN, 1); }), QEL_ERR_CAMERA_NOT_OPENED);
  EXPECT_EQ(made, QelWebcamIdFinder::kProbedIndices);
}

INSTANTIATE_TEST_SUITE_P(Flash, QelCameraSearchTest,
                         ::testing::Values(CameraSearch{"CameraNamed", "builtin:default", "SIM CAMERA",
                                                        QelWebcamIdFinder::kProbedIndices},
                                           // Camera identity reserved, never written.
                                           CameraSearch{"NoCameraNamed", "builtin:fresh", "not found", 0}),
                         [](const ::testing::TestParamInfo<CameraSearch>& info) { return info.param.name; });

// The load leaves the webcam closed, so the status bit seen after the first write comes from that
// write alone, and the second write must clear it again.
TEST_F(QelTest, CameraEnableOpensTheWebcam) {
  QelSimDeviceConfig device;
  device.camera = true;
  Qel& q = MakeOpen(device);
  q.RegisterWrite(QEL_REG_CAMERA_EN, 1);
  EXPECT_TRUE(status.IsBitSet(QEL_STATUS_CAMERA));
  EXPECT_EQ(Reg(QEL_REG_CAMERA_EN), 1u);
  EXPECT_EQ(Reg(QEL_REG_CAMERA_ID), 0u);
  q.RegisterWrite(QEL_REG_CAMERA_EN, 0);
  EXPECT_FALSE(status.IsBitSet(QEL_STATUS_CAMERA));
  const std::string log = Log();
  EXPECT_NE(log.find("Camera enabled."), std::string::npos);
  EXPECT_NE(log.find("Camera disabled."), std::string::npos);
}

// A failed enable leaves the register at 0, so the configuration does not claim a camera that is
// not open. Choosing an index with no webcam behind it fails with the same code, even while the
// camera is off.
TEST_F(QelTest, CameraEnableWithoutWebcamFailsAndStaysOff) {
  Qel& q = MakeOpen();
  EXPECT_EQ(ThrownCode([&] { q.RegisterWrite(QEL_REG_CAMERA_EN, 1); }), QEL_ERR_CAMERA_NOT_OPENED);
  EXPECT_EQ(Reg(QEL_REG_CAMERA_EN), 0u);
  EXPECT_FALSE(status.IsBitSet(QEL_STATUS_CAMERA));
  EXPECT_EQ(ThrownCode([&] { q.RegisterWrite(QEL_REG_CAMERA_ID, 0); }), QEL_ERR_CAMERA_NOT_OPENED);
  EXPECT_EQ(Reg(QEL_REG_CAMERA_EN), 0u);
}

}  // namespace
