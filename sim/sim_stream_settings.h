// What a simulated device's registers mean for its sample stream, and the
// settings it latches when acquisition starts.
#pragma once

#include <cstdint>

#include "sim/sim_pattern.h"
#include "sim/sim_registers.h"

// Microphones: LAST_MIC + 1 (at most 1024) when LAST_MIC is not 0; else by
// hardware type: 2 gives 32, 6 gives 64, any other 40.
uint32_t QelSimMicrophones(uint32_t hwType, uint32_t lastMic);
// Samples per microphone and block: 32 << FMT bits 4-6 (codes above 6 give
// 2048).
uint32_t QelSimBlockSize(uint32_t fmt);
// Sample rate in Hz of a rate code within a family (SR_LIST):
// 0: 50000, 40000, 25000, 20000, 12500, 10000; 1: 51200, 32000, 25600;
// 2: 128000, 102400, 64000, 51200. An unknown code gives the family's first
// rate, an unknown family family 0.
uint32_t QelSimSampleRate(uint32_t family, uint32_t code);

struct QelSimStreamSettings {
  uint32_t microphones = 0;
  uint32_t blockSize = 0;
  uint32_t sampleRate = 0;
  bool samplesOn = false;        // FMT bit 0
  uint32_t take = 1;             // TAKE; 0 counts as 1
  uint32_t skip = 0;             // SKIP
  uint64_t initialSkipFrames = 0;  // INIT_SKIP samples / frame samples
  QelSimPatternKind pattern = QelSimPatternKind::Ramp;

  uint64_t FrameSamples() const { return uint64_t{microphones} * blockSize; }
  uint64_t FrameBytes() const { return FrameSamples() * 4; }
  // True when acquired frame k goes out: past the initial skip, and within
  // the take part of its take-and-skip cycle.
  bool Emits(uint64_t frame) const;
};

// The settings as the registers give them now; DEBUG (79) values 1 to 4
// choose the pattern instead of the configured one.
QelSimStreamSettings QelSimLatchSettings(const QelSimRegisters& registers, QelSimPatternKind configured);
