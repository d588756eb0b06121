// The process-wide last-error record: the last code raised, the name of the
// last export entered, and a test value. Last writer wins; the values are
// atomic or locked because the client library's monitor thread records
// errors too.
#pragma once

#include <cstddef>
#include <string>

#include "common/runtime/qel_error_codes.h"

void ErrorSet(QelErrorCode code);
void ErrorClear();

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
// text for own codes, the platform's text otherwise. Returns the buffer.
char* LastErrorString(char* buffer, size_t size);

void ErrorSetTest(uint32_t value);
uint32_t ErrorGetTest();
