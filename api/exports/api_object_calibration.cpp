// The API object's microphone calibration: coefficients to and from their
// flash words (trunc(coefficient x 65536), coefficients in [0.5, 1.5)), the
// "CAL" and "CAL0" blocks, and installing the words into register 69.
#include <algorithm>
#include <vector>

#include "api/exports/api_interface.h"
#include "api/exports/flash_access.h"

namespace {
// Both directions use this one scale, so a word divided by it gives back its coefficient to within
// 1/65536, the part lost by truncation.
constexpr double kWordScale = 65536.0;
constexpr double kCoeffMin = 0.5;
constexpr double kCoeffLimit = 1.5;
// The limit of 1.5 itself would give 98304 = 0x18000, so the largest word below it is one less.
constexpr uint32_t kMaxCoeffWord = 0x17FFF;
// Register 69: microphone index from bit 18, the word's 18 data bits below.
constexpr uint32_t kCalIndexShift = 18;
// The mask is 0x3FFFF. The largest word, 0x17FFF, needs 17 bits and so passes through it
// unchanged.
constexpr uint32_t kCalDataMask = (1u << kCalIndexShift) - 1;
}  // namespace

// Conversion and range check run together, so a throw leaves the words before the bad coefficient
// already written. The caller's array must hold n words.
void QelApiInterface::ConvertCoeffToRegisterVal(const double* coeffs, uint32_t* words, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const double c = coeffs[i];
    // Written so that NaN fails too.
    if (!(c >= kCoeffMin && c < kCoeffLimit)) QelThrow(QEL_ERR_INVALID_COEFFICIENT);
    // The cast drops the fraction: 1.25 gives 81920 = 0x14000.
    words[i] = static_cast<uint32_t>(c * kWordScale);
  }
}

void QelApiInterface::ConvertRegisterValToCoeff(const uint32_t* words, double* coeffs, uint32_t nWords,
                                                uint32_t nCoeffs, uint32_t* count) {
  *count = 0;
  // Neither array is passed over: the shorter of the two decides how many are converted.
  const uint32_t m = std::min(nWords, nCoeffs);
  for (uint32_t i = 0; i < m; ++i) {
    // Only the upper end is tested here, so a zero word comes out as 0.0. On a throw the count
    // stays 0, although earlier coefficients may already be filled in.
    if (words[i] > kMaxCoeffWord) QelThrow(QEL_ERR_INVALID_COEFFICIENT);
    coeffs[i] = words[i] / kWordScale;
  }
  *count = m;
}

void QelApiInterface::ReadCalibrationCoefficients(uint16_t device, uint32_t reg, double* coeffs, uint32_t n,
                                                  uint32_t* read) {
  *read = 0;
  // A block holds at most 960 words.
  std::vector<uint32_t> words(std::min(n, QEL_FLASH_MAX_WORDS));
  uint32_t bytes = 0;
  ReadFlashConfigData(device, reg, reinterpret_cast<uint8_t*>(words.data()),
                      static_cast<uint32_t>(words.size() * sizeof(uint32_t)), &bytes);
  // The byte count is rounded down to whole words: 10 bytes read give 2 coefficients.
  ConvertRegisterValToCoeff(words.data(), coeffs, bytes / sizeof(uint32_t), n, read);
}

void QelApiInterface::WriteCalibrationCoefficients(uint16_t device, uint32_t reg, const double* coeffs, uint32_t n,
                                                   uint32_t* written) {
  *written = 0;
  // Checked before the vector is sized and before anything reaches the flash.
  if (n > QEL_FLASH_MAX_WORDS) QelThrow(QEL_ERR_FLASH_TOO_MUCH_DATA);
  std::vector<uint32_t> words(n);
  // Converting into a local vector first means that a coefficient out of range throws before the
  // flash or a register has changed.
  ConvertCoeffToRegisterVal(coeffs, words.data(), n);
  const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
  const uint32_t size = n * static_cast<uint32_t>(sizeof(uint32_t));
  uint32_t stored = 0;
  WriteFlashConfigSubsector(device, reg, bytes, size, &stored);
  // The factory calibration becomes the calibration in use as well.
  if (reg == QEL_REG_FLASH_CAL0) WriteFlashConfigSubsector(device, QEL_REG_FLASH_CAL, bytes, size, &stored);
  // The flash is already written here. The count reported is that of the microphones installed,
  // which can be smaller than n.
  InstallCalibrationCoefficients(device, words.data(), n, written);
}

void QelApiInterface::InstallCalibrationCoefficients(uint16_t device, const uint32_t* words, uint32_t n,
                                                     uint32_t* installed) {
  SetActiveDevice(device);
  *installed = 0;
  // The number comes from the library's own register copy, and surplus words are ignored: 300
  // words for 256 microphones install the first 256.
  const uint32_t m = RegisterGet(QEL_REG_NUM_MICS);
  if (m > n) QelThrow(QEL_ERR_FLASH_NOT_ENOUGH_DATA);
  for (uint32_t i = 0; i < m; ++i) {
    // The shift binds before the OR: microphone 3 with word 0x14000 gives 0xC0000 | 0x14000 =
    // 0xD4000.
    _RegisterWrite(QEL_REG_CAL_COEFF, i << kCalIndexShift | (words[i] & kCalDataMask));
    ++*installed;
  }
  // Written after the last coefficient; a failed write in the loop throws past it, and the count
  // then tells how many went through.
  _RegisterWrite(QEL_REG_CAL_LOADED, 1);
}

void QelApiInterface::RestoreFactoryCalibration(uint16_t device) {
  SetActiveDevice(device);
  // Any format but 2 is turned away before a request goes out. This method sends the request alone
  // and does not write the coefficient registers itself.
  if (GetFlashFormat(device) != 2) QelThrow(QEL_ERR_FLASH_FORMAT_INCOMPATIBLE);
  mLink.RestoreFactoryCalibration();
}
