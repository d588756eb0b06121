// The configuration XML writer: each object writes its own element, and the
// collection joins them into the whole text. Errors of the register image
// and its tables (an element index beyond a table) pass through.

#include "common/config/config_collection.h"
#include "common/config/config_xml.h"

namespace {

// Builds the configuration text from the top down: the collection asks each configuration for its
// text, which comes from its array, controller, settings, camera and microphone objects, and each
// caller joins the returned pieces. Values come from the register image and from plain members.
// The order of elements is part of the format, because the reader takes the first match along a
// path: a leaf whose name recurs in a nested element must stand before that element. Element names
// must equal those in the reader's paths, since a name it cannot find reads as 0 or "not found"
// without an error.
constexpr const char* kCompany = "Orvane";
// Fixed-point tables carry 16 fraction bits.
constexpr double kCoeffScale = 65536.0;

// The TD and FD logging part: the Logging start tag and the whole Enabled
// leaf on one line, the path (when there is one), the Logging end tag.
std::string StreamLogging(const std::string& path) {
  // StartTag adds no line end, unlike Open, so the Enabled leaf follows on the same line. With an
  // empty path the element is two lines: start tag with Enabled 0, then the end tag.
  std::string text = gXML.StartTag("Logging");
  // The flag is derived from the path, not from a register, so a 1 comes with a Path element
  // behind it.
  text += gXML.Leaf("Enabled", path.empty() ? 0u : 1u);
  if (!path.empty()) text += gXML.PathElement(path);
  text += gXML.Close("Logging");
  return text;
}

}  // namespace

std::string QelConfigCollection::ToXml() const {
  std::string text;
  // About 86 KB per configuration with 1024-element tables.
  text.reserve(1024 + static_cast<size_t>(count) * 90 * 1024);
  text += gXML.Open("QelConfiguration");
  text += XmlAddCompany(kCompany);
  text += XmlAddVersionInfo();
  text += gXML.Open("Hardware");
  text += gXML.Open("Arrays");
  // A collection that already holds configurations refuses a text whose count differs from its
  // own; an empty one creates this many, up to 255.
  text += gXML.Leaf("NumArrays", count);
  for (uint32_t i = 0; i < count; ++i) text += XmlAddArrayInfo(i);
  text += gXML.Close("Arrays");
  text += gXML.Close("Hardware");
  text += gXML.Close("QelConfiguration");
  return text;
}

std::string QelConfigCollection::XmlAddCompany(std::string_view name) const { return gXML.Leaf("Company", name); }

std::string QelConfigCollection::XmlAddVersionInfo() const {
  const auto word = [this](const char* name, uint32_t version) {
    return gXML.Open(name) + VersionToXml(version) + gXML.Close(name);
  };
  // Major, Minor and Revision recur in all three words. The reader's path goes through
  // ServiceVersion, so its search starts behind that tag and passes over the leaves of
  // ConfigVersion.
  return gXML.Open("VersionInfo") + word("ConfigVersion", mCfgVersion) + word("ServiceVersion", mServiceVersion) +
         word("DllVersion", mDllVersion) + gXML.Close("VersionInfo");
}

std::string QelConfigCollection::VersionToXml(uint32_t version) const {
  // The reverse of the packing in UpdateVersion: 0x02050102 gives Major 2, Minor 5 and Revision
  // 258.
  return gXML.Leaf("Major", version >> 24) + gXML.Leaf("Minor", (version >> 16) & 0xFFu) +
         gXML.Leaf("Revision", version & 0xFFFFu);
}

std::string QelConfigCollection::XmlAddArrayInfo(uint32_t index) const {
  // The closing bracket is part of the searched tag, so a lookup of Array1 does not stop at
  // Array10.
  const std::string name = gXML.Numbered("Array", index);
  return gXML.Open(name) + DeviceAt(index).ToXml() + gXML.Close(name);
}

std::string QelConfig::ToXml() const {
  // The array's text comes first and has no element of its own, so its leaves stand directly in
  // the numbered element.
  return mArray.ToXml() + XmlAddSettings() + mArray.Microphones().ToXml();
}

std::string QelConfig::XmlAddSettings() const {
  std::string text = gXML.Open("Settings");
  text += gXML.Leaf("SampleRate", mRegisters.RegisterGet(QEL_REG_SAMPLE_RATE));
  text += gXML.Leaf("BlockSize", mRegisters.RegisterGet(QEL_REG_BLOCKSIZE));
  text += mArray.Microphones().XmlAddCalibration();
  text += mSettings.ToXml();
  // The reader goes from the numbered array element straight to Camera, which works although
  // Camera lies inside Settings, because nesting is not checked.
  text += mArray.Camera().ToXml();
  text += gXML.Close("Settings");
  return text;
}

std::string QelConfigArray::ToXml() const {
  std::string text = gXML.Leaf("Model", Model) + gXML.Leaf("Desc", Desc);
  // Leaving the element out preserves the state: reading finds no Variant before the end of this
  // array and stores "not found" again.
  if (Variant != QelConfigXml::kNotFound) text += gXML.Leaf("Variant", Variant);
  // Model, Desc and Sn recur in the controller, so they must be written before it; otherwise the
  // array would read the controller's values.
  text += gXML.Leaf("Sn", Sn);
  text += mController.ToXml();
  return text;
}

std::string QelConfigController::ToXml() const {
  // Packed differently from the software versions, one byte per part: 0x00010203 gives 1, 2 and 3,
  // and bits 24 to 31 are dropped.
  const uint32_t firmware = mRegisters.RegisterGet(QEL_REG_VHDL_VER);
  return gXML.Open("Controller") + gXML.Leaf("Model", Model) + gXML.Leaf("Desc", Desc) + gXML.Leaf("Sn", Sn) +
         gXML.Open("FirmwareVersion") + gXML.Leaf("Major", (firmware >> 16) & 0xFFu) +
         gXML.Leaf("Minor", (firmware >> 8) & 0xFFu) + gXML.Leaf("Revision", firmware & 0xFFu) +
         gXML.Close("FirmwareVersion") + gXML.Leaf("FlashFormat", FlashFormat) +
         gXML.Leaf("SrRangeEnum", mRegisters.RegisterGet(QEL_REG_SR_LIST)) + gXML.Close("Controller");
}

std::string QelConfigSettings::ToXml() const { return mTd.ToXml() + mFd.ToXml(); }

std::string QelConfigTdSettings::ToXml() const {
  const QelConfigRegisters& r = mRegisters;
  // The stream's Enabled must precede the Logging element, which has an Enabled leaf too; in the
  // other order the logging flag would be read into QEL_REG_TD_EN.
  return gXML.Open("TimeDomain") + gXML.Leaf("Enabled", r.RegisterGet(QEL_REG_TD_EN)) +
         gXML.Leaf("FrameOrder", r.RegisterGet(QEL_REG_FRAME_ORDER)) + StreamLogging(LogPath) +
         gXML.Leaf("Skip", r.RegisterGet(QEL_REG_SKIP)) + gXML.Leaf("Take", r.RegisterGet(QEL_REG_TAKE)) +
         gXML.Open("FrameBuffering") + gXML.Leaf("NumFrames", r.RegisterGet(QEL_REG_TD_BUFFER_FRAMES)) +
         gXML.Close("FrameBuffering") + gXML.Close("TimeDomain");
}

std::string QelConfigFdSettings::ToXml() const {
  const QelConfigRegisters& r = mRegisters;
  // As in the time domain, Enabled stands before Logging so that the first match is the stream's
  // own.
  return gXML.Open("FrequencyDomain") + gXML.Leaf("Enabled", r.RegisterGet(QEL_REG_FD_EN)) + StreamLogging(LogPath) +
         gXML.Leaf("Overlap", r.RegisterGet(QEL_REG_FFT_OVERLAP)) + gXML.Open("FrameBuffering") +
         gXML.Leaf("NumFrames", r.RegisterGet(QEL_REG_FD_BUFFER_FRAMES)) + gXML.Close("FrameBuffering") +
         XmlAddWindow() + gXML.Close("FrequencyDomain");
}

std::string QelConfigFdSettings::XmlAddWindow() const {
  const uint32_t type = mRegisters.RegisterGet(QEL_REG_FFT_WINDOW);
  std::string text = gXML.Open("Window") + gXML.Leaf("WindowType", type);
  // The reader tests for the same type 1 before it looks for coefficients; both conditions must
  // change together.
  if (type == 1) text += XmlAddCustomWindow();
  text += gXML.Close("Window");
  return text;
}

std::string QelConfigFdSettings::XmlAddCustomWindow() const {
  std::string text = gXML.Open("CustomWindow") + gXML.Leaf("NumCoeff", NumWindowCoeff());
  // 36 characters cover a line such as Coeff1023 with 0.500000, which takes 33 with its line end;
  // longer values only make the string grow.
  text.reserve(text.size() + mWindowCoeff.size() * 36);
  // Every coefficient is written whole, however long its fixed-point text:
  // a shortened text would read back as another value.
  for (uint32_t i = 0; i < NumWindowCoeff(); ++i) {
    text += gXML.Leaf(gXML.Numbered("Coeff", i), gXML.FloatToStr(mWindowCoeff[i]));
  }
  text += gXML.Close("CustomWindow");
  return text;
}

std::string QelConfigCamera::ToXml() const {
  const QelConfigRegisters& r = mRegisters;
  // Here the start tag has its own line, so StreamLogging, which puts Enabled on the same line,
  // would give a different text.
  std::string logging = gXML.Open("Logging") + gXML.Leaf("Enabled", ImageLogPath.empty() ? 0u : 1u);
  if (!ImageLogPath.empty()) logging += gXML.PathElement(ImageLogPath);
  logging += gXML.Close("Logging");
  // Code occurs in both Resolution and Format, and only the container in the path tells them
  // apart.
  return gXML.Open("Camera") + gXML.Leaf("Model", Model) + gXML.Leaf("Mfg", Mfg) + gXML.Leaf("Sn", Sn) +
         gXML.Leaf("UsbName", UsbName) + gXML.Open("Settings") + gXML.Leaf("Id", r.RegisterGet(QEL_REG_CAMERA_ID)) +
         gXML.Leaf("Enabled", r.RegisterGet(QEL_REG_CAMERA_EN)) +
         gXML.Leaf("CalEnabled", r.RegisterGet(QEL_REG_CAMERA_CAL_EN)) + logging + gXML.Open("Resolution") +
         gXML.Leaf("Code", r.RegisterGet(QEL_REG_RES_CODE)) + gXML.Leaf("Width", r.RegisterGet(QEL_REG_PIX_X)) +
         gXML.Leaf("Height", r.RegisterGet(QEL_REG_PIX_Y)) + gXML.Close("Resolution") + gXML.Open("Format") +
         gXML.Leaf("Code", r.RegisterGet(QEL_REG_IMAGE_FORMAT)) +
         gXML.Leaf("Jpg", r.RegisterGet(QEL_REG_JPG_COMPRESSION)) +
         gXML.Leaf("Png", r.RegisterGet(QEL_REG_PNG_COMPRESSION)) + gXML.Close("Format") +
         gXML.Leaf("ColorMode", r.RegisterGet(QEL_REG_COLOR_MODE)) +
         gXML.Leaf("FramesPerImage", r.RegisterGet(QEL_REG_NFRAMES)) + mProperties.ToXml() + gXML.Close("Settings") +
         gXML.Close("Camera");
}

std::string QelConfigCameraPropertyArray::ToXml() const {
  std::string text = gXML.Open("Properties");
  for (const auto& property : mProperties) text += property->ToXml();
  text += gXML.Close("Properties");
  return text;
}

std::string QelConfigCameraProperty::ToXml() const {
  // The reader builds its path from the same Name(), so the two sides agree on the element.
  const std::string name = Name();
  return gXML.Open(name) + gXML.Leaf("Value", gXML.FloatToStr(DecodedValue())) +
         gXML.Leaf("Min", gXML.FloatToStr(mMinimum)) + gXML.Leaf("Max", gXML.FloatToStr(mMaximum)) +
         gXML.Close(name);
}

std::string QelConfigMicrophones::ToXml() const {
  // One board is written, always Pcb0, the name fixed in the reader's path. NumMics sizes both
  // coordinate tables on reading.
  return gXML.Open("MicrophonePcb") + gXML.Leaf("NumPcb", 1u) + gXML.Open("Pcb0") + gXML.Open("Microphones") +
         gXML.Leaf("NumMics", NumMics()) + XmlAddCoordinates() + gXML.Close("Microphones") + gXML.Close("Pcb0") +
         gXML.Close("MicrophonePcb");
}

std::string QelConfigMicrophones::XmlAddCoordinates() const {
  const QelConfigDwordArray& x = MicCoordX();
  const QelConfigDwordArray& y = MicCoordY();
  std::string text = gXML.Open("Coordinates") + gXML.Leaf("Units", "mm");
  text.reserve(text.size() + static_cast<size_t>(x.NumElements()) * 56);
  // The table of X sets the number of elements; a shorter Y table makes ElementGet fail and ends
  // the write.
  for (uint32_t i = 0; i < x.NumElements(); ++i) {
    const std::string name = gXML.Numbered("Mic", i);
    text += gXML.Open(name);
    // Element 0x8019 is negative with magnitude 25 tenths, so it is written as -2.5 behind two
    // blanks.
    text += gXML.Leaf("X", gXML.CoordinateToStr(x.ElementGet(i)));
    text += gXML.Leaf("Y", gXML.CoordinateToStr(y.ElementGet(i)));
    text += gXML.Close(name);
  }
  text += gXML.Close("Coordinates");
  return text;
}

std::string QelConfigMicrophones::XmlAddCalibration() const {
  // The two parts serve different reading modes: Enabled is read with the acquisition settings,
  // the coefficients with the full description.
  return gXML.Open("Calibration") + gXML.Leaf("Enabled", CalibrationEnabled()) + CalCoeff().ToXmlAsCoeff() +
         gXML.Close("Calibration");
}

std::string QelConfigDwordArray::ToXmlAsCoeff() const {
  std::string text = gXML.Open("Coefficients") + gXML.Leaf("NumCoeff", NumElements());
  text.reserve(text.size() + mData.size() * 36);
  for (uint32_t i = 0; i < NumElements(); ++i) {
    // The scale is a double, so the division keeps the fraction: 49152 gives 0.750000.
    text += gXML.Leaf(gXML.Numbered("Coeff", i), gXML.FloatToStr(mData[i] / kCoeffScale));
  }
  text += gXML.Close("Coefficients");
  return text;
}
