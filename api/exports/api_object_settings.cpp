// QelApiInterface: settings beyond plain register writes. Frames per image
// restart the image synchronisation, camera image properties convert
// between percent, raw units and their register, the custom FFT window goes
// to the service as coefficients, and the sample-rate list is the family's.
#include <cstdio>
#include <algorithm>
#include <span>

#include "api/exports/api_interface.h"
#include "common/config/register_map.h"
#include "common/runtime/log.h"

namespace {

// Rates offered to applications, per family (register 72). Family 0 also
// accepts 12500 in register 144, but it is not offered.
constexpr uint32_t kListFamily0[] = {50000, 40000, 25000, 20000, 10000};
constexpr uint32_t kListFamily1[] = {51200, 32000, 25600};
constexpr uint32_t kListFamily2[] = {128000, 102400, 64000, 51200};

std::span<const uint32_t> ListedRates(uint32_t family) {
  switch (family) {
    case 0: return kListFamily0;
    case 1: return kListFamily1;
    case 2: return kListFamily2;
    default: return {};
  }
}

// The camera properties of the active device.
QelConfigCameraPropertyArray& Properties(QelConfigCollection& config) {
  return config.Device().Array().Camera().Properties();
}

}  // namespace

void QelApiInterface::SetFramesPerImage(uint16_t device, uint32_t n) {
  SetActiveDevice(device);
  _RegisterWrite(QEL_REG_NFRAMES, n);
  mImageFrames = 0;
  mNextImagePoint = n;
}

void QelApiInterface::SetCameraPropertyValuePct(uint16_t device, uint32_t id, uint32_t percent) {
  SetActiveDevice(device);
  Properties(mConfig).SetPropertyValuePct(id, percent);
  UpdateCameraProperty(id);
}

uint32_t QelApiInterface::GetCameraPropertyValuePct(uint16_t device, uint32_t id) {
  SetActiveDevice(device);
  return Properties(mConfig).GetPropertyValuePct(id);
}

void QelApiInterface::SetCameraPropertyValueRaw(uint16_t device, uint32_t id, double value) {
  SetActiveDevice(device);
  Properties(mConfig).SetPropertyValueRaw(id, value);
  UpdateCameraProperty(id);
}

double QelApiInterface::GetCameraPropertyValueRaw(uint16_t device, uint32_t id) {
  SetActiveDevice(device);
  return Properties(mConfig).GetPropertyValueRaw(id);
}

void QelApiInterface::UpdateCameraProperty(uint32_t id) {
  const QelConfigCameraPropertyArray& properties = Properties(mConfig);
  mLink.WriteRegister(properties.GetRegNumberFromProperty(id), properties.GetRegValueFromProperty(id));
}

void QelApiInterface::InstallCustomFftWindow(uint16_t device, const float* coeffs, uint32_t n) {
  SetActiveDevice(device);
  // One coefficient per sample of a block; a longer window is accepted.
  if (RegisterGet(QEL_REG_BLOCKSIZE) > n) QelThrow(QEL_ERR_BLOCKSIZE_MISMATCH);
  mLink.SetFftCustomWindow(coeffs, n);
  // The service switched to the custom window itself: the copy follows
  // without a register write.
  RegisterSet(QEL_REG_FFT_WINDOW, 1);
  mConfig.Device().Settings().Fd().AddWindowCoeff(coeffs, n);
}

void QelApiInterface::GetSampleRateList(uint16_t device, uint32_t* list, uint32_t size, uint32_t* count) {
  SetActiveDevice(device);
  const uint32_t family = RegisterGet(QEL_REG_SR_LIST);
  *count = 0;
  const std::span<const uint32_t> rates = ListedRates(family);
  if (rates.empty()) {
    char text[80];
    std::snprintf(text, sizeof text, "QelGetSampleRateList: unknown SR family encountered: 0x%X", family);
    LogErrorMessage(text);
    QelThrow(QEL_ERR_UNKNOWN);
  }
  *count = static_cast<uint32_t>(rates.size());
  // The count stays set, so that the caller learns the size needed.
  if (size < *count) QelThrow(QEL_ERR_BUFFER_TOO_SMALL);
  std::copy(rates.begin(), rates.end(), list);
}
