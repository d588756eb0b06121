// The configuration XML reader. Every value is found by the path lookup
// (first match along the path); a missing element yields "not found", which
// a text member keeps as it is and a number reads as 0, so a missing element
// is never an error. Registers are written through RegisterSet, so their
// side effects apply as for any other write. The text is indexed once per
// read (QelConfigXmlIndex), so that a read takes time in proportion to the
// text's length, and numbered elements that a text announces but does not
// hold are not looked up one by one.

#include <algorithm>
#include <charconv>
#include <vector>

#include "common/config/config_collection.h"
#include "common/config/config_xml.h"
#include "common/config/config_xml_index.h"
#include "common/runtime/numeric_conversions.h"
#include "common/runtime/qel_error_codes.h"

namespace {

constexpr double kCoeffScale = 65536.0;
// The writer's text of an unset camera property (the unset word itself).
constexpr double kUnsetPropertyValue = static_cast<double>(QEL_CAMERA_PROPERTY_UNSET);

// The register := the node's integer (its 32 bits).
void ReadRegister(QelConfigRegisters& registers, uint32_t reg, const std::string& path, const QelConfigXmlIndex& xml) {
  registers.RegisterSet(reg, static_cast<uint32_t>(xml.ReadInt(path)));
}

// How many of count numbered elements (0 up) to look up. Every lookup of one
// from the index's bound on fails and reads as 0: the tables and the window
// are sized with zeroed elements just before, so those are left as they are.
// A text may announce 16384 elements in each of 255 arrays and hold none.
uint32_t HeldElements(const QelConfigXmlIndex& xml, std::string_view name, uint32_t count) {
  return std::min(count, xml.NumberedBound(name));
}

// Paths of the numbered elements below one prefix (prefix, name, index,
// tail), made in one buffer: a read makes one per coefficient and two per
// microphone.
class NumberedPaths {
 public:
  NumberedPaths(const std::string& prefix, std::string_view name) : mPath(prefix + std::string(name)), mBase(mPath.size()) {}

  std::string_view At(uint32_t index, std::string_view tail = {}) {
    char digits[16];
    const auto decimal = std::to_chars(digits, digits + sizeof digits, index);
    mPath.resize(mBase);
    mPath.append(digits, decimal.ptr);
    mPath += tail;
    return mPath;
  }

 private:
  std::string mPath;
  size_t mBase;
};

}  // namespace

void QelConfigCollection::FromXml(std::string_view text, uint32_t mode) {
  if (mode != QEL_XML_MODE_FULL && mode != QEL_XML_MODE_SETTINGS) QelThrow(QEL_ERR_INVALID_PARAMETER);
  const QelConfigXmlIndex xml(text);
  UpdateVersion("ServiceVersion", xml, mServiceVersion);
  const std::string prefix = "QelConfiguration|Hardware|Arrays|";
  const int32_t n = xml.ReadInt(prefix + "NumArrays");
  if (count == 0) {
    // The count creates configurations: a text must not make this process
    // allocate without bound.
    if (n < 0 || static_cast<uint32_t>(n) > QEL_XML_MAX_ARRAYS) QelThrow(QEL_ERR_PARAM_OUT_OF_RANGE);
    SetNumDevices(static_cast<uint32_t>(n));
  }
  if (static_cast<uint32_t>(n) != count) QelThrow(QEL_ERR_CONFIG_INCOMPATIBLE);
  for (uint32_t i = 0; i < count; ++i) XmlGetArrayInfo(prefix, xml, i, mode);
}

void QelConfigCollection::XmlGetArrayInfo(const std::string& prefix, const QelConfigXmlIndex& xml, uint32_t index,
                                          uint32_t mode) {
  DeviceAt(index).FromXml(prefix + gXML.Numbered("Array", index) + "|", xml, mode);
}

void QelConfigCollection::UpdateVersion(std::string_view name, const QelConfigXmlIndex& xml, uint32_t& version) {
  const std::string prefix = "QelConfiguration|" + std::string(name) + "|";
  const auto major = static_cast<uint32_t>(xml.ReadInt(prefix + "Major"));
  const auto minor = static_cast<uint32_t>(xml.ReadInt(prefix + "Minor"));
  const auto revision = static_cast<uint32_t>(xml.ReadInt(prefix + "Revision"));
  version = (major << 24) + ((minor & 0xFFu) << 16) + (revision & 0xFFFFu);
}

void QelConfig::FromXml(const std::string& prefix, const QelConfigXmlIndex& xml, uint32_t mode) {
  XmlGetSettings(prefix + "Settings|", xml, mode);
  if (mode != QEL_XML_MODE_FULL) return;
  mArray.FromXml(prefix, xml);
  mArray.Controller().FromXml(prefix, xml);
  mArray.Camera().FromXml(prefix, xml);
  mArray.Microphones().FromXml(prefix, xml);
  mArray.InfoCheck();
}

void QelConfig::XmlGetSettings(const std::string& prefix, const QelConfigXmlIndex& xml, uint32_t mode) {
  if (mode == QEL_XML_MODE_FULL) {
    const std::string coefficients = prefix + "Calibration|Coefficients|";
    mArray.Microphones().XmlGetCalibrationInfo(coefficients, xml);
    mArray.Microphones().XmlGetCalibrationCoeff(coefficients, xml);
    return;
  }
  if (mode != QEL_XML_MODE_SETTINGS) return;
  // A refused rate or block size throws here and ends the read.
  ReadRegister(mRegisters, QEL_REG_SAMPLE_RATE, prefix + "SampleRate", xml);
  ReadRegister(mRegisters, QEL_REG_BLOCKSIZE, prefix + "BlockSize", xml);
  mSettings.FromXml(prefix, xml);
  ReadRegister(mRegisters, QEL_REG_CAL_EN, prefix + "Calibration|Enabled", xml);
}

void QelConfigArray::FromXml(const std::string& prefix, const QelConfigXmlIndex& xml) {
  Model = xml.ReadNode(prefix + "Model");
  Desc = xml.ReadNode(prefix + "Desc");
  Variant = xml.ReadNode(prefix + "Variant");
  Sn = xml.ReadNode(prefix + "Sn");
}

void QelConfigController::FromXml(const std::string& prefix, const QelConfigXmlIndex& xml) {
  const std::string controller = prefix + "Controller|";
  Model = xml.ReadNode(controller + "Model");
  Desc = xml.ReadNode(controller + "Desc");
  Sn = xml.ReadNode(controller + "Sn");
  FlashFormat = static_cast<uint32_t>(xml.ReadInt(controller + "FlashFormat"));
  ReadRegister(mRegisters, QEL_REG_SR_LIST, controller + "SrRangeEnum", xml);
}

void QelConfigSettings::FromXml(const std::string& prefix, const QelConfigXmlIndex& xml) {
  mTd.FromXml(prefix + "TimeDomain|", xml);
  mFd.FromXml(prefix + "FrequencyDomain|", xml);
}

void QelConfigTdSettings::FromXml(const std::string& prefix, const QelConfigXmlIndex& xml) {
  ReadRegister(mRegisters, QEL_REG_TD_EN, prefix + "Enabled", xml);
  ReadRegister(mRegisters, QEL_REG_FRAME_ORDER, prefix + "FrameOrder", xml);
  ReadRegister(mRegisters, QEL_REG_SKIP, prefix + "Skip", xml);
  ReadRegister(mRegisters, QEL_REG_TAKE, prefix + "Take", xml);
  ReadRegister(mRegisters, QEL_REG_TD_BUFFER_FRAMES, prefix + "FrameBuffering|NumFrames", xml);
}

void QelConfigFdSettings::FromXml(const std::string& prefix, const QelConfigXmlIndex& xml) {
  ReadRegister(mRegisters, QEL_REG_FD_EN, prefix + "Enabled", xml);
  ReadRegister(mRegisters, QEL_REG_FFT_OVERLAP, prefix + "Overlap", xml);
  ReadRegister(mRegisters, QEL_REG_FD_BUFFER_FRAMES, prefix + "FrameBuffering|NumFrames", xml);
  XmlGetWindow(prefix + "Window|", xml);
}

void QelConfigFdSettings::XmlGetWindow(const std::string& prefix, const QelConfigXmlIndex& xml) {
  const int32_t type = xml.ReadInt(prefix + "WindowType");
  mRegisters.RegisterSet(QEL_REG_FFT_WINDOW, static_cast<uint32_t>(type));
  if (type == 1) XmlGetWindowCoeff(prefix + "CustomWindow|", xml);
}

void QelConfigFdSettings::XmlGetWindowCoeff(const std::string& prefix, const QelConfigXmlIndex& xml) {
  const uint32_t n = xml.ReadCount(prefix + "NumCoeff");
  std::vector<float> coeff(n);
  NumberedPaths paths(prefix, "Coeff");
  for (uint32_t i = 0; i < HeldElements(xml, "Coeff", n); ++i) coeff[i] = QelNarrowToFloat(xml.ReadFloat(paths.At(i)));
  AddWindowCoeff(coeff.data(), n);
}

void QelConfigCamera::FromXml(const std::string& prefix, const QelConfigXmlIndex& xml) {
  const std::string camera = prefix + "Camera|";
  Model = xml.ReadNode(camera + "Model");
  Mfg = xml.ReadNode(camera + "Mfg");
  Sn = xml.ReadNode(camera + "Sn");
  UsbName = xml.ReadNode(camera + "UsbName");
  const std::string settings = camera + "Settings|";
  QelConfigRegisters& r = mRegisters;
  ReadRegister(r, QEL_REG_CAMERA_ID, settings + "Id", xml);
  ReadRegister(r, QEL_REG_CAMERA_EN, settings + "Enabled", xml);
  ReadRegister(r, QEL_REG_CAMERA_CAL_EN, settings + "CalEnabled", xml);
  ReadRegister(r, QEL_REG_RES_CODE, settings + "Resolution|Code", xml);
  ReadRegister(r, QEL_REG_PIX_X, settings + "Resolution|Width", xml);
  ReadRegister(r, QEL_REG_PIX_Y, settings + "Resolution|Height", xml);
  ReadRegister(r, QEL_REG_IMAGE_FORMAT, settings + "Format|Code", xml);
  ReadRegister(r, QEL_REG_JPG_COMPRESSION, settings + "Format|Jpg", xml);
  ReadRegister(r, QEL_REG_PNG_COMPRESSION, settings + "Format|Png", xml);
  ReadRegister(r, QEL_REG_COLOR_MODE, settings + "ColorMode", xml);
  ReadRegister(r, QEL_REG_NFRAMES, settings + "FramesPerImage", xml);
  mProperties.FromXml(settings + "Properties|", xml);
}

void QelConfigCameraPropertyArray::FromXml(const std::string& prefix, const QelConfigXmlIndex& xml) {
  for (const auto& property : mProperties) property->FromXml(prefix, xml);
}

void QelConfigCameraProperty::FromXml(const std::string& prefix, const QelConfigXmlIndex& xml) {
  const std::string property = prefix + Name() + "|";
  // The unset word as written (2004318071) stays unset; a value is stored
  // as its exact hundredths.
  const double value = xml.ReadFloat(property + "Value");
  const uint32_t word = value == kUnsetPropertyValue ? QEL_CAMERA_PROPERTY_UNSET : QelCameraTextValueToRegister(value);
  mRegisters.RegisterSet(mRegister, word);
  SetRange(xml.ReadFloat(property + "Min"), xml.ReadFloat(property + "Max"));
}

void QelConfigMicrophones::FromXml(const std::string& prefix, const QelConfigXmlIndex& xml) {
  const std::string microphones = prefix + "MicrophonePcb|Pcb0|Microphones|";
  // The channel count sizes the coordinate tables only; register 128 comes
  // from the device.
  const uint32_t n = xml.ReadCount(microphones + "NumMics");
  MicCoordX().SetSize(n);
  MicCoordY().SetSize(n);
  XmlLoadCoordinates(microphones + "Coordinates|", xml);
}

void QelConfigMicrophones::XmlLoadCoordinates(const std::string& prefix, const QelConfigXmlIndex& xml) {
  QelConfigDwordArray& x = MicCoordX();
  QelConfigDwordArray& y = MicCoordY();
  NumberedPaths paths(prefix, "Mic");
  for (uint32_t i = 0; i < HeldElements(xml, "Mic", x.NumElements()); ++i) {
    // Stored straight into the tables, not through the port registers.
    x.ElementSet(x.RegisterValue(i, gXML.CoordinateElement(xml.ReadFloat(paths.At(i, "|X")))));
    y.ElementSet(y.RegisterValue(i, gXML.CoordinateElement(xml.ReadFloat(paths.At(i, "|Y")))));
  }
}

void QelConfigMicrophones::XmlGetCalibrationInfo(const std::string& prefix, const QelConfigXmlIndex& xml) {
  CalCoeff().SetSize(xml.ReadCount(prefix + "NumCoeff"));
}

void QelConfigMicrophones::XmlGetCalibrationCoeff(const std::string& prefix, const QelConfigXmlIndex& xml) {
  QelConfigDwordArray& table = CalCoeff();
  NumberedPaths paths(prefix, "Coeff");
  for (uint32_t i = 0; i < HeldElements(xml, "Coeff", table.NumElements()); ++i) {
    const double value = xml.ReadFloat(paths.At(i)) * kCoeffScale;
    const auto fixed = static_cast<uint32_t>(QelTruncToInt64(value));
    mRegisters.RegisterSet(QEL_REG_CAL_COEFF, table.RegisterValue(i, fixed));
  }
}
