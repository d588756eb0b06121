// The API object's status queries: the connection monitor's status word and
// state queries, and the version words of the library and the service.
#include "api/exports/api_interface.h"

uint32_t QelApiInterface::GetSystemStatus(uint16_t) { return mLink.SystemStatus(true); }

uint32_t QelApiInterface::GetSystemState(uint16_t, uint32_t code) { return mLink.GetSystemState(code) ? 1 : 0; }

uint32_t QelApiInterface::DllVersion() const { return mConfig.DllVersion(); }

uint32_t QelApiInterface::ServiceVersion(uint16_t) {
  if (!mLink.IsServiceConnected()) QelThrow(QEL_ERR_SERVICE_UNAVAILABLE);
  return mConfig.ServiceVersion();
}
