#include "common/channel/channel_ids.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "common/runtime/log.h"

namespace {

constexpr uint32_t S = QEL_SIDE_SERVICE;
constexpr uint32_t D = QEL_SIDE_DLL;
constexpr uint32_t DATA = QEL_DATA_CHANNEL_BYTES;

constexpr QelChannelSpec kChannels[] = {
    // id                   tag           port writer owner                       ring     packet  enabled
    {QEL_CHANNEL_TD,        "#TD",        0,   S, QEL_CHANNEL_OWNER_SERVICE, DATA,    1024,   true},
    {QEL_CHANNEL_FD,        "#FD",        1,   S, QEL_CHANNEL_OWNER_SERVICE, DATA,    1024,   false},
    {QEL_CHANNEL_IMAGE,     "#IMAGE",     2,   S, QEL_CHANNEL_OWNER_SERVICE, DATA,    DATA,   false},
    {QEL_CHANNEL_REG,       "#REG",       9,   S, QEL_CHANNEL_OWNER_SERVICE, 8192,    8,      true},
    {QEL_CHANNEL_MSG_REPLY, "#MSG_REPLY", 10,  S, QEL_CHANNEL_OWNER_SERVICE, 0x10000, 0,      true},
    {QEL_CHANNEL_ST_REPLY,  "#ST_REPLY",  18,  S, QEL_CHANNEL_OWNER_STATUS,  512,     0,      true},
    {QEL_CHANNEL_MSG_REQ,   "#MSG_REQ",   11,  D, QEL_CHANNEL_OWNER_DLL,     0x10000, 0,      true},
    {QEL_CHANNEL_ST_REQ,    "#ST_REQ",    19,  D, QEL_CHANNEL_OWNER_STATUS,  512,     0,      true},
};

// Every port lookup reads the base, eight of them each time the channels
// open: an unusable value is reported once (again only when the variable
// takes another unusable value), not with an Error and event-log entry per
// lookup.
void ReportInvalidPortBase(const char* text) {
  static std::mutex mutex;
  static std::string reported;
  static bool any = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (any && reported == text) return;
    any = true;
    reported = text;
  }
  LogErrorMessage("Invalid QEL_PORT_BASE ignored, using the default ports:", text);
}

// The base a text names: decimal digits only, from 1024 to 65516; -1 for
// any other text.
int32_t ParsePortBase(const char* text) {
  int64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || value > QEL_MAX_PORT_BASE) return -1;
    value = value * 10 + (*c - '0');
  }
  if (*text == '\0' || value < QEL_MIN_PORT_BASE || value > QEL_MAX_PORT_BASE) return -1;
  return static_cast<int32_t>(value);
}

}  // namespace

std::span<const QelChannelSpec> QelChannelTable() { return kChannels; }

const QelChannelSpec* QelChannelSpecOf(uint32_t id) {
  for (const auto& c : kChannels) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const char* QelChannelTag(uint32_t id) {
  const QelChannelSpec* c = QelChannelSpecOf(id);
  return c ? c->tag : "#<err-pipe-unknown>";
}

int32_t QelChannelPortOffset(uint32_t id) {
  const QelChannelSpec* c = QelChannelSpecOf(id);
  return c ? c->portOffset : -1;
}

int32_t QelPortBase() {
  const char* text = std::getenv("QEL_PORT_BASE");
  if (text == nullptr || *text == '\0') return QEL_DEFAULT_PORT_BASE;
  const int32_t base = ParsePortBase(text);
  if (base < 0) {
    ReportInvalidPortBase(text);
    return QEL_DEFAULT_PORT_BASE;
  }
  return base;
}

std::string QelPortBaseProblem() {
  const char* text = std::getenv("QEL_PORT_BASE");
  if (text == nullptr || *text == '\0' || ParsePortBase(text) >= 0) return {};
  // Shown as given, cut to a length that leaves room for the rest in a
  // last-error text.
  constexpr size_t kShown = 40;
  std::string value(text);
  if (value.size() > kShown) value = value.substr(0, kShown) + "...";
  return "QEL_PORT_BASE is \"" + value + "\", not a number from " + std::to_string(QEL_MIN_PORT_BASE) + " to " +
         std::to_string(QEL_MAX_PORT_BASE) + " (unset, the base is " + std::to_string(QEL_DEFAULT_PORT_BASE) + ")";
}

int32_t QelChannelPort(uint32_t id) {
  const int32_t offset = QelChannelPortOffset(id);
  return offset < 0 ? -1 : QelPortBase() + offset;
}
