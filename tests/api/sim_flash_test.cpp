// Flash access through the client library against QelService on the
// simulated device: an erased configuration area leaves the device
// unconfigured until a factory initialisation gives it an identity; written
// calibration and coordinates come back in the service's configuration
// after it loaded the device again; the service refuses reads outside the
// area they name.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "QelApi.h"
#include "common/config/config_collection.h"
#include "common/config/config_xml.h"
#include "tests/api/sim_service_fixture.h"

namespace {

constexpr uint32_t kSubsectorBytes = 4096;

// The configuration the library took from the service at its last open,
// as the XML file it writes beside the logs shows it.
struct ServiceConfig {
  QelConfigCollection collection;
  explicit ServiceConfig(const std::string& xml) { collection.FromXml(xml, QEL_XML_MODE_FULL); }
  const QelConfigArray& Array() { return collection.DeviceAt(0).Array(); }
};

// Repeats a call while it fails only because the library has not yet seen
// the service close the device; its last code.
uint32_t WhenClosed(uint32_t (*call)()) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  uint32_t code = call();
  while (code == QEL_API_ERR_NOT_CLOSED && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    code = call();
  }
  return code;
}

using SimFlash = SimServiceTest;

TEST_F(SimFlash, ErasedDeviceIsUnconfiguredUntilInitialised) {
  ASSERT_EQ(Qel00000023(QEL_FLASH_ERASE_CONFIRM), 0u);
  ReloadService("QEL not configured.");
  const uint32_t code = WhenClosed([] { return Qel00000100("QM-T64", "QS424242", "initialised in a test"); });
  ASSERT_EQ(code, 0u) << std::hex << code << "\n" << root.Log();
  ASSERT_EQ(OpenDevice(), 0u) << root.Log();
  ServiceConfig config(LibraryXml());
  const QelConfigController& controller = config.Array().Controller();
  EXPECT_EQ(controller.Model, "QM-T64");
  EXPECT_EQ(controller.Sn, "QS424242");
  EXPECT_EQ(controller.Desc, "initialised in a test");
}

TEST_F(SimFlash, CalibrationAndCoordinatesInTheConfigurationAfterReload) {
  uint32_t mics = 0;
  ASSERT_EQ(QelGetMicrophoneCount(&mics), 0u);
  ASSERT_GT(mics, 0u);
  // Coefficients in steps of 1/64 and coordinates in tenths of a
  // millimetre: both exact in the flash words and in the XML text.
  std::vector<double> coeffs(mics);
  std::vector<float> x(mics);
  std::vector<float> y(mics);
  for (uint32_t i = 0; i < mics; ++i) {
    coeffs[i] = 0.5 + (i % 64) / 64.0;
    x[i] = 1.5f * static_cast<float>(i);
    y[i] = -(2.5f * static_cast<float>(i) + 1.0f);
  }
  uint32_t written = 0;
  ASSERT_EQ(Qel00000010(coeffs.data(), mics, &written), 0u);
  EXPECT_EQ(written, mics);
  ASSERT_EQ(Qel00000106(x.data(), y.data(), mics, &written), 0u);
  EXPECT_EQ(written, mics);

  ReloadService();
  ASSERT_EQ(OpenDevice(), 0u) << root.Log();
  ServiceConfig config(LibraryXml());
  const QelConfigMicrophones& microphones = config.Array().Microphones();
  ASSERT_GE(microphones.CalCoeff().NumElements(), mics);
  ASSERT_GE(microphones.MicCoordX().NumElements(), mics);
  for (uint32_t i = 0; i < mics; ++i) {
    EXPECT_EQ(microphones.CalCoeff().ElementGet(i), static_cast<uint32_t>(coeffs[i] * 65536)) << i;
    EXPECT_EQ(microphones.MicCoordX().ElementGet(i), 15 * i) << i;
    EXPECT_EQ(microphones.MicCoordY().ElementGet(i), 0x8000u | (25 * i + 10)) << i;
  }
}

TEST_F(SimFlash, ServiceRefusesReadsOutsideTheirArea) {
  // The library passes both on; the service's area check refuses them,
  // with its raising site kept in the full last error.
  const struct {
    uint32_t (*read)(uint32_t, uint8_t*);
    uint32_t address;
    uint32_t site;
  } rows[] = {
      {Qel00000250, 0x00000000, 0x23210307},  // inside the program
      {Qel00000240, 0xFFFE1000, 0x23220307},  // OEM area 1, not the configuration area
  };
  std::vector<uint8_t> buffer(kSubsectorBytes);
  for (const auto& row : rows) {
    EXPECT_EQ(row.read(row.address, buffer.data()), 0x23200307u) << std::hex << row.address;
    EXPECT_EQ(Qel00000040(), row.site) << std::hex << row.address;
  }
  // A read the areas allow passes: the refusals are the address's.
  EXPECT_EQ(Qel00000240(0xFFFFF000, buffer.data()), 0u);
}

}  // namespace
