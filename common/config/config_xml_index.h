// A configuration text with the positions of its tags indexed by name, made
// in one pass over the text. The reader looks up thousands of elements in
// one text (two per microphone, one per coefficient); searching the text
// anew for each, as QelConfigXml::FindTags does, makes a read quadratic in
// the text's length. Every lookup here gives exactly what FindTags gives on
// the same text: the first match along the path, nesting not checked, the
// outer end tags searched onward from the innermost end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/config/config_xml.h"

class QelConfigXmlIndex {
 public:
  // The text is not copied: it must outlive the index.
  explicit QelConfigXmlIndex(std::string_view text);

  std::string_view Text() const { return mText; }

  // As gXML.FindTags(path, Text()).
  QelConfigXml::Found FindTags(std::string_view path) const;
  // As gXML.ReadNode(path, Text()): the content, or "not found".
  std::string ReadNode(std::string_view path) const;
  // The node as a number (StrToInt, StrToFloat; a missing node gives 0).
  int32_t ReadInt(std::string_view path) const;
  double ReadFloat(std::string_view path) const;
  // An element count (QelConfigXml::CheckedCount).
  uint32_t ReadCount(std::string_view path) const;

  // One more than the highest index of a numbered element of that name
  // (name and decimal index: Coeff12, Mic3) whose start tag the text holds,
  // 0 when it holds none: every path through a numbered element of a higher
  // index is not found. A text announces element counts that it need not
  // hold; the reader looks up only those below this bound.
  uint32_t NumberedBound(std::string_view name) const;

 private:
  using Positions = std::vector<size_t>;
  void AddStartTag(std::string_view name, size_t position);
  // Where "<name>" (closing: "</name>") stands in the text, in text order;
  // null when nowhere.
  const Positions* Tags(std::string_view name, bool closing) const;
  // Position of the first such tag at or after from, or npos.
  size_t Next(std::string_view name, bool closing, size_t from) const;

  std::string_view mText;
  // Every "<x>" whose x holds no '<' or '>', by x: a leading '/' makes it
  // the end tag of the rest of x.
  std::unordered_map<std::string_view, Positions> mStartTags;
  std::unordered_map<std::string_view, Positions> mEndTags;
  // NumberedBound by name.
  std::unordered_map<std::string_view, uint32_t> mNumberedBounds;
};
