/*
 * Keeps the device configurations, their count and the active index consistent. Access to a
 * configuration passes through ValidateDevice, so a bad index throws before anything is
 * dereferenced. SetNumDevices clears the active index, so SetActiveDevice must follow before
 * Device works.
 */
#include "common/config/config_collection.h"

#include "common/runtime/qel_error_codes.h"

namespace {
constexpr QelErrorCode kErrNoDevice = 0x23220309;
}  // namespace

QelConfigCollection::QelConfigCollection(QelBuildSide side)
    : mServiceVersion(side == QelBuildSide::Service ? QEL_BUILD_VERSION : QEL_VERSION_NONE),
      mDllVersion(side == QelBuildSide::Library ? QEL_BUILD_VERSION : QEL_VERSION_NONE) {}

void QelConfigCollection::SetNumDevices(uint32_t n) {
  DeleteDevices();
  std::vector<std::unique_ptr<QelConfig>> fresh;
  fresh.reserve(n);
  for (uint32_t i = 0; i < n; ++i) fresh.push_back(std::make_unique<QelConfig>());
  // Swapped in only once all n objects exist: a failed allocation leaves the collection empty,
  // with count 0.
  devices.swap(fresh);
  count = n;
}

void QelConfigCollection::DeleteDevices() {
  devices.clear();
  devices.shrink_to_fit();
  count = 0;
  active = QEL_NO_ACTIVE_DEVICE;
}

void QelConfigCollection::ValidateDevice(uint32_t index) const {
  if (index >= count || index >= devices.size() || !devices[index]) QelThrow(kErrNoDevice);
}

void QelConfigCollection::SetActiveDevice(uint32_t index) {
  // Checked before the store, so a refused index leaves the previous device active.
  ValidateDevice(index);
  active = index;
}

QelConfig& QelConfigCollection::Device() { return DeviceAt(active); }
const QelConfig& QelConfigCollection::Device() const { return DeviceAt(active); }

QelConfig& QelConfigCollection::DeviceAt(uint32_t index) {
  ValidateDevice(index);
  return *devices[index];
}

const QelConfig& QelConfigCollection::DeviceAt(uint32_t index) const {
  ValidateDevice(index);
  return *devices[index];
}
