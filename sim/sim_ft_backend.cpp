/*
 * Answers FTDI driver calls for a bus of simulated devices. OpenEx finds a plugged device by
 * serial number, opens a session on it and hands out a handle; later calls turn that handle back
 * into device and session and pass the work on to the device. mLock guards the lists, the handle
 * map and the counters, but is released before a call on an open handle reaches its device. The
 * factory at the end fills the bus from the environment.
 */
#include "sim/sim_ft_backend.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/runtime/log.h"
#include "sim/sim_config_file.h"
#include "sim/sim_control_channel.h"

QelSimFtBackend::QelSimFtBackend() = default;
// Defined here because the header only declares QelSimControlChannel, and destroying the
// unique_ptr that holds it needs the complete type.
QelSimFtBackend::~QelSimFtBackend() = default;

QelSimDevice& QelSimFtBackend::AddDevice(QelSimDeviceConfig config) {
  std::lock_guard<std::mutex> lock(mLock);
  // Each device has its own allocation, so references and pointers handed out earlier stay valid
  // when the vector grows.
  mDevices.push_back(std::make_unique<QelSimDevice>(std::move(config)));
  return *mDevices.back();
}

QelSimDevice& QelSimFtBackend::Device(size_t index) {
  std::lock_guard<std::mutex> lock(mLock);
  // An index past the end throws std::out_of_range.
  return *mDevices.at(index);
}

size_t QelSimFtBackend::DeviceCount() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mDevices.size();
}

void QelSimFtBackend::AddPlainBridge(QelFtListEntry entry) {
  std::lock_guard<std::mutex> lock(mLock);
  mPlainBridges.push_back(std::move(entry));
}

uint64_t QelSimFtBackend::PlainBridgeOpenAttempts() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mPlainOpenAttempts;
}

std::vector<std::shared_ptr<QelSimCamera>> QelSimFtBackend::Cameras() const {
  std::lock_guard<std::mutex> lock(mLock);
  std::vector<std::shared_ptr<QelSimCamera>> cameras;
  // Unplugging shifts the later indices: if devices 0, 1 and 2 have cameras and device 1 is
  // unplugged, device 2's camera becomes index 1.
  for (const auto& device : mDevices)
    if (device->Camera() && device->Plugged()) cameras.push_back(device->Camera());
  return cameras;
}

void QelSimFtBackend::FailNextList(FT_STATUS status) {
  std::lock_guard<std::mutex> lock(mLock);
  mListFailure = status;
}

bool QelSimFtBackend::StartControlChannel(const std::string& path, std::string* error) {
  auto channel = std::make_unique<QelSimControlChannel>(*this);
  // The channel is stored only once it has started; one that fails to start is destroyed on
  // return.
  if (!channel->Start(path, error)) return false;
  std::lock_guard<std::mutex> lock(mLock);
  mControl = std::move(channel);
  return true;
}

// Copies the handle's entry under mLock and makes the call without it, so a slow read on one
// device does not hold up calls on another. The copied pointer outlives a concurrent Close,
// because closing erases only the map entry and devices stay in mDevices for the backend's life.
template <typename Call>
FT_STATUS QelSimFtBackend::OnHandle(FT_HANDLE handle, Call&& call) {
  OpenHandle open{};
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mHandles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == mHandles.end()) return FT_INVALID_HANDLE;
    open = it->second;
  }
  return call(*open.device, open.session);
}

FT_STATUS QelSimFtBackend::ListDevices(void* arg1, void* arg2, DWORD flags) {
  std::vector<QelFtListEntry> entries;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // The prepared failure is used up here, so the next listing succeeds unless another one is
    // set.
    if (mListFailure != FT_OK) return std::exchange(mListFailure, FT_OK);
    for (const auto& device : mDevices)
      if (device->Plugged()) entries.push_back({device->Config().Description(), device->Config().serial});
    entries.insert(entries.end(), mPlainBridges.begin(), mPlainBridges.end());
  }
  return QelFtAnswerList(arg1, arg2, flags, entries);
}

FT_STATUS QelSimFtBackend::OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle) {
  if (arg1 == nullptr || handle == nullptr || flags != FT_OPEN_BY_SERIAL_NUMBER) return FT_INVALID_PARAMETER;
  const char* serial = static_cast<const char*>(arg1);
  std::lock_guard<std::mutex> lock(mLock);
  for (const auto& device : mDevices) {
    // Unplugged devices are passed over before serials are compared, so their serial ends in
    // FT_DEVICE_NOT_FOUND unless another entry carries it.
    if (!device->Plugged() || device->Config().serial != serial) continue;
    uint64_t session = 0;
    // A device that refuses the session ends the search with its own status, and no handle is
    // created.
    if (FT_STATUS status = device->Open(&session); status != FT_OK) return status;
    // Numbers start at 1 and are not reused, so a handle is not null and a closed one cannot reach
    // a session opened later.
    const uintptr_t id = ++mLastHandle;
    mHandles[id] = {device.get(), session};
    *handle = reinterpret_cast<FT_HANDLE>(id);
    return FT_OK;
  }
  for (const QelFtListEntry& plain : mPlainBridges) {
    // Reached only when no plugged device has this serial, so a device wins over a bridge with the
    // same one.
    if (plain.serial == serial) {
      ++mPlainOpenAttempts;
      return FT_DEVICE_NOT_OPENED;
    }
  }
  return FT_DEVICE_NOT_FOUND;
}

FT_STATUS QelSimFtBackend::Close(FT_HANDLE handle) {
  OpenHandle open{};
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mHandles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == mHandles.end()) return FT_INVALID_HANDLE;
    open = it->second;
  }
  const FT_STATUS status = open.device->Close(open.session);
  // The entry goes only after the device has accepted the close; otherwise the handle stays open
  // and Close can be called again.
  if (status == FT_OK) {
    std::lock_guard<std::mutex> lock(mLock);
    mHandles.erase(reinterpret_cast<uintptr_t>(handle));
  }
  return status;
}

FT_STATUS QelSimFtBackend::Read(FT_HANDLE handle, void* buffer, DWORD size, DWORD* done) {
  // Arguments are checked before the handle, so a null pointer gives FT_INVALID_PARAMETER even on
  // a closed handle.
  if (buffer == nullptr || done == nullptr) return FT_INVALID_PARAMETER;
  return OnHandle(handle, [&](QelSimDevice& device, uint64_t session) {
    return device.Read(session, static_cast<uint8_t*>(buffer), size, done);
  });
}

FT_STATUS QelSimFtBackend::Write(FT_HANDLE handle, const void* buffer, DWORD size, DWORD* done) {
  if (buffer == nullptr || done == nullptr) return FT_INVALID_PARAMETER;
  return OnHandle(handle, [&](QelSimDevice& device, uint64_t session) {
    return device.Write(session, static_cast<const uint8_t*>(buffer), size, done);
  });
}

FT_STATUS QelSimFtBackend::GetQueueStatusEx(FT_HANDLE handle, DWORD* rxBytes) {
  if (rxBytes == nullptr) return FT_INVALID_PARAMETER;
  return OnHandle(handle,
                  [&](QelSimDevice& device, uint64_t session) { return device.GetQueueStatus(session, rxBytes); });
}

FT_STATUS QelSimFtBackend::Purge(FT_HANDLE handle, ULONG mask) {
  return OnHandle(handle, [&](QelSimDevice& device, uint64_t session) { return device.Purge(session, mask); });
}

FT_STATUS QelSimFtBackend::SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) {
  return OnHandle(handle,
                  [&](QelSimDevice& device, uint64_t session) { return device.SetBitMode(session, mask, mode); });
}

FT_STATUS QelSimFtBackend::GetBitMode(FT_HANDLE handle, UCHAR* pins) {
  if (pins == nullptr) return FT_INVALID_PARAMETER;
  return OnHandle(handle, [&](QelSimDevice& device, uint64_t session) { return device.GetBitMode(session, pins); });
}

FT_STATUS QelSimFtBackend::SetLatencyTimer(FT_HANDLE handle, UCHAR ms) {
  return OnHandle(handle,
                  [&](QelSimDevice& device, uint64_t session) { return device.SetLatencyTimer(session, ms); });
}

FT_STATUS QelSimFtBackend::SetFlowControl(FT_HANDLE handle, USHORT mode, UCHAR xon, UCHAR xoff) {
  return OnHandle(handle, [&](QelSimDevice& device, uint64_t session) {
    return device.SetFlowControl(session, mode, xon, xoff);
  });
}

FT_STATUS QelSimFtBackend::SetUsbParameters(FT_HANDLE handle, ULONG in, ULONG out) {
  return OnHandle(handle,
                  [&](QelSimDevice& device, uint64_t session) { return device.SetUsbParameters(session, in, out); });
}

FT_STATUS QelSimFtBackend::SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs) {
  return OnHandle(handle, [&](QelSimDevice& device, uint64_t session) {
    return device.SetTimeouts(session, readMs, writeMs);
  });
}

std::unique_ptr<QelFtBackend> QelSimCreateFtBackend() {
  auto backend = std::make_unique<QelSimFtBackend>();
  const char* configPath = std::getenv("QEL_SIM_CONFIG");
  // An empty variable counts as unset and gives the one default device.
  if (configPath != nullptr && configPath[0] != '\0') {
    QelSimBusConfig config;
    std::string error;
    // Devices are added only after the whole file has been read successfully, so a bad file leaves
    // an empty bus, not a partly filled one.
    if (QelSimReadConfigFile(configPath, &config, &error)) {
      for (QelSimDeviceConfig& device : config.devices) backend->AddDevice(std::move(device));
      for (QelFtListEntry& plain : config.extra) backend->AddPlainBridge(std::move(plain));
    } else {
      LogErrorMessage("Simulator configuration not used, no devices:", error);
    }
  } else {
    backend->AddDevice(QelSimDeviceConfig{});
  }
  const char* controlPath = std::getenv("QEL_SIM_CONTROL");
  // Opened last, when the devices are already in place. A failure is only logged, and the backend
  // works without the channel.
  if (controlPath != nullptr && controlPath[0] != '\0') {
    std::string error;
    if (!backend->StartControlChannel(controlPath, &error))
      LogErrorMessage("Simulator control channel not opened:", error);
  }
  return backend;
}
