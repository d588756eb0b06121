// QelLockedStatus<T, N>: N unsigned values of type T behind one mutex. Two
// instances exist in each process: the 32-bit system status word and the
// 16-word device status block. Every operation holds the mutex for its whole
// effect, so SetBits is atomic against the others and CopyTo/CopyFrom move
// all N values as one consistent set. The mutex is never held while calling
// out, so status words never take part in a lock order.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "common/runtime/qel_error_codes.h"

inline constexpr QelErrorCode QEL_ERR_STATUS_INDEX = 0x23251010;  // index outside 0..N-1
inline constexpr QelErrorCode QEL_ERR_STATUS_COUNT = 0x23261010;  // copy count different from N

template <typename T, int N>
class QelLockedStatus {
  static_assert(std::is_unsigned_v<T>, "status values are unsigned");
  static_assert(N >= 1);

 public:
  QelLockedStatus() { mValues.fill(0); }
  QelLockedStatus(const QelLockedStatus&) = delete;
  QelLockedStatus& operator=(const QelLockedStatus&) = delete;

  static constexpr int Count() { return N; }

  void Clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mValues.fill(0);
  }

  T Value(int i = 0) const {
    CheckIndex(i);
    std::lock_guard<std::mutex> lock(mMutex);
    return mValues[static_cast<size_t>(i)];
  }

  void SetValue(int i, T v) {
    CheckIndex(i);
    std::lock_guard<std::mutex> lock(mMutex);
    mValues[static_cast<size_t>(i)] = v;
  }
  void SetValue(T v) { SetValue(0, v); }

  void SetBits(int i, T mask) {
    CheckIndex(i);
    std::lock_guard<std::mutex> lock(mMutex);
    mValues[static_cast<size_t>(i)] |= mask;
  }
  void SetBits(T mask) { SetBits(0, mask); }

  void ClearBits(int i, T mask) {
    CheckIndex(i);
    std::lock_guard<std::mutex> lock(mMutex);
    mValues[static_cast<size_t>(i)] &= static_cast<T>(~mask);
  }
  void ClearBits(T mask) { ClearBits(0, mask); }

  // True when every bit of mask is set (an empty mask gives true).
  bool IsBitSet(int i, T mask) const {
    CheckIndex(i);
    std::lock_guard<std::mutex> lock(mMutex);
    return (mValues[static_cast<size_t>(i)] & mask) == mask;
  }
  bool IsBitSet(T mask) const { return IsBitSet(0, mask); }

  void CopyTo(T* dst, int n) const {
    if (n != N) QelThrow(QEL_ERR_STATUS_COUNT);
    std::lock_guard<std::mutex> lock(mMutex);
    for (int i = 0; i < N; ++i) dst[i] = mValues[static_cast<size_t>(i)];
  }

  void CopyFrom(const T* src, int n) {
    if (n != N) QelThrow(QEL_ERR_STATUS_COUNT);
    std::lock_guard<std::mutex> lock(mMutex);
    for (int i = 0; i < N; ++i) mValues[static_cast<size_t>(i)] = src[i];
  }

 private:
  static void CheckIndex(int i) {
    if (i < 0 || i >= N) QelThrow(QEL_ERR_STATUS_INDEX);
  }

  mutable std::mutex mMutex;
  std::array<T, N> mValues;
};

// The system status word: 32 bits, also on a platform whose long is 64 bits.
using QelStatusWord = QelLockedStatus<uint32_t, 1>;
// The device status block: 16 words of 16 bits.
using QelDeviceStatus = QelLockedStatus<uint16_t, 16>;
