/*
 * Turns configuration text into the list of devices and plain bridges on the bus.
 * QelSimParseConfig goes through the text line by line: a section line selects the target, and
 * each key line is looked up in DeviceKeys, whose setter checks the value and writes it into the
 * selected device. Rules that span several lines, such as camera sizes and unique serials, are
 * checked after the last line. The caller's config is written only when everything has passed.
 * QelSimReadConfigFile loads a file and puts its path in front of the reason.
 */
#include "sim/sim_config_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "sim/sim_camera.h"
#include "sim/sim_flash_source.h"

namespace {

constexpr std::string_view kDeviceSection = "device.";
constexpr std::string_view kExtraSection = "ftdi.extra";
constexpr size_t kMaxSerial = 15;
constexpr size_t kMaxDescription = 63;

// The result is a view into the same characters, so it lives no longer than the caller's text.
// Dropping \r lets files with CRLF line ends parse alike.
std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// Decimal, 0x hex, or a floating form with a whole value (40e6).
bool ParseNumber(std::string_view text, uint64_t max, uint64_t* out) {
  const std::string s(text);
  // strtoull would accept "-1" and wrap it to a huge value, so signs are refused first.
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long whole = std::strtoull(s.c_str(), &end, 0);
  // The whole text must be used up. For 40e6 strtoull stops at the "e", and strtod below then
  // reads 40000000.
  if (*end == '\0' && errno == 0 && whole <= max) {
    *out = whole;
    return true;
  }
  errno = 0;
  const double value = std::strtod(s.c_str(), &end);
  // The value is held against max before the cast, and the floor test refuses a fraction: 1e3
  // passes, 2.5 does not.
  if (*end != '\0' || errno != 0 || !std::isfinite(value) || value < 0 || value > static_cast<double>(max) ||
      value != std::floor(value))
    return false;
  *out = static_cast<uint64_t>(value);
  return true;
}

bool ParseSwitch(std::string_view text, bool* out) {
  // The words must match exactly, so "On" is refused.
  for (std::string_view on : {"on", "true", "yes", "1"})
    if (text == on) return *out = true;
  for (std::string_view off : {"off", "false", "no", "0"})
    if (text == off) {
      *out = false;
      return true;
    }
  return false;
}

using Setter = std::function<bool(std::string_view value, QelSimDeviceConfig& device)>;

// Captures which field to write, not which device, so one setter serves all devices. Both limits
// are inclusive, and a refused value leaves the field as it was.
template <typename T>
Setter Number(T QelSimDeviceConfig::*field, uint64_t min, uint64_t max) {
  return [=](std::string_view value, QelSimDeviceConfig& device) {
    uint64_t n = 0;
    if (!ParseNumber(value, max, &n) || n < min) return false;
    device.*field = static_cast<T>(n);
    return true;
  };
}

Setter Switch(bool QelSimDeviceConfig::*field) {
  return [=](std::string_view value, QelSimDeviceConfig& device) { return ParseSwitch(value, &(device.*field)); };
}

Setter Text(std::string QelSimDeviceConfig::*field, size_t maxLength) {
  return [=](std::string_view value, QelSimDeviceConfig& device) {
    // An empty value is an error, not a way to ask for the default; for that the key is left out.
    if (value.empty() || value.size() > maxLength) return false;
    device.*field = std::string(value);
    return true;
  };
}

Setter FlashSource(std::string QelSimDeviceConfig::*field) {
  return [=](std::string_view value, QelSimDeviceConfig& device) {
    QelSimFlashSource source;
    std::string error;
    // Parsed only to report a bad source with its line; the result is dropped and the device keeps
    // the text.
    if (!QelSimParseFlashSource(value, &source, &error)) return false;
    device.*field = std::string(value);
    return true;
  };
}

const std::map<std::string_view, Setter>& DeviceKeys() {
  using C = QelSimDeviceConfig;
  // Built once, at the first call. The keys are views of string literals, which last as long as
  // the program.
  static const std::map<std::string_view, Setter> keys = {
      {"series", Number(&C::series, 1, 2)},
      {"description", Text(&C::description, kMaxDescription)},
      {"serial", Text(&C::serial, kMaxSerial)},
      {"hw_type", Number(&C::hwType, 0, 0xFFFFFFFF)},
      {"vhdl_ver", Number(&C::vhdlVer, 0, 0xFFFFFFFF)},
      {"vhdl_rev", Number(&C::vhdlRev, 0, 0xFFFFFFFF)},
      {"last_mic", Number(&C::lastMic, 0, 0xFFFFFFFF)},
      {"microphones",
       [](std::string_view value, QelSimDeviceConfig& device) {
         uint64_t n = 0;
         if (!ParseNumber(value, 1024, &n) || n < 2) return false;
         // 64 microphones give lastMic 63. The last_mic key writes the same field, so the later of
         // the two lines wins.
         device.lastMic = static_cast<uint32_t>(n - 1);
         return true;
       }},
      {"slice", Number(&C::slice, 0, 0xFFFFFFFF)},
      {"base2", Number(&C::base2, 0, 0xFFF)},
      {"hreg", Number(&C::hreg, 0, 0xFFFFFFFF)},
      {"boot_ms", Number(&C::bootMs, 0, 60000)},
      {"boot_check", Switch(&C::bootCheck)},
      {"program_us", Number(&C::programUs, 0, 10000000)},
      {"erase_ms", Number(&C::eraseMs, 0, 60000)},
      {"status_period_ms", Number(&C::statusPeriodMs, 0, 60000)},
      {"max_payload_bytes",
       [](std::string_view value, QelSimDeviceConfig& device) {
         uint64_t n = 0;
         // Accepts multiples of four from 4 to 4092; 10 is refused.
         if (!ParseNumber(value, 4092, &n) || n < 4 || n % 4 != 0) return false;
         device.maxPayloadBytes = static_cast<uint32_t>(n);
         return true;
       }},
      {"fifo_bytes", Number(&C::fifoBytes, 4096, 256u << 20)},
      {"rx_queue_bytes", Number(&C::rxQueueBytes, 65536, 64u << 20)},
      {"usb_bytes_per_s", Number(&C::usbBytesPerS, 1, 1000000000)},
      {"pattern",
       [](std::string_view value, QelSimDeviceConfig& device) {
         return QelSimPatternFromName(value, &device.pattern);
       }},
      {"stop_on_overflow", Switch(&C::stopOnOverflow)},
      {"flash_main", FlashSource(&C::flashMain)},
      {"flash_ref", FlashSource(&C::flashRef)},
      {"camera", Switch(&C::camera)},
      {"camera_width", Number(&C::cameraWidth, 1, 100000)},
      {"camera_height", Number(&C::cameraHeight, 1, 100000)},
      {"camera_fps", Number(&C::cameraFps, 0, 1000)},
  };
  return keys;
}

std::string DefaultSerial(uint64_t number) {
  std::string digits = std::to_string(number);
  // 42 becomes QS000042. Section numbers end at 999999, so six digits are enough.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return "QS" + digits;
}

}  // namespace

bool QelSimParseConfig(std::string_view text, QelSimBusConfig* config, std::string* error) {
  // The map orders devices by number, so [device.10] is listed after [device.2] wherever they
  // stand in the text. Its elements also stay in place when others are added, which keeps the
  // device pointer valid.
  std::map<uint64_t, QelSimDeviceConfig> devices;
  std::vector<QelFtListEntry> extra;
  QelSimDeviceConfig* device = nullptr;
  bool inExtra = false;
  size_t lineNumber = 0;
  // Reads lineNumber when called, so the reason names the line being handled.
  auto fail = [&](const std::string& reason) {
    *error = "line " + std::to_string(lineNumber) + ": " + reason;
    return false;
  };

  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string_view line = Trim(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    // Counted before blank and comment lines are skipped, so the numbers match those an editor
    // shows.
    ++lineNumber;
    // A comment has to start its line; a # further along belongs to the value.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      // This also stops a lone "[", for which the size - 2 below would wrap.
      if (line.back() != ']') return fail("bad section line");
      const std::string_view name = Trim(line.substr(1, line.size() - 2));
      device = nullptr;
      inExtra = name == kExtraSection;
      if (inExtra) continue;
      uint64_t number = 0;
      // Digits only, since ParseNumber alone would also take 0x10 or 1e3 as a device number.
      if (!name.starts_with(kDeviceSection) || name.size() == kDeviceSection.size() ||
          name.substr(kDeviceSection.size()).find_first_not_of("0123456789") != std::string_view::npos ||
          !ParseNumber(name.substr(kDeviceSection.size()), 999999, &number))
        return fail("unknown section [" + std::string(name) + "]");
      // Asked before the [] below, which would silently return the existing device.
      if (devices.count(number)) return fail("device " + std::to_string(number) + " given twice");
      device = &devices[number];
      // Set when the section opens, so a serial key further down replaces it.
      device->serial = DefaultSerial(number);
      continue;
    }
    if (inExtra) {
      // The last colon divides the line, so a description may hold colons itself: "A:B:FT1" gives
      // "A:B" and "FT1".
      const size_t colon = line.rfind(':');
      if (colon == std::string_view::npos || colon == 0 || colon + 1 == line.size())
        return fail("plain bridge needs \"description:serial\"");
      const std::string description(Trim(line.substr(0, colon)));
      const std::string serial(Trim(line.substr(colon + 1)));
      if (description.size() > kMaxDescription || serial.size() > kMaxSerial || serial.empty())
        return fail("plain bridge text too long");
      extra.push_back({description, serial});
      continue;
    }
    if (device == nullptr) return fail("key outside a [device.N] section");
    // The first equals sign divides the line; later ones stay in the value.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail("expected key = value");
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    const auto& keys = DeviceKeys();
    auto it = keys.find(key);
    if (it == keys.end()) return fail("unknown key \"" + std::string(key) + "\"");
    if (!it->second(value, *device)) return fail("bad value \"" + std::string(value) + "\" for " + std::string(key));
  }

  QelSimBusConfig parsed;
  std::set<std::string> serials;
  for (auto& [number, d] : devices) {
    // Waits until here because width and height come on separate lines in any order. A size is not
    // checked while the camera is off.
    if (d.camera && !QelSimWebcamSizeSupported(d.cameraWidth, d.cameraHeight)) {
      *error = "device " + std::to_string(number) + ": camera size not supported";
      return false;
    }
    // One set covers devices and plain bridges, so a serial is unique on the whole bus. This
    // catches a given serial that equals another device's default.
    if (!serials.insert(d.serial).second) {
      *error = "serial " + d.serial + " given twice";
      return false;
    }
    parsed.devices.push_back(d);
  }
  for (const QelFtListEntry& e : extra) {
    if (!serials.insert(e.serial).second) {
      *error = "serial " + e.serial + " given twice";
      return false;
    }
  }
  parsed.extra = std::move(extra);
  *config = std::move(parsed);
  return true;
}

bool QelSimReadConfigFile(const std::string& path, QelSimBusConfig* config, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (!QelSimParseConfig(text.str(), config, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}
