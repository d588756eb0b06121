/*
 * Models the bridge's bit mode and CBUS pins. SetBitMode stores directions and outputs, PinLevels
 * combines them with the pulls, and the power rail and chip select are worked out from those
 * levels on each call.
 */
#include "sim/sim_bridge.h"

namespace {

constexpr uint8_t kCbus2 = 0x04;
constexpr uint8_t kCbus3 = 0x08;

}  // namespace

QelSimBridge::QelSimBridge(int series, size_t receiveQueueBytes)
    : received(receiveQueueBytes), mSeries(series), mPulls(static_cast<uint8_t>(kCbus3 | (series == 1 ? kCbus2 : 0))) {}

bool QelSimBridge::SetBitMode(uint8_t mask, uint8_t mode) {
  switch (mode) {
    case FT_BITMODE_CBUS_BITBANG:
      mMode = Mode::CBusBitBang;
      // Mask 0x80 makes CBUS3 an output driven low, so PowerRail turns false.
      mDirections = mask >> 4;
      mOutputs = mask & 0x0F;
      return true;
    case FT_BITMODE_SYNC_FIFO:
      mMode = Mode::SyncFifo;
      return true;
    case FT_BITMODE_RESET:
      mMode = Mode::Reset;
      // The stored outputs may stay: without directions PinLevels ignores them.
      mDirections = 0;
      return true;
    default:
      return false;
  }
}

uint8_t QelSimBridge::PinLevels() const {
  // The final mask clears the upper bits set by the complement.
  return static_cast<uint8_t>(((mDirections & mOutputs) | (~mDirections & mPulls)) & 0x0F);
}

bool QelSimBridge::PowerRail() const {
  const uint8_t levels = PinLevels();
  const uint8_t needed = mSeries == 1 ? (kCbus3 | kCbus2) : kCbus3;
  return (levels & needed) == needed;
}

bool QelSimBridge::ReferenceSelected() const { return mSeries != 1 && (PinLevels() & kCbus2) != 0; }

void QelSimBridge::Unplugged() {
  mMode = Mode::Reset;
  mDirections = 0;
  mOutputs = 0;
  parameters = {};
  received.Clear();
}
