// Whole-range copies between the flash and memory, the area wrappers and
// the maintenance files, each answering true or false with the cause
// logged; their Ex forms end the enclosing maintenance operation instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/runtime/error_messages.h"
#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "platform/paths/qel_paths.h"
#include "service/flash/flash_config.h"

namespace {
// What an Ex form throws: the step has logged its cause already.
constexpr QelErrorCode kStepFailed = 0;
// Progress steps of the copies: one per k subsectors, k from the bytes
// copied, so that a whole copy adds about 20 percent at most.
constexpr uint32_t kProgressBytes = 81920;
// After a file is written, before it is read back.
constexpr int kSettleMs = 1000;

// Rounds up: 4096 bytes are 1 subsector, 4097 are 2. Testing the remainder, rather than adding
// 4095 first, keeps a byte count near the 32-bit limit from overflowing to a small result.
uint32_t Subsectors(uint32_t bytes) { return bytes / QEL_FLASH_SUBSECTOR_BYTES + (bytes % QEL_FLASH_SUBSECTOR_BYTES != 0); }

// A failing step's line with the reason after its message: the code's
// text, or the error's text and the file (as the system shows paths).
std::string CodeCause(std::string_view message, QelErrorCode code) {
  char text[256];
  DllErrorMessage(code, text, sizeof text);
  return LogNumbersText(message, {code}) + ": " + text;
}
std::string ErrnoCause(std::string_view message, int err, const std::string& path) {
  return std::string(message) + std::to_string(err) + " (" + QelRuntimeErrorText(err) + "): " + path;
}

// Turns a step's false into an exception, so a sequence of Ex calls stops at the first failing
// step without a check after each.
void Require(bool ok) {
  if (!ok) QelThrow(kStepFailed);
}

// Opens the mapped file of a path text; -1 with errno set (EINVAL for a
// text that maps to no file).
int OpenFile(const std::string& path, int flags) {
  std::string linuxPath;
  try {
    linuxPath = QelMapPath(path);
  } catch (QelErrorCode) {
    errno = EINVAL;
    return -1;
  }
  // The mode counts just when O_CREAT makes the file; a load opens an existing one without that
  // flag.
  return QelOpenNoFollow(linuxPath, flags, 0600);
}
}  // namespace

// Both ends are inclusive, so a range may reach up to 0xFFFFFFFF; 0x1000 to 0x1FFF is 4096 bytes.
// The buffer may be larger than the range, and the excess is left untouched. When a read throws
// part way, the pieces copied before it stay in the buffer, so its contents count only after true.
bool QelFlashConfig::_ReadFromFlash(uint32_t start, uint32_t end, uint8_t* buffer, uint32_t size) {
  const uint32_t count = end - start + 1;
  if (size < count) {
    StepFailed(LogNumbersText("Buffer too small to hold expected address range: start addr, end addr, buffer bytes=",
                              {start, end, size}),
               QEL_LOG_INFO);
    return false;
  }
  // An area of 0 bytes arrives with end one below start, which for start 0 wraps to 0xFFFFFFFF;
  // the count then comes to 0 and there is nothing to copy.
  if (count == 0) return true;
  // For 1 MiB, which is 256 subsectors, k is 12 + 1 = 13 and the copy adds 19 progress steps.
  // Below 81920 bytes every second subsector counts.
  const uint32_t k = count >= kProgressBytes ? count / kProgressBytes + 1 : 2;
  try {
    std::vector<uint8_t> subsector(QEL_FLASH_SUBSECTOR_BYTES);
    // Counted in subsectors: the address of the top subsector plus 4096
    // wraps to 0.
    const uint32_t n = Subsectors(count);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t offset = QEL_FLASH_SUBSECTOR_BYTES * i;
      mDevice.FlashReadSubsectorInternal(start + offset, subsector.data());
      SleepMs(static_cast<int>(mPauseMs));
      // The device delivers whole subsectors, so the last one is cut to what remains: for 5000
      // bytes the second pass copies 904. Reading straight into the buffer could run past its end.
      std::memcpy(buffer + offset, subsector.data(), std::min(QEL_FLASH_SUBSECTOR_BYTES, count - offset));
      if ((i + 1) % k == 0) ProgressIncr();
    }
  } catch (QelErrorCode code) {
    StepFailed(CodeCause("Error reading flash.", code));
    return false;
  } catch (...) {
    // Takes what is not an error code, such as a failed allocation of the subsector vector, so
    // that this too is reported as a failed step.
    StepFailed("Unknown error reading flash");
    return false;
  }
  return true;
}

// Works with the address guard lifted, so the range handed in decides what is overwritten. A
// failure undoes nothing: subsectors below the failing one keep the new data, those above it still
// hold the old.
bool QelFlashConfig::_WriteToFlash(uint32_t start, uint32_t end, const uint8_t* data, uint32_t size) {
  const uint32_t len = end - start + 1;
  if (size < len) {
    StepFailed(LogNumbersText("Buffer size less than expected address range: start addr, end addr, buffer bytes =",
                              {start, end, size}));
    return false;
  }
  if (len == 0) return true;
  // For 1 MiB k is 12, which gives 21 steps over 256 subsectors. From 81920 bytes up the quotient
  // is at least 1, so the modulo below never divides by zero.
  const uint32_t k = len >= kProgressBytes ? len / kProgressBytes : 1;
  try {
    std::vector<uint8_t> last(QEL_FLASH_SUBSECTOR_BYTES);
    const uint32_t n = Subsectors(len);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t offset = QEL_FLASH_SUBSECTOR_BYTES * i;
      const uint32_t piece = std::min(QEL_FLASH_SUBSECTOR_BYTES, len - offset);
      const uint8_t* source = data + offset;
      // A last piece short of a subsector is written padded with 0xFF.
      if (piece < QEL_FLASH_SUBSECTOR_BYTES) {
        // The device takes a full 4096 bytes from the pointer, more than data still holds here,
        // and erases the whole subsector for them. Whatever stood there past the end of the range
        // is lost and reads as erased flash.
        std::fill(last.begin(), last.end(), uint8_t{0xFF});
        std::memcpy(last.data(), source, piece);
        source = last.data();
      }
      mDevice.FlashWriteSubsectorInternal(start + offset, source);
      SleepMs(static_cast<int>(mPauseMs));
      if ((i + 1) % k == 0) ProgressIncr();
    }
  } catch (QelErrorCode code) {
    StepFailed(CodeCause("Error writing to flash.", code));
    return false;
  } catch (...) {
    StepFailed("Unknown error writing to flash");
    return false;
  }
  return true;
}

// Stricter than the copy beneath, which accepts a larger buffer: here the size must equal the
// area's.
bool QelFlashConfig::ReadConfig(uint8_t* buffer, uint32_t size) {
  if (size != mConfigAreaBytes) {
    StepFailed(LogNumbersText(
        "Buffer size does not match expected config data bytes: start addr, end addr, buffer bytes=",
        {mConfigAreaStart, mConfigAreaStart + mConfigAreaBytes - 1, size}));
    return false;
  }
  return _ReadFromFlash(mConfigAreaStart, mConfigAreaStart + mConfigAreaBytes - 1, buffer, size);
}

// An image shorter than the area is refused before anything is erased, so the caller must fill it
// up to the full size first.
bool QelFlashConfig::WriteConfig(const uint8_t* data, uint32_t size) {
  if (size != mConfigAreaBytes) {
    StepFailed(LogNumbersText("Buffer size does not match config address range: start addr, end addr, buffer bytes =",
                              {mConfigAreaStart, mConfigAreaStart + mConfigAreaBytes - 1, size}));
    return false;
  }
  return _WriteToFlash(mConfigAreaStart, mConfigAreaStart + mConfigAreaBytes - 1, data, size);
}

// The program area begins at address 0, so its last address is mProgramBytes - 1.
bool QelFlashConfig::ReadVhdl(uint8_t* buffer, uint32_t size) {
  if (size != mProgramBytes) {
    StepFailed(LogNumbersText("Buffer size does not match expected program data bytes: start, end, bytes=",
                              {0, mProgramBytes - 1, size}));
    return false;
  }
  return _ReadFromFlash(0, mProgramBytes - 1, buffer, size);
}

bool QelFlashConfig::WriteVhdl(const uint8_t* data, uint32_t size) {
  if (size != mProgramBytes) {
    StepFailed(LogNumbersText(
        "Buffer size does not match max program address range: start addr, end addr, buffer bytes =",
        {0, mProgramBytes - 1, size}));
    return false;
  }
  return _WriteToFlash(0, mProgramBytes - 1, data, size);
}

bool QelFlashConfig::_LoadFromFile(const std::string& path, uint8_t* buffer, uint32_t size) {
  const int fd = OpenFile(path, O_RDONLY);
  if (fd < 0) {
    StepFailed(ErrnoCause("Cannot open file: errno = ", errno, path));
    return false;
  }
  struct stat st {};
  // A failed fstat counts as 0 bytes and so ends as a size mismatch for a buffer that is not
  // empty. The comparison is made in 64 bits: cut to 32, a file 4 GiB too long would seem to
  // match. Only the logged number is clamped.
  const uint64_t fileBytes = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (fileBytes != size) {
    ::close(fd);
    StepFailed(LogNumbersText("Flash read: buffer size does not match file size. buffer, file=",
                              {size, static_cast<uint32_t>(std::min<uint64_t>(fileBytes, UINT32_MAX))}) +
               ": " + path);
    return false;
  }
  uint32_t count = 0;
  while (count < size) {
    const ssize_t got = ::read(fd, buffer + count, size - count);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended early, as when it shrank after its size was taken. That and a read
    // error both leave count short, which the check after the loop reports.
    if (got <= 0) break;
    count += static_cast<uint32_t>(got);
  }
  ::close(fd);
  if (count != size) {
    StepFailed(LogNumbersText("Cannot read full buffer: Expected bytes, bytes read: ", {size, count}) + ": " + path);
    return false;
  }
  return true;
}

// Truncates an existing file on opening, so a failure after that leaves a partial or empty file at
// the path and the earlier content is gone.
bool QelFlashConfig::_SaveToFile(const std::string& path, const uint8_t* data, uint32_t size) {
  const int fd = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) {
    StepFailed(ErrnoCause("Cannot open file: errno = ", errno, path));
    return false;
  }
  uint32_t count = 0;
  int error = 0;
  while (count < size) {
    const ssize_t put = ::write(fd, data + count, size - count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no errno; ENOSPC stands in, so that the error is never 0 after
      // a broken loop.
      error = put < 0 ? errno : ENOSPC;
      break;
    }
    count += static_cast<uint32_t>(put);
  }
  // Closing can report a write error that the writes themselves did not. An error already noted is
  // kept, since it came first.
  if (::close(fd) != 0 && error == 0) error = errno;
  // Three outcomes are told apart: nothing written gives the error's text, a part gives the two
  // counts, and everything written with a failed close gives the error's text again further down.
  // A size of 0 is no failure and makes an empty file.
  if (count == 0 && size > 0) {
    StepFailed(ErrnoCause("Write error: ", error, path));
    return false;
  }
  if (count != size) {
    StepFailed(LogNumbersText("Cannot write full buffer: Expected bytes, bytes written: ", {size, count}) + ": " +
               path);
    return false;
  }
  if (error != 0) {
    StepFailed(ErrnoCause("Write error: ", error, path));
    return false;
  }
  SleepMs(kSettleMs);
  return true;
}

// The buffer is checked against the area before the file is opened, and the file against the
// buffer afterwards, so success means all three sizes agree.
bool QelFlashConfig::LoadConfig(const std::string& path, uint8_t* buffer, uint32_t size) {
  if (size != mConfigAreaBytes) {
    StepFailed(LogNumbersText("Buffer size does not match config size: buffer, config = ", {size, mConfigAreaBytes}));
    return false;
  }
  return _LoadFromFile(path, buffer, size);
}

bool QelFlashConfig::LoadVhdl(const std::string& path, uint8_t* buffer, uint32_t size) {
  if (size != mProgramBytes) {
    StepFailed(LogNumbersText("Buffer size does not match max program bytes: bufsize, program bytes =",
                              {size, mProgramBytes}));
    return false;
  }
  return _LoadFromFile(path, buffer, size);
}

// Unlike the loads, the saves do not compare the size with the area. A file saved with another
// size is refused when it is loaded again.
bool QelFlashConfig::SaveConfig(const std::string& path, const uint8_t* data, uint32_t size) {
  return _SaveToFile(path, data, size);
}

bool QelFlashConfig::SaveVhdl(const std::string& path, const uint8_t* data, uint32_t size) {
  return _SaveToFile(path, data, size);
}

// Each Ex form runs its plain counterpart once. Nothing in these wrappers catches the exception,
// so it passes to the caller.
void QelFlashConfig::ReadConfigEx(uint8_t* buffer, uint32_t size) { Require(ReadConfig(buffer, size)); }
void QelFlashConfig::WriteConfigEx(const uint8_t* data, uint32_t size) { Require(WriteConfig(data, size)); }
void QelFlashConfig::ReadVhdlEx(uint8_t* buffer, uint32_t size) { Require(ReadVhdl(buffer, size)); }
void QelFlashConfig::WriteVhdlEx(const uint8_t* data, uint32_t size) { Require(WriteVhdl(data, size)); }
void QelFlashConfig::LoadConfigEx(const std::string& path, uint8_t* buffer, uint32_t size) {
  Require(LoadConfig(path, buffer, size));
}
void QelFlashConfig::LoadVhdlEx(const std::string& path, uint8_t* buffer, uint32_t size) {
  Require(LoadVhdl(path, buffer, size));
}
void QelFlashConfig::SaveConfigEx(const std::string& path, const uint8_t* data, uint32_t size) {
  Require(SaveConfig(path, data, size));
}
void QelFlashConfig::SaveVhdlEx(const std::string& path, const uint8_t* data, uint32_t size) {
  Require(SaveVhdl(path, data, size));
}
