// The TD data log (id 1). Besides writing TD records it counts the TD
// stream: every TD byte that reaches the TD channel or frame buffer passes
// Write, logging or not, so that the TD frame count stamps the FD and image
// records too.
//
// File: [file header] [record header] [TD frame] [record header] [TD frame]
// ... A record header stands before every frame, the first one included;
// at a frame end the next frame's header is written at once, so a file can
// end with a bare record header, or with a partial frame when the log stops
// mid-frame.
//
// Frame count: trunc((float)(total / frame bytes) x factor), the factor
// being 1 + SKIP / TAKE (registers 84 and 83) when the device decimates, so
// that the count is in device frames. A record header before the first byte
// of a piece carries the count before the piece; one inside a piece the
// count after it: either way, the number of frames before the frame it
// precedes.
//
// Alignment: a log started at a frame boundary is aligned at once; one
// started mid-frame writes nothing until the next frame end, so its file
// still begins with a whole frame. A stop closes the file but keeps the
// count and the frame position, so a log restarted within one acquisition
// finds the next frame end and the count goes on; PreAlign (every start of
// acquisition) and Reset (the parser's flush) restart the count.
#pragma once

#include <cstdint>

#include "service/logs/data_log.h"

class QelTdDataLog : public QelDataLog {
 public:
  QelTdDataLog(QelConfig& config, QelStatusWord& status);

  // Frame bytes := NUM_MICS x BLOCKSIZE x 4 (registers 128 and 145, 32-bit
  // product) and the factor from SKIP and TAKE. A new frame size restarts
  // the count, which was kept in frames of the old size.
  void SetFrameSizes();
  // The TD stream starts on a frame boundary now: count and position
  // restart, and a log that waited for a frame end is aligned.
  void PreAlign();
  // Count and position restart (the stream parser's flush).
  void Reset();
  // SetFrameSizes, then the data log's start.
  void Start();
  // Closes the file; the count goes on.
  void Stop();
  // Counts the data and, while logging, writes it (in pieces of at most
  // one frame). Ignored while no frame size was taken.
  void Write(const uint8_t* data, uint32_t n);

  uint32_t FrameCount() const;
  uint32_t FrameBytes() const { return mFrameBytes; }
  float Factor() const { return mFactor; }
  uint64_t TotalBytes() const { return mTotal; }
  uint32_t FramePosition() const { return mPosition; }
  bool Aligned() const { return mAligned; }

 private:
  // One piece of at most one frame, after it was counted; countBefore is
  // the frame count before the piece.
  void WritePiece(const uint8_t* piece, uint32_t length, uint32_t countBefore);

  uint32_t mFrameBytes = 0;
  uint64_t mTotal = 0;     // TD bytes since the count restarted
  uint32_t mPosition = 0;  // bytes since the last frame end, below mFrameBytes
  uint32_t mFrameEnd = 0;  // offset of a frame end inside the current piece, 0 for none
  bool mAligned = false;
  // An aligned log that has written nothing yet: its first record header
  // goes before its first byte.
  bool mHeaderDue = false;
  float mFactor = 1.0f;
};
