// One complex value of the frequency-domain data: two 32-bit floats, real part
// first, 8 bytes. FD frames on the channel and in the data logs are arrays of
// these, so the layout is fixed.
#pragma once

struct QelComplex {
  float re;
  float im;
};

static_assert(sizeof(QelComplex) == 8, "an FD bin is two 32-bit floats");
