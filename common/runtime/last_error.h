// The process-wide last-error record: the last code raised, the name of the
// last export entered, and a test value. Last writer wins; the values are
// atomic or locked because the client library's monitor thread records
// errors too.
#pragma once

#include <cstddef>
#include <string>

#include "common/runtime/qel_error_codes.h"

// Records a code (ErrorClear: 0). A reason given with the same code before
// (ErrorSetWithReason) is kept; any other code drops it.
void ErrorSet(QelErrorCode code);
void ErrorClear();

// Records a code with the reason it was raised, in words, for a failure
// whose code alone leaves the user guessing (a service that cannot be
// reached because it refuses this user, for instance): LastErrorString then
// gives the code's text, ": " and the reason. Recording the same code again
// (the export's handler does) keeps the reason; recording another code, or
// clearing, drops it.
void ErrorSetWithReason(QelErrorCode code, const std::string& reason);

// The stored code; codes of the runtime-error group are returned whole, every
// other code with its raising-site nibble cleared.
QelErrorCode LastError();

// The stored code as it was raised.
QelErrorCode LastErrorComplete();

// The calling thread's last socket error (a Windows sockets number).
int LastSocketError();

// Entry of an export: writes the Trace entry "API:  <name>", clears the last
// error and remembers the name.
void ErrorSetCaller(const char* name);

// The name of the last export entered ("ABCDEFG" before any).
std::string ErrorGetCaller();

// Zero-fills the buffer, then puts the text of the stored code into it: the
// runtime library's text for the runtime-error group, the message table's
// text for own codes (followed by ": " and the reason when one was given
// with the code), the platform's text otherwise; cut to the buffer. Returns
// the buffer.
char* LastErrorString(char* buffer, size_t size);

void ErrorSetTest(uint32_t value);
uint32_t ErrorGetTest();
