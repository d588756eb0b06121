// The API object's status queries: the connection monitor's status word and
// state queries, the version words of the library and the service, the
// hardware texts of the configuration, and what the service and the device
// report about the bridge, the image size and the buffers.
#include <string>

#include "api/exports/api_interface.h"
#include "common/config/register_map.h"
#include "common/runtime/log.h"

namespace {

// Flash format whose array description carries the variant after the
// separator.
constexpr uint32_t kCombinedDescriptionFormat = 1;

}  // namespace

// The device argument has no name and is ignored: the answer comes from the link as a whole, so
// the active device stays as it was.
uint32_t QelApiInterface::GetSystemStatus(uint16_t) { return mLink.SystemStatus(true); }

uint32_t QelApiInterface::GetSystemState(uint16_t, uint32_t code) { return mLink.GetSystemState(code) ? 1 : 0; }

uint32_t QelApiInterface::DllVersion() const { return mConfig.DllVersion(); }

// The version is read from the configuration, not asked of the service, so the connection check is
// what makes a call without a service fail instead of returning a number.
uint32_t QelApiInterface::ServiceVersion(uint16_t) {
  if (!mLink.IsServiceConnected()) QelThrow(QEL_ERR_SERVICE_UNAVAILABLE);
  return mConfig.ServiceVersion();
}

// The device must be made active first, because mConfig.Device() takes no index and GetArrayDesc
// and GetArrayVariant read the same active device.
std::string QelApiInterface::GetHardwareProperty(uint16_t device, uint32_t code) {
  SetActiveDevice(device);
  const QelConfigArray& array = mConfig.Device().Array();
  switch (code) {
    case 100: return array.Model;
    case 101: return array.Sn;
    case 102: return GetArrayDesc();
    case 103: return GetArrayVariant();
    case 104: return array.Controller().Model;
    case 105: return array.Controller().Sn;
    case 106: return array.Controller().Desc;
    case 107: return array.Camera().Model;
    case 108: return array.Camera().Mfg;
    case 109: return array.Camera().Sn;
    case 110: return array.Camera().UsbName;
    default:
      LogErrorMessage("QelApiInterface::GetHardwareProperty: case default. property =", code);
      QelThrow(QEL_ERR_CODING_DEFAULT);
  }
}

// With the combined format the text before the first separator is returned: for a separator "|",
// "A|B" gives "A". Without a separator find returns npos and substr yields the whole text.
std::string QelApiInterface::GetArrayDesc() const {
  const QelConfigArray& array = mConfig.Device().Array();
  if (array.Controller().FlashFormat != kCombinedDescriptionFormat) return array.Desc;
  return array.Desc.substr(0, array.Desc.find(mSeparator));
}

std::string QelApiInterface::GetArrayVariant() const {
  const QelConfigArray& array = mConfig.Device().Array();
  if (array.Controller().FlashFormat != kCombinedDescriptionFormat) return array.Variant;
  // The npos case needs its own test: npos plus the separator's length wraps to a small index, and
  // substr would return description text as the variant. For "A|B" with separator "|", at is 1 and
  // the result starts at index 2, "B".
  const size_t at = array.Desc.find(mSeparator);
  return at == std::string::npos ? std::string() : array.Desc.substr(at + mSeparator.size());
}

std::string QelApiInterface::GetFtdiSn(uint16_t device) { return mLink.RequestFtdiSn(device); }

uint32_t QelApiInterface::GetHwInfoCode(uint16_t device) { return mLink.RequestHwInfoCode(device); }

void QelApiInterface::GetImageExtents(uint16_t device, uint32_t* width, uint32_t* height, uint32_t* colourMode,
                                      uint32_t* maxBytes) {
  SetActiveDevice(device);
  uint32_t valid = 0;
  _RegisterRead(QEL_REG_PIX_X, width, &valid);
  _RegisterRead(QEL_REG_PIX_Y, height, &valid);
  _RegisterRead(QEL_REG_COLOR_MODE, colourMode, &valid);
  _RegisterRead(QEL_REG_MAX_IMAGE, maxBytes, &valid);
}

void QelApiInterface::MemoryUsed(uint16_t device, uint32_t* percent, uint32_t* index) {
  SetActiveDevice(device);
  // Just the value 1 counts as enabled; any other register value passes false to the link.
  const bool td = RegisterGet(QEL_REG_TD_EN) == 1;
  const bool fd = RegisterGet(QEL_REG_FD_EN) == 1;
  *percent = mLink.PercentMemoryUsed(td, fd, index);
}

// n receives a 1 or 0 success flag, not a number of words.
void QelApiInterface::ReadVhdlStatus(uint16_t device, uint16_t* words, uint32_t bytes, uint32_t* n) {
  SetActiveDevice(device);
  *n = mLink.ReadVhdlStatus(words, bytes) ? 1 : 0;
}
