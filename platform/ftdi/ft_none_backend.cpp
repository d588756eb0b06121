/*
 * Lists from an empty vector, so the count is zero and no index is ever found.
 */
#include "platform/ftdi/ft_none_backend.h"

FT_STATUS QelFtNoneBackend::ListDevices(void* arg1, void* arg2, DWORD flags) {
  return QelFtAnswerList(arg1, arg2, flags, {});
}

FT_STATUS QelFtNoneBackend::OpenEx(void* arg1, DWORD, FT_HANDLE* handle) {
  if (arg1 == nullptr || handle == nullptr) return FT_INVALID_PARAMETER;
  return FT_DEVICE_NOT_FOUND;
}
