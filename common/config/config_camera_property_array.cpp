/*
 * Owns the camera property objects and finds them by index, register or property id. The plain
 * lookups scan for a match and return -1 on a miss, the Ex forms throw instead, and the value
 * accessors reach their object through ById, which uses the throwing form. The values themselves
 * stay in the register image shared with the rest of the configuration.
 */
#include "common/config/config_camera_property_array.h"

#include "common/runtime/qel_error_codes.h"

namespace {
constexpr QelErrorCode kErrPropertyIndex = 0x232C0207;
constexpr QelErrorCode kErrNoSuchProperty = 0x23202206;

bool ValidIndex(int index) { return index >= 0 && index < QEL_NUM_CAMERA_PROPERTIES; }

int ThrowOnMiss(int index) {
  // The plain lookups signal a miss with -1, which would otherwise index in front of the first
  // element of mProperties.
  if (index < 0) QelThrow(kErrNoSuchProperty);
  return index;
}
}  // namespace

QelConfigCameraPropertyArray::QelConfigCameraPropertyArray(QelConfigRegisters& registers) : mRegisters(registers) {
  // Constructing a property also writes the unset word to its register, so building this array
  // discards whatever camera property values the register image held. Position i here matches the
  // table, which the index lookups below rely on.
  for (int i = 0; i < QEL_NUM_CAMERA_PROPERTIES; ++i) {
    mProperties[i] = std::make_unique<QelConfigCameraProperty>(mRegisters, QEL_CAMERA_PROPERTIES[i].reg,
                                                                QEL_CAMERA_PROPERTIES[i].propertyId);
  }
}

QelConfigCameraProperty& QelConfigCameraPropertyArray::GetProperty(int index) {
  if (!ValidIndex(index)) QelThrow(kErrPropertyIndex);
  return *mProperties[index];
}

const QelConfigCameraProperty& QelConfigCameraPropertyArray::GetProperty(int index) const {
  if (!ValidIndex(index)) QelThrow(kErrPropertyIndex);
  return *mProperties[index];
}

uint32_t QelConfigCameraPropertyArray::IndexToRegisterLookup(int index) const {
  // Unlike GetProperty, a bad index does not throw here: the caller gets the unset word and has to
  // test for it.
  return ValidIndex(index) ? QEL_CAMERA_PROPERTIES[index].reg : QEL_CAMERA_PROPERTY_UNSET;
}

uint32_t QelConfigCameraPropertyArray::IndexToPropertyLookup(int index) const {
  return ValidIndex(index) ? QEL_CAMERA_PROPERTIES[index].propertyId : QEL_CAMERA_PROPERTY_UNSET;
}

int QelConfigCameraPropertyArray::RegisterToIndexLookup(uint32_t reg) const {
  for (int i = 0; i < QEL_NUM_CAMERA_PROPERTIES; ++i) {
    if (mProperties[i]->RegisterNumber() == reg) return i;
  }
  return -1;
}

int QelConfigCameraPropertyArray::PropertyToIndexLookup(uint32_t propertyId) const {
  // The table is not sorted by id, hence the scan: id 22 is at index 4, id 20 at index 5 and id 14
  // at index 6.
  for (int i = 0; i < QEL_NUM_CAMERA_PROPERTIES; ++i) {
    if (mProperties[i]->PropertyId() == propertyId) return i;
  }
  return -1;
}

int QelConfigCameraPropertyArray::RegisterToIndexLookupEx(uint32_t reg) const {
  return ThrowOnMiss(RegisterToIndexLookup(reg));
}

int QelConfigCameraPropertyArray::PropertyToIndexLookupEx(uint32_t propertyId) const {
  return ThrowOnMiss(PropertyToIndexLookup(propertyId));
}

QelConfigCameraProperty& QelConfigCameraPropertyArray::ById(uint32_t propertyId) {
  return *mProperties[PropertyToIndexLookupEx(propertyId)];
}

const QelConfigCameraProperty& QelConfigCameraPropertyArray::ById(uint32_t propertyId) const {
  return *mProperties[PropertyToIndexLookupEx(propertyId)];
}

double QelConfigCameraPropertyArray::GetPropertyValueRaw(uint32_t propertyId) const {
  return ById(propertyId).DecodedValue();
}

uint32_t QelConfigCameraPropertyArray::GetPropertyValuePct(uint32_t propertyId) const {
  return ById(propertyId).GetPct();
}

uint32_t QelConfigCameraPropertyArray::GetRegValueFromProperty(uint32_t propertyId) const {
  return ById(propertyId).GetRegisterValue();
}

uint32_t QelConfigCameraPropertyArray::GetRegNumberFromProperty(uint32_t propertyId) const {
  return ById(propertyId).RegisterNumber();
}

void QelConfigCameraPropertyArray::SetPropertyValueRaw(uint32_t propertyId, double value) {
  ById(propertyId).SetRaw(value);
}

void QelConfigCameraPropertyArray::SetPropertyValuePct(uint32_t propertyId, uint32_t percent) {
  ById(propertyId).SetPct(percent);
}

void QelConfigCameraPropertyArray::AddRange(const TQelCameraProperty& record) {
  // The record's own id selects the property, so a record with an id outside the table throws and
  // leaves the existing ranges as they were.
  ById(record.propertyId).AddRange(record);
}

uint32_t QelConfigCameraPropertyArray::GetPropertyFromRegNumber(uint32_t reg) const {
  return mProperties[RegisterToIndexLookupEx(reg)]->PropertyId();
}
