// The path lookup of the configuration XML, written once over a tag search,
// so that the plain lookup on a text and the lookup on an indexed text follow
// the same steps: start tags outward in, each searched from just behind the
// one before; the end tag of the last component from just behind its start
// tag; the end tags of the components before it, inward out, each from the
// character before the end tag found last. Only the innermost end closes the
// content; the outer ones only decide whether the lookup succeeds.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/config/config_xml.h"

// next(name, closing, from) is the position of the first "<name>" (closing:
// "</name>") in the text at or after from, or npos.
template <typename NextTag>
QelConfigXml::Found QelFindTagChain(std::string_view path, size_t textSize, NextTag&& next) {
  constexpr size_t npos = std::string_view::npos;
  QelConfigXml::Found result;
  if (path.empty()) {
    result.found = true;
    result.end = textSize;
    return result;
  }
  size_t pos = 0;
  std::string_view last;
  for (size_t from = 0;;) {
    const size_t bar = path.find('|', from);
    const std::string_view name = path.substr(from, bar == npos ? npos : bar - from);
    const size_t hit = next(name, false, pos);
    if (hit == npos) return result;
    pos = hit + name.size() + 2;  // behind "<name>"
    if (bar == npos) {
      last = name;
      break;
    }
    from = bar + 1;
  }
  const size_t contentBegin = pos;
  const size_t contentEnd = next(last, true, contentBegin);
  if (contentEnd == npos) return result;
  // The components before the last, right to left; end is where the one
  // just handled starts (a '|' stands before it). endAt is never 0 here: a
  // start tag precedes every end tag found.
  size_t endAt = contentEnd;
  for (size_t end = path.size() - last.size(); end > 0;) {
    const size_t bar = end >= 2 ? path.rfind('|', end - 2) : npos;
    const size_t begin = bar == npos ? 0 : bar + 1;
    endAt = next(path.substr(begin, end - 1 - begin), true, endAt - 1);
    if (endAt == npos) return result;
    end = begin;
  }
  result.found = true;
  result.begin = contentBegin;
  result.end = contentEnd;
  return result;
}
