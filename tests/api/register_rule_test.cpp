// The API object's register image: the library's register-write rule, the
// register frame functions and the read information derived from the copy.
#include <gtest/gtest.h>

#include <string>

#include "api/exports/register_access.h"
#include "api/include/QelApi.h"
#include "common/config/register_map.h"
#include "common/runtime/log.h"
#include "common/runtime/status_bits.h"
#include "tests/api/api_object_fixture.h"

namespace {

class RegisterRule : public ApiObjectFixture {};

// Every field of both records from the copy, for shapes that differ in each
// register the records read.
TEST_F(RegisterRule, ReadInfoFollowsTheCopy) {
  QelConfigCollection& config = QelApi().Config();
  config.SetNumDevices(1);
  config.SetActiveDevice(0);
  struct Row {
    const char* what;
    uint32_t mics, block, td, fd, overlap, tdFrames, fdFrames, skip, take, camera, nframes, order;
    TQelReadFramesInfo td_, fd_;
  };
  const Row rows[] = {
      {"td only, block order, camera off", 40, 256, 1, 0, 0, 8, 4, 0, 0, 0, 5, 0,
       {1, 1, 40 * 256, 8, 0, 0, 0, 0}, {0, 2, 40 * 256, 4, 0, 0, 0, 0}},
      {"fd with overlap, scan order, camera on", 64, 1024, 1, 1, 1, 16, 32, 3, 7, 1, 10, 1,
       {1, 1, 64 * 1024, 16, 3, 7, 10, 1}, {1, 2, 2 * 64 * 1024, 32, 0, 0, 10, 0}},
      {"fd without overlap, flags other than 1", 128, 2048, 2, 1, 2, 1, 1, 63, 63, 2, 10, 2,
       {0, 1, 128 * 2048, 1, 63, 63, 0, 0}, {1, 2, 128 * 2048, 1, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    const auto set = [](uint32_t reg, uint32_t value) { QelApi().RegisterSet(reg, value); };
    set(QEL_REG_LAST_MIC, row.mics - 1);
    set(QEL_REG_BLOCKSIZE, row.block);
    set(QEL_REG_TD_EN, row.td);
    set(QEL_REG_FD_EN, row.fd);
    set(QEL_REG_FFT_OVERLAP, row.overlap);
    set(QEL_REG_TD_BUFFER_FRAMES, row.tdFrames);
    set(QEL_REG_FD_BUFFER_FRAMES, row.fdFrames);
    set(QEL_REG_SKIP, row.skip);
    set(QEL_REG_TAKE, row.take);
    set(QEL_REG_CAMERA_EN, row.camera);
    set(QEL_REG_NFRAMES, row.nframes);
    set(QEL_REG_FRAME_ORDER, row.order);
    QelApi().UpdateReadInfo();
    const TQelReadFramesInfo* got[] = {&QelApi().TdInfo(), &QelApi().FdInfo()};
    const TQelReadFramesInfo* want[] = {&row.td_, &row.fd_};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(std::string(row.what) + (i == 0 ? " TD" : " FD"));
      EXPECT_EQ(got[i]->enabled, want[i]->enabled);
      EXPECT_EQ(got[i]->channel, want[i]->channel);
      EXPECT_EQ(got[i]->frameSize, want[i]->frameSize);
      EXPECT_EQ(got[i]->bufferFrames, want[i]->bufferFrames);
      EXPECT_EQ(got[i]->skip, want[i]->skip);
      EXPECT_EQ(got[i]->take, want[i]->take);
      EXPECT_EQ(got[i]->framesPerImage, want[i]->framesPerImage);
      EXPECT_EQ(got[i]->transpose, want[i]->transpose);
    }
  }
}

// What the rule sends and keeps: a value the copy refuses sends nothing and
// leaves the copy; an accepted one is sent once with the register and value.
TEST_F(RegisterRule, CopyFirstThenService) {
  StartAndOpen();
  ASSERT_EQ(Copy(QEL_REG_SR_LIST), 0u);
  const uint32_t block = Copy(QEL_REG_BLOCKSIZE);
  const uint32_t rate = Copy(QEL_REG_SAMPLE_RATE);
  struct Row {
    uint32_t reg, value, expected;
    bool sent;
  };
  const Row rows[] = {
      {QEL_REG_BLOCKSIZE, 100, 0x23200207, false},    // no block-size code
      {QEL_REG_BLOCKSIZE, 32, 0x23200207, false},     // 32 only with register 238 at 1
      {QEL_REG_SAMPLE_RATE, 51200, 0x23200208, false},  // not a rate of family 0
      {256, 1, 0x23200207, false},                    // beyond the image
      // Channel counts that a configuration text could not carry back.
      {QEL_REG_NUM_MICS, 0xFFFFFFFF, 0x23200207, false},
      {QEL_REG_NUM_MICS, 100000, 0x23200207, false},
      {QEL_REG_LAST_MIC, 16384, 0x23200207, false},
      {QEL_REG_CONFIG_DEBUG, 1, 0, true},
      {QEL_REG_BLOCKSIZE, 32, 0, true},               // now accepted
      {QEL_REG_SAMPLE_RATE, 25000, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.reg) + " := " + std::to_string(row.value));
    const size_t before = RequestsOf(QelMsg::REG_WRITE).size();
    const uint32_t previous = row.reg < QEL_NUM_REGISTERS ? Copy(row.reg) : 0;
    const uint32_t previousMics = Copy(QEL_REG_NUM_MICS);
    EXPECT_EQ(__WriteRegister(row.reg, row.value), row.expected);
    const std::vector<FakeRequest> writes = RequestsOf(QelMsg::REG_WRITE);
    ASSERT_EQ(writes.size(), before + (row.sent ? 1 : 0));
    if (row.sent) {
      EXPECT_EQ(writes.back().record.param1, row.reg);
      EXPECT_EQ(writes.back().record.param2, row.value);
      EXPECT_EQ(Copy(row.reg), row.value);
    } else if (row.reg < QEL_NUM_REGISTERS) {
      // The copy keeps the value it had.
      EXPECT_EQ(Copy(row.reg), previous);
      EXPECT_EQ(Copy(QEL_REG_NUM_MICS), previousMics);
    }
  }
  EXPECT_EQ(Copy(QEL_REG_SAMPLE_RATE), 25000u);
  EXPECT_NE(rate, 25000u);
  EXPECT_EQ(Copy(QEL_REG_BLOCKSIZE), 32u);
  EXPECT_NE(block, 32u);
  // The block size write rebuilt the read information.
  EXPECT_EQ(QelApi().TdInfo().frameSize, Copy(QEL_REG_NUM_MICS) * 32);
}

// A write the service refused puts the previous value back (the read
// information too); after a time-out the outcome is unknown and the new value
// stays, as the service may have applied it.
TEST_F(RegisterRule, RefusedWriteRestoresThePreviousValue) {
  StartAndOpen();
  const uint32_t block = Copy(QEL_REG_BLOCKSIZE);
  const uint32_t frame = QelApi().TdInfo().frameSize;
  const int stamp = ErrorGetLoggingTimestampFormat();
  FakeReply refused;
  refused.error = 0x232A0805;
  service->Script(QelMsg::REG_WRITE, refused);

  EXPECT_EQ(Qel00000300(101, static_cast<uint32_t>(stamp) + 1), 0x232A0805u);
  EXPECT_EQ(ErrorGetLoggingTimestampFormat(), stamp);
  // Runtime-error codes keep their raising site in the result.
  EXPECT_EQ(__WriteRegister(QEL_REG_BLOCKSIZE, 1024), 0x232A0805u);
  EXPECT_EQ(Copy(QEL_REG_BLOCKSIZE), block);
  EXPECT_EQ(QelApi().TdInfo().frameSize, frame);
  EXPECT_EQ(__WriteRegister(QEL_REG_SR_LIST, 1), 0x232A0805u);
  EXPECT_EQ(Copy(QEL_REG_SR_LIST), 0u);
  EXPECT_EQ(Copy(QEL_REG_SAMPLE_RATE), 50000u);
  EXPECT_EQ(RequestsOf(QelMsg::REG_WRITE).size(), 3u);

  // Never answered: the reply wait and its second read both run out,
  // however long the status exchange before them took.
  FakeReply late;
  late.noReply = true;
  service->Script(QelMsg::REG_WRITE, late);
  EXPECT_EQ(__WriteRegister(QEL_REG_BLOCKSIZE, 1024), 0x23200310u);
  EXPECT_EQ(Copy(QEL_REG_BLOCKSIZE), 1024u);
}

// The frame functions: pointer checks before the gate, the preset kept when
// the gate fails, the copy's value after it, and a service read that updates
// the copy only when valid.
TEST_F(RegisterRule, ReadFrameFunctions) {
  uint32_t value = 7, valid = 7;
  EXPECT_EQ(__ConfigRead(QEL_REG_BLOCKSIZE, nullptr, 0), 0x23200210u);
  EXPECT_EQ(__ReadRegister(QEL_REG_BLOCKSIZE, nullptr, &valid), 0x23200210u);
  EXPECT_EQ(__ReadRegister(QEL_REG_BLOCKSIZE, &value, nullptr), 0x23200210u);
  EXPECT_EQ(value, 7u);
  StartService();
  SetState(QEL_STATUS_USB);
  EXPECT_EQ(__ConfigRead(QEL_REG_BLOCKSIZE, &value, 0xFFFFFFFF), 0x23200309u);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  ASSERT_EQ(QelOpen(), 0u);
  EXPECT_EQ(__ConfigRead(QEL_REG_BLOCKSIZE, &value, 0xFFFFFFFF), 0u);
  EXPECT_EQ(value, Copy(QEL_REG_BLOCKSIZE));

  service->SetRegister(QEL_REG_BLOCKSIZE, 512);
  EXPECT_EQ(__ReadRegister(QEL_REG_BLOCKSIZE, &value, &valid), 0u);
  EXPECT_EQ(value, 512u);
  EXPECT_EQ(valid, 1u);
  EXPECT_EQ(Copy(QEL_REG_BLOCKSIZE), 512u);
  service->SetRegister(QEL_REG_BLOCKSIZE, QEL_REG_UNSET);
  EXPECT_EQ(__ReadRegister(QEL_REG_BLOCKSIZE, &value, &valid), 0u);
  EXPECT_EQ(valid, 0u);
  EXPECT_EQ(Copy(QEL_REG_BLOCKSIZE), 512u);
}

// The gate of a register write follows the register: while acquisition
// runs only the registers that may change then are written.
TEST_F(RegisterRule, GateByRegister) {
  StartAndOpen();
  SetState(QEL_STATUS_USB | QEL_STATUS_OPEN | QEL_STATUS_API_IO);
  for (const uint32_t reg : {28u, 68u, 79u, 166u, 210u, 213u, 216u, 225u, 226u, 238u}) {
    EXPECT_TRUE(__CanModifyWhileRunning(reg)) << reg;
  }
  for (const uint32_t reg : {27u, 29u, 69u, 144u, 145u, 209u, 217u, 224u, 227u, 237u, 239u}) {
    EXPECT_FALSE(__CanModifyWhileRunning(reg)) << reg;
  }
  EXPECT_EQ(__WriteRegister(QEL_REG_STATUS_EN, 1), 0u);
  EXPECT_EQ(Qel00000133(0), 0u);
  EXPECT_EQ(__WriteRegister(QEL_REG_SAMPLE_RATE, 25000), 0x23200409u);
  // Ex throws the stored code into the caller's frame, which logs it again.
  const std::string entry = "(last QEL error = 0x23200409)";
  const size_t logged = CountOccurrences(Log(), entry);
  EXPECT_EQ(RunExport("Probe", [] { __WriteRegisterEx(QEL_REG_SAMPLE_RATE, 25000); }), 0x23200409u);
  EXPECT_EQ(CountOccurrences(Log(), entry), logged + 2) << Log();
}

}  // namespace
