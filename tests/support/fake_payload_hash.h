// The FNV-1a hash of a payload: the fake service's echo result for a
// request with a payload, which the fake client checks.
#pragma once

#include <cstdint>

uint32_t FakePayloadHash(const uint8_t* data, uint64_t n);
