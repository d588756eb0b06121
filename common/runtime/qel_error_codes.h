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

// The codes with constant names (QEL_ERR_...), the group bases and the
// raising-site mask: the library's public header is their one definition.
#include "api/include/QelApiErrors.h"

using QelErrorCode = uint32_t;

inline constexpr QelErrorCode QEL_ERR_OWN_MASK = 0x23200000;

// True for the system's own codes.
constexpr bool IsQelError(QelErrorCode code) { return (code & QEL_ERR_OWN_MASK) == QEL_ERR_OWN_MASK; }

// True for the runtime-error group, whose codes keep their raising-site bits.
constexpr bool IsQelErrnoError(QelErrorCode code) { return (code & QEL_ERR_ERRNO_BASE) == QEL_ERR_ERRNO_BASE; }

// The code with the raising-site nibble cleared.
constexpr QelErrorCode QelErrorWithoutSite(QelErrorCode code) { return code & ~QEL_ERR_SITE_MASK; }

// The one way a code is thrown: a literal such as 0x23200210 is an int and
// would slip past every catch (QelErrorCode).
[[noreturn]] inline void QelThrow(QelErrorCode code) { throw static_cast<QelErrorCode>(code); }
