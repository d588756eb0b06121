/*
 * Turns raw register values into stream settings, read together once by QelSimLatchSettings and
 * then applied to each frame through Emits. Codes out of range fall back to valid values, so the
 * latched microphones, block size and rate are never zero and can be divided by.
 */
#include "sim/sim_stream_settings.h"

#include <algorithm>

namespace {

constexpr uint32_t kMaxMicrophones = 1024;
constexpr uint32_t kRates0[] = {50000, 40000, 25000, 20000, 12500, 10000};
constexpr uint32_t kRates1[] = {51200, 32000, 25600};
constexpr uint32_t kRates2[] = {128000, 102400, 64000, 51200};

template <size_t N>
uint32_t Pick(const uint32_t (&rates)[N], uint32_t code) {
  return code < N ? rates[code] : rates[0];
}

}  // namespace

uint32_t QelSimMicrophones(uint32_t hwType, uint32_t lastMic) {
  // Widened before adding 1, so 0xFFFFFFFF gives 1024 instead of wrapping to 0.
  if (lastMic != 0) return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{lastMic} + 1, kMaxMicrophones));
  switch (hwType) {
    case 2:
      return 32;
    case 6:
      return 64;
    default:
      return 40;
  }
}

// FMT 0x31 has code 3 and gives 256.
uint32_t QelSimBlockSize(uint32_t fmt) { return 32u << std::min<uint32_t>((fmt >> 4) & 0x7, 6); }

uint32_t QelSimSampleRate(uint32_t family, uint32_t code) {
  switch (family) {
    case 1:
      return Pick(kRates1, code);
    case 2:
      return Pick(kRates2, code);
    default:
      // An unknown family ignores the code too and gives 50000.
      return Pick(kRates0, family == 0 ? code : 0);
  }
}

bool QelSimStreamSettings::Emits(uint64_t frame) const {
  if (!samplesOn || frame < initialSkipFrames) return false;
  const uint64_t cycle = uint64_t{take} + skip;
  // With an initial skip of 4, take 2 and skip 3, frames 4 and 5 go out, 6 to 8 do not, and 9
  // starts the next cycle.
  return (frame - initialSkipFrames) % cycle < take;
}

QelSimStreamSettings QelSimLatchSettings(const QelSimRegisters& registers, QelSimPatternKind configured) {
  QelSimStreamSettings s;
  s.microphones = QelSimMicrophones(registers.Read(QEL_SIM_REG_HW_TYPE), registers.Read(QEL_SIM_REG_LAST_MIC));
  const uint32_t fmt = registers.Read(QEL_SIM_REG_FMT);
  s.blockSize = QelSimBlockSize(fmt);
  s.samplesOn = (fmt & 1) != 0;
  s.sampleRate = QelSimSampleRate(registers.Read(QEL_SIM_REG_SR_LIST), registers.Read(QEL_SIM_REG_SR_CODE));
  s.take = std::max<uint32_t>(registers.Read(QEL_SIM_REG_TAKE), 1);
  s.skip = registers.Read(QEL_SIM_REG_SKIP);
  // Rounds down to whole frames: 3000 samples at 1280 per frame skip 2.
  s.initialSkipFrames = registers.Read(QEL_SIM_REG_INIT_SKIP) / s.FrameSamples();
  const uint32_t debug = registers.Read(QEL_SIM_REG_DEBUG);
  s.pattern = debug >= 1 && debug <= 4 ? static_cast<QelSimPatternKind>(debug) : configured;
  return s;
}
