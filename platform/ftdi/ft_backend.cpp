/*
 * Picks the object that answers the D2XX calls and gives backends a shared answer for listing. A
 * lookup takes the test backend from an atomic pointer if one is set; otherwise a function-local
 * static makes the choice once, finding the factory in a map guarded by a mutex. Registration has
 * to come before that first choice, since later entries no longer affect it.
 */
#include "platform/ftdi/ft_backend.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/ftdi/ft_none_backend.h"
#include "platform/log/platform_log.h"

namespace {

void FillText(char* buffer, DWORD size, const std::string& text, QelFtTextFill fill) {
  size_t n = text.size();
  if (fill == QelFtTextFill::Terminated) {
    // Needs size of at least 1, as size - 1 would wrap at 0. With size 16, a 16-character text
    // gives 15 characters and the zero.
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return;
  }
  // The text with its terminator, cut at the buffer size.
  const size_t withTerminator = n + 1;
  const size_t copied = withTerminator < size ? withTerminator : size;
  std::memcpy(buffer, text.c_str(), copied);
}

struct Registry {
  std::mutex lock;
  std::map<std::string, QelFtBackendFactory> factories;
};

// Built at first use, so a static initialiser in another source file can register whatever the
// initialisation order.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::atomic<QelFtBackend*> gTestBackend{nullptr};

QelFtBackend* ChooseFromEnvironment() {
  const char* name = std::getenv("QEL_FTDI_BACKEND");
  if (name != nullptr && name[0] != '\0' && std::strcmp(name, "none") != 0) {
    Registry& registry = TheRegistry();
    QelFtBackendFactory factory = nullptr;
    {
      // The lock covers the lookup alone; the factory runs after its release and may itself
      // register a backend without deadlock.
      std::lock_guard<std::mutex> lock(registry.lock);
      auto it = registry.factories.find(name);
      if (it != registry.factories.end()) factory = it->second;
    }
    if (factory != nullptr) return factory().release();
    QelPlatformLog(QelPlatformLogLevel::Error, std::string("Unknown FTDI backend, no devices listed: ") + name);
  }
  return new QelFtNoneBackend();
}

}  // namespace

FT_STATUS QelFtAnswerList(void* arg1, void* arg2, DWORD flags, const std::vector<QelFtListEntry>& entries,
                          QelFtTextFill fill) {
  if (flags == FT_LIST_NUMBER_ONLY) {
    if (arg1 == nullptr) return FT_INVALID_PARAMETER;
    *static_cast<DWORD*>(arg1) = static_cast<DWORD>(entries.size());
    return FT_OK;
  }
  const bool byDescription = flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
  const bool bySerial = flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
  if ((!byDescription && !bySerial) || arg2 == nullptr) return FT_INVALID_PARAMETER;
  const uintptr_t index = reinterpret_cast<uintptr_t>(arg1);
  // The index travels as the pointer's value, so null is index 0. With two entries, 0 and 1 are
  // found and 2 is not.
  if (index >= entries.size()) return FT_DEVICE_NOT_FOUND;
  const QelFtListEntry& entry = entries[index];
  if (byDescription)
    FillText(static_cast<char*>(arg2), FT_DESCRIPTION_BYTES, entry.description, fill);
  else
    FillText(static_cast<char*>(arg2), FT_SERIAL_NUMBER_BYTES, entry.serial, fill);
  return FT_OK;
}

void QelFtRegisterBackend(const char* name, QelFtBackendFactory factory) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.lock);
  registry.factories[name] = factory;
}

QelFtBackend& QelFtCurrentBackend() {
  // Tested before the static below, so calls under a test backend do not trigger the choice from
  // the environment.
  if (QelFtBackend* test = gTestBackend.load(std::memory_order_acquire)) return *test;
  // Created once and kept for the life of the process: handles of its
  // devices may be used until the very end.
  static QelFtBackend* const chosen = ChooseFromEnvironment();
  return *chosen;
}

void QelFtSetBackendForTest(QelFtBackend* backend) { gTestBackend.store(backend, std::memory_order_release); }
