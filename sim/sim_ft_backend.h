// The "sim" FTDI backend: a USB bus of simulated devices, listed in the
// order they were added while plugged in, opened by serial number, followed
// by plain FTDI bridges that are listed but belong to no device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ftdi/ft_backend.h"
#include "sim/sim_camera.h"
#include "sim/sim_device.h"

class QelSimControlChannel;

class QelSimFtBackend final : public QelFtBackend {
 public:
  QelSimFtBackend();
  ~QelSimFtBackend() override;
  QelSimFtBackend(const QelSimFtBackend&) = delete;
  QelSimFtBackend& operator=(const QelSimFtBackend&) = delete;

  // Adds a device, plugged in, behind the ones already there. Devices live
  // as long as the backend.
  QelSimDevice& AddDevice(QelSimDeviceConfig config);
  QelSimDevice& Device(size_t index);
  size_t DeviceCount() const;
  // A plain bridge: listed after the devices; opening it fails with
  // FT_DEVICE_NOT_OPENED, and each attempt is counted.
  void AddPlainBridge(QelFtListEntry entry);
  uint64_t PlainBridgeOpenAttempts() const;
  // The webcams of the plugged devices that have one, in device order: the
  // video-capture indices 0, 1, ...
  std::vector<std::shared_ptr<QelSimCamera>> Cameras() const;
  // The next FT_ListDevices answers this status.
  void FailNextList(FT_STATUS status);

  // Serves the text control channel on a Unix socket at this path (mode
  // 0600) until the backend is destroyed; false with the reason.
  bool StartControlChannel(const std::string& path, std::string* error);

  FT_STATUS ListDevices(void* arg1, void* arg2, DWORD flags) override;
  FT_STATUS OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle) override;
  FT_STATUS Close(FT_HANDLE handle) override;
  FT_STATUS Read(FT_HANDLE handle, void* buffer, DWORD size, DWORD* done) override;
  FT_STATUS Write(FT_HANDLE handle, const void* buffer, DWORD size, DWORD* done) override;
  FT_STATUS GetQueueStatusEx(FT_HANDLE handle, DWORD* rxBytes) override;
  FT_STATUS Purge(FT_HANDLE handle, ULONG mask) override;
  FT_STATUS SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) override;
  FT_STATUS GetBitMode(FT_HANDLE handle, UCHAR* pins) override;
  FT_STATUS SetLatencyTimer(FT_HANDLE handle, UCHAR ms) override;
  FT_STATUS SetFlowControl(FT_HANDLE handle, USHORT mode, UCHAR xon, UCHAR xoff) override;
  FT_STATUS SetUsbParameters(FT_HANDLE handle, ULONG in, ULONG out) override;
  FT_STATUS SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs) override;

 private:
  struct OpenHandle {
    QelSimDevice* device;
    uint64_t session;
  };
  // Runs a call on the device behind a handle; FT_INVALID_HANDLE for a
  // handle that is not open.
  template <typename Call>
  FT_STATUS OnHandle(FT_HANDLE handle, Call&& call);

  mutable std::mutex mLock;
  std::vector<std::unique_ptr<QelSimDevice>> mDevices;
  std::vector<QelFtListEntry> mPlainBridges;
  uint64_t mPlainOpenAttempts = 0;
  FT_STATUS mListFailure = FT_OK;
  std::map<uintptr_t, OpenHandle> mHandles;
  uintptr_t mLastHandle = 0;
  // Declared last: stopped before the devices go.
  std::unique_ptr<QelSimControlChannel> mControl;
};

// The backend selected by QEL_FTDI_BACKEND=sim: the devices and plain
// bridges of the file that QEL_SIM_CONFIG names (none, with the error logged,
// when it cannot be used), or one default device; the control channel when
// QEL_SIM_CONTROL names a socket path.
std::unique_ptr<QelFtBackend> QelSimCreateFtBackend();
