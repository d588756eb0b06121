// Error codes of the system. Every failure in the service and in the client
// library is one 32-bit code, thrown as a bare value and caught at the nearest
// boundary. 0 is success.
//
// Layout of the system's own codes: all bits of 0x23200000 are set. Bits 16 to
// 19 tell raising sites apart (0x23210319 and 0x23200319 are one failure
// raised at two places); message lookup ignores them. Any other nonzero code
// is a platform error number passed on unchanged.
#pragma once

#include <cstdint>

using QelErrorCode = uint32_t;

// Group bases (the groups are read with the raising-site nibble cleared).
inline constexpr QelErrorCode QEL_ERR_FTDI_BASE = 0x23200100;     // USB driver, handle, device number
inline constexpr QelErrorCode QEL_ERR_BASE = 0x23200300;          // device errors
inline constexpr QelErrorCode QEL_ERR_SERVICE_BASE = 0x23200400;  // service, library and file errors
inline constexpr QelErrorCode QEL_ERR_ERRNO_BASE = 0x23200800;    // low byte is a runtime errno

inline constexpr QelErrorCode QEL_ERR_OWN_MASK = 0x23200000;
inline constexpr QelErrorCode QEL_ERR_SITE_MASK = 0x000F0000;

inline constexpr QelErrorCode QEL_ERR_NONE = 0x00000000;
inline constexpr QelErrorCode QEL_ERR_RESOURCES = 0x23200101;
inline constexpr QelErrorCode QEL_ERR_IO = 0x23200102;
inline constexpr QelErrorCode QEL_ERR_INVALID_IO_PARAMETER = 0x23200103;
inline constexpr QelErrorCode QEL_ERR_INVALID_HANDLE = 0x23200104;
inline constexpr QelErrorCode QEL_ERR_INVALID_DEVICE = 0x23200105;
inline constexpr QelErrorCode QEL_ERR_INVALID_COEFFICIENT = 0x23200106;
inline constexpr QelErrorCode QEL_ERR_INVALID_SERVICE_REQUEST = 0x23200107;
inline constexpr QelErrorCode QEL_ERR_USB_NOT_OPENED = 0x23200110;
inline constexpr QelErrorCode QEL_ERR_CHANNEL_CLOSED = 0x2320011A;
inline constexpr QelErrorCode QEL_ERR_MISSING_CONFIG = 0x23200200;
inline constexpr QelErrorCode QEL_ERR_CONFIG_INCOMPATIBLE = 0x23200203;
inline constexpr QelErrorCode QEL_ERR_CONFIG_MISMATCH = 0x23200204;
inline constexpr QelErrorCode QEL_ERR_PARAM_OUT_OF_RANGE = 0x23200207;
inline constexpr QelErrorCode QEL_ERR_INVALID_SAMPLE_RATE = 0x23200208;
inline constexpr QelErrorCode QEL_ERR_BLOCKSIZE_MISMATCH = 0x2320020A;
inline constexpr QelErrorCode QEL_ERR_FLASH_FORMAT_UNKNOWN = 0x2320020D;
inline constexpr QelErrorCode QEL_ERR_FLASH_FORMAT_INCOMPATIBLE = 0x2320020E;
inline constexpr QelErrorCode QEL_ERR_INVALID_NULL_POINTER = 0x23200210;
inline constexpr QelErrorCode QEL_ERR_INVALID_PARAMETER = 0x23200212;
inline constexpr QelErrorCode QEL_ERR_SERIES_NOT_SUPPORTED = 0x23200213;
inline constexpr QelErrorCode QEL_ERR_UNKNOWN = 0x23200301;
inline constexpr QelErrorCode QEL_ERR_DISCONNECTED = 0x23200302;
inline constexpr QelErrorCode QEL_ERR_WRITE_TIMEOUT = 0x23200303;
inline constexpr QelErrorCode QEL_ERR_FLASH_READ_TIMEOUT = 0x23200304;
inline constexpr QelErrorCode QEL_ERR_FLUSH_TIMEOUT = 0x23200305;
inline constexpr QelErrorCode QEL_ERR_INIT_REG_READ = 0x23200306;
inline constexpr QelErrorCode QEL_ERR_NOT_CLOSED = 0x23200307;
inline constexpr QelErrorCode QEL_ERR_NOT_FOUND = 0x23200308;
inline constexpr QelErrorCode QEL_ERR_NOT_OPENED = 0x23200309;
inline constexpr QelErrorCode QEL_ERR_READ_TIMEOUT = 0x2320030A;
inline constexpr QelErrorCode QEL_ERR_REGISTER_READ_FAIL = 0x2320030B;
inline constexpr QelErrorCode QEL_ERR_UNABLE_TO_WRITE = 0x2320030C;
inline constexpr QelErrorCode QEL_ERR_RAW_DATA_ERROR = 0x2320030D;
inline constexpr QelErrorCode QEL_ERR_DEVICE_IN_USE = 0x2320030E;
inline constexpr QelErrorCode QEL_ERR_UNKNOWN_SYSTEM = 0x2320030F;
inline constexpr QelErrorCode QEL_ERR_RESPONSE_TIMEOUT = 0x23200310;
inline constexpr QelErrorCode QEL_ERR_QEL_NOT_AVAIL = 0x23200318;
inline constexpr QelErrorCode QEL_ERR_USB_NOT_CONNECTED = 0x23200319;
inline constexpr QelErrorCode QEL_ERR_QEL_POWER_OFF = 0x2320031A;
inline constexpr QelErrorCode QEL_ERR_QEL_NOT_LOADED = 0x2320031B;
inline constexpr QelErrorCode QEL_ERR_NOT_CALIBRATED = 0x2320031E;
inline constexpr QelErrorCode QEL_ERR_CAMERA_NOT_OPENED = 0x2320031F;
inline constexpr QelErrorCode QEL_ERR_CAMERA_ASYNC_NOT_ALLOWED = 0x23200321;
inline constexpr QelErrorCode QEL_ERR_CAMERA_NOT_ENABLED = 0x23200322;
inline constexpr QelErrorCode QEL_ERR_FUNCTION_OBSOLETE = 0x23200350;
inline constexpr QelErrorCode QEL_ERR_SERVICE_UNKNOWN = 0x23200401;
inline constexpr QelErrorCode QEL_ERR_BAD_SERVICE_COMM = 0x23200402;
inline constexpr QelErrorCode QEL_ERR_BAD_DLL_MESSAGE = 0x23200403;
inline constexpr QelErrorCode QEL_ERR_BAD_SERVICE_MESSAGE = 0x23200404;
inline constexpr QelErrorCode QEL_ERR_DLL_MESSAGE_NOT_SENT = 0x23200405;
inline constexpr QelErrorCode QEL_ERR_SERVICE_MESSAGE_NOT_SENT = 0x23200406;
inline constexpr QelErrorCode QEL_ERR_BAD_SERVICE = 0x23200407;
inline constexpr QelErrorCode QEL_ERR_SERVICE_UNAVAILABLE = 0x23200408;
inline constexpr QelErrorCode QEL_ERR_IO_ACTIVE = 0x23200409;
inline constexpr QelErrorCode QEL_ERR_IO_NOT_ACTIVE = 0x2320040A;
inline constexpr QelErrorCode QEL_ERR_BUFFER_TOO_SMALL = 0x23200411;
inline constexpr QelErrorCode QEL_ERR_IMAGE_BUFFER_OVERFLOW = 0x23200412;
inline constexpr QelErrorCode QEL_ERR_DATA_OVERFLOW = 0x23200413;
inline constexpr QelErrorCode QEL_ERR_SERVICE_CONNECT_TIMEOUT = 0x23200420;
inline constexpr QelErrorCode QEL_ERR_SERVICE_DISCONNECT_TIMEOUT = 0x23200421;
inline constexpr QelErrorCode QEL_ERR_UNABLE_TO_OPEN_LOGFILE = 0x23200423;
inline constexpr QelErrorCode QEL_ERR_UNABLE_TO_OPEN_CONFIG = 0x23200424;
inline constexpr QelErrorCode QEL_ERR_BAD_PATH = 0x23200425;
inline constexpr QelErrorCode QEL_ERR_LOGGING_ACTIVE = 0x23200426;
inline constexpr QelErrorCode QEL_ERR_BAD_SOURCE_FILE = 0x23200427;

// True for the system's own codes.
constexpr bool IsQelError(QelErrorCode code) { return (code & QEL_ERR_OWN_MASK) == QEL_ERR_OWN_MASK; }

// True for the runtime-error group, whose codes keep their raising-site bits.
constexpr bool IsQelErrnoError(QelErrorCode code) { return (code & QEL_ERR_ERRNO_BASE) == QEL_ERR_ERRNO_BASE; }

// The code with the raising-site nibble cleared.
constexpr QelErrorCode QelErrorWithoutSite(QelErrorCode code) { return code & ~QEL_ERR_SITE_MASK; }

// The one way a code is thrown: a literal such as 0x23200210 is an int and
// would slip past every catch (QelErrorCode).
[[noreturn]] inline void QelThrow(QelErrorCode code) { throw static_cast<QelErrorCode>(code); }
