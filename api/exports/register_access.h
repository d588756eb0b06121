// Frame functions of the register exports: each runs inside the calling
// export (which recorded its entry name), clears the last error, passes the
// call gate and reaches the API object for device 0. They catch like an
// export and return the last error.
#pragma once

#include <cstdint>

// Registers that may be written while acquisition runs (status enable,
// calibration enable, the two debug registers, camera calibration enable,
// the camera image properties, log level and time-stamp format).
bool __CanModifyWhileRunning(uint32_t reg);
// Gate 0x10 for those registers, 0x14 for every other.
uint32_t RegisterWriteGate(uint32_t reg);

// The library's register-write rule for device 0.
uint32_t __WriteRegister(uint32_t reg, uint32_t value);
// __WriteRegister; a failure is thrown on with its raising-site bits into
// the calling export's frame, which records and logs it again.
void __WriteRegisterEx(uint32_t reg, uint32_t value);
// The register from the library's copy; the output holds the preset until
// the value is read (a null output: 0x23200210).
uint32_t __ConfigRead(uint32_t reg, uint32_t* out, uint32_t preset);
// The register as the service reads it, with its valid flag; a valid value
// also goes into the library's copy.
uint32_t __ReadRegister(uint32_t reg, uint32_t* value, uint32_t* valid);
