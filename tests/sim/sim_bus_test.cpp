/*
 * Implements the host side of the simulated bus with plain driver calls, moving time by hand where
 * a real host would sleep. Exchange sends a request and parses whatever is queued at once, and the
 * register and page readers build on it. Pump instead lets timed reads move the clock.
 */
#include "tests/sim/sim_bus_test.h"

SimBusTest::SimBusTest() { QelFtSetBackendForTest(&bus); }

SimBusTest::~SimBusTest() { QelFtSetBackendForTest(nullptr); }

FT_HANDLE SimBusTest::Open(const char* serial) {
  FT_HANDLE h = nullptr;
  EXPECT_EQ(FT_OpenEx(const_cast<char*>(serial), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
  return h;
}

FT_HANDLE SimBusTest::OpenPowered(uint8_t cbus, const char* serial) {
  FT_HANDLE h = Open(serial);
  PowerCycle(h, cbus);
  return h;
}

void SimBusTest::PowerCycle(FT_HANDLE h, uint8_t cbus) {
  // Drives CBUS3 low for 100 ms; a cbus of 0xC8 or 0xCC then raises it again.
  EXPECT_EQ(FT_SetBitMode(h, 0x80, 0x20), FT_OK);
  clock.AdvanceMs(100);
  EXPECT_EQ(FT_SetBitMode(h, cbus, 0x20), FT_OK);
  EXPECT_EQ(FT_SetBitMode(h, 0xFF, 0x40), FT_OK);
  clock.AdvanceMs(1000);
}

void SimBusTest::Send(FT_HANDLE h, const std::vector<uint8_t>& bytes) {
  DWORD written = 0;
  // A failed ASSERT leaves only Send, so Exchange would still go on to drain.
  ASSERT_EQ(FT_Write(h, const_cast<uint8_t*>(bytes.data()), static_cast<DWORD>(bytes.size()), &written), FT_OK);
  ASSERT_EQ(written, bytes.size());
}

std::vector<uint8_t> SimBusTest::Drain(FT_HANDLE h) {
  DWORD waiting = 0;
  EXPECT_EQ(FT_GetQueueStatusEx(h, &waiting), FT_OK);
  std::vector<uint8_t> bytes(waiting);
  DWORD read = 0;
  if (waiting > 0) {
    EXPECT_EQ(FT_Read(h, bytes.data(), waiting, &read), FT_OK);
  }
  bytes.resize(read);
  return bytes;
}

std::vector<SimPacket> SimBusTest::Exchange(FT_HANDLE h, const std::vector<uint8_t>& bytes) {
  Send(h, bytes);
  return SimParsePackets(Drain(h));
}

uint32_t SimBusTest::ReadRegister(FT_HANDLE h, uint8_t reg) {
  const auto values = SimRegisterValues(SimReplies(Exchange(h, SimRegisterReadRequest(reg))));
  EXPECT_EQ(values.count(reg), 1u);
  // Returns a marker after the failed check, because at() would throw for a missing register.
  return values.count(reg) ? values.at(reg) : 0xDEADBEEF;
}

std::vector<uint8_t> SimBusTest::ReadPage(FT_HANDLE h, uint32_t address) {
  const auto replies = SimReplies(Exchange(h, SimPageReadRequest(address)));
  std::vector<uint8_t> page;
  for (size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i].operation, 0x38);
    EXPECT_EQ(replies[i].index, i & 0xFF);
    page.push_back(replies[i].byte);
  }
  EXPECT_EQ(page.size(), 256u);
  return page;
}

void SimBusTest::Pump(FT_HANDLE h, uint64_t ms, SimStream& stream) {
  const uint64_t end = clock.NowNs() + ms * 1000000u;
  ASSERT_EQ(FT_SetTimeouts(h, 1, 1), FT_OK);
  std::vector<uint8_t> buffer(65536);
  // Ends only because reads advance the virtual clock. The shared reader is fed chunk by chunk, in
  // order.
  while (clock.NowNs() < end) {
    DWORD got = 0;
    ASSERT_EQ(FT_Read(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got), FT_OK);
    stream.Add(reader.Feed(buffer.data(), got));
  }
}
