// The arithmetic of frame reading, free of the link and of the API object:
// transposing a frame, turning FFT floats into integers, how many frames a
// read asks for, and when synchronised images are due.
#pragma once

#include <cstdint>

#include "api/exports/read_frames_info.h"
#include "common/runtime/qel_error_codes.h"

inline constexpr QelErrorCode QEL_ERR_FRAME_SIZE = 0x2320231C;        // block size or microphone count 0
inline constexpr QelErrorCode QEL_ERR_READ_BUFFER_SMALL = 0x23210411;  // caller's buffer below the frames asked

// Rewrites a frame of rows x columns 32-bit values, in place through a
// temporary copy, as columns x rows: out[c * rows + r] = in[r * columns + c].
// A TD frame of microphones x block size thus turns from microphone-major
// into sample-major order.
void TransposeFrame(uint32_t* frame, uint32_t rows, uint32_t columns);

// Each of the n floats divided by scale, truncated toward zero into a signed
// 32-bit integer that overwrites the float's bits. At or above 2^31, and not
// a number, give 0x7FFFFFFF; below -2^31 gives 0x80000000. The range is
// tested on the float before it is converted.
void ConvertFftToInteger(float* values, uint32_t n, uint32_t scale);

// The frames one read of a stream asks for, given the caller's buffer of
// `size` 32-bit values: the frames per image when set, else as many whole
// frames as the buffer holds (at least 1); the frame-buffer frames when set;
// the take count (at least 1) when frames are skipped. A frame size of 0
// throws QEL_ERR_FRAME_SIZE; a buffer below frames x frame size, computed in
// 64 bits, throws QEL_ERR_READ_BUFFER_SMALL.
uint32_t FramesToRead(const TQelReadFramesInfo& info, uint32_t size);

// Counts `frames` more TD frames and returns how many synchronised images
// are due: one for each multiple of `framesPerImage` that the count reached,
// the threshold moving on by `framesPerImage` each time. None while
// `framesPerImage` is 0.
uint32_t ImagesDue(uint32_t& counted, uint32_t& threshold, uint32_t framesPerImage, uint32_t frames);
