/*
 * Adds a default simulated device, then opens it, during fixture construction.
 */
#include "tests/io/io_fixture.h"

IoTest::IoTest() = default;

IoTest::~IoTest() = default;

FT_HANDLE IoTest::AddPoweredDevice() {
  bus.AddDevice(QelSimDeviceConfig{});
  return OpenPowered();
}
