// What the path targets know of a Windows path text independently of the
// mapping: its separators and the components a mapping must keep.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline bool FuzzIsSeparator(char c) { return c == '\\' || c == '/'; }

inline bool FuzzHasDriveLetter(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

inline char FuzzUpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The components of a text between '\' and '/' separators, empty ones included.
inline std::vector<std::string_view> FuzzComponents(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = pos;
    while (end < text.size() && !FuzzIsSeparator(text[end])) ++end;
    parts.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

// The components that a mapping keeps (empty and "." ones dropped), joined
// by '/'; *climbs := whether one of them is "..".
inline std::string FuzzKeptComponents(std::string_view text, bool* climbs) {
  *climbs = false;
  std::string joined;
  for (std::string_view part : FuzzComponents(text)) {
    *climbs = *climbs || part == "..";
    if (part.empty() || part == ".") continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}
