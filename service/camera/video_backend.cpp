/*
 * Keeps a process-wide table of named back ends and picks the one whose factory supplies the video
 * sources. Registration fills the table, the choice walks it in name order, and the process entry
 * keeps the chosen name and looks its factory up again at each call. The table is touched only
 * under its lock.
 */
#include "service/camera/video_backend.h"

#include <map>
#include <mutex>

#include "common/runtime/log.h"
#include "service/camera/opencv_video_source.h"

namespace {

constexpr const char* kPlatform = "platform";

struct Registry {
  std::mutex lock;
  std::map<std::string, QelVideoBackend> backends;
};

Registry& TheRegistry() {
  // Built on first use, so a registration during another library's static initialisation finds it
  // ready.
  static Registry registry;
  return registry;
}

}  // namespace

void QelRegisterVideoBackend(const char* name, QelVideoBackend backend) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.lock);
  registry.backends[name] = backend;
}

QelVideoSourceFactory QelPlatformVideoSources() {
  return [] { return std::make_unique<QelOpenCvVideoSource>(); };
}

QelVideoSourceFactory QelVideoBackendSources(const std::string& name) {
  // Tested before the table, so a back end registered under this name cannot displace the built-in
  // capture.
  if (name == kPlatform) return QelPlatformVideoSources();
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.lock);
  const auto it = registry.backends.find(name);
  if (it == registry.backends.end() || it->second.make == nullptr) return {};
  return it->second.make;
}

std::string QelChooseVideoBackend() {
  Registry& registry = TheRegistry();
  std::map<std::string, QelVideoBackend> backends;
  {
    std::lock_guard<std::mutex> lock(registry.lock);
    backends = registry.backends;
  }
  // Asked without the lock: a back end may look at other process-wide state.
  for (const auto& [name, backend] : backends) {
    if (backend.serves != nullptr && backend.make != nullptr && backend.serves()) return name;
  }
  return kPlatform;
}

QelVideoSourceFactory QelProcessVideoSources() {
  static const std::string chosen = [] {
    std::string name = QelChooseVideoBackend();
    LogInfoMessage("Video source:", name);
    return name;
  }();
  return QelVideoBackendSources(chosen);
}
