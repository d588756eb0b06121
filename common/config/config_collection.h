// All device configurations of a process, the index of the active device and
// the version words. The service's device collection owns one, the client
// library's API object another. No lock: each process uses its collection
// from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/config/qel_config.h"
#include "common/runtime/qel_version.h"

class QelConfigXmlIndex;

inline constexpr uint32_t QEL_NO_ACTIVE_DEVICE = 0xFFFF;

class QelConfigCollection {
 public:
  // No configurations, no active device. The build's own version slot holds
  // 3.2.5, the other 0xFFFFFFFF.
  explicit QelConfigCollection(QelBuildSide side = gQelBuildSide);
  ~QelConfigCollection() { DeleteDevices(); }
  QelConfigCollection(const QelConfigCollection&) = delete;
  QelConfigCollection& operator=(const QelConfigCollection&) = delete;

  // Replaces all configurations by n new ones with their defaults; no device
  // is active afterwards. Invalidates every reference to a configuration.
  void SetNumDevices(uint32_t n);
  // Destroys every configuration; no device is active afterwards.
  void DeleteDevices();
  uint32_t GetNumDevices() const { return count; }

  // Throws 0x23220309 unless the index names a configuration.
  void ValidateDevice(uint32_t index) const;
  void SetActiveDevice(uint32_t index);
  void DeactivateDevices() { active = QEL_NO_ACTIVE_DEVICE; }
  uint32_t ActiveDevice() const { return active; }
  // The active configuration; throws 0x23220309 without one.
  QelConfig& Device();
  const QelConfig& Device() const;
  // The configuration of a device index; throws 0x23220309 when there is none.
  QelConfig& DeviceAt(uint32_t index);
  const QelConfig& DeviceAt(uint32_t index) const;

  uint32_t CfgVersion() const { return mCfgVersion; }
  uint32_t ServiceVersion() const { return mServiceVersion; }
  uint32_t DllVersion() const { return mDllVersion; }
  // Every configuration text the collection reads replaces the service
  // version with the text's one (in both processes).
  void SetServiceVersion(uint32_t version) { mServiceVersion = version; }

  // The configuration XML of the whole collection.
  std::string ToXml() const;
  std::string XmlAddCompany(std::string_view name) const;
  std::string XmlAddVersionInfo() const;
  // The Major, Minor and Revision leaves of a version word.
  std::string VersionToXml(uint32_t version) const;
  // The numbered Array element of configuration index.
  std::string XmlAddArrayInfo(uint32_t index) const;

  // Reads a configuration text in mode 1 (full description) or 2 (settings
  // only): the service version first, then the array count (an empty
  // collection takes the text's count; another count throws 0x23200203),
  // then each configuration in index order. A missing element stores 0 or
  // "not found" and is never an error; an error ends the read at once and
  // nothing read before it is undone. Another mode throws 0x23200212 and
  // changes nothing.
  void FromXml(std::string_view text, uint32_t mode);
  void XmlGetArrayInfo(const std::string& prefix, const QelConfigXmlIndex& xml, uint32_t index, uint32_t mode);
  // version := the word of the text's Major, Minor and Revision of that name
  // (0 for missing elements).
  static void UpdateVersion(std::string_view name, const QelConfigXmlIndex& xml, uint32_t& version);

 private:
  std::vector<std::unique_ptr<QelConfig>> devices;
  uint32_t count = 0;
  uint32_t active = QEL_NO_ACTIVE_DEVICE;
  uint32_t mCfgVersion = QEL_CONFIG_VERSION;
  uint32_t mServiceVersion;
  uint32_t mDllVersion;
};
