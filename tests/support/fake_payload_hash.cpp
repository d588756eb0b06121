/*
 * Hashes bytes in order; an empty payload yields the starting value.
 */
#include "tests/support/fake_payload_hash.h"

uint32_t FakePayloadHash(const uint8_t* data, uint64_t n) {
  uint32_t hash = 2166136261u;
  for (uint64_t i = 0; i < n; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}
