/*
 * Turns register, erase, program and read operations into the byte units a host sends, and turns
 * the bytes that come back into packets, replies and samples. Incoming bytes go through
 * SimPacketReader::Feed, which holds back a cut tail, and SimParsePackets; SimStream::Add then
 * sorts the packets by code. Reply packets go on to SimReplies and SimRegisterValues, samples to
 * SimRampFrames. Packets must be added in arrival order, because status positions and frame
 * indices depend on it. SimControlClient stands apart and exchanges text lines over a local
 * socket.
 */
#include "tests/sim/sim_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim/sim_pattern.h"

// Address 0x1C with value 0x35 gives 71 EC 83 85. Only the first byte has its top bit clear, so it
// marks where a unit begins.
std::vector<uint8_t> SimUnit(uint8_t address, uint8_t value) {
  return {static_cast<uint8_t>(0x70 | address >> 4), static_cast<uint8_t>(0xE0 | (address & 0xF)),
          static_cast<uint8_t>(0x80 | value >> 4), static_cast<uint8_t>(0x80 | (value & 0xF))};
}

std::vector<uint8_t> SimUnits(std::initializer_list<std::pair<uint32_t, uint32_t>> units) {
  std::vector<uint8_t> out;
  for (const auto& [a, v] : units) SimAppend(out, SimUnit(static_cast<uint8_t>(a), static_cast<uint8_t>(v)));
  return out;
}

void SimAppend(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

namespace {

void AppendAddress(std::vector<uint8_t>& out, uint32_t b) {
  SimAppend(out, SimUnits({{0x1B, b >> 24}, {0x1A, (b >> 16) & 0xFF}, {0x19, (b >> 8) & 0xFF}, {0x18, b & 0xFF}}));
}

}  // namespace

std::vector<uint8_t> SimRegisterReadRequest(uint8_t reg) {
  return SimUnits({{0x10, 4}, {0x18, reg}, {0x1C, 0x21}, {0x1C, 0x21}, {0x1D, 0x21}, {0x1E, 0x21}, {0x1F, 0x21}, {0x10, 5}});
}

std::vector<uint8_t> SimRegisterWriteRequest(uint8_t reg, uint32_t v) {
  return SimUnits({{0x10, 4},
                   {0x17, v >> 24},
                   {0x16, (v >> 16) & 0xFF},
                   {0x15, (v >> 8) & 0xFF},
                   {0x14, v & 0xFF},
                   {0x18, reg},
                   {0x1C, 0x22},
                   {0x10, 5}});
}

std::vector<uint8_t> SimEraseRequest(uint32_t address, bool writeEnable) {
  std::vector<uint8_t> out = SimUnit(0x10, 4);
  if (writeEnable) SimAppend(out, SimUnit(0x1C, 0x31));
  AppendAddress(out, address);
  SimAppend(out, SimUnits({{0x1C, 0x35}, {0x10, 5}}));
  return out;
}

std::vector<uint8_t> SimProgramRequest(uint32_t address, const std::vector<uint8_t>& page, bool writeEnable) {
  std::vector<uint8_t> out = SimUnits({{0x10, 4}, {0x1C, 0x3C}});
  // Sends as many bytes as the page holds; the length is not checked here.
  for (uint8_t b : page) SimAppend(out, SimUnits({{0x14, b}, {0x1C, 0x3D}}));
  if (writeEnable) SimAppend(out, SimUnit(0x1C, 0x31));
  // The low address byte goes out as 0, so an address inside a page selects the page's start.
  SimAppend(out, SimUnits({{0x1B, address >> 24},
                           {0x1A, (address >> 16) & 0xFF},
                           {0x19, (address >> 8) & 0xFF},
                           {0x18, 0},
                           {0x14, 0xFF},
                           {0x1C, 0x3E},
                           {0x10, 5}}));
  return out;
}

std::vector<uint8_t> SimPageReadRequest(uint32_t address) {
  // Rounds down to the page: 0x1234 reads 0x1200 to 0x12FF, each byte with its full address.
  const uint32_t page = address & ~0xFFu;
  std::vector<uint8_t> out = SimUnit(0x10, 4);
  for (uint32_t b = page; b < page + 256; ++b) {
    AppendAddress(out, b);
    SimAppend(out, SimUnit(0x1C, 0x38));
  }
  SimAppend(out, SimUnit(0x10, 5));
  return out;
}

std::vector<uint8_t> SimFlashRequest(uint8_t operation) { return SimUnits({{0x10, 4}, {0x1C, operation}, {0x10, 5}}); }

std::vector<SimPacket> SimParsePackets(const std::vector<uint8_t>& bytes) {
  std::vector<SimPacket> packets;
  size_t at = 0;
  auto word = [&](size_t i) { return static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8); };
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) {
      ADD_FAILURE() << "cut packet header at " << at;
      break;
    }
    SimPacket p{word(at), {}};
    // The low 11 bits count 16-bit words, not bytes; the higher bits are ignored.
    const size_t count = word(at + 2) & 0x7FF;
    at += 4;
    if (bytes.size() - at < 2 * count) {
      ADD_FAILURE() << "cut packet payload at " << at;
      break;
    }
    for (size_t i = 0; i < count; ++i) p.words.push_back(word(at + 2 * i));
    at += 2 * count;
    packets.push_back(std::move(p));
  }
  return packets;
}

std::vector<SimReply> SimReplies(const std::vector<SimPacket>& packets) {
  std::vector<SimReply> replies;
  // Lives outside the packet loop, so a pair split across two reply packets still decodes.
  uint16_t prefix = 0xFFFF;
  for (const SimPacket& p : packets) {
    if (p.code != 0x5AA5) continue;
    for (uint16_t w : p.words) {
      if (!(w & 0x8000)) {
        prefix = w;
        continue;
      }
      // The operation's high nibble comes from the first word and its low nibble from the second:
      // 0x0808 then 0x865A gives operation 0x21, index 8, place 2, byte 0x5A.
      replies.push_back({static_cast<uint8_t>(((prefix >> 10) & 0xF) << 4 | ((w >> 10) & 0xF)),
                         static_cast<uint8_t>(prefix & 0xFF), static_cast<uint8_t>((w >> 8) & 0x3),
                         static_cast<uint8_t>(w & 0xFF)});
    }
  }
  return replies;
}

std::map<uint8_t, uint32_t> SimRegisterValues(const std::vector<SimReply>& replies) {
  std::map<uint8_t, uint32_t> values;
  std::map<uint8_t, uint32_t> partial;
  for (const SimReply& r : replies) {
    if (r.operation != 0x21) continue;
    uint32_t& v = partial[r.index];
    // Place 0 starts the value afresh; otherwise a second read of the register would be ORed into
    // the first. Bytes must therefore come lowest first, and place 3 publishes the value.
    if (r.place == 0) v = 0;
    v |= uint32_t{r.byte} << (8 * r.place);
    if (r.place == 3) values[r.index] = v;
  }
  return values;
}

std::vector<SimPacket> SimPacketReader::Feed(const uint8_t* data, size_t size) {
  mPending.insert(mPending.end(), data, data + size);
  size_t at = 0;
  // Finds the end of the last whole packet. With 10 bytes pending and a word count of 2, 8 are
  // taken and 2 wait, so SimParsePackets gets no cut packet from here.
  while (mPending.size() - at >= 4) {
    const size_t words = (mPending[at + 2] | mPending[at + 3] << 8) & 0x7FF;
    if (mPending.size() - at < 4 + 2 * words) break;
    at += 4 + 2 * words;
  }
  const std::vector<uint8_t> whole(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(at));
  mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(at));
  return SimParsePackets(whole);
}

void SimStream::Add(const std::vector<SimPacket>& packets) {
  for (const SimPacket& p : packets) {
    if (p.code == 0x5AA6) {
      EXPECT_EQ(p.words.size() % 2, 0u) << "sample packet of an odd word count";
      // The low word comes first. The bound leaves out a last unpaired word, since the check above
      // does not stop the loop.
      for (size_t i = 0; i + 1 < p.words.size(); i += 2)
        samples.push_back(static_cast<int32_t>(uint32_t{p.words[i]} | uint32_t{p.words[i + 1]} << 16));
      samplePacketEnds.push_back(samples.size());
    } else if (p.code == 0x5AA7) {
      Status status{};
      EXPECT_EQ(p.words.size(), 10u) << "status packet size";
      // A short packet leaves the remaining words 0, and a long one cannot write past the array.
      std::copy_n(p.words.begin(), std::min<size_t>(p.words.size(), 10), status.words.begin());
      status.sampleBytesBefore = samples.size() * 4;
      statuses.push_back(status);
    } else if (p.code == 0x5AA5) {
      replyPackets.push_back(p);
    } else {
      otherPackets.push_back(p);
    }
  }
}

std::vector<uint64_t> SimRampFrames(const std::vector<int32_t>& samples, uint32_t microphones, uint32_t blockSize) {
  std::vector<uint64_t> frames;
  const size_t frameSamples = size_t{microphones} * blockSize;
  EXPECT_EQ(samples.size() % frameSamples, 0u) << "the stream ends inside a frame";
  uint64_t previous = 0;
  for (size_t at = 0; at + frameSamples <= samples.size(); at += frameSamples) {
    // Bits 20 to 30 of a frame's first sample hold the low 11 bits of its index.
    const uint64_t low = (static_cast<uint32_t>(samples[at]) >> 20) & 0x7FF;
    uint64_t k = (previous & ~uint64_t{0x7FF}) | low;
    // The low bits wrapped: after 2047, low bits 0 give 0, raised to 2048. This recovers steps of
    // up to 2048 frames; the first frame must lie below 2048.
    if (!frames.empty() && k <= previous) k += 0x800;
    for (uint32_t m = 0; m < microphones; ++m) {
      for (uint32_t i = 0; i < blockSize; ++i) {
        const int32_t expected = QelSimRampSample(k, m, i);
        // Samples lie microphone by microphone, blockSize in a row for each.
        const int32_t got = samples[at + size_t{m} * blockSize + i];
        if (got != expected) {
          ADD_FAILURE() << "frame " << frames.size() << " (index " << k << ") mic " << m << " sample " << i
                        << ": got 0x" << std::hex << got << ", ramp 0x" << expected;
          return frames;
        }
      }
    }
    frames.push_back(k);
    previous = k;
  }
  return frames;
}

SimControlClient::SimControlClient(const std::string& path) {
  mFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Cuts a path too long for sun_path but keeps it terminated.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  connected = ::connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // A channel that never answers fails the asking test instead of hanging it.
  const timeval limit{10, 0};
  ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

SimControlClient::~SimControlClient() { ::close(mFd); }

std::string SimControlClient::Ask(const std::string& line) {
  const std::string out = line + "\n";
  // MSG_NOSIGNAL makes a closed peer an error return here instead of a SIGPIPE that would end the
  // test process.
  if (::send(mFd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return "(send failed)";
  return ReadLine();
}

std::string SimControlClient::ReadLine() {
  std::string reply;
  char c;
  for (;;) {
    // Reading one byte at a time leaves whatever follows the newline in the socket for the next
    // call.
    const ssize_t n = ::recv(mFd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // The receive timeout set in the constructor ends up here. It limits each wait for a byte, not
    // the whole line, and a partial line is dropped.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "(no answer)";
    if (n != 1) return "(closed)";
    if (c == '\n') return reply;
    reply += c;
  }
}
