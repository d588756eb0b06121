// The setting exports against the fake service: what each setter accepts and
// sends, the gate by register while acquisition runs, getter presets, camera
// properties in percent and raw units, the resolution, the sample-rate list,
// the custom FFT window and the obsolete calls.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/include/QelApi.h"
#include "api/link/connection_monitor.h"
#include "common/config/config_collection.h"
#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "tests/api/api_object_fixture.h"

namespace {

using Setter = uint32_t (*)(uint32_t);
using Getter = uint32_t (*)(uint32_t*);

std::string LastCall() {
  char buffer[64];
  Qel00000210(buffer, sizeof buffer);
  return buffer;
}

class Settings : public ApiObjectFixture {
 protected:
  // Opens against a service whose configuration text the test shapes.
  void OpenWith(const std::function<void(QelConfig&)>& shape) {
    StartService();
    QelConfigCollection config;
    config.SetNumDevices(1);
    shape(config.DeviceAt(0));
    FakeReply reply;
    reply.text = config.ToXml();
    service->Script(QelMsg::REQUEST_CONFIG, reply);
    ASSERT_EQ(QelOpen(), 0u);
  }

  size_t Writes() const { return RequestsOf(QelMsg::REG_WRITE).size(); }
  TQelServiceMessage LastWrite() const { return RequestsOf(QelMsg::REG_WRITE).back().record; }
};

// Each setter's accepted values, in order: a refused value sends nothing and
// leaves the copy; an accepted one sends its register and value once, and
// the matching getter reads it back.
TEST_F(Settings, SetterTable) {
  StartAndOpen();
  ASSERT_EQ(Copy(QEL_REG_SR_LIST), 0u);
  const Setter anyBlockSize = [](uint32_t v) { return Qel00000003(QEL_REG_BLOCKSIZE, v); };
  struct Row {
    const char* what;
    Setter set;
    uint32_t value;
    uint32_t expected;
    uint32_t reg;   // the register sent, when accepted
    Getter get;     // reads it back (or the previous value), when there is one
  };
  const Row rows[] = {
      {"block 32", QelSetBlockSize, 32, 0x23200212, 0, nullptr},
      {"block 100", QelSetBlockSize, 100, 0x23200212, 0, QelGetBlockSize},
      {"block 2048", QelSetBlockSize, 2048, 0, QEL_REG_BLOCKSIZE, QelGetBlockSize},
      {"block 4096", QelSetTimeDomainBlockSize, 4096, 0x23200212, 0, nullptr},
      {"FD block 64", QelSetFrequencyDomainBlockSize, 64, 0, QEL_REG_BLOCKSIZE, QelGetFrequencyDomainBlockSize},
      {"take 63", QelSetTimeDomainTakeFrames, 63, 0, QEL_REG_TAKE, QelGetTimeDomainTakeFrames},
      {"take 64", QelSetTimeDomainTakeFrames, 64, 0x23200207, 0, QelGetTimeDomainTakeFrames},
      {"skip 64", QelSetTimeDomainSkipFrames, 64, 0x23200207, 0, nullptr},
      {"skip 5", QelSetTimeDomainSkipFrames, 5, 0, QEL_REG_SKIP, QelGetTimeDomainSkipFrames},
      {"format 0", QelSetImageFormat, 0, 0x23200212, 0, nullptr},
      {"format 5", QelSetImageFormat, 5, 0x23200212, 0, nullptr},
      {"format 9", QelSetImageFormat, 9, 0, QEL_REG_IMAGE_FORMAT, QelGetImageFormat},
      {"colour 2", _QelSetImageColorMode, 2, 0x23200212, 0, nullptr},
      {"colour 16", _QelSetImageColorMode, 16, 0, QEL_REG_COLOR_MODE, _QelGetImageColorMode},
      {"resolution 99", QelSetCameraResolution, 99, 0x23200212, 0, nullptr},
      {"resolution 107", QelSetCameraResolution, 107, 0, QEL_REG_RES_CODE, QelGetCameraResolution},
      {"resolution 108", QelSetCameraResolution, 108, 0x23200212, 0, nullptr},
      {"window 5", QelSetFrequencyDomainWindowType, 5, 0x23200212, 0, nullptr},
      {"window 4", QelSetFrequencyDomainWindowType, 4, 0, QEL_REG_FFT_WINDOW, QelGetFrequencyDomainWindowType},
      {"TD 2", QelSetTimeDomainEnabled, 2, 0x23200212, 0, nullptr},
      {"FD 0", QelSetFrequencyDomainEnabled, 0, 0, QEL_REG_FD_EN, QelGetFrequencyDomainEnabled},
      {"overlap 1", QelSetFrequencyDomainOverlapEnabled, 1, 0, QEL_REG_FFT_OVERLAP,
       QelGetFrequencyDomainOverlapEnabled},
      {"order 1", QelSetTimeDomainFrameOrder, 1, 0, QEL_REG_FRAME_ORDER, QelGetTimeDomainFrameOrder},
      {"TD buffer", QelSetTimeDomainFrameBufferSize, 17, 0, QEL_REG_TD_BUFFER_FRAMES, QelGetTimeDomainFrameBufferSize},
      {"FD buffer", QelSetFrequencyDomainFrameBufferSize, 9, 0, QEL_REG_FD_BUFFER_FRAMES,
       QelGetFrequencyDomainFrameBufferSize},
      {"camera on", QelSetCameraEnabled, 1, 0, QEL_REG_CAMERA_EN, QelGetCameraEnabled},
      {"camera id", QelSetCameraId, 3, 0, QEL_REG_CAMERA_ID, QelGetCameraId},
      {"jpg", QelSetJpgCompression, 80, 0, QEL_REG_JPG_COMPRESSION, QelGetJpgCompression},
      {"png", QelSetPngCompression, 6, 0, QEL_REG_PNG_COMPRESSION, QelGetPngCompression},
      {"frames per image", QelSetFramesPerImage, 12, 0, QEL_REG_NFRAMES, QelGetFramesPerImage},
      {"flash chip", Qel00000320, 1, 0, QEL_REG_FLASH_SELECT, nullptr},
      {"status 2", Qel00000008, 2, 0x23200212, 0, nullptr},
      {"calibration 2", Qel00000011, 2, 0x23200212, 0, nullptr},
      {"camera calibration 2", Qel00000016, 2, 0x23200212, 0, nullptr},
      {"rate 51200 in family 0", QelSetSampleRate, 51200, 0x23200208, 0, QelGetSampleRate},
      {"rate 25000", QelSetSampleRate, 25000, 0, QEL_REG_SAMPLE_RATE, QelGetSampleRate},
      // Block 32 only through the any-register write with the debug register at 1.
      {"any block 32, debug 0", anyBlockSize, 32, 0x23200207, 0, QelGetBlockSize},
      {"debug 1", Qel00000133, 1, 0, QEL_REG_CONFIG_DEBUG, nullptr},
      {"block 32, debug 1", QelSetBlockSize, 32, 0x23200212, 0, nullptr},
      {"any block 32, debug 1", anyBlockSize, 32, 0, QEL_REG_BLOCKSIZE, QelGetBlockSize},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t before = Writes();
    uint32_t previous = 0;
    if (row.get != nullptr) {
      ASSERT_EQ(row.get(&previous), 0u);
    }
    EXPECT_EQ(row.set(row.value), row.expected);
    ASSERT_EQ(Writes(), before + (row.expected == 0 ? 1 : 0));
    if (row.expected == 0) {
      EXPECT_EQ(LastWrite().param1, row.reg);
      EXPECT_EQ(LastWrite().param2, row.value);
    }
    if (row.get == nullptr) continue;
    // An accepted value reads back; a refused one left the previous value.
    uint32_t got = ~row.value;
    EXPECT_EQ(row.get(&got), 0u);
    EXPECT_EQ(got, row.expected == 0 ? row.value : previous);
  }
  uint32_t got = 0;
  EXPECT_EQ(QelGetMicrophoneCount(&got), 0u);
  EXPECT_EQ(got, Copy(QEL_REG_NUM_MICS));
}

// While acquisition runs only the registers that may change then are
// written; the calibration switch turns the device's debug register off
// before calibration on.
TEST_F(Settings, WhileStarted) {
  StartAndOpen();
  SetState(QEL_STATUS_USB | QEL_STATUS_OPEN | QEL_STATUS_API_IO);
  const size_t before = Writes();
  EXPECT_EQ(QelSetSampleRate(25000), 0x23200409u);
  EXPECT_EQ(QelSetFramesPerImage(5), 0x23200409u);
  EXPECT_EQ(Qel00000003(QEL_REG_SAMPLE_RATE, 25000), 0x23200409u);
  const float window[1] = {1.0f};
  EXPECT_EQ(QelSetFrequencyDomainWindowCoeff(window, 1), 0x23200409u);
  EXPECT_EQ(Writes(), before);

  EXPECT_EQ(Qel00000016(1), 0u);
  EXPECT_EQ(Qel00000003(QEL_REG_STATUS_EN, 1), 0u);
  EXPECT_EQ(Qel00000008(0), 0u);
  EXPECT_EQ(QelSetImageBrightness(50), 0u);
  EXPECT_EQ(Qel00000011(1), 0u);
  const std::vector<FakeRequest> writes = RequestsOf(QelMsg::REG_WRITE);
  ASSERT_EQ(writes.size(), before + 6);
  const uint32_t expected[][2] = {{166, 1}, {28, 1}, {28, 0}, {210, 5000}, {79, 0}, {68, 1}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(writes[before + i].record.param1, expected[i][0]) << i;
    EXPECT_EQ(writes[before + i].record.param2, expected[i][1]) << i;
  }
}

// With the device closed every getter fails with "not opened" and leaves its
// preset in the output.
TEST_F(Settings, GetterPresetsWithTheDeviceClosed) {
  StartService();
  SetState(QEL_STATUS_USB);
  const struct {
    const char* what;
    Getter get;
    uint32_t preset;
  } rows[] = {
      {"rate", QelGetSampleRate, 0},
      {"block", QelGetBlockSize, 0},
      {"TD block", QelGetTimeDomainBlockSize, 0},
      {"FD block", QelGetFrequencyDomainBlockSize, 0},
      {"TD", QelGetTimeDomainEnabled, 0xFFFFFFFF},
      {"FD", QelGetFrequencyDomainEnabled, 0xFFFFFFFF},
      {"overlap", QelGetFrequencyDomainOverlapEnabled, 0xFFFFFFFF},
      {"window", QelGetFrequencyDomainWindowType, 0xFFFFFFFF},
      {"order", QelGetTimeDomainFrameOrder, 0xFFFFFFFF},
      {"take", QelGetTimeDomainTakeFrames, 0},
      {"skip", QelGetTimeDomainSkipFrames, 0},
      {"TD buffer", QelGetTimeDomainFrameBufferSize, 0},
      {"FD buffer", QelGetFrequencyDomainFrameBufferSize, 0},
      {"camera", QelGetCameraEnabled, 0xFFFFFFFF},
      {"camera id", QelGetCameraId, 0xFFFF},
      {"format", QelGetImageFormat, 0},
      {"colour", _QelGetImageColorMode, 0},
      {"jpg", QelGetJpgCompression, 0},
      {"png", QelGetPngCompression, 0},
      {"frames per image", QelGetFramesPerImage, 0},
      {"microphones", QelGetMicrophoneCount, 0},
      {"resolution", QelGetCameraResolution, 0},
  };
  for (const auto& row : rows) {
    uint32_t out = 0x12345678;
    EXPECT_EQ(row.get(&out), 0x23200309u) << row.what;
    EXPECT_EQ(out, row.preset) << row.what;
    EXPECT_EQ(row.get(nullptr), 0x23200210u) << row.what;
  }
  uint32_t width = 7, height = 7, code = 7;
  EXPECT_EQ(QelGetCameraResolutionEx(&width, &height, &code), 0x23200309u);
  EXPECT_EQ(width + height + code, 0u);
  uint32_t list[8], count = 7;
  EXPECT_EQ(QelGetSampleRateList(list, 8, &count), 0x23200309u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(RequestsOf(QelMsg::REG_WRITE).size(), 0u);
}

// Camera properties: brightness ranges 0 to 255 (both conversions truncate);
// the codes map to registers out of register order for gain, sharpness and
// gamma; percentages above 100 unset the property through the named setters
// and are refused by code.
TEST_F(Settings, CameraProperties) {
  OpenWith([](QelConfig& c) { c.Array().Camera().Properties().GetProperty(0).SetRange(0.0, 255.0); });
  double raw = 0;
  EXPECT_EQ(Qel00000229(200, &raw), 0u);
  EXPECT_EQ(raw, 2004318071.0);  // unset
  uint32_t percent = 0;
  EXPECT_EQ(QelGetImageBrightness(&percent), 0u);
  EXPECT_EQ(percent, 0x77777777u);

  EXPECT_EQ(QelSetImageBrightness(50), 0u);
  EXPECT_EQ(LastWrite().param1, 210u);
  EXPECT_EQ(LastWrite().param2, 12749u);
  EXPECT_EQ(QelGetImageBrightness(&percent), 0u);
  EXPECT_EQ(percent, 49u);
  EXPECT_EQ(Qel00000229(200, &raw), 0u);
  EXPECT_DOUBLE_EQ(raw, 127.49);
  EXPECT_EQ(QelSetImageBrightness(101), 0u);
  EXPECT_EQ(LastWrite().param2, 0x77777777u);

  const size_t before = Writes();
  EXPECT_EQ(QelSetImageProperty(200, 101), 0x23200207u);
  EXPECT_EQ(QelSetImageProperty(199, 50), 0x23200212u);
  EXPECT_EQ(QelGetImageProperty(207, &percent), 0x23200212u);
  EXPECT_EQ(Qel00000228(207, 1.0), 0x23200212u);
  EXPECT_EQ(Qel00000229(207, &raw), 0x23200212u);
  EXPECT_EQ(Qel00000229(200, nullptr), 0x23200210u);
  EXPECT_EQ(Qel00000070(15, 50), 0x23202206u);
  EXPECT_EQ(Qel00000071(10, nullptr), 0x23200210u);
  EXPECT_EQ(Writes(), before);

  // Raw values are stored x 100, truncated: 0.29 x 100 is just below 29.
  EXPECT_EQ(Qel00000228(201, 0.29), 0u);
  EXPECT_EQ(LastWrite().param1, 211u);
  EXPECT_EQ(LastWrite().param2, 28u);
  EXPECT_EQ(Qel00000228(203, -1.5), 0u);
  EXPECT_EQ(LastWrite().param2, static_cast<uint32_t>(-150));
  EXPECT_EQ(Qel00000229(203, &raw), 0u);
  EXPECT_EQ(raw, -1.5);

  const struct {
    uint32_t code, reg;
    Setter set;
    Getter get;
  } properties[] = {
      {200, 210, QelSetImageBrightness, QelGetImageBrightness}, {201, 211, QelSetImageContrast, QelGetImageContrast},
      {202, 212, QelSetImageSaturation, QelGetImageSaturation}, {203, 213, QelSetImageHue, QelGetImageHue},
      {204, 216, QelSetImageGain, QelGetImageGain},             {205, 215, QelSetImageSharpness, QelGetImageSharpness},
      {206, 214, QelSetImageGamma, QelGetImageGamma},
  };
  for (const auto& p : properties) {
    SCOPED_TRACE(p.code);
    EXPECT_EQ(p.set(30), 0u);
    EXPECT_EQ(LastWrite().param1, p.reg);
    EXPECT_EQ(QelSetImageProperty(p.code, 40 + p.code - 200), 0u);
    EXPECT_EQ(LastWrite().param1, p.reg);
    EXPECT_EQ(p.get(&percent), 0u);
    EXPECT_EQ(percent, 40 + p.code - 200);
    EXPECT_EQ(QelGetImageProperty(p.code, &percent), 0u);
    EXPECT_EQ(percent, 40 + p.code - 200);
    EXPECT_EQ(Copy(p.reg), LastWrite().param2);
  }
  EXPECT_EQ(LastCall(), "QelGetImageProperty");
}

// The resolution of the copy's code; a code outside the table leaves the
// size at 0.
TEST_F(Settings, CameraResolution) {
  StartAndOpen();
  ASSERT_EQ(Qel00000003(QEL_REG_RES_CODE, 108), 0u);
  uint32_t width = 7, height = 7, code = 0;
  EXPECT_EQ(QelGetCameraResolutionEx(&width, &height, &code), 0x23200212u);
  EXPECT_EQ(code, 108u);
  EXPECT_EQ(width + height, 0u);
  EXPECT_EQ(QelGetCameraResolutionEx(nullptr, &height, &code), 0x23200210u);
  const uint32_t sizes[][3] = {{100, 1024, 768}, {103, 320, 240}, {107, 2592, 1944}};
  for (const auto& s : sizes) {
    ASSERT_EQ(QelSetCameraResolution(s[0]), 0u);
    EXPECT_EQ(QelGetCameraResolutionEx(&width, &height, &code), 0u);
    EXPECT_EQ(code, s[0]);
    EXPECT_EQ(width, s[1]);
    EXPECT_EQ(height, s[2]);
  }
  EXPECT_EQ(LastCall(), "QelGetCameraResolution");
}

// The list of the family in the copy: a short buffer fails with the count
// needed; family 0 does not list 12500; an unknown family is logged.
TEST_F(Settings, SampleRateList) {
  OpenWith([](QelConfig& c) { c.Registers().RegisterSet(QEL_REG_SR_LIST, 1); });
  uint32_t list[6] = {}, count = 9;
  EXPECT_EQ(QelGetSampleRateList(list, 2, &count), 0x23200411u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(QelGetSampleRateList(list, 3, &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::vector<uint32_t>(list, list + 3), (std::vector<uint32_t>{51200, 32000, 25600}));
  EXPECT_EQ(QelGetSampleRateList(list, 0, &count), 0x23200207u);
  EXPECT_EQ(QelGetSampleRateList(nullptr, 3, &count), 0x23200210u);
  EXPECT_EQ(QelGetSampleRateList(list, 3, nullptr), 0x23200210u);

  ASSERT_EQ(Qel00000003(QEL_REG_SR_LIST, 0), 0u);
  EXPECT_EQ(QelGetSampleRateList(list, 6, &count), 0u);
  EXPECT_EQ(std::vector<uint32_t>(list, list + count), (std::vector<uint32_t>{50000, 40000, 25000, 20000, 10000}));
  ASSERT_EQ(Qel00000003(QEL_REG_SR_LIST, 2), 0u);
  EXPECT_EQ(QelGetSampleRateList(list, 6, &count), 0u);
  EXPECT_EQ(std::vector<uint32_t>(list, list + count), (std::vector<uint32_t>{128000, 102400, 64000, 51200}));
  ASSERT_EQ(Qel00000003(QEL_REG_SR_LIST, 3), 0u);
  EXPECT_EQ(QelGetSampleRateList(list, 6, &count), 0x23200301u);
  EXPECT_EQ(count, 0u);
  EXPECT_NE(Log().find("QelGetSampleRateList: unknown SR family encountered: 0x3"), std::string::npos) << Log();
}

// A window of fewer coefficients than the block is refused; one of the block
// size goes to the service as floats, and the copy shows the custom type
// without a register write.
TEST_F(Settings, CustomWindow) {
  StartAndOpen();
  ASSERT_EQ(QelSetBlockSize(64), 0u);
  std::vector<float> window(64);
  for (size_t i = 0; i < window.size(); ++i) window[i] = 0.5f + static_cast<float>(i) / 128.0f;
  const size_t requests = service->RequestCount();
  EXPECT_EQ(QelSetFrequencyDomainWindowCoeff(window.data(), 63), 0x2320020Au);
  EXPECT_EQ(QelSetFrequencyDomainWindowCoeff(nullptr, 64), 0x23200210u);
  EXPECT_EQ(QelSetFrequencyDomainWindowCoeff(window.data(), 0), 0x23200207u);
  EXPECT_EQ(service->RequestCount(), requests);

  const size_t writes = Writes();
  EXPECT_EQ(QelSetFrequencyDomainWindowCoeff(window.data(), 64), 0u);
  const std::vector<FakeRequest> sent = RequestsOf(QelMsg::FFT_WINDOW);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].record.param1, 64u);
  ASSERT_EQ(sent[0].payload.size(), 64u * 4);
  EXPECT_EQ(std::memcmp(sent[0].payload.data(), window.data(), 64 * 4), 0);
  EXPECT_EQ(Writes(), writes);
  uint32_t type = 0;
  EXPECT_EQ(QelGetFrequencyDomainWindowType(&type), 0u);
  EXPECT_EQ(type, 1u);
  const QelConfigFdSettings& fd = QelApi().Config().Device().Settings().Fd();
  ASSERT_EQ(fd.NumWindowCoeff(), 64u);
  EXPECT_EQ(fd.WindowCoeff()[63], window[63]);
  // A longer window is accepted.
  window.resize(65, 1.0f);
  EXPECT_EQ(QelSetFrequencyDomainWindowCoeff(window.data(), 65), 0u);
}

// A new frame order holds from the next read without a start, and frames per
// image restart the image count.
TEST_F(Settings, WritesThatShapeReading) {
  StartAndOpen();
  ASSERT_EQ(QelSetTimeDomainFrameOrder(0), 0u);
  EXPECT_EQ(QelApi().TdInfo().transpose, 0u);
  ASSERT_EQ(QelSetTimeDomainFrameOrder(1), 0u);
  EXPECT_EQ(QelApi().TdInfo().transpose, 1u);
  ASSERT_EQ(Qel00000003(QEL_REG_FRAME_ORDER, 0), 0u);
  EXPECT_EQ(QelApi().TdInfo().transpose, 0u);

  ASSERT_EQ(QelSetFramesPerImage(7), 0u);
  EXPECT_EQ(QelApi().NextImagePoint(), 7u);
  EXPECT_EQ(QelApi().ImageFramesCounted(), 0u);
}

// The register as the service reads it, with the last-call name.
TEST_F(Settings, ReadRegister) {
  StartAndOpen();
  service->SetRegister(QEL_REG_TAKE, 9);
  uint32_t value = 0, valid = 0;
  EXPECT_EQ(Qel00000002(QEL_REG_TAKE, &value, &valid), 0u);
  EXPECT_EQ(value, 9u);
  EXPECT_EQ(valid, 1u);
  EXPECT_EQ(LastCall(), "Qel00000002");
  uint32_t take = 0;
  EXPECT_EQ(QelGetTimeDomainTakeFrames(&take), 0u);
  EXPECT_EQ(take, 9u);
}

// The obsolete calls fail at once, without a service or a gate, and record
// their names (Qel00000021 runs Qel00000921).
TEST_F(Settings, ObsoleteCalls) {
  const struct {
    uint32_t (*call)();
    uint32_t code;
    const char* entry;
  } rows[] = {
      {Qel00000020, 0x2320020E, "Qel00000020"}, {Qel00000022, 0x2320020E, "Qel00000022"},
      {Qel00000024, 0x23200350, "Qel00000024"}, {Qel00000025, 0x23200350, "Qel00000025"},
      {Qel00000026, 0x23200350, "Qel00000026"}, {Qel00000921, 0x23200350, "Qel00000921"},
      {Qel00000922, 0x23200350, "Qel00000922"}, {Qel00000021, 0x23200350, "Qel00000921"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.call(), row.code) << row.entry;
    EXPECT_EQ(QelGetLastError(), row.code) << row.entry;
    EXPECT_EQ(LastCall(), row.entry);
  }
  EXPECT_FALSE(QelConnectionMonitor::IsRunning());
  const std::string log = Log();
  EXPECT_NE(log.find("This Array requires an earlier version of QelAccess to perform this operation."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Function is obsolete. Revert to earlier API or update application."), std::string::npos)
      << log;
}

}  // namespace
