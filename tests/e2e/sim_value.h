// A value of the simulator's control-channel answers ("ok key=value ...").
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

// The number after " key=" in `answer`; none when the answer has no such key.
inline std::optional<uint64_t> SimValue(const std::string& answer, const std::string& key) {
  const std::string wanted = " " + key + "=";
  const size_t at = answer.find(wanted);
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(answer.c_str() + at + wanted.size(), nullptr, 10);
}
