// qel_fake_service: the fake service as a program, for tests that run the
// two ends of the link in two processes. The port base comes from
// QEL_PORT_BASE as in any process of the system.
//
//   qel_fake_service [--log-level N] [--config-chars N] [--frame-bytes N] [--rate TD_FRAMES_PER_S]
//                    [--no-fd] [--no-overlap] [--script FILE]
//
// Prints one line per event ("status-open", "connected", "disconnected"),
// the first once its options and script are applied, and runs until
// SIGTERM or SIGINT; "stopped" is its last line.
//
// Script mode (--script FILE): one directive a line, words separated by
// blanks; '#' starts a comment. Numbers are decimal or 0x-hexadecimal; a
// request CODE is a number (REG_READ is 517, REQUEST_CONFIG 273, ...).
// Later directives replace earlier ones of the same kind and code.
//
//   config default [DEVICES]  configuration text of DEVICES arrays (1) with
//                             default settings, as the service sends it;
//                             with a served flash the first array has its
//                             format and its registers (microphone count,
//                             block addresses)
//   config-file PATH          configuration text: the file's bytes
//   register REG VALUE        register table entry (REG_READ answers it)
//   flash KIND                serve a simulated flash image (default,
//                             short-mics, ...: the simulator's kind names)
//   error CODE WORD           requests of CODE are answered with that error
//   result CODE VALUE         requests of CODE are answered with that result
//   text CODE TEXT...         requests of CODE get the rest of the line as a
//                             string reply
//   status-set BITS           bits set in the system status word
//   status-clear BITS         bits cleared in it
//   frame-bytes N             bytes of one TD frame (and of one FD frame)
//   rate F                    TD frames per second; 0 as fast as taken
//   fd on|off                 FD frames on channel 2
//   overlap on|off            two FD frames per TD frame
//   frames N                  the stream ends after N TD frames (0 never)
//   content header|counter    frame content: the frame header (default), or
//                             counter: 32-bit element i of frame n (frames
//                             counted per channel from the start) holds on
//                             channel 1 the integer n * 1000000 + i (modulo
//                             2^32) and on channel 2 the float
//                             n + (i % 1024) / 1024
//   image FRAMES BYTES        an image of BYTES bytes after every FRAMES TD
//                             frames; byte j of image k is (k + j) % 256
//   log PATH                  the request log goes to PATH, not stdout
//
// With a script every request taken is logged, one line each, in order:
//   request CODE PARAM1 PARAM2 PAYLOAD_BYTES NAME[ fnv1a=HASH]
// (CODE and the parameters in decimal, NAME as the service logs it; a
// request with a payload ends with the payload's FNV-1a hash in eight
// lower-case hexadecimal digits, so that a test can check what arrived).
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/channel/channel_ids.h"
#include "common/config/config_collection.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "tests/support/fake_payload_hash.h"
#include "tests/support/fake_service.h"

namespace {

std::atomic<bool> gStop{false};

void OnSignal(int) { gStop.store(true); }

struct ScriptError {
  std::string what;
};

uint32_t Number(const std::string& word) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(word.c_str(), &end, 0);
  if (word.empty() || *end != '\0') throw ScriptError{"not a number: " + word};
  return static_cast<uint32_t>(value);
}

bool OnOff(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  throw ScriptError{"expected on or off: " + word};
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScriptError{"cannot read " + path};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void CounterContent(uint32_t channel, uint32_t number, uint8_t* frame, uint32_t bytes) {
  const uint32_t elements = bytes / 4;
  for (uint32_t i = 0; i < elements; ++i) {
    if (channel == QEL_CHANNEL_FD) {
      const float value = static_cast<float>(number) + static_cast<float>(i % 1024) / 1024.0f;
      std::memcpy(frame + 4 * i, &value, 4);
    } else {
      const uint32_t value = number * 1000000u + i;
      std::memcpy(frame + 4 * i, &value, 4);
    }
  }
}

std::vector<uint8_t> CountedImage(uint32_t bytes, uint32_t index) {
  std::vector<uint8_t> image(bytes);
  for (uint32_t j = 0; j < bytes; ++j) image[j] = static_cast<uint8_t>(index + j);
  return image;
}

// Applies one script file to the service and the stream options.
class Script {
 public:
  Script(FakeService& service, FakeStreamOptions& stream) : mService(service), mStream(stream) {}

  void Load(const std::string& path) {
    std::istringstream lines(FileText(path));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
      if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      std::istringstream words(line);
      std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
      if (w.empty()) continue;
      try {
        Apply(w, line);
      } catch (const ScriptError& e) {
        throw ScriptError{path + ":" + std::to_string(number) + ": " + e.what};
      }
    }
    if (mDefaultDevices > 0) mReplies[QelMsg::REQUEST_CONFIG].text = DefaultConfig();
    for (const auto& [code, reply] : mReplies) mService.Script(code, reply);
  }

  const std::string& LogPath() const { return mLogPath; }

 private:
  void Need(const std::vector<std::string>& w, size_t n) {
    if (w.size() < n) throw ScriptError{w[0] + ": too few words"};
  }

  void Apply(const std::vector<std::string>& w, const std::string& line) {
    const std::string& what = w[0];
    if (what == "config") {
      Need(w, 2);
      if (w[1] != "default") throw ScriptError{"unknown config form " + w[1]};
      mDefaultDevices = w.size() > 2 ? Number(w[2]) : 1;
    } else if (what == "config-file") {
      mDefaultDevices = 0;
      Need(w, 2);
      mReplies[QelMsg::REQUEST_CONFIG].text = FileText(w[1]);
    } else if (what == "register") {
      Need(w, 3);
      mService.SetRegister(Number(w[1]), Number(w[2]));
    } else if (what == "flash") {
      Need(w, 2);
      QelSimFlashImageKind kind;
      if (!QelSimFlashImageKindFromName(w[1], &kind)) throw ScriptError{"unknown flash image " + w[1]};
      mFlash = mService.ServeFlash(kind);
      mFlashFormat = kind == QelSimFlashImageKind::V1 ? 1 : 2;
    } else if (what == "error") {
      Need(w, 3);
      mReplies[Number(w[1])].error = Number(w[2]);
    } else if (what == "result") {
      Need(w, 3);
      mReplies[Number(w[1])].result = Number(w[2]);
    } else if (what == "text") {
      Need(w, 2);
      // The rest of the line after the code, as written.
      std::istringstream words(line);
      std::string skip;
      std::string rest;
      words >> skip >> skip;
      std::getline(words, rest);
      const size_t start = rest.find_first_not_of(" \t");
      mReplies[Number(w[1])].text = start == std::string::npos ? "" : rest.substr(start);
    } else if (what == "status-set") {
      Need(w, 2);
      mService.SetStatusBits(Number(w[1]));
    } else if (what == "status-clear") {
      Need(w, 2);
      mService.ClearStatusBits(Number(w[1]));
    } else if (what == "frame-bytes") {
      Need(w, 2);
      mStream.frameBytes = Number(w[1]);
    } else if (what == "rate") {
      Need(w, 2);
      mStream.tdFramesPerSecond = std::strtod(w[1].c_str(), nullptr);
    } else if (what == "fd") {
      Need(w, 2);
      mStream.fd = OnOff(w[1]);
    } else if (what == "overlap") {
      Need(w, 2);
      mStream.overlap = OnOff(w[1]);
    } else if (what == "frames") {
      Need(w, 2);
      mStream.tdFrames = Number(w[1]);
    } else if (what == "content") {
      Need(w, 2);
      if (w[1] == "counter") {
        mStream.content = CounterContent;
      } else if (w[1] == "header") {
        mStream.content = nullptr;
      } else {
        throw ScriptError{"unknown content " + w[1]};
      }
    } else if (what == "image") {
      Need(w, 3);
      mStream.framesPerImage = Number(w[1]);
      const uint32_t bytes = Number(w[2]);
      mStream.image = [bytes](uint32_t index) { return CountedImage(bytes, index); };
    } else if (what == "log") {
      Need(w, 2);
      mLogPath = w[1];
    } else {
      throw ScriptError{"unknown directive " + what};
    }
  }

  // The configuration text of the default arrays; the first describes the
  // served flash (its format and registers) when there is one.
  std::string DefaultConfig() const {
    QelConfigCollection config;
    config.SetNumDevices(mDefaultDevices);
    config.SetActiveDevice(0);
    if (mFlash) {
      config.Device().Array().Controller().FlashFormat = mFlashFormat;
      for (const auto& [reg, value] : mFlash->Registers()) config.Device().Registers().RegisterSet(reg, value);
    }
    return config.ToXml();
  }

  FakeService& mService;
  FakeStreamOptions& mStream;
  uint32_t mDefaultDevices = 0;
  std::shared_ptr<FakeFlash> mFlash;
  uint32_t mFlashFormat = 0;
  std::map<uint32_t, FakeReply> mReplies;
  std::string mLogPath;
};

// Writes the requests taken since the last call, one line each.
class RequestLog {
 public:
  explicit RequestLog(FILE* out) : mOut(out) {}

  void Drain(const FakeService& service) {
    for (const FakeRequest& r : service.RequestsSince(mWritten)) {
      const TQelServiceMessage& m = r.record;
      std::fprintf(mOut, "request %u %u %u %zu %s", m.message, m.param1, m.param2, r.payload.size(),
                   MessageString(m).c_str());
      if (!r.payload.empty()) std::fprintf(mOut, " fnv1a=%08x", FakePayloadHash(r.payload.data(), r.payload.size()));
      std::fputc('\n', mOut);
      ++mWritten;
    }
    std::fflush(mOut);
  }

 private:
  FILE* mOut;
  size_t mWritten = 0;
};

}  // namespace

int main(int argc, char** argv) {
  FakeStreamOptions stream;
  size_t configChars = 1000;
  std::string scriptPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "0";
    if (arg == "--config-chars") {
      configChars = std::strtoul(value, nullptr, 10);
      ++i;
    } else if (arg == "--frame-bytes") {
      stream.frameBytes = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
      ++i;
    } else if (arg == "--rate") {
      stream.tdFramesPerSecond = std::strtod(value, nullptr);
      ++i;
    } else if (arg == "--log-level") {
      ErrorSetLogProperties(QEL_LOG_PROPERTY_LEVEL, std::atoi(value));
      ++i;
    } else if (arg == "--no-fd") {
      stream.fd = false;
    } else if (arg == "--no-overlap") {
      stream.overlap = false;
    } else if (arg == "--script") {
      scriptPath = value;
      ++i;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  // Events wait until the script is applied: "status-open" tells a test
  // that the fake answers as its script says.
  std::mutex out;
  bool ready = false;                // guarded by out
  std::vector<std::string> pending;  // guarded by out
  {
    FakeService service([&](const std::string& event) {
      std::lock_guard<std::mutex> lock(out);
      if (!ready) {
        pending.push_back(event);
        return;
      }
      std::printf("%s\n", event.c_str());
      std::fflush(stdout);
    });
    std::string text(configChars, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    FakeReply config;
    config.text = text;
    service.Script(QelMsg::REQUEST_CONFIG, config);

    FILE* logFile = nullptr;
    std::unique_ptr<RequestLog> log;
    if (!scriptPath.empty()) {
      Script script(service, stream);
      try {
        script.Load(scriptPath);
      } catch (const ScriptError& e) {
        std::fprintf(stderr, "%s\n", e.what.c_str());
        return 2;
      }
      if (!script.LogPath().empty()) {
        logFile = std::fopen(script.LogPath().c_str(), "w");
        if (logFile == nullptr) {
          std::fprintf(stderr, "cannot write %s: %s\n", script.LogPath().c_str(), std::strerror(errno));
          return 2;
        }
      }
      log = std::make_unique<RequestLog>(logFile != nullptr ? logFile : stdout);
    }
    service.SetStream(stream);
    {
      std::lock_guard<std::mutex> lock(out);
      ready = true;
      for (const std::string& event : pending) std::printf("%s\n", event.c_str());
      std::fflush(stdout);
    }
    while (!gStop.load()) {
      if (log) {
        std::lock_guard<std::mutex> lock(out);
        log->Drain(service);
      }
      SleepMs(20);
    }
    if (log) log->Drain(service);
    if (logFile != nullptr) std::fclose(logFile);
  }
  std::printf("stopped\n");
  return 0;
}
