// Lookup of a value by its name in a fixed table (configuration and control
// channel words).
#pragma once

#include <cstddef>
#include <string_view>

template <typename T>
struct QelSimNamed {
  std::string_view name;
  T value;
};

template <typename T, size_t N>
bool QelSimLookupName(const QelSimNamed<T> (&table)[N], std::string_view name, T* value) {
  for (const QelSimNamed<T>& entry : table) {
    if (entry.name == name) {
      *value = entry.value;
      return true;
    }
  }
  return false;
}
