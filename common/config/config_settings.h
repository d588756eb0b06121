// Time-domain and frequency-domain settings of one device configuration:
// views on their registers (TD 148, 136, 84, 83, 155; FD 149, 150, 154, 130),
// the log paths the service sets when a client names a log, and the custom
// FFT window coefficients.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/config/config_registers.h"

class QelConfigXmlIndex;

class QelConfigTdSettings {
 public:
  explicit QelConfigTdSettings(QelConfigRegisters& registers) : mRegisters(registers) {}
  QelConfigTdSettings(const QelConfigTdSettings&) = delete;
  QelConfigTdSettings& operator=(const QelConfigTdSettings&) = delete;

  QelConfigRegisters& Registers() { return mRegisters; }
  const QelConfigRegisters& Registers() const { return mRegisters; }

  // The TimeDomain element.
  std::string ToXml() const;
  // Registers 148, 136, 84, 83, 155; prefix ends in "TimeDomain|".
  void FromXml(const std::string& prefix, const QelConfigXmlIndex& xml);

  std::string LogPath;

 private:
  QelConfigRegisters& mRegisters;
};

class QelConfigFdSettings {
 public:
  explicit QelConfigFdSettings(QelConfigRegisters& registers) : mRegisters(registers) {}
  QelConfigFdSettings(const QelConfigFdSettings&) = delete;
  QelConfigFdSettings& operator=(const QelConfigFdSettings&) = delete;

  // Replaces the held window coefficients by a copy of the given ones. A null
  // array with a nonzero count throws 0x23200210 and changes nothing.
  void AddWindowCoeff(const float* coeff, uint32_t count);
  const float* WindowCoeff() const { return mWindowCoeff.data(); }
  uint32_t NumWindowCoeff() const { return static_cast<uint32_t>(mWindowCoeff.size()); }

  QelConfigRegisters& Registers() { return mRegisters; }
  const QelConfigRegisters& Registers() const { return mRegisters; }

  // The FrequencyDomain element.
  std::string ToXml() const;
  // The Window element; the CustomWindow only while register 130 is 1.
  std::string XmlAddWindow() const;
  std::string XmlAddCustomWindow() const;
  // Registers 149, 150, 154 and the window; prefix ends in
  // "FrequencyDomain|".
  void FromXml(const std::string& prefix, const QelConfigXmlIndex& xml);
  // Register 130; when the text's type is 1, the custom window.
  void XmlGetWindow(const std::string& prefix, const QelConfigXmlIndex& xml);
  // Replaces the coefficients by the text's NumCoeff values; prefix ends in
  // "CustomWindow|".
  void XmlGetWindowCoeff(const std::string& prefix, const QelConfigXmlIndex& xml);

  std::string LogPath;

 private:
  std::vector<float> mWindowCoeff;
  QelConfigRegisters& mRegisters;
};

class QelConfigSettings {
 public:
  explicit QelConfigSettings(QelConfigRegisters& registers) : mTd(registers), mFd(registers) {}

  QelConfigTdSettings& Td() { return mTd; }
  const QelConfigTdSettings& Td() const { return mTd; }
  QelConfigFdSettings& Fd() { return mFd; }
  const QelConfigFdSettings& Fd() const { return mFd; }

  // TimeDomain, then FrequencyDomain.
  std::string ToXml() const;
  // prefix ends in "Settings|".
  void FromXml(const std::string& prefix, const QelConfigXmlIndex& xml);

 private:
  QelConfigTdSettings mTd;
  QelConfigFdSettings mFd;
};
