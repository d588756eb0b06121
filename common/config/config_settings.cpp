#include "common/config/config_settings.h"

#include "common/runtime/qel_error_codes.h"

void QelConfigFdSettings::AddWindowCoeff(const float* coeff, uint32_t count) {
  if (coeff == nullptr && count != 0) QelThrow(QEL_ERR_INVALID_NULL_POINTER);
  // A fresh vector, so that a shorter window also gives the old memory back.
  std::vector<float> copy;
  if (count != 0) copy.assign(coeff, coeff + count);
  mWindowCoeff.swap(copy);
}
