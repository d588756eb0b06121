// Frames buffered when the device goes away, against the fake service: a
// read that finds acquisition ended by the loss drops them and reports the
// loss, while after a stop they stay readable; a new open of the device
// starts from empty buffers, so the next acquisition's first frame is read
// first. One process per case (see the fixture).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/exports/register_access.h"
#include "api/include/QelApi.h"
#include "common/config/register_map.h"
#include "common/runtime/status_bits.h"
#include "tests/api/api_object_fixture.h"
#include "tests/support/wait_until.h"

namespace {

// Two microphones of 64 samples; every value of TD frame n is n + 1, so a
// frame read tells which one it is.
constexpr uint32_t kMics = 2;
constexpr uint32_t kBlock = 64;
constexpr uint32_t kFrame = kMics * kBlock;
constexpr uint32_t kFrameBytes = kFrame * 4;
constexpr uint32_t kFrames = 4;

class DeviceLoss : public ApiObjectFixture {
 protected:
  // Opens the device for TD frames of the shape above; the fake sends
  // kFrames frames at each start.
  void OpenTdOnly() {
    StartAndOpen();
    Shape();
    FakeStreamOptions stream;
    stream.frameBytes = kFrameBytes;
    stream.fd = false;
    stream.tdFrames = kFrames;
    stream.content = [](uint32_t, uint32_t number, uint8_t* frame, uint32_t bytes) {
      const uint32_t v = number + 1;
      for (uint32_t w = 0; w < bytes / 4; ++w) std::memcpy(frame + 4 * w, &v, 4);
    };
    service->SetStream(stream);
  }

  // The frame shape in the library's copy; an open takes the device's own.
  static void Shape() {
    QelApi().RegisterSet(QEL_REG_LAST_MIC, kMics - 1);
    for (const auto& [reg, value] :
         {std::pair{QEL_REG_BLOCKSIZE, kBlock}, {QEL_REG_TD_EN, 1u}, {QEL_REG_FD_EN, 0u}}) {
      ASSERT_EQ(__WriteRegister(reg, value), 0u) << reg;
    }
  }

  // Starts, waits for every frame and reads the first: kFrames - 1 stay.
  void StartAndReadOne() {
    ASSERT_EQ(QelStart(), 0u);
    ASSERT_TRUE(WaitUntil([] { return QelApi().Link().BytesAvailable(1) >= kFrames * kFrameBytes; }));
    EXPECT_EQ(ReadOne(), 1u);
  }

  // The number carried by the next frame read (value n + 1 for frame n).
  static uint32_t ReadOne() {
    std::vector<int32_t> td(kFrame, 0);
    uint32_t read = 0;
    EXPECT_EQ(QelReadFrames(td.data(), nullptr, kFrame, 0, &read, nullptr, 0, 0), 0u);
    EXPECT_EQ(read, 1u);
    return static_cast<uint32_t>(td[0]);
  }
};

// After the stream ended, the status that the service reports decides:
// stopped with the device open and connected, the read asking for more than
// arrived gets the data-overflow code and the frames stay; with the device
// unplugged or no longer open, the read gets the loss and the frames (and
// their credit) go. The read is the API object's, past the call gate: the
// loss comes while a read waits, after its gate passed.
TEST_F(DeviceLoss, ReadEndsByWhatStoppedIt) {
  OpenTdOnly();
  struct Row {
    const char* state;
    uint32_t bits;
    QelErrorCode code;
    bool kept;
  };
  const Row rows[] = {
      {"stopped", QEL_STATUS_USB | QEL_STATUS_OPEN, QEL_ERR_DATA_OVERFLOW, true},
      {"unplugged", QEL_STATUS_OPEN, 0x23210319, false},
      {"unplugged and closed", 0, 0x23210319, false},
      {"back but not open", QEL_STATUS_USB, QEL_ERR_NOT_OPENED, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    SetState(QEL_STATUS_USB | QEL_STATUS_OPEN);
    ASSERT_EQ(QelStop(), 0u);  // nothing left of the row before
    StartAndReadOne();
    SetState(row.bits);
    const uint32_t usedBefore = QelApi().Link().Channels().ClientSpaceUsed(1);
    std::vector<int32_t> td(2 * kFrames * kFrame);
    uint32_t tdRead = 7, fdRead = 7, imageRead = 7;
    QelErrorCode code = 0;
    try {
      QelApi().FramesRead(0, nullptr, 0, &fdRead, td.data(), 2 * kFrames * kFrame, &tdRead, nullptr, 0, &imageRead,
                          0);
    } catch (QelErrorCode thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, row.code);
    const uint32_t left = (kFrames - 1) * kFrameBytes;
    EXPECT_EQ(QelApi().Link().BytesAvailable(1), row.kept ? left : 0u);
    // Dropped bytes are returned to the service like bytes read.
    EXPECT_EQ(QelApi().Link().Channels().ClientSpaceUsed(1), usedBefore + (row.kept ? 0u : left));
    if (row.kept) {
      EXPECT_EQ(ReadOne(), 2u);  // the frames after the stop, in order
    } else {
      EXPECT_NE(Log().find("Dropped data of an ended acquisition"), std::string::npos);
    }
  }
}

// The device lost while frames wait and plugged in again: the new open drops
// them, and the first frame read after the next start is that acquisition's
// frame 0. Opening a device that is still open drops nothing.
TEST_F(DeviceLoss, OpenStartsFromAnEmptyBuffer) {
  OpenTdOnly();
  StartAndReadOne();
  // Stopped by the bare command and opened again: the open does nothing and
  // the frames stay readable.
  ASSERT_EQ(Qel00000001(9), 0u);
  ASSERT_EQ(QelOpen(), 0u);
  EXPECT_EQ(ReadOne(), 2u);

  SetState(0);  // unplugged
  SetState(QEL_STATUS_USB);  // plugged in again, the device closed
  ASSERT_EQ(QelOpen(), 0u);
  EXPECT_EQ(QelApi().Link().BytesAvailable(1), 0u);
  Shape();
  ASSERT_EQ(QelStart(), 0u);
  ASSERT_TRUE(WaitUntil([] { return QelApi().Link().BytesAvailable(1) >= kFrameBytes; }));
  EXPECT_EQ(ReadOne(), 1u);
}

}  // namespace
