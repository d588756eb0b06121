/*
 * Maps channel ids to tags and ports through one constant table. A port is the channel's fixed
 * offset added to a base, which comes from the environment or the default and is read again on
 * each lookup of a known channel.
 */
#include "common/channel_ids.h"

#include <cerrno>
#include <cstdlib>

#include "common/log.h"

namespace {

struct ChannelFacts {
  uint32_t id;
  const char* tag;
  int32_t portOffset;
};

constexpr ChannelFacts kChannels[] = {
    {QEL_CHANNEL_TD, "#TD", 0},
    {QEL_CHANNEL_FD, "#FD", 1},
    {QEL_CHANNEL_IMAGE, "#IMAGE", 2},
    {QEL_CHANNEL_REG, "#REG", 9},
    {QEL_CHANNEL_MSG_REPLY, "#MSG_REPLY", 10},
    {QEL_CHANNEL_MSG_REQ, "#MSG_REQ", 11},
    {QEL_CHANNEL_ST_REPLY, "#ST_REPLY", 18},
    {QEL_CHANNEL_ST_REQ, "#ST_REQ", 19},
};

const ChannelFacts* Find(uint32_t id) {
  for (const auto& c : kChannels) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

}  // namespace

const char* QelChannelTag(uint32_t id) {
  const ChannelFacts* c = Find(id);
  return c ? c->tag : "#<err-pipe-unknown>";
}

int32_t QelChannelPortOffset(uint32_t id) {
  const ChannelFacts* c = Find(id);
  return c ? c->portOffset : -1;
}

int32_t QelPortBase() {
  const char* text = std::getenv("QEL_PORT_BASE");
  if (text == nullptr || *text == '\0') return QEL_DEFAULT_PORT_BASE;
  char* end = nullptr;
  // strtol leaves errno alone on success, so a stale value would make a good number look out of
  // range.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // Parsing must have reached the terminator, so a number with trailing text is refused whole.
  if (errno != 0 || *end != '\0' || value < QEL_MIN_PORT_BASE || value > QEL_MAX_PORT_BASE) {
    LogErrorMessage("Invalid QEL_PORT_BASE ignored, using the default ports:", text);
    return QEL_DEFAULT_PORT_BASE;
  }
  return static_cast<int32_t>(value);
}

int32_t QelChannelPort(uint32_t id) {
  const int32_t offset = QelChannelPortOffset(id);
  // Without this test an unknown id would yield the port just below the base.
  return offset < 0 ? -1 : QelPortBase() + offset;
}
