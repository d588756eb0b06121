#include "common/config/config_xml_index.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "common/config/config_xml_tag_chain.h"

QelConfigXmlIndex::QelConfigXmlIndex(std::string_view text) : mText(text) {
  // A tag "<x>" with no '<' or '>' in x is a '<' whose next '<' or '>' is a
  // '>': every occurrence that a substring search for such a tag can find
  // is one of these.
  const size_t n = text.size();
  size_t open = text.find('<');
  while (open != std::string_view::npos) {
    size_t q = open + 1;
    while (q < n && text[q] != '<' && text[q] != '>') ++q;
    if (q == n) break;
    if (text[q] == '<') {
      open = q;
      continue;
    }
    const std::string_view inner = text.substr(open + 1, q - open - 1);
    if (!inner.empty() && inner.front() == '/') {
      mEndTags[inner.substr(1)].push_back(open);
    } else {
      AddStartTag(inner, open);
    }
    open = text.find('<', q + 1);
  }
}

void QelConfigXmlIndex::AddStartTag(std::string_view name, size_t position) {
  mStartTags[name].push_back(position);
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  if (digits == name.size()) return;
  // Digits beyond 32 bits raise the bound to the most, and leading zeros
  // count as the number they write: a bound too high only costs lookups.
  uint32_t index = 0;
  const auto parsed = std::from_chars(name.data() + digits, name.data() + name.size(), index);
  const uint32_t bound = parsed.ec == std::errc() && index < UINT32_MAX ? index + 1 : UINT32_MAX;
  uint32_t& known = mNumberedBounds[name.substr(0, digits)];
  known = std::max(known, bound);
}

uint32_t QelConfigXmlIndex::NumberedBound(std::string_view name) const {
  const auto it = mNumberedBounds.find(name);
  return it == mNumberedBounds.end() ? 0 : it->second;
}

const QelConfigXmlIndex::Positions* QelConfigXmlIndex::Tags(std::string_view name, bool closing) const {
  // The start tag of a name with a leading '/' is the end tag of the rest.
  if (!closing && !name.empty() && name.front() == '/') {
    closing = true;
    name.remove_prefix(1);
  }
  const auto& tags = closing ? mEndTags : mStartTags;
  const auto it = tags.find(name);
  return it == tags.end() ? nullptr : &it->second;
}

size_t QelConfigXmlIndex::Next(std::string_view name, bool closing, size_t from) const {
  const Positions* positions = Tags(name, closing);
  if (positions == nullptr) return std::string_view::npos;
  const auto it = std::lower_bound(positions->begin(), positions->end(), from);
  return it == positions->end() ? std::string_view::npos : *it;
}

QelConfigXml::Found QelConfigXmlIndex::FindTags(std::string_view path) const {
  const auto chain = [&] {
    return QelFindTagChain(path, mText.size(),
                           [this](std::string_view name, bool closing, size_t from) { return Next(name, closing, from); });
  };
  if (path.empty()) return chain();
  // A component whose start tag is nowhere in the text fails the lookup at
  // once. The innermost is checked first: a missing numbered element, the
  // reader's most frequent miss, fails there.
  const auto componentBegin = [&](size_t end) {
    const size_t bar = end == 0 ? std::string_view::npos : path.rfind('|', end - 1);
    return bar == std::string_view::npos ? 0 : bar + 1;
  };
  const auto plainName = [](std::string_view name) {
    return std::none_of(name.begin(), name.end(), [](char c) { return c == '<' || c == '>'; });
  };
  size_t begin = componentBegin(path.size());
  std::string_view name = path.substr(begin);
  if (plainName(name) && Tags(name, false) == nullptr) return {};
  // A name holding '<' or '>' matches text that is no tag of the index.
  if (!plainName(path)) return gXML.FindTags(path, mText);
  while (begin > 0) {
    const size_t end = begin - 1;  // the '|' before the component checked last
    begin = componentBegin(end);
    if (Tags(path.substr(begin, end - begin), false) == nullptr) return {};
  }
  return chain();
}

std::string QelConfigXmlIndex::ReadNode(std::string_view path) const {
  const QelConfigXml::Found found = FindTags(path);
  if (!found.found) return std::string(QelConfigXml::kNotFound);
  return std::string(mText.substr(found.begin, found.end - found.begin));
}

int32_t QelConfigXmlIndex::ReadInt(std::string_view path) const {
  const QelConfigXml::Found found = FindTags(path);
  // "not found" has no digits: 0.
  if (!found.found) return 0;
  return gXML.StrToInt(mText.substr(found.begin, found.end - found.begin));
}

double QelConfigXmlIndex::ReadFloat(std::string_view path) const {
  const QelConfigXml::Found found = FindTags(path);
  // "not found" holds no number: 0.0.
  if (!found.found) return 0.0;
  return gXML.StrToFloat(std::string(mText.substr(found.begin, found.end - found.begin)));
}

uint32_t QelConfigXmlIndex::ReadCount(std::string_view path) const { return gXML.CheckedCount(ReadInt(path)); }
