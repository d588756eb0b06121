// The FTDI bridge of a simulated device as the host's driver sees it: the
// bit mode, the four CBUS pins with their pulls, the power rail and flash
// chip select that those pins drive, the host-side parameters, and the
// receive queue that holds what the device sent until the host reads it.
//
// A pin driven as an output has its output level; a released pin (input)
// has its pull. CBUS3 has a pull-up on both series, so a released power pin
// keeps the device running; CBUS2 pulls down on series 2 (a released pin
// selects the main chip) and up on series 1 (the second supply stage);
// CBUS0 and CBUS1 pull down.
#pragma once

#include <cstdint>

#include "platform/ftdi/d2xx.h"
#include "sim/sim_byte_queue.h"

class QelSimBridge {
 public:
  enum class Mode { Reset, CBusBitBang, SyncFifo };

  QelSimBridge(int series, size_t receiveQueueBytes);

  // FT_SetBitMode: CBUS bit-bang (0x20) takes directions and levels from the
  // mask; synchronous FIFO (0x40) keeps the pins; reset (0x00) releases
  // every pin. False for any other mode (nothing changes).
  bool SetBitMode(uint8_t mask, uint8_t mode);
  Mode CurrentMode() const { return mMode; }
  // The data path (host writes to the decoder, device output to the host)
  // is open in synchronous FIFO mode only.
  bool InFifoMode() const { return mMode == Mode::SyncFifo; }
  // Levels of CBUS0..3 in bits 0..3.
  uint8_t PinLevels() const;
  // Series 2: CBUS3 high. Series 1: CBUS3 and CBUS2 high.
  bool PowerRail() const;
  // Series 2 starts from and reaches the reference chip while CBUS2 is high;
  // series 1 has the main chip only.
  bool ReferenceSelected() const;
  // A fresh plug-in: every pin released, reset mode, parameters and queue
  // back to their initial state.
  void Unplugged();

  // Host-side parameters, kept as set.
  struct Parameters {
    uint8_t latencyMs = 16;
    uint16_t flowControl = FT_FLOW_NONE;
    uint32_t usbInBytes = 4096;
    uint32_t usbOutBytes = 4096;
    // 0: a read returns what is there without waiting.
    uint32_t readTimeoutMs = 0;
    uint32_t writeTimeoutMs = 0;
  };
  Parameters parameters;

  // Bytes the device sent, in order, until the host reads them.
  QelSimByteQueue received;

 private:
  const int mSeries;
  const uint8_t mPulls;
  Mode mMode = Mode::Reset;
  uint8_t mDirections = 0;  // CBUS0..3 outputs in bits 0..3
  uint8_t mOutputs = 0;
};
