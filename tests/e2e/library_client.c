/* library_client: an application of the QelApi client library for the
 * end-to-end tests. It sees only the installed header and library. Each
 * scenario prints progress lines that the test driver awaits ("ready ...",
 * "down", "recovered", ...), lines "FAIL <what>" for every check that did
 * not hold, and exits 0 only when all held.
 *
 *   library_client road STEP         one step of the main road: settings,
 *                                    block-order, scan-order, rate (with the
 *                                    stop command alone), overlap,
 *                                    close-running, cycles
 *   library_client outage acquiring|idle|ping|request GOFILE
 *                                    the service goes away while the client
 *                                    acquires, idles (ping: right after a
 *                                    status exchange) or waits in a long
 *                                    request (made once GOFILE exists); it
 *                                    must come back
 *   library_client acquire SECONDS   acquire and check for that long
 *   library_client second            a second client: refused
 *   library_client exit connected|unconnected
 *   library_client unplug stream|request GOFILE
 *                                    the device unplugged and plugged while
 *                                    the client reads or waits for a long
 *                                    request (made once GOFILE exists)
 *   library_client slow              a reader that stops at full rate
 *
 * The simulated device streams a ramp: sample i of microphone m in acquired
 * frame k is (k & 0x7FF) << 20 | (m & 0x1FF) << 11 | (i & 0x7FF).
 */
#define _DEFAULT_SOURCE

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "QelApi.h"

/* "HW I/O Error": the USB transfer failed. */
#define HW_IO_ERROR 0x23200102u
#define RATE 25000u
#define BLOCK 128u
/* How long anything awaited may take on a loaded machine. */
#define AWAIT_SECONDS 60.0

static int gFailures = 0;

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static void SleepMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static void Say(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

static void Fail(const char* what, uint32_t code) {
  printf("FAIL %s: 0x%08X\n", what, code);
  fflush(stdout);
  gFailures++;
}

static void Expect(const char* what, uint32_t code, uint32_t expected) {
  if (code != expected) Fail(what, code);
}

/* Entries of a /proc/self folder: descriptors or threads. */
static int CountEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == NULL) return -1;
  int n = 0;
  struct dirent* e;
  while ((e = readdir(dir)) != NULL)
    if (e->d_name[0] != '.') n++;
  closedir(dir);
  return n - (strcmp(folder, "/proc/self/fd") == 0 ? 1 : 0); /* the folder's own descriptor */
}

/* --- frames ------------------------------------------------------------ */

typedef struct {
  uint32_t mics;
  uint32_t frameValues;
  int64_t next; /* frame number the next TD frame must carry; -1 before the first */
  uint64_t frames;
  uint64_t wrong;
} Ramp;

static void RampInit(Ramp* r, uint32_t mics) {
  memset(r, 0, sizeof *r);
  r->mics = mics;
  r->frameValues = mics * BLOCK;
  r->next = -1;
}

/* Checks one TD frame in the given order (0: microphone-major, 1: sample-major). */
static void RampCheck(Ramp* r, const int32_t* frame, uint32_t order) {
  const int64_t number = ((uint32_t)frame[0] >> 20) & 0x7FF;
  if (r->next >= 0 && number != (r->next & 0x7FF)) {
    if (r->wrong < 3) printf("FAIL frame %lld carries number %lld\n", (long long)(r->next & 0x7FF), (long long)number);
    r->wrong++;
  }
  uint64_t bad = 0;
  for (uint32_t m = 0; m < r->mics; ++m)
    for (uint32_t i = 0; i < BLOCK; ++i) {
      const uint32_t at = order == 0 ? m * BLOCK + i : i * r->mics + m;
      const uint32_t want = (uint32_t)(number << 20) | ((m & 0x1FF) << 11) | (i & 0x7FF);
      if ((uint32_t)frame[at] != want) bad++;
    }
  if (bad != 0) {
    if (r->wrong < 3) printf("FAIL frame %lld: %llu samples off the ramp\n", (long long)number, (unsigned long long)bad);
    r->wrong++;
  }
  r->next = number + 1;
  r->frames++;
}

static int RampExact(const Ramp* r, const char* what) {
  if (r->frames == 0 || r->wrong != 0) {
    printf("FAIL %s: %llu frames, %llu wrong\n", what, (unsigned long long)r->frames, (unsigned long long)r->wrong);
    fflush(stdout);
    gFailures++;
    return 0;
  }
  return 1;
}

static int32_t* gTd;
static float* gFd;
static uint32_t gBufferFrames = 16;
/* When the last read began. */
static double gReadStart;

/* Reads TD frames (FD frames are taken and dropped) until `frames` came or
 * a read failed; the failing code, or 0. */
static uint32_t ReadFrames(Ramp* r, uint64_t frames, uint32_t order) {
  const uint32_t values = gBufferFrames * r->frameValues;
  while (r->frames < frames) {
    uint32_t tdRead = 0, fdRead = 0;
    gReadStart = Now();
    const uint32_t code = QelReadFrames(gTd, gFd, values, values, &tdRead, &fdRead, order, 1);
    if (code != QEL_API_ERR_NONE) return code;
    for (uint32_t f = 0; f < tdRead; ++f) RampCheck(r, gTd + (size_t)f * r->frameValues, order);
  }
  return QEL_API_ERR_NONE;
}

/* --- device ------------------------------------------------------------ */

/* Calls `call` until it gives something other than the codes of a service
 * that is not (yet) reachable; that result. */
static uint32_t AwaitService(uint32_t (*call)(void)) {
  const double end = Now() + AWAIT_SECONDS;
  uint32_t code;
  do {
    code = call();
    if (code != QEL_API_ERR_BAD_SERVICE && code != QEL_API_ERR_BAD_SERVICE_COMM &&
        code != QEL_API_ERR_USB_NOT_CONNECTED)
      return code;
    SleepMs(100);
  } while (Now() < end);
  return code;
}

/* Polls the status word until the service reports the device found,
 * tested, powered and loaded, for up to AWAIT_SECONDS. The query starts the
 * library's connection and fails nowhere: an open called before the device
 * is ready fails, and the library logs each such failure as an error line,
 * however soon a later try succeeds. */
static void AwaitDevice(void) {
  const uint32_t ready = QEL_STATUS_USB | QEL_STATUS_ORV | QEL_STATUS_POWER | QEL_STATUS_QEL | QEL_STATUS_SVC_VALID;
  const double end = Now() + AWAIT_SECONDS;
  uint32_t word = 0;
  while ((Qel00000007(&word) != 0 || (word & ready) != ready) && Now() < end) SleepMs(100);
}

/* Polls a one-bit status query until it answers `want`, for up to the
 * bound the device or the service keeps plus slack for a loaded machine;
 * whether it did. */
static int AwaitBit(uint32_t (*query)(void), uint32_t want, double boundSeconds) {
  const double end = Now() + boundSeconds + 10.0;
  while (query() != want)
    if (Now() >= end) return 0;
    else SleepMs(5);
  return 1;
}

/* The started bit of the status word: acquisition commanded. */
static uint32_t Started(void) {
  uint32_t word = 0;
  Qel00000007(&word);
  return (word & 0x100) != 0;
}

/* QelStart, once the service reports the last acquisition stopped: the
 * device's stop reaches the status word within 1.5 s. */
static uint32_t Start(void) {
  if (!AwaitBit(Qel000000A5, 0, 1.5)) printf("FAIL still acquiring before the start\n"), gFailures++;
  return QelStart();
}

static uint32_t Configure(uint32_t* mics) {
  uint32_t code = QelSetSampleRate(RATE);
  if (code == 0) code = QelSetBlockSize(BLOCK);
  if (code == 0) code = QelSetTimeDomainEnabled(1);
  if (code == 0) code = QelSetFrequencyDomainEnabled(1);
  if (code == 0) code = QelGetMicrophoneCount(mics);
  return code;
}

/* Open (awaiting the service), configure, start, and check `frames` frames. */
static int OpenAndAcquire(Ramp* r, uint64_t frames) {
  uint32_t mics = 0;
  AwaitDevice();
  uint32_t code = AwaitService(QelOpen);
  if (code == 0) code = Configure(&mics);
  if (code == 0) code = Start();
  if (code != 0) {
    Fail("open, configure and start", code);
    return 0;
  }
  RampInit(r, mics);
  code = ReadFrames(r, frames, 0);
  if (code != 0) Fail("read", code);
  return code == 0 && RampExact(r, "frames after open");
}

/* One acquisition of `frames` exact frames, from start to stop, the first
 * read being its frame 0: nothing of an earlier one comes before it. */
static void AcquireExactly(Ramp* r, uint32_t mics, uint64_t frames, const char* what) {
  RampInit(r, mics);
  r->next = 0;
  Expect("start", Start(), 0);
  Expect("read", ReadFrames(r, frames, 0), 0);
  RampExact(r, what);
  Expect("stop", QelStop(), 0);
}

/* Closes the device and tells the driver that the scenario ran to its end. */
static int Finish(const char* line) {
  Expect("close", QelClose(), 0);
  Say(line);
  return gFailures == 0 ? 0 : 1;
}

static int Allocate(void) {
  /* The largest frame of the simulated arrays: 960 microphones. */
  const size_t values = (size_t)2 * gBufferFrames * 960 * BLOCK;
  gTd = malloc(values * sizeof(int32_t));
  gFd = malloc(values * sizeof(float));
  return gTd != NULL && gFd != NULL;
}

/* --- scenarios --------------------------------------------------------- */

/* Rate and block size read back from the device's own registers. */
static void CheckDeviceRegisters(void) {
  uint32_t value = 0, valid = 0;
  Expect("read SR_CODE", Qel00000002(71, &value, &valid), 0);
  if (valid != 1 || value != 2) printf("FAIL SR_CODE %u valid %u, expected 2 for 25000\n", value, valid), gFailures++;
  value = valid = 0;
  Expect("read FMT", Qel00000002(38, &value, &valid), 0);
  if (valid != 1 || ((value >> 4) & 0x7) != 2)
    printf("FAIL FMT 0x%X valid %u, expected block code 2 for 128\n", value, valid), gFailures++;
}

/* Acquires with FD off for about two seconds, stops with the bare stop
 * command and reads what is left one frame at a time: every frame exact and
 * the count what the rate gives over the time acquired. */
static void CheckRateAndStopWithoutFlush(Ramp* r) {
  Expect("FD off", QelSetFrequencyDomainEnabled(0), 0);
  const double startAsked = Now();
  Expect("start for the rate", Start(), 0);
  const double started = Now();
  uint32_t code = 0;
  while (code == 0 && Now() - started < 2.0) code = ReadFrames(r, r->frames + 1, 0);
  Expect("reading for the rate", code, 0);
  const double stopAsked = Now();
  Expect("stop command", Qel00000001(9), 0);
  const double stopped = Now();
  /* The count is gated on running I/O: once a status exchange has carried
   * the stop (the monitor polls every second), it is refused, and how many
   * frames were still on their way is not known; the frames that come must
   * still be exact. */
  uint32_t available = 0;
  code = QelGetTimeDomainFramesAvailable(&available);
  if (code == QEL_API_ERR_NOT_ACTIVE) {
    available = 0; /* the refused count keeps its preset */
  } else {
    Expect("frames available after the stop command", code, 0);
    if (available < 1) printf("FAIL no frames available after the stop command\n"), gFailures++;
  }
  /* Frames stay readable until the received ones are consumed. The frames
   * counted come, however late a loaded machine delivers them: while none
   * is waiting a read is refused, and it is tried again. Then what has come
   * beyond them is read, up to the refusal after the last frame. */
  uint32_t left = 0;
  const double end = Now() + AWAIT_SECONDS;
  code = 0;
  while ((left < available || code == 0) && Now() < end) {
    uint32_t tdRead = 0, fdRead = 0;
    code = QelReadFrames(gTd, gFd, r->frameValues, r->frameValues, &tdRead, &fdRead, 0, 0);
    if (code != 0) {
      if (left < available) SleepMs(5);
      continue;
    }
    for (uint32_t f = 0; f < tdRead; ++f) RampCheck(r, gTd + (size_t)f * r->frameValues, 0);
    left += tdRead;
    if (tdRead == 0) SleepMs(5);
  }
  Expect("read after the last frame", code, QEL_API_ERR_NOT_ACTIVE);
  if (left < available) printf("FAIL %u frames read after the stop command, %u available\n", left, available), gFailures++;
  RampExact(r, "frames around the stop command");
  /* The device acquired at least from the start's answer to the stop's
   * request and at most from the start's request to the stop's answer (it
   * keeps its rate on its own clock, whatever the host does): a call that a
   * loaded machine made slow widens the span between the two, not the
   * count. */
  const double fewest = (stopAsked - started) * RATE / BLOCK;
  const double most = (stopped - startAsked) * RATE / BLOCK;
  printf("rate %llu frames, %.0f to %.0f expected\n", (unsigned long long)r->frames, fewest, most);
  if (r->frames < fewest * 0.9 || r->frames > most * 1.1) printf("FAIL frame count off the rate\n"), gFailures++;
  Expect("stop", QelStop(), 0);
}

/* With overlap, each FD frame is two transforms: a read of eight frame
 * sizes holds at most four TD and four FD frames. */
static void CheckOverlap(Ramp* r) {
  Expect("FD on", QelSetFrequencyDomainEnabled(1), 0);
  Expect("overlap on", QelSetFrequencyDomainOverlapEnabled(1), 0);
  Expect("start with overlap", Start(), 0);
  uint64_t fdFrames = 0;
  for (int call = 0; call < 40; ++call) {
    uint32_t tdRead = 0, fdRead = 0;
    const uint32_t code = QelReadFrames(gTd, gFd, 8 * r->frameValues, 8 * r->frameValues, &tdRead, &fdRead, 0, 1);
    if (code != 0) {
      Fail("read with overlap", code);
      break;
    }
    if (tdRead > 4 || fdRead > 4) printf("FAIL overlap read gave %u TD and %u FD frames\n", tdRead, fdRead), gFailures++;
    for (uint32_t f = 0; f < tdRead; ++f) RampCheck(r, gTd + (size_t)f * r->frameValues, 0);
    fdFrames += fdRead;
  }
  RampExact(r, "TD frames with overlap");
  if (fdFrames == 0) printf("FAIL no FD frames with overlap\n"), gFailures++;
  Expect("stop with overlap", QelStop(), 0);
}

/* Opens the device with the test's rate and block size, TD and FD on. */
static uint32_t OpenConfigured(void) {
  uint32_t mics = 0;
  AwaitDevice();
  Expect("open", AwaitService(QelOpen), 0);
  Expect("configure", Configure(&mics), 0);
  return mics;
}

/* Each step of the main road runs in a client of its own, with one
 * acquisition: the frames it checks are those of that acquisition alone. */
static int Road(const char* step) {
  const uint32_t mics = OpenConfigured();
  Ramp r;
  RampInit(&r, mics);
  if (strcmp(step, "settings") == 0) {
    uint32_t value = 0;
    Expect("rate", QelGetSampleRate(&value), 0);
    if (value != RATE) printf("FAIL rate reads %u\n", value), gFailures++;
    Expect("block", QelGetBlockSize(&value), 0);
    if (value != BLOCK) printf("FAIL block reads %u\n", value), gFailures++;
    CheckDeviceRegisters();
  } else if (strcmp(step, "block-order") == 0 || strcmp(step, "scan-order") == 0) {
    /* Frame numbers continuous across calls of 1 to 16 frames. */
    const uint32_t order = strcmp(step, "scan-order") == 0;
    /* The order is a setting of the idle device. */
    Expect("frame order", QelSetTimeDomainFrameOrder(order), 0);
    Expect("start", Start(), 0);
    for (uint32_t frames = 1; frames <= 16 && gFailures == 0; frames *= 2) {
      gBufferFrames = frames;
      Expect("read", ReadFrames(&r, r.frames + 3 * frames, order), 0);
    }
    gBufferFrames = 16;
    RampExact(&r, step);
    Expect("stop", QelStop(), 0);
    Expect("frame order back", QelSetTimeDomainFrameOrder(0), 0);
  } else if (strcmp(step, "rate") == 0) {
    CheckRateAndStopWithoutFlush(&r);
  } else if (strcmp(step, "overlap") == 0) {
    CheckOverlap(&r);
  } else if (strcmp(step, "cycles") == 0) {
    /* Acquisitions one after the other: each starts with its own first
     * frame (the device numbers an acquisition's frames from 0), nothing
     * carried over from the one before, whole and in order. */
    for (int cycle = 0; cycle < 10 && gFailures == 0; ++cycle) {
      RampInit(&r, mics);
      r.next = 0;
      Expect("start", Start(), 0);
      Expect("read", ReadFrames(&r, 40, 0), 0);
      RampExact(&r, "frames of a cycle");
      Expect("stop", QelStop(), 0);
    }
  } else if (strcmp(step, "close-running") == 0) {
    /* Acquisition is stopped first, then the device closed. */
    uint32_t value = 0;
    Expect("start before close", Start(), 0);
    Expect("read before close", ReadFrames(&r, 4, 0), 0);
    Expect("close while running", QelClose(), 0);
    if (!AwaitBit(Qel000000A5, 0, 1.5) || !AwaitBit(Qel000000A4, 0, 1.5))
      printf("FAIL still acquiring or open after the close\n"), gFailures++;
    Expect("start after close", QelStart(), QEL_API_ERR_NOT_OPENED);
    Expect("rate after close", QelGetSampleRate(&value), QEL_API_ERR_NOT_OPENED);
  } else {
    printf("FAIL unknown step %s\n", step);
    return 2;
  }
  return Finish("done");
}

static uint32_t gRequestCode;

/* Once the driver made GOFILE: a flash subsector read, a long request
 * waited for up to 15 s twice, its code in gRequestCode; when it began. */
static double LongRequest(const char* goFile) {
  static uint8_t subsector[4096];
  const double end = Now() + AWAIT_SECONDS;
  while (access(goFile, F_OK) != 0 && Now() < end) SleepMs(20);
  Say("requesting");
  const double start = Now();
  gRequestCode = Qel00000240(0xFFFF0000u, subsector);
  return start;
}

/* The service goes away (the driver kills or stops it once "ready" is
 * printed) and comes back (the driver restarts it). */
static int Outage(const char* mode, const char* goFile) {
  Ramp r;
  if (!OpenAndAcquire(&r, 10)) return 1;
  const int acquiring = strcmp(mode, "acquiring") == 0;
  if (!acquiring) Expect("stop", QelStop(), 0);
  const int fds = CountEntries("/proc/self/fd");
  const int threads = CountEntries("/proc/self/task");
  Say("ready");

  if (strcmp(mode, "ping") == 0) {
    /* A status exchange (the device words count as fresh for 50 ms): the
     * driver ends the service as soon as it reads the line. */
    uint16_t words[16];
    uint32_t n = 0;
    SleepMs(60);
    Expect("status exchange", Qel00000120(words, &n), 0);
    Say("pinged");
  }
  if (strcmp(mode, "idle") == 0 || strcmp(mode, "ping") == 0) {
    /* No call in flight: the monitor's next exchange fails and the status
     * shows communication lost with the error bit set within 3.5 s of the
     * loss (the driver ends the service right after "ready" or "pinged"),
     * awaited with slack. */
    const double end = Now() + 3.5 + 10.0;
    while (!(Qel000000A8() == 0 && Qel000000AD() == 1) && Now() < end) SleepMs(5);
    if (Now() >= end) printf("FAIL the loss of the service is not in the status\n"), gFailures++;
  } else {
    /* The call in flight when the service went: it returns, with an error. */
    uint32_t code = 0;
    double callStart = Now();
    if (acquiring) {
      code = ReadFrames(&r, UINT64_MAX, 0);
      callStart = gReadStart;
      RampExact(&r, "frames before the loss");
    } else {
      callStart = LongRequest(goFile);
      code = gRequestCode;
    }
    const double inFlight = Now() - callStart;
    printf("call in flight returned 0x%08X after %.1f s\n", code, inFlight);
    if (code == 0) Fail("call in flight", code);
    if (inFlight > 31.0 + 15.0) printf("FAIL call in flight took %.1f s\n", inFlight), gFailures++;
    /* The status shows the loss, unless the call itself outlasted it (a
     * gated call waits up to 5 s for the service, which may be back). */
    const double lostBy = Now() + 3.5 + 10.0;
    while (!(Qel000000A8() == 0 && Qel000000AD() == 1) && Now() < lostBy) {
      if (Qel000000A8() == 1 && Qel000000A4() == 0 && Qel000000AD() == 0) break;  // a new session
      SleepMs(5);
    }
    if (Now() >= lostBy) printf("FAIL the loss of the service is not in the status\n"), gFailures++;
  }

  /* Gated exports report the service as unreachable, until the restarted
   * service answers for a device that this new session has not opened. */
  const double end = Now() + AWAIT_SECONDS;
  uint32_t rate = 0;
  uint32_t code;
  while ((code = QelGetSampleRate(&rate)) != QEL_API_ERR_BAD_SERVICE && code != QEL_API_ERR_NOT_OPENED &&
         Now() < end)
    SleepMs(100);
  if (code == QEL_API_ERR_BAD_SERVICE) {
    Say("down");
    /* The monitor keeps trying to connect, once a second, without growing;
     * a gated call reports the service unreachable within 7.5 s (its wait
     * of 5 s for the service, after the monitor's), awaited with slack. */
    int moreFds = 0, moreThreads = 0;
    double slowest = 0.0;
    for (;;) {
      const double callStart = Now();
      code = QelStart();
      if (code != QEL_API_ERR_BAD_SERVICE && code != QEL_API_ERR_BAD_SERVICE_COMM &&
          code != QEL_API_ERR_USB_NOT_CONNECTED)
        break;
      if (code == QEL_API_ERR_BAD_SERVICE && Now() - callStart > slowest) slowest = Now() - callStart;
      const int f = CountEntries("/proc/self/fd") - fds;
      const int t = CountEntries("/proc/self/task") - threads;
      if (f > moreFds) moreFds = f;
      if (t > moreThreads) moreThreads = t;
    }
    printf("while down: %d more descriptors, %d more threads at most; refused within %.1f s\n", moreFds,
           moreThreads, slowest);
    if (moreFds > 0 || moreThreads > 0) printf("FAIL descriptors or threads grew while down\n"), gFailures++;
    if (slowest > 7.5 + 10.0) printf("FAIL a gated call took %.1f s to report the service away\n", slowest), gFailures++;
  }
  if (code == QEL_API_ERR_NOT_OPENED) code = QelStart();
  /* A new service session: the device is not open. */
  Expect("start after the reconnection", code, QEL_API_ERR_NOT_OPENED);
  Say("reconnected");

  uint32_t mics = 0;
  Expect("open after the reconnection", QelOpen(), 0);
  Expect("rate after the reconnection", QelGetSampleRate(&rate), 0);
  if (rate != 50000) printf("FAIL rate %u after the reconnection, not the family's first\n", rate), gFailures++;
  Expect("configure", Configure(&mics), 0);
  Expect("log name", QelSetLogfileName("relogged"), 0);
  Expect("TD logging", QelStartTimeDomainLogging(), 0);
  AcquireExactly(&r, mics, 100, "frames after the reconnection");
  return Finish("recovered");
}

static int Acquire(double seconds) {
  Ramp r;
  if (!OpenAndAcquire(&r, 10)) return 1;
  Say("ready");
  const double end = Now() + seconds;
  uint32_t code = 0;
  while (code == 0 && Now() < end) code = ReadFrames(&r, r.frames + 1, 0);
  Expect("reading", code, 0);
  RampExact(&r, "frames");
  Expect("stop", QelStop(), 0);
  printf("%llu frames\n", (unsigned long long)r.frames);
  return Finish("acquired");
}

/* Another client holds the service: its channels are taken. */
static int Second(void) {
  Expect("open while another client is connected", QelOpen(), QEL_API_ERR_BAD_SERVICE);
  return gFailures == 0 ? 0 : 1;
}

/* Leaves main with the connection up, or with the service away. */
static int Exit(const char* mode) {
  if (strcmp(mode, "connected") == 0) {
    Ramp r;
    if (!OpenAndAcquire(&r, 4)) return 1;
  } else {
    uint32_t rate = 0;
    Expect("rate without a service", QelGetSampleRate(&rate), QEL_API_ERR_BAD_SERVICE);
  }
  Say("exiting");
  return gFailures == 0 ? 0 : 1;
}

/* The driver unplugs the device once "ready" is printed, and plugs it in
 * again once "unplugged" is. */
static int Unplug(const char* mode, const char* goFile) {
  Ramp r;
  if (!OpenAndAcquire(&r, 10)) return 1;
  uint32_t code;
  if (strcmp(mode, "request") == 0) {
    /* The device is unplugged while the service waits on it for the
     * answer of a request: the request fails with the loss, or with the USB
     * failure that the loss caused, which the service answers before it
     * drops the device. */
    Expect("stop", QelStop(), 0);
    Say("ready");
    LongRequest(goFile);
    printf("request ended with 0x%08X\n", gRequestCode);
    if (gRequestCode != QEL_API_ERR_USB_NOT_CONNECTED && gRequestCode != HW_IO_ERROR)
      Fail("request pending at the unplug", gRequestCode);
  } else {
    Say("ready");
    code = ReadFrames(&r, UINT64_MAX, 0);
    printf("read ended with 0x%08X\n", code);
    /* The read reports the loss, whether it waited when the device went or
     * its call gate saw the status first. */
    Expect("read ended by the unplug", code, QEL_API_ERR_USB_NOT_CONNECTED);
    RampExact(&r, "frames before the unplug");
  }
  const double end = Now() + AWAIT_SECONDS;
  uint32_t rate = 0;
  while ((code = QelGetSampleRate(&rate)) != QEL_API_ERR_USB_NOT_CONNECTED && Now() < end) SleepMs(100);
  Expect("request while unplugged", code, QEL_API_ERR_USB_NOT_CONNECTED);
  Say("unplugged");
  QelClose();
  /* Nothing of the acquisition that the unplug ended is left to read after
   * the new open: the next start's first frame is the first read. */
  const uint32_t mics = OpenConfigured();
  uint32_t available = 0;
  Expect("frames left after the new open", QelGetTimeDomainFramesAvailable(&available), QEL_API_ERR_NOT_ACTIVE);
  AcquireExactly(&r, mics, 100, "frames after the plug");
  return Finish("replugged");
}

/* A reader that stops at 8 MB/s (40 microphones at 50000 samples/s): the
 * service, its buffers full, stops the acquisition by itself; after a stop
 * and a start the frames are exact again. */
static int SlowReader(void) {
  OpenConfigured();
  uint32_t mics = 0;
  Expect("full rate", QelSetSampleRate(50000), 0);
  Expect("FD off", QelSetFrequencyDomainEnabled(0), 0);
  Expect("mics", QelGetMicrophoneCount(&mics), 0);
  Ramp r;
  RampInit(&r, mics);
  Expect("start", Start(), 0);
  Expect("read", ReadFrames(&r, 50, 0), 0);
  RampExact(&r, "frames before the reader stops");
  Say("ready");
  /* Within 10 s: blocked (the service's buffers for this client are full)
   * or overflow (the device's), and acquisition stopped. */
  const double end = Now() + 10.0 + 10.0;
  while (!(Qel000000A6() == 1 || Qel000000A7() == 1) && Now() < end) SleepMs(5);
  if (Now() >= end) printf("FAIL neither blocked nor overflow\n"), gFailures++;
  /* The service commands the device's stop: the started bit of the status
   * word clears. (The device's own acquiring bit comes with its status
   * packets, which wait behind the samples that the client does not take.) */
  if (!AwaitBit(Started, 0, 10.0)) printf("FAIL acquisition not stopped\n"), gFailures++;
  Say("stopped");
  Expect("stop", QelStop(), 0);
  AcquireExactly(&r, mics, 200, "frames after stop and start");
  /* A reader that keeps up, over start and stop cycles each past several
   * returns of its credit, is never blocked. */
  Expect("rate", QelSetSampleRate(RATE), 0);
  for (int cycle = 0; cycle < 3; ++cycle) {
    RampInit(&r, mics);
    Expect("start", Start(), 0);
    const double cycleEnd = Now() + 3.0;
    uint32_t code = 0;
    while (code == 0 && Now() < cycleEnd) code = ReadFrames(&r, r.frames + 1, 0);
    Expect("read", code, 0);
    if (Qel000000A6() != 0 || Qel000000A7() != 0) printf("FAIL blocked or overflow in cycle %d\n", cycle), gFailures++;
    RampExact(&r, "frames of a cycle");
    Expect("stop", QelStop(), 0);
  }
  return Finish("done");
}

int main(int argc, char** argv) {
  if (argc < 2 || !Allocate()) {
    fprintf(stderr,
            "usage: library_client road STEP|outage MODE GOFILE|acquire SECONDS|second|exit MODE|"
            "unplug MODE GOFILE|slow\n");
    return 2;
  }
  const char* arg = argc > 2 ? argv[2] : "";
  if (strcmp(argv[1], "road") == 0) return Road(arg);
  if (strcmp(argv[1], "outage") == 0) return Outage(arg, argc > 3 ? argv[3] : "");
  if (strcmp(argv[1], "acquire") == 0) return Acquire(atof(arg));
  if (strcmp(argv[1], "second") == 0) return Second();
  if (strcmp(argv[1], "exit") == 0) return Exit(arg);
  if (strcmp(argv[1], "unplug") == 0) return Unplug(arg, argc > 3 ? argv[3] : "");
  if (strcmp(argv[1], "slow") == 0) return SlowReader();
  fprintf(stderr, "library_client: unknown scenario %s\n", argv[1]);
  return 2;
}
