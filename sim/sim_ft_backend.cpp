#include "sim/sim_ft_backend.h"

#include <cstring>

QelSimDevice& QelSimFtBackend::AddDevice(QelSimDeviceConfig config) {
  std::lock_guard<std::mutex> lock(mLock);
  mDevices.push_back(std::make_unique<QelSimDevice>(std::move(config)));
  return *mDevices.back();
}

QelSimDevice& QelSimFtBackend::Device(size_t index) {
  std::lock_guard<std::mutex> lock(mLock);
  return *mDevices.at(index);
}

size_t QelSimFtBackend::DeviceCount() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mDevices.size();
}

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
    for (const auto& device : mDevices)
      if (device->Plugged()) entries.push_back({device->Config().Description(), device->Config().serial});
  }
  return QelFtAnswerList(arg1, arg2, flags, entries);
}

FT_STATUS QelSimFtBackend::OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle) {
  if (arg1 == nullptr || handle == nullptr || flags != FT_OPEN_BY_SERIAL_NUMBER) return FT_INVALID_PARAMETER;
  const char* serial = static_cast<const char*>(arg1);
  std::lock_guard<std::mutex> lock(mLock);
  for (const auto& device : mDevices) {
    if (!device->Plugged() || device->Config().serial != serial) continue;
    uint64_t session = 0;
    if (FT_STATUS status = device->Open(&session); status != FT_OK) return status;
    const uintptr_t id = ++mLastHandle;
    mHandles[id] = {device.get(), session};
    *handle = reinterpret_cast<FT_HANDLE>(id);
    return FT_OK;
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
    mHandles.erase(it);
  }
  return open.device->Close(open.session);
}

FT_STATUS QelSimFtBackend::Read(FT_HANDLE handle, void* buffer, DWORD size, DWORD* done) {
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
  backend->AddDevice(QelSimDeviceConfig{});
  return backend;
}
