// The host side of a simulated device for tests: command units encoded by
// hand from the USB command format, the request sequences the service sends,
// and a reader of the packets that come back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/ftdi/d2xx.h"

// Units given as (address, value), each taken as 8 bits.
// One 4-byte unit: 0x70 | a >> 4, 0xE0 | a & 0xF, 0x80 | v >> 4, 0x80 | v & 0xF.
std::vector<uint8_t> SimUnit(uint8_t address, uint8_t value);
// Units given as (address, value) pairs, each taken as 8 bits.
std::vector<uint8_t> SimUnits(std::initializer_list<std::pair<uint32_t, uint32_t>> units);
void SimAppend(std::vector<uint8_t>& out, const std::vector<uint8_t>& more);

// The service's request sequences.
std::vector<uint8_t> SimRegisterReadRequest(uint8_t reg);
std::vector<uint8_t> SimRegisterWriteRequest(uint8_t reg, uint32_t value);
// With writeEnable false the 0x31 unit is left out.
std::vector<uint8_t> SimEraseRequest(uint32_t address, bool writeEnable = true);
std::vector<uint8_t> SimProgramRequest(uint32_t address, const std::vector<uint8_t>& page, bool writeEnable = true);
std::vector<uint8_t> SimPageReadRequest(uint32_t address);
std::vector<uint8_t> SimFlashRequest(uint8_t operation);

struct SimPacket {
  uint16_t code;
  std::vector<uint16_t> words;
};

// Cuts a byte stream into packets; a cut packet at the end fails the test.
std::vector<SimPacket> SimParsePackets(const std::vector<uint8_t>& bytes);

// A decoded reply pair.
struct SimReply {
  uint8_t operation;
  uint8_t index;
  uint8_t place;
  uint8_t byte;
  bool operator==(const SimReply&) const = default;
};
// Every reply pair in the reply packets, in order.
std::vector<SimReply> SimReplies(const std::vector<SimPacket>& packets);
// Register values completed by the replies (index -> value).
std::map<uint8_t, uint32_t> SimRegisterValues(const std::vector<SimReply>& replies);

// Cuts a byte stream that arrives in pieces into packets; a packet cut at
// the end of a piece waits for the next.
class SimPacketReader {
 public:
  std::vector<SimPacket> Feed(const uint8_t* data, size_t size);
  size_t Pending() const { return mPending.size(); }

 private:
  std::vector<uint8_t> mPending;
};

// What a host got from a stream: the samples in order, each status packet
// with the count of sample bytes that came before it, and the replies.
struct SimStream {
  struct Status {
    std::array<uint16_t, 10> words;
    uint64_t sampleBytesBefore;
  };
  std::vector<int32_t> samples;
  std::vector<Status> statuses;
  std::vector<SimPacket> replyPackets;
  std::vector<SimPacket> otherPackets;
  // Samples in the stream after each sample packet.
  std::vector<size_t> samplePacketEnds;

  void Add(const std::vector<SimPacket>& packets);
};

// The ramp frames in a sample stream of this shape: the index of each
// frame (frame counts beyond 2047 recovered from their order). Fails the
// test at the first sample that differs from the ramp, at a frame that does
// not follow the one before, and at a cut frame at the end.
std::vector<uint64_t> SimRampFrames(const std::vector<int32_t>& samples, uint32_t microphones, uint32_t blockSize);

// A client of the simulator's control channel: one line out, one line back
// ("(send failed)" or "(closed)" when the channel is gone, "(no answer)"
// when none comes within 10 s).
class SimControlClient {
 public:
  explicit SimControlClient(const std::string& path);
  ~SimControlClient();
  SimControlClient(const SimControlClient&) = delete;
  SimControlClient& operator=(const SimControlClient&) = delete;

  std::string Ask(const std::string& line);
  // The next line the channel sends, without asking.
  std::string ReadLine();

  bool connected = false;

 private:
  int mFd = -1;
};
