// Texts of error codes.
#pragma once

#include <cstddef>
#include <string>

#include "common/runtime/qel_error_codes.h"

// The message table's text for a code (raising-site nibble ignored), or
// nullptr when the table does not know it.
const char* QelErrorMessageText(QelErrorCode code);

// The message of a code into the caller's buffer of `size` bytes: the
// table's text cut to size - 1 characters, or "Unknown error (code=0x%X)" of
// the code as passed (empty when that does not fit). A null buffer or a size
// of 0 receives nothing.
void DllErrorMessage(QelErrorCode code, char* buffer, size_t size);

// The platform's text of a platform error number, cut to fit: the Windows
// text for the service manager's own numbers (120, 1052 and up), the runtime
// library's text of the errno value otherwise (a Windows sockets number is
// taken back to its errno first).
void SystemErrorMessage(QelErrorCode code, char* buffer, size_t size);

// The runtime library's text of an errno value.
std::string QelRuntimeErrorText(int errnum);
