/*
 * Parses one command line and applies it to a simulated device. The line is split into words, the
 * command is looked up, the device index is checked against the bus, and only then does a chain of
 * branches check the remaining words and call the device. A branch whose word count or switch word
 * does not fit falls through to the usage answer, so a malformed command changes nothing. No state
 * is kept between lines, and the answer is returned without a line end.
 */
#include "sim/sim_control_commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_ft_backend.h"
#include "sim/sim_name_table.h"

namespace {

// Splits at spaces, tabs and carriage returns, so a line ended with CR LF leaves no stray CR in
// its last word. The words are views into the line and stay valid only as long as its text does.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    const size_t end = line.find_first_of(" \t\r", start);
    // For the last word, end is npos; the length is then larger than what is left, and substr cuts
    // it at the end of the line.
    words.push_back(line.substr(start, end - start));
    at = end == std::string_view::npos ? line.size() : end;
  }
  return words;
}

// Accepts plain decimal digits only: no sign, no space, no hex prefix. The output is written on
// success only.
bool Unsigned(std::string_view text, uint64_t max, uint64_t* out) {
  // The largest 64-bit value has 20 digits. A 20-digit number above it makes strtoull return the
  // largest value, which the comparison with max then refuses for any smaller limit.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const uint64_t value = std::strtoull(std::string(text).c_str(), nullptr, 10);
  if (value > max) return false;
  *out = value;
  return true;
}

bool Switch(std::string_view text, bool* on) {
  // The assignment is also the return value, so this sets the switch and reports success at once.
  if (text == "on") return *on = true;
  if (text == "off") {
    *on = false;
    return true;
  }
  return false;
}

bool Chip(std::string_view text, uint32_t* chip) {
  if (text == "main" || text == "200") {
    *chip = QelSimDevice::kFlashMain;
    return true;
  }
  if (text == "ref" || text == "100") {
    *chip = QelSimDevice::kFlashReference;
    return true;
  }
  return false;
}

// Takes two digits per byte, high digit first, in either case: "0aFF" gives 0x0A and 0xFF. Bytes
// decoded before a bad digit stay in the vector, so a caller must discard it when this returns
// false.
bool Hex(std::string_view text, std::vector<uint8_t>* bytes) {
  if (text.empty() || text.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

// Bytes as lower-case hex digits, two per byte.
std::string HexText(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

constexpr QelSimNamed<QelFtCall> kCalls[] = {
    {"list", QelFtCall::ListDevices},       {"open", QelFtCall::OpenEx},
    {"close", QelFtCall::Close},            {"read", QelFtCall::Read},
    {"write", QelFtCall::Write},            {"queue", QelFtCall::GetQueueStatus},
    {"purge", QelFtCall::Purge},            {"set-bit-mode", QelFtCall::SetBitMode},
    {"get-bit-mode", QelFtCall::GetBitMode}, {"latency", QelFtCall::SetLatencyTimer},
    {"flow", QelFtCall::SetFlowControl},    {"usb-parameters", QelFtCall::SetUsbParameters},
    {"timeouts", QelFtCall::SetTimeouts}};

// The counters come from one snapshot, but the other values are read by calls that take the device
// lock one by one. On a running device they can therefore belong to slightly later moments than
// the counters.
std::string Stats(QelSimDevice& device) {
  const QelSimStats s = device.Stats();
  std::ostringstream out;
  out << "ok plugged=" << device.Plugged() << " powered=" << device.Powered()
      << " acquiring=" << device.Acquiring() << " frames_acquired=" << s.framesAcquired
      << " frames_emitted=" << s.framesEmitted << " frames_dropped=" << s.framesDropped
      << " frames_skipped=" << s.framesSkipped << " sample_bytes=" << s.sampleBytesToHost
      << " status_packets=" << s.statusPackets << " reply_packets=" << s.replyPackets
      << " decode_errors=" << s.decodeErrors << " power_ons=" << s.powerOns
      << " firmware_resets=" << s.firmwareResets << " flash_byte_reads=" << s.flashByteReads
      << " replies_muted=" << s.repliesMuted << " fifo_bytes=" << device.FifoBytes()
      << " rx_bytes=" << device.ReceiveQueueBytes();
  return out.str();
}

}  // namespace

std::string QelSimControlCommand(QelSimFtBackend& bus, std::string_view line) {
  const std::vector<std::string_view> w = Words(line);
  if (w.empty()) return "error empty command";
  const std::string_view command = w[0];
  // Answered before the index check, because this command names no device.
  if (command == "devices") return "ok " + std::to_string(bus.DeviceCount());
  static constexpr std::string_view kCommands[] = {
      "plug",  "unplug",    "overflow", "stats", "mute", "mute-register", "status",
      "stall", "boot-check", "bandwidth", "inject", "fail", "flash-busy",   "flash-protect", "flash-read",
      "register-reads"};
  // Checked before the index, so that a misspelt command is reported as unknown and not as a
  // missing device.
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands))
    return "error unknown command " + std::string(command);

  uint64_t index = 0;
  if (w.size() < 2 || !Unsigned(w[1], SIZE_MAX, &index)) return "error device index missing";
  if (index >= bus.DeviceCount()) return "error no device " + std::string(w[1]);
  QelSimDevice& device = bus.Device(index);
  // Counts the words after the command and the index: "fail 0 read 4" has four words, so args(2)
  // holds.
  auto args = [&](size_t n) { return w.size() == n + 2; };
  const std::string usage = "error usage: " + std::string(command);
  bool on = false;
  uint32_t chip = 0;

  if (command == "plug" && args(0)) {
    device.Plug();
  } else if (command == "unplug" && args(0)) {
    device.Unplug();
  } else if (command == "overflow" && args(0)) {
    device.ForceOverflow();
  } else if (command == "stats" && args(0)) {
    return Stats(device);
  } else if (command == "register-reads" && args(1)) {
    uint64_t reg = 0;
    if (!Unsigned(w[2], 255, &reg)) return usage;
    // The limit of 255 above keeps the index within the range of a one-byte register number.
    return "ok reads=" + std::to_string(device.Stats().registerReadRequests[reg]);
  } else if (command == "mute" && args(1) && Switch(w[2], &on)) {
    device.SetMuted(on);
  } else if (command == "mute-register" && args(2) && Switch(w[3], &on)) {
    uint64_t reg = 0;
    if (!Unsigned(w[2], 255, &reg)) return usage;
    device.MuteRegister(static_cast<uint8_t>(reg), on);
  } else if (command == "status" && args(1) && Switch(w[2], &on)) {
    // The command says whether status packets are sent, the device whether they are suppressed,
    // hence the inversion.
    device.SetStatusSuppressed(!on);
  } else if (command == "stall" && args(1) && Switch(w[2], &on)) {
    device.SetWriteStall(on);
  } else if (command == "boot-check" && args(1) && Switch(w[2], &on)) {
    device.SetBootCheck(on);
  } else if (command == "bandwidth" && args(1)) {
    uint64_t rate = 0;
    // Zero is refused as well, so the rate lies between 1 and 1000000000 bytes per second.
    if (!Unsigned(w[2], 1000000000, &rate) || rate == 0) return usage;
    device.SetUsbBandwidth(rate);
  } else if (command == "inject" && args(1)) {
    std::vector<uint8_t> bytes;
    // InjectRaw refuses a piece above its size limit without queueing any of it, which is answered
    // like bad hex.
    if (!Hex(w[2], &bytes) || !device.InjectRaw(bytes)) return usage;
  } else if (command == "fail" && args(2)) {
    QelFtCall call;
    uint64_t status = 0;
    // Status 0 is FT_OK, which the device stores as "no failure planned", so it is refused here.
    if (!QelSimLookupName(kCalls, w[2], &call) || !Unsigned(w[3], 0xFFFFFFFF, &status) || status == 0)
      return usage;
    // Listing belongs to the bus and not to one device, yet the command still needs a valid device
    // index.
    if (call == QelFtCall::ListDevices)
      bus.FailNextList(static_cast<FT_STATUS>(status));
    else
      device.FailNext(call, static_cast<FT_STATUS>(status));
  } else if ((command == "flash-busy" || command == "flash-protect") && args(2) && Chip(w[2], &chip) &&
             Switch(w[3], &on)) {
    if (command == "flash-busy")
      device.SetFlashStuckBusy(chip, on);
    else
      device.SetFlashWriteProtect(chip, on);
  } else if (command == "flash-read" && args(3) && Chip(w[2], &chip)) {
    uint64_t address = 0;
    uint64_t size = 0;
    // Both numbers are limited before they are added, so the sum cannot overflow. A range past the
    // end of the chip is refused here, because FlashBytes would shorten it without a word. A read
    // of 1 byte at the last address passes, one of 2 bytes does not.
    if (!Unsigned(w[3], QelSimFlashChip::kBytes - 1, &address) || !Unsigned(w[4], QEL_SIM_FLASH_READ_MAX_BYTES, &size) ||
        size == 0 || address + size > QelSimFlashChip::kBytes)
      return usage;
    return "ok " + HexText(device.FlashBytes(chip, static_cast<uint32_t>(address), static_cast<uint32_t>(size)));
  } else {
    return usage;
  }
  return "ok";
}
