/*
 * Gives an array without a usable serial number its controller's identity.
 */
#include "common/config/config_array.h"

void QelConfigArray::InfoCheck() {
  if (Sn != "not found" && Sn != "bad config value") return;
  Sn = mController.Sn;
  Model = mController.Model;
  Desc = mController.Desc;
  Variant.clear();
}
