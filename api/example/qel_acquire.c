/* qel_acquire: a small application of the QelApi client library.
 *
 * It waits for QelService, opens the device, sets the sample rate and the
 * block size, enables time-domain (TD) and frequency-domain (FD) frames,
 * acquires for a few seconds, reads every frame, stops and closes, and
 * prints a summary.
 *
 * It also checks what it read, for the simulated device's ramp pattern
 * (sample i of microphone m in acquired frame k is
 * (k & 0x7FF) << 20 | (m & 0x1FF) << 11 | (i & 0x7FF)):
 *   - every TD frame holds exactly that, and the frame numbers follow one
 *     another from call to call (no frame lost or repeated);
 *   - every FD frame equals a double-precision DFT of its TD frame, bins 0
 *     to B/2 - 1 of every microphone divided by B as the library delivers
 *     them, within single-precision rounding.
 * The exit status is 0 only when frames came and every check held.
 *
 *   qel_acquire [seconds [rate [block]]]      defaults: 3 25000 128
 *
 * Build it against an installed library with the CMake package
 * (find_package(QelApi), target QelApi::QelApi) or with pkg-config
 * (pkg-config --cflags --libs qelapi).
 */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "QelApi.h"

/* How long the service may take to come up and find the device. */
#define SERVICE_WAIT_SECONDS 30
/* TD frames kept for pairing FD frames with the TD frame they came from. */
#define HISTORY 64

static const double kPi = 3.14159265358979323846;

typedef struct {
  uint32_t mics;
  uint32_t block;
  uint32_t frameValues; /* mics x block 32-bit values */
  /* TD frames kept by frame number, for the FD check. */
  int32_t* history;
  int64_t historyFrame[HISTORY];
  /* Counts. */
  uint64_t tdFrames;
  uint64_t fdFrames;
  uint64_t fdUnpaired;
  uint64_t tdErrors;
  uint64_t fdErrors;
  int64_t nextFrame; /* the frame number the next TD frame must carry, -1 before the first */
  double worstFdError;  /* largest FD deviation seen, in units of its tolerance */
  double* re;           /* DFT work space, block/2 bins */
  double* im;
  double* cosTable;     /* cos and sin of 2 pi j / block */
  double* sinTable;
} Check;

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static void Sleep100ms(void) {
  struct timespec ts = {0, 100 * 1000 * 1000};
  nanosleep(&ts, NULL);
}

static void PrintError(const char* what, uint32_t code) {
  char text[256];
  text[0] = '\0';
  QelGetLastErrorString(text, sizeof text);
  fprintf(stderr, "qel_acquire: %s failed: 0x%08X %s\n", what, code, text);
}

/* The ramp sample of the simulated device. */
static int32_t RampSample(int64_t frame, uint32_t mic, uint32_t index) {
  return (int32_t)(((uint32_t)(frame & 0x7FF) << 20) | ((mic & 0x1FF) << 11) | (index & 0x7FF));
}

/* Checks one TD frame (microphone-major) and keeps it for the FD check. */
static void CheckTdFrame(Check* c, const int32_t* frame) {
  const int64_t number = (frame[0] >> 20) & 0x7FF;
  if (c->nextFrame >= 0 && number != (c->nextFrame & 0x7FF)) {
    if (c->tdErrors < 5)
      fprintf(stderr, "qel_acquire: TD frame %llu carries number %lld, expected %lld\n",
              (unsigned long long)c->tdFrames, (long long)number, (long long)(c->nextFrame & 0x7FF));
    c->tdErrors++;
  }
  const int64_t k = c->nextFrame >= 0 ? c->nextFrame : number;
  uint64_t wrong = 0;
  for (uint32_t m = 0; m < c->mics; ++m)
    for (uint32_t i = 0; i < c->block; ++i)
      if (frame[(size_t)m * c->block + i] != RampSample(number, m, i)) wrong++;
  if (wrong != 0) {
    if (c->tdErrors < 5)
      fprintf(stderr, "qel_acquire: TD frame %llu (number %lld): %llu samples differ from the ramp\n",
              (unsigned long long)c->tdFrames, (long long)number, (unsigned long long)wrong);
    c->tdErrors++;
  }
  /* Frame numbers wrap at 2048; keep counting from the one received. */
  const int64_t frameNumber = (k & ~(int64_t)0x7FF) | number;
  const size_t slot = (size_t)(frameNumber % HISTORY);
  memcpy(c->history + slot * c->frameValues, frame, (size_t)c->frameValues * sizeof(int32_t));
  c->historyFrame[slot] = frameNumber;
  c->nextFrame = frameNumber + 1;
  c->tdFrames++;
}

/* The TD frame whose number's low 11 bits are `number`, among those kept. */
static const int32_t* FindTdFrame(const Check* c, int64_t number) {
  for (size_t slot = 0; slot < HISTORY; ++slot)
    if (c->historyFrame[slot] >= 0 && (c->historyFrame[slot] & 0x7FF) == number)
      return c->history + slot * c->frameValues;
  return NULL;
}

/* Checks one FD frame: per microphone, block/2 complex bins as two 32-bit
 * integers each (the library's conversion of the bin divided by block). */
static void CheckFdFrame(Check* c, const int32_t* fd) {
  /* Bin 0 of microphone 0 is the mean of its samples: the frame number
   * sits in its bits 20 and up. */
  const int64_t number = ((int64_t)fd[0] >> 20) & 0x7FF;
  const int32_t* td = FindTdFrame(c, number);
  c->fdFrames++;
  if (td == NULL) {
    c->fdUnpaired++;
    return;
  }
  const uint32_t bins = c->block / 2;
  uint64_t wrong = 0;
  for (uint32_t m = 0; m < c->mics; ++m) {
    const int32_t* x = td + (size_t)m * c->block;
    double magnitude = 0;
    for (uint32_t j = 0; j < c->block; ++j) magnitude += fabs((double)x[j]);
    for (uint32_t k = 0; k < bins; ++k) {
      double re = 0, im = 0;
      uint32_t phase = 0;
      for (uint32_t j = 0; j < c->block; ++j) {
        re += (double)x[j] * c->cosTable[phase];
        im -= (double)x[j] * c->sinTable[phase];
        phase += k;
        if (phase >= c->block) phase -= c->block;
      }
      c->re[k] = re / c->block;
      c->im[k] = im / c->block;
    }
    /* The service transforms single-precision samples in single precision:
     * allow a few units in the last place of the frame's largest bin. */
    const double tolerance = 2.0 + magnitude / c->block * 1e-5;
    for (uint32_t k = 0; k < bins; ++k) {
      const double dr = fabs((double)fd[(size_t)m * c->block + 2 * k] - trunc(c->re[k]));
      const double di = fabs((double)fd[(size_t)m * c->block + 2 * k + 1] - trunc(c->im[k]));
      const double worst = (dr > di ? dr : di) / tolerance;
      if (worst > c->worstFdError) c->worstFdError = worst;
      if (worst > 1.0) wrong++;
    }
  }
  if (wrong != 0) {
    if (c->fdErrors < 5)
      fprintf(stderr, "qel_acquire: FD frame %llu (number %lld): %llu bins differ from the DFT\n",
              (unsigned long long)(c->fdFrames - 1), (long long)number, (unsigned long long)wrong);
    c->fdErrors++;
  }
}

/* Opens the device, waiting for the service to come up and find it. A
 * failure that waiting will not mend ends the wait at once: the library
 * raises it at a site of its own (Qel00000040 shows it; the result reads
 * QEL_ERR_BAD_SERVICE), and its last-error text says why: a QEL_PORT_BASE
 * that is no port base, a port held by a process of another user, a service
 * that does not serve this user. */
static uint32_t OpenDevice(void) {
  const double end = Now() + SERVICE_WAIT_SECONDS;
  uint32_t code;
  for (;;) {
    code = QelOpen();
    if (code == QEL_ERR_NONE || Qel00000040() == QEL_ERR_BAD_SERVICE_FINAL || Now() >= end) return code;
    Sleep100ms();
  }
}

static int Run(double seconds, uint32_t rate, uint32_t block) {
  uint32_t code = OpenDevice();
  if (code != QEL_ERR_NONE) {
    PrintError("QelOpen", code);
    return 1;
  }
  const char* step = "QelSetSampleRate";
  code = QelSetSampleRate(rate);
  if (code == QEL_ERR_NONE) step = "QelSetBlockSize", code = QelSetBlockSize(block);
  if (code == QEL_ERR_NONE) step = "QelSetTimeDomainEnabled", code = QelSetTimeDomainEnabled(1);
  if (code == QEL_ERR_NONE) step = "QelSetFrequencyDomainEnabled", code = QelSetFrequencyDomainEnabled(1);
  uint32_t mics = 0, readRate = 0, readBlock = 0;
  if (code == QEL_ERR_NONE) step = "QelGetMicrophoneCount", code = QelGetMicrophoneCount(&mics);
  if (code == QEL_ERR_NONE) step = "QelGetSampleRate", code = QelGetSampleRate(&readRate);
  if (code == QEL_ERR_NONE) step = "QelGetBlockSize", code = QelGetBlockSize(&readBlock);
  if (code != QEL_ERR_NONE) {
    PrintError(step, code);
    QelClose();
    return 1;
  }
  if (readRate != rate || readBlock != block || mics == 0) {
    fprintf(stderr, "qel_acquire: the device reads back rate %u, block %u, %u microphones\n", readRate, readBlock,
            mics);
    QelClose();
    return 1;
  }

  Check c;
  memset(&c, 0, sizeof c);
  c.mics = mics;
  c.block = block;
  c.frameValues = mics * block;
  c.nextFrame = -1;
  for (size_t i = 0; i < HISTORY; ++i) c.historyFrame[i] = -1;
  const uint32_t framesPerRead = 16;
  const uint32_t bufferValues = framesPerRead * c.frameValues;
  int32_t* td = malloc((size_t)bufferValues * sizeof(int32_t));
  int32_t* fd = malloc((size_t)bufferValues * sizeof(int32_t));
  c.history = malloc((size_t)HISTORY * c.frameValues * sizeof(int32_t));
  c.re = malloc(block / 2 * sizeof(double));
  c.im = malloc(block / 2 * sizeof(double));
  c.cosTable = malloc(block * sizeof(double));
  c.sinTable = malloc(block * sizeof(double));
  if (!td || !fd || !c.history || !c.re || !c.im || !c.cosTable || !c.sinTable) {
    fprintf(stderr, "qel_acquire: out of memory\n");
    QelClose();
    return 1;
  }
  for (uint32_t j = 0; j < block; ++j) {
    c.cosTable[j] = cos(2.0 * kPi * j / block);
    c.sinTable[j] = sin(2.0 * kPi * j / block);
  }

  int status = 0;
  code = QelStart();
  if (code != QEL_ERR_NONE) {
    PrintError("QelStart", code);
    status = 1;
  }
  const double start = Now();
  while (status == 0 && Now() - start < seconds) {
    uint32_t tdRead = 0, fdRead = 0;
    /* Frame order 0: microphone-major; wait 1: the first read after the
     * start waits for the first data. */
    code = QelReadFrames(td, (float*)fd, bufferValues, bufferValues, &tdRead, &fdRead, 0, 1);
    if (code != QEL_ERR_NONE) {
      PrintError("QelReadFrames", code);
      status = 1;
      break;
    }
    for (uint32_t f = 0; f < tdRead; ++f) CheckTdFrame(&c, td + (size_t)f * c.frameValues);
    for (uint32_t f = 0; f < fdRead; ++f) CheckFdFrame(&c, fd + (size_t)f * c.frameValues);
  }
  const double elapsed = Now() - start;
  code = QelStop();
  if (code != QEL_ERR_NONE) {
    PrintError("QelStop", code);
    status = 1;
  }
  code = QelClose();
  if (code != QEL_ERR_NONE) {
    PrintError("QelClose", code);
    status = 1;
  }

  const double expected = elapsed * rate / block;
  printf("qel_acquire: %u microphones, %u samples/s, block %u, %.1f s\n", mics, rate, block, elapsed);
  printf("  TD frames %llu (about %.0f expected), %llu wrong\n", (unsigned long long)c.tdFrames, expected,
         (unsigned long long)c.tdErrors);
  printf("  FD frames %llu, %llu checked against a DFT, %llu wrong, worst deviation %.2f of tolerance\n",
         (unsigned long long)c.fdFrames, (unsigned long long)(c.fdFrames - c.fdUnpaired),
         (unsigned long long)c.fdErrors, c.worstFdError);
  if (c.tdFrames == 0 || c.fdFrames == c.fdUnpaired || c.tdErrors != 0 || c.fdErrors != 0) status = 1;
  printf("  %s\n", status == 0 ? "OK" : "FAILED");

  free(td);
  free(fd);
  free(c.history);
  free(c.re);
  free(c.im);
  free(c.cosTable);
  free(c.sinTable);
  return status;
}

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  const uint32_t rate = argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 10) : 25000;
  const uint32_t block = argc > 3 ? (uint32_t)strtoul(argv[3], NULL, 10) : 128;
  if (!(seconds > 0) || rate == 0 || block < 2) {
    fprintf(stderr, "usage: qel_acquire [seconds [rate [block]]]\n");
    return 2;
  }
  return Run(seconds, rate, block);
}
