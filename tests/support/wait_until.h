// Polling a condition in tests, with generous limits for a loaded machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls the condition every millisecond until it holds (true) or the limit
// passes (false).
inline bool WaitUntil(const std::function<bool()>& condition, int limitMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
