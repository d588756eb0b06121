// The configuration XML reader. Every value is found by the path lookup
// (first match along the path); a missing element yields "not found", which
// a text member keeps as it is and a number reads as 0, so a missing element
// is never an error. Registers are written through RegisterSet, so their
// side effects apply as for any other write.

#include <vector>

#include "common/config/config_collection.h"
#include "common/config/config_xml.h"
#include "common/runtime/numeric_conversions.h"
#include "common/runtime/qel_error_codes.h"

namespace {

constexpr double kCoeffScale = 65536.0;
// The writer's text of an unset camera property (the unset word itself).
constexpr double kUnsetPropertyValue = static_cast<double>(QEL_CAMERA_PROPERTY_UNSET);

// The register := the node's integer (its 32 bits).
void ReadRegister(QelConfigRegisters& registers, uint32_t reg, const std::string& path, std::string_view text) {
  registers.RegisterSet(reg, static_cast<uint32_t>(gXML.ReadInt(path, text)));
}

}  // namespace

void QelConfigCollection::FromXml(std::string_view text, uint32_t mode) {
  if (mode != QEL_XML_MODE_FULL && mode != QEL_XML_MODE_SETTINGS) QelThrow(QEL_ERR_INVALID_PARAMETER);
  UpdateVersion("ServiceVersion", text, mServiceVersion);
  const std::string prefix = "QelConfiguration|Hardware|Arrays|";
  const int32_t n = gXML.ReadInt(prefix + "NumArrays", text);
  if (count == 0) {
    // The count creates configurations: a text must not make this process
    // allocate without bound.
    if (n < 0 || static_cast<uint32_t>(n) > QEL_XML_MAX_ARRAYS) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
    SetNumDevices(static_cast<uint32_t>(n));
  }
  if (static_cast<uint32_t>(n) != count) QelThrow(QEL_ERR_CONFIG_INCOMPATIBLE);
  for (uint32_t i = 0; i < count; ++i) XmlGetArrayInfo(prefix, text, i, mode);
}

void QelConfigCollection::XmlGetArrayInfo(const std::string& prefix, std::string_view text, uint32_t index,
                                          uint32_t mode) {
  DeviceAt(index).FromXml(prefix + gXML.Numbered("Array", index) + "|", text, mode);
}

void QelConfigCollection::UpdateVersion(std::string_view name, std::string_view text, uint32_t& version) {
  const std::string prefix = "QelConfiguration|" + std::string(name) + "|";
  const auto major = static_cast<uint32_t>(gXML.ReadInt(prefix + "Major", text));
  const auto minor = static_cast<uint32_t>(gXML.ReadInt(prefix + "Minor", text));
  const auto revision = static_cast<uint32_t>(gXML.ReadInt(prefix + "Revision", text));
  version = (major << 24) + ((minor & 0xFFu) << 16) + (revision & 0xFFFFu);
}

void QelConfig::FromXml(const std::string& prefix, std::string_view text, uint32_t mode) {
  XmlGetSettings(prefix + "Settings|", text, mode);
  if (mode != QEL_XML_MODE_FULL) return;
  mArray.FromXml(prefix, text);
  mArray.Controller().FromXml(prefix, text);
  mArray.Camera().FromXml(prefix, text);
  mArray.Microphones().FromXml(prefix, text);
  mArray.InfoCheck();
}

void QelConfig::XmlGetSettings(const std::string& prefix, std::string_view text, uint32_t mode) {
  if (mode == QEL_XML_MODE_FULL) {
    const std::string coefficients = prefix + "Calibration|Coefficients|";
    mArray.Microphones().XmlGetCalibrationInfo(coefficients, text);
    mArray.Microphones().XmlGetCalibrationCoeff(coefficients, text);
    return;
  }
  if (mode != QEL_XML_MODE_SETTINGS) return;
  // A refused rate or block size throws here and ends the read.
  ReadRegister(mRegisters, QEL_REG_SAMPLE_RATE, prefix + "SampleRate", text);
  ReadRegister(mRegisters, QEL_REG_BLOCKSIZE, prefix + "BlockSize", text);
  mSettings.FromXml(prefix, text);
  ReadRegister(mRegisters, QEL_REG_CAL_EN, prefix + "Calibration|Enabled", text);
}

void QelConfigArray::FromXml(const std::string& prefix, std::string_view text) {
  Model = gXML.ReadNode(prefix + "Model", text);
  Desc = gXML.ReadNode(prefix + "Desc", text);
  Variant = gXML.ReadNode(prefix + "Variant", text);
  Sn = gXML.ReadNode(prefix + "Sn", text);
}

void QelConfigController::FromXml(const std::string& prefix, std::string_view text) {
  const std::string controller = prefix + "Controller|";
  Model = gXML.ReadNode(controller + "Model", text);
  Desc = gXML.ReadNode(controller + "Desc", text);
  Sn = gXML.ReadNode(controller + "Sn", text);
  FlashFormat = static_cast<uint32_t>(gXML.ReadInt(controller + "FlashFormat", text));
  ReadRegister(mRegisters, QEL_REG_SR_LIST, controller + "SrRangeEnum", text);
}

void QelConfigSettings::FromXml(const std::string& prefix, std::string_view text) {
  mTd.FromXml(prefix + "TimeDomain|", text);
  mFd.FromXml(prefix + "FrequencyDomain|", text);
}

void QelConfigTdSettings::FromXml(const std::string& prefix, std::string_view text) {
  ReadRegister(mRegisters, QEL_REG_TD_EN, prefix + "Enabled", text);
  ReadRegister(mRegisters, QEL_REG_FRAME_ORDER, prefix + "FrameOrder", text);
  ReadRegister(mRegisters, QEL_REG_SKIP, prefix + "Skip", text);
  ReadRegister(mRegisters, QEL_REG_TAKE, prefix + "Take", text);
  ReadRegister(mRegisters, QEL_REG_TD_BUFFER_FRAMES, prefix + "FrameBuffering|NumFrames", text);
}

void QelConfigFdSettings::FromXml(const std::string& prefix, std::string_view text) {
  ReadRegister(mRegisters, QEL_REG_FD_EN, prefix + "Enabled", text);
  ReadRegister(mRegisters, QEL_REG_FFT_OVERLAP, prefix + "Overlap", text);
  ReadRegister(mRegisters, QEL_REG_FD_BUFFER_FRAMES, prefix + "FrameBuffering|NumFrames", text);
  XmlGetWindow(prefix + "Window|", text);
}

void QelConfigFdSettings::XmlGetWindow(const std::string& prefix, std::string_view text) {
  const int32_t type = gXML.ReadInt(prefix + "WindowType", text);
  mRegisters.RegisterSet(QEL_REG_FFT_WINDOW, static_cast<uint32_t>(type));
  if (type == 1) XmlGetWindowCoeff(prefix + "CustomWindow|", text);
}

void QelConfigFdSettings::XmlGetWindowCoeff(const std::string& prefix, std::string_view text) {
  const uint32_t n = gXML.ReadCount(prefix + "NumCoeff", text);
  std::vector<float> coeff(n);
  for (uint32_t i = 0; i < n; ++i) coeff[i] = QelNarrowToFloat(gXML.ReadFloat(prefix + gXML.Numbered("Coeff", i), text));
  AddWindowCoeff(coeff.data(), n);
}

void QelConfigCamera::FromXml(const std::string& prefix, std::string_view text) {
  const std::string camera = prefix + "Camera|";
  Model = gXML.ReadNode(camera + "Model", text);
  Mfg = gXML.ReadNode(camera + "Mfg", text);
  Sn = gXML.ReadNode(camera + "Sn", text);
  UsbName = gXML.ReadNode(camera + "UsbName", text);
  const std::string settings = camera + "Settings|";
  QelConfigRegisters& r = mRegisters;
  ReadRegister(r, QEL_REG_CAMERA_ID, settings + "Id", text);
  ReadRegister(r, QEL_REG_CAMERA_EN, settings + "Enabled", text);
  ReadRegister(r, QEL_REG_CAMERA_CAL_EN, settings + "CalEnabled", text);
  ReadRegister(r, QEL_REG_RES_CODE, settings + "Resolution|Code", text);
  ReadRegister(r, QEL_REG_PIX_X, settings + "Resolution|Width", text);
  ReadRegister(r, QEL_REG_PIX_Y, settings + "Resolution|Height", text);
  ReadRegister(r, QEL_REG_IMAGE_FORMAT, settings + "Format|Code", text);
  ReadRegister(r, QEL_REG_JPG_COMPRESSION, settings + "Format|Jpg", text);
  ReadRegister(r, QEL_REG_PNG_COMPRESSION, settings + "Format|Png", text);
  ReadRegister(r, QEL_REG_COLOR_MODE, settings + "ColorMode", text);
  ReadRegister(r, QEL_REG_NFRAMES, settings + "FramesPerImage", text);
  mProperties.FromXml(settings + "Properties|", text);
}

void QelConfigCameraPropertyArray::FromXml(const std::string& prefix, std::string_view text) {
  for (const auto& property : mProperties) property->FromXml(prefix, text);
}

void QelConfigCameraProperty::FromXml(const std::string& prefix, std::string_view text) {
  const std::string property = prefix + Name() + "|";
  // The unset word as written (2004318071) stays unset; a value is stored
  // as its exact hundredths.
  const double value = gXML.ReadFloat(property + "Value", text);
  const uint32_t word = value == kUnsetPropertyValue ? QEL_CAMERA_PROPERTY_UNSET : QelCameraTextValueToRegister(value);
  mRegisters.RegisterSet(mRegister, word);
  SetRange(gXML.ReadFloat(property + "Min", text), gXML.ReadFloat(property + "Max", text));
}

void QelConfigMicrophones::FromXml(const std::string& prefix, std::string_view text) {
  const std::string microphones = prefix + "MicrophonePcb|Pcb0|Microphones|";
  // The channel count sizes the coordinate tables only; register 128 comes
  // from the device.
  const uint32_t n = gXML.ReadCount(microphones + "NumMics", text);
  MicCoordX().SetSize(n);
  MicCoordY().SetSize(n);
  XmlLoadCoordinates(microphones + "Coordinates|", text);
}

void QelConfigMicrophones::XmlLoadCoordinates(const std::string& prefix, std::string_view text) {
  QelConfigDwordArray& x = MicCoordX();
  QelConfigDwordArray& y = MicCoordY();
  for (uint32_t i = 0; i < x.NumElements(); ++i) {
    const std::string mic = prefix + gXML.Numbered("Mic", i) + "|";
    // Stored straight into the tables, not through the port registers.
    x.ElementSet(x.RegisterValue(i, gXML.StrToCoordinate(gXML.ReadNode(mic + "X", text))));
    y.ElementSet(y.RegisterValue(i, gXML.StrToCoordinate(gXML.ReadNode(mic + "Y", text))));
  }
}

void QelConfigMicrophones::XmlGetCalibrationInfo(const std::string& prefix, std::string_view text) {
  CalCoeff().SetSize(gXML.ReadCount(prefix + "NumCoeff", text));
}

void QelConfigMicrophones::XmlGetCalibrationCoeff(const std::string& prefix, std::string_view text) {
  QelConfigDwordArray& table = CalCoeff();
  for (uint32_t i = 0; i < table.NumElements(); ++i) {
    const double value = gXML.ReadFloat(prefix + gXML.Numbered("Coeff", i), text) * kCoeffScale;
    const auto fixed = static_cast<uint32_t>(QelTruncToInt64(value));
    mRegisters.RegisterSet(QEL_REG_CAL_COEFF, table.RegisterValue(i, fixed));
  }
}
