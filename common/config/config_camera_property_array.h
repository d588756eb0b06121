// The seven camera property objects of one configuration, in index order
// (QEL_CAMERA_PROPERTIES), with lookups between index, register number and
// OpenCV property id. Reached through its camera object; never copied.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/config/config_camera_property.h"

class QelConfigXmlIndex;

class QelConfigCameraPropertyArray {
 public:
  explicit QelConfigCameraPropertyArray(QelConfigRegisters& registers);
  QelConfigCameraPropertyArray(const QelConfigCameraPropertyArray&) = delete;
  QelConfigCameraPropertyArray& operator=(const QelConfigCameraPropertyArray&) = delete;

  // Index 0 to 6; any other index throws 0x232C0207.
  QelConfigCameraProperty& GetProperty(int index);
  const QelConfigCameraProperty& GetProperty(int index) const;

  // Register number or property id of index 0 to 6; 0x77777777 otherwise.
  uint32_t IndexToRegisterLookup(int index) const;
  uint32_t IndexToPropertyLookup(int index) const;
  // Index of the first property with that register number or id; -1 when
  // none has it.
  int RegisterToIndexLookup(uint32_t reg) const;
  int PropertyToIndexLookup(uint32_t propertyId) const;
  // The same; a miss throws 0x23202206.
  int RegisterToIndexLookupEx(uint32_t reg) const;
  int PropertyToIndexLookupEx(uint32_t propertyId) const;

  // By property id; an unknown id throws 0x23202206.
  double GetPropertyValueRaw(uint32_t propertyId) const;
  uint32_t GetPropertyValuePct(uint32_t propertyId) const;
  uint32_t GetRegValueFromProperty(uint32_t propertyId) const;
  uint32_t GetRegNumberFromProperty(uint32_t propertyId) const;
  void SetPropertyValueRaw(uint32_t propertyId, double value);
  void SetPropertyValuePct(uint32_t propertyId, uint32_t percent);
  // The property named by the record's id takes its minimum and maximum.
  void AddRange(const TQelCameraProperty& record);

  // By register number; an unknown register throws 0x23202206.
  uint32_t GetPropertyFromRegNumber(uint32_t reg) const;

  // The Properties element: one container per property in index order.
  std::string ToXml() const;
  // prefix ends in "Properties|".
  void FromXml(const std::string& prefix, const QelConfigXmlIndex& xml);

 private:
  QelConfigCameraProperty& ById(uint32_t propertyId);
  const QelConfigCameraProperty& ById(uint32_t propertyId) const;

  QelConfigRegisters& mRegisters;
  std::array<std::unique_ptr<QelConfigCameraProperty>, QEL_NUM_CAMERA_PROPERTIES> mProperties;
};
