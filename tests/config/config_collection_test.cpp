/*
 * Checks the container that owns the device configurations, and the defaults and value handling of
 * a single configuration, without going through XML. Creating devices does not activate one:
 * SetNumDevices comes first, then SetActiveDevice with an index below the count, and only then
 * does Device() work. A later SetNumDevices or DeleteDevices drops the active index again. Inside
 * a configuration the array, camera, controller, microphone and settings objects work on one
 * shared register image, so a write through one of them shows in what the others return.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config/config_collection.h"
#include "common/runtime/qel_error_codes.h"
#include "tests/support/thrown_code.h"

namespace {

// Thrown both for an index at or above the device count and for Device() while no device is
// active.
constexpr QelErrorCode kNotOpened = 0x23220309;

TEST(ConfigCollection, LifeCycleOfDevicesAndActiveIndex) {
  QelConfigCollection c;
  EXPECT_EQ(c.GetNumDevices(), 0u);
  // 0xFFFF stands for no active device.
  EXPECT_EQ(c.ActiveDevice(), 0xFFFFu);
  EXPECT_EQ(ThrownCode([&] { c.Device(); }), kNotOpened);
  EXPECT_EQ(ThrownCode([&] { c.ValidateDevice(0); }), kNotOpened);
  EXPECT_EQ(ThrownCode([&] { c.SetActiveDevice(0); }), kNotOpened);

  c.SetNumDevices(2);
  EXPECT_EQ(c.GetNumDevices(), 2u);
  EXPECT_EQ(c.ActiveDevice(), 0xFFFFu);
  EXPECT_EQ(ThrownCode([&] { c.Device(); }), kNotOpened);
  // With two devices the valid indices are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(ThrownCode([&] { c.SetActiveDevice(2); }), kNotOpened);
  EXPECT_EQ(c.ActiveDevice(), 0xFFFFu);

  c.SetActiveDevice(1);
  EXPECT_EQ(&c.Device(), &c.DeviceAt(1));
  EXPECT_NE(&c.DeviceAt(0), &c.DeviceAt(1));
  // The write goes through the active device, 1. Device 0 still reporting 256 shows that the two
  // do not share registers.
  c.Device().Registers().RegisterSet(145, 1024);
  EXPECT_EQ(c.DeviceAt(0).Registers().BlockSize(), 256u);

  // A failed activation keeps the active device.
  EXPECT_EQ(ThrownCode([&] { c.SetActiveDevice(5); }), kNotOpened);
  EXPECT_EQ(c.ActiveDevice(), 1u);

  c.DeactivateDevices();
  EXPECT_EQ(ThrownCode([&] { c.Device(); }), kNotOpened);

  // New configurations carry their defaults again and none is active.
  c.SetActiveDevice(1);
  // Index 1 would still be valid among three devices, so the reset of the active index is a rule
  // of its own and not a range check. Device 1 held a block size of 1024 before; 256 for all three
  // shows that nothing is carried over.
  c.SetNumDevices(3);
  EXPECT_EQ(c.GetNumDevices(), 3u);
  EXPECT_EQ(c.ActiveDevice(), 0xFFFFu);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(c.DeviceAt(i).Registers().BlockSize(), 256u);
  EXPECT_EQ(ThrownCode([&] { c.DeviceAt(3); }), kNotOpened);

  c.SetActiveDevice(0);
  c.SetNumDevices(0);
  EXPECT_EQ(c.GetNumDevices(), 0u);
  EXPECT_EQ(c.ActiveDevice(), 0xFFFFu);
  EXPECT_EQ(ThrownCode([&] { c.DeviceAt(0); }), kNotOpened);

  c.SetNumDevices(1);
  c.SetActiveDevice(0);
  c.DeleteDevices();
  EXPECT_EQ(c.GetNumDevices(), 0u);
  EXPECT_EQ(c.ActiveDevice(), 0xFFFFu);
  EXPECT_EQ(ThrownCode([&] { c.Device(); }), kNotOpened);
}

TEST(ConfigCollection, VersionSlotsPerBuild) {
  struct Case {
    const char* name;
    QelBuildSide side;
    uint32_t service;
    uint32_t dll;
  } cases[] = {
      {"service", QelBuildSide::Service, 0x03020005, 0xFFFFFFFF},
      {"library", QelBuildSide::Library, 0xFFFFFFFF, 0x03020005},
  };
  for (const Case& v : cases) {
    SCOPED_TRACE(v.name);
    QelConfigCollection c(v.side);
    // The build side decides which slot holds 0x03020005; the other slot reads 0xFFFFFFFF. The
    // configuration version is the same on both sides.
    EXPECT_EQ(c.CfgVersion(), 0x03020000u);
    EXPECT_EQ(c.ServiceVersion(), v.service);
    EXPECT_EQ(c.DllVersion(), v.dll);
    c.SetNumDevices(2);
    c.DeleteDevices();
    EXPECT_EQ(c.ServiceVersion(), v.service);
    // A configuration text replaces the service version only.
    c.SetServiceVersion(0x01020003);
    EXPECT_EQ(c.ServiceVersion(), 0x01020003u);
    EXPECT_EQ(c.DllVersion(), v.dll);
    EXPECT_EQ(c.CfgVersion(), 0x03020000u);
  }
  // The test programs are linked as the service.
  EXPECT_EQ(QelConfigCollection().ServiceVersion(), 0x03020005u);
}

TEST(ConfigCollection, NewConfigurationIdentity) {
  QelConfig config;
  const QelConfigArray& array = config.Array();
  EXPECT_EQ(array.Desc, "not found");
  EXPECT_EQ(array.Model, "not found");
  EXPECT_EQ(array.Sn, "-1");
  EXPECT_EQ(array.Variant, "not found");
  EXPECT_EQ(array.Controller().Desc, "not found");
  EXPECT_EQ(array.Controller().Model, "not found");
  EXPECT_EQ(array.Controller().Sn, "-1");
  EXPECT_EQ(array.Controller().FlashFormat, 0xFFFFu);
  EXPECT_EQ(array.Controller().ControllerKind, 0u);
  EXPECT_EQ(array.Camera().UsbName, "not found");
  EXPECT_EQ(array.Camera().Mfg, "not found");
  EXPECT_EQ(array.Camera().Model, "not found");
  EXPECT_EQ(array.Camera().Sn, "-1");
  EXPECT_EQ(array.Camera().ImageLogPath, "");
  EXPECT_EQ(config.Settings().Td().LogPath, "");
  EXPECT_EQ(config.Settings().Fd().LogPath, "");
  EXPECT_EQ(config.Settings().Fd().NumWindowCoeff(), 0u);
  EXPECT_EQ(array.Microphones().NumMics(), 40u);
  EXPECT_EQ(array.Microphones().CalibrationEnabled(), 0u);
}

TEST(ConfigCollection, MembersUseTheirOwnConfigurationsImage) {
  QelConfigCollection c;
  c.SetNumDevices(2);
  QelConfig& a = c.DeviceAt(0);
  QelConfig& b = c.DeviceAt(1);
  a.Array().Camera().Properties().SetPropertyValueRaw(14, 2.5);
  a.Array().Microphones().Registers().RegisterSet(4, 7);
  // The word carries the element index from bit 18 up and the value in the low 18 bits: index 2
  // with 65536. ElementGet(2) below returns that value.
  a.Registers().RegisterSet(69, (2u << 18) | 65536);
  // Camera properties are held in hundredths, so 2.5 is stored as 250. The other configuration
  // still has the unset pattern.
  EXPECT_EQ(a.Registers().RegisterGet(216), 250u);
  EXPECT_EQ(b.Registers().RegisterGet(216), 0x77777777u);
  // Register 4 holds the last microphone's index, so 7 means 8 microphones.
  EXPECT_EQ(a.Array().Microphones().NumMics(), 8u);
  EXPECT_EQ(b.Array().Microphones().NumMics(), 40u);
  EXPECT_EQ(a.Array().Microphones().CalCoeff().ElementGet(2), 65536u);
  EXPECT_EQ(b.Array().Microphones().CalCoeff().ElementGet(2), 0u);
  EXPECT_EQ(&a.Settings().Td().Registers(), &a.Registers());
  EXPECT_EQ(&a.Settings().Fd().Registers(), &a.Registers());
  EXPECT_EQ(&a.Array().Controller().Registers(), &a.Registers());
  EXPECT_EQ(&a.Array().Camera().Registers(), &a.Registers());
}

TEST(ConfigCollection, InfoCheckTakesTheControllerIdentity) {
  struct Case {
    const char* sn;
    bool takes;
  } cases[] = {
      {"bad config value", true},
      {"not found", true},
      {"A123", false},
      {"-1", false},
      {"", false},
  };
  // Only the two marker texts trigger the takeover. The default serial number -1 and an empty one
  // leave the array's identity alone.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sn);
    QelConfig config;
    QelConfigArray& array = config.Array();
    array.Sn = k.sn;
    array.Model = "QA-40";
    array.Desc = "Test array";
    array.Variant = "V2";
    array.Controller().Sn = "C999";
    array.Controller().Model = "QC-1";
    array.Controller().Desc = "Controller board";
    array.InfoCheck();
    if (k.takes) {
      EXPECT_EQ(array.Sn, "C999");
      EXPECT_EQ(array.Model, "QC-1");
      EXPECT_EQ(array.Desc, "Controller board");
      // The variant is emptied, as it is not among the values taken from the controller.
      EXPECT_EQ(array.Variant, "");
    } else {
      EXPECT_EQ(array.Sn, k.sn);
      EXPECT_EQ(array.Model, "QA-40");
      EXPECT_EQ(array.Desc, "Test array");
      EXPECT_EQ(array.Variant, "V2");
    }
  }
}

TEST(ConfigCollection, WindowCoefficientsAreCopiedAndReplaced) {
  QelConfig config;
  QelConfigFdSettings& fd = config.Settings().Fd();
  std::vector<float> window = {0.0f, 0.5f, 1.0f};
  fd.AddWindowCoeff(window.data(), 3);
  // Changing the caller's buffer after the call must not reach the stored window.
  window[1] = 9.0f;
  ASSERT_EQ(fd.NumWindowCoeff(), 3u);
  EXPECT_EQ(fd.WindowCoeff()[1], 0.5f);

  EXPECT_EQ(ThrownCode([&] { fd.AddWindowCoeff(nullptr, 2); }), 0x23200210u);
  EXPECT_EQ(fd.NumWindowCoeff(), 3u);

  // A second call replaces the window instead of appending: 3 coefficients become 2, not 5.
  fd.AddWindowCoeff(window.data(), 2);
  ASSERT_EQ(fd.NumWindowCoeff(), 2u);
  EXPECT_EQ(fd.WindowCoeff()[1], 9.0f);

  // A null pointer is accepted with a count of 0 and clears the window; with a count of 2 it was
  // refused above and the window kept.
  fd.AddWindowCoeff(nullptr, 0);
  EXPECT_EQ(fd.NumWindowCoeff(), 0u);
}

}  // namespace
