// A stream parser over the service's real client interface (on the test's
// own port block, with the fake client connected and reading), a device's
// data logs and imaging on fake cameras. The device's bytes come from the
// recording FTDI backend, handed over in chunks that the test chooses. The
// test thread is the worker.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/config/qel_config.h"
#include "common/runtime/locked_status.h"
#include "platform/ftdi/ft_recording_backend.h"
#include "service/camera/imaging.h"
#include "service/client/service_dll_interface.h"
#include "service/device/ft_interface.h"
#include "service/device/qel_reader.h"
#include "service/logs/datalog_collection.h"
#include "tests/camera/fake_cameras.h"
#include "tests/support/fake_client.h"
#include "tests/support/temp_root.h"

using Bytes = std::vector<uint8_t>;

// One packet: code, length word (payload words, with extra bits 11-15),
// payload (padded to whole words).
Bytes Packet(uint16_t code, const Bytes& payload, uint16_t extraBits = 0);
Bytes Samples(const std::vector<int32_t>& samples);
Bytes Words(const std::vector<uint16_t>& words);
// The reply words of one register value: four prefix/data pairs.
std::vector<uint16_t> RegisterReply(uint8_t reg, uint32_t value);
uint16_t ReplyPrefix(uint32_t op, uint8_t index);
uint16_t ReplyData(uint32_t op, uint32_t place, uint8_t byte);
Bytes Concat(const std::vector<Bytes>& parts);

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Microphones, block size, TD_EN, FD_EN, FFT_OVERLAP; then PreStart.
  void Start(uint32_t mics, uint32_t blockSize, uint32_t td = 1, uint32_t fd = 0, uint32_t overlap = 0);
  // Hands the bytes to the driver in chunks, fetching and parsing each
  // until parsing makes no more progress.
  void Feed(const Bytes& bytes, size_t chunk = 4096);
  // Fetches and parses until a call leaves the raw ring as it was: one call
  // stops after 100 ms, which a loaded machine may spend on a packet or two.
  void Parse();
  // The worker's loop: ProcessData while DataAvailable finds at least 1000
  // bytes buffered. Fails the test when it still finds them after 30 s.
  void Pump();
  // Exactly n bytes from a data channel (fails the test when they do not
  // come).
  Bytes Receive(uint32_t channel, size_t n);
  // Fills a data channel that the client does not read until fewer than
  // `left` bytes are free, for good.
  void FillChannel(uint32_t channel, uint32_t left);
  std::string Log() const;
  // What each side holds of a data channel, for a failure message: whether
  // bytes that did not reach the client were never routed, still wait in
  // the service's ring, or left it for a connection the client does not
  // read; with the log's lines on drops, blocking and errors.
  std::string ChannelReport(uint32_t channel);

  QelConfigRegisters& Registers() { return mConfig.Registers(); }
  bool Blocked() const;

  TempRoot mRoot;
  QelFtRecordingBackend mBackend;
  QelStatusWord mStatus;
  QelConfig mConfig;
  FtInterface mFt;
  QelDatalogCollection mLogs{mConfig, mStatus};
  FakeCameras mCameras;
  std::unique_ptr<QelServiceDllInterface> mService;
  std::unique_ptr<QelImaging> mImaging;
  std::unique_ptr<QelReader> mReader;
  std::unique_ptr<FakeClient> mClient;
  // Whether SetUp connects the fake client.
  bool mConnect = true;
};
