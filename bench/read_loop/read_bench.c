/* The C reference of the binding read benchmarks: the library's read calls
 * in a loop for a while, as fast as frames come. Prints
 * "c BLOCK frames/s F" with F the TD frames per second, and with a rate
 * " cpu C% blocked B overflow O" with C the process's CPU time as a share of
 * the wall time and B, O whether the status word ever showed the blocked
 * (0x400) or overflow-stop (0x800) bit.
 *
 *   qel_read_bench BLOCK SECONDS
 *     QelReadFrames, TD and FD, four frames per call (the Java reference).
 *   qel_read_bench BLOCK SECONDS td|fd|overlap FRAMES
 *     QelRead with wait 1 and buffers of FRAMES TD frames, as the Python
 *     module reads: TD only, TD and FD, or TD and FD with overlap. With
 *     overlap FRAMES must be even and the FD buffer holds FRAMES + FRAMES / 2
 *     frames (every FD unit read is two frames).
 *   qel_read_bench BLOCK SECONDS td|fd|overlap FRAMES FAMILY RATE
 *     The same at sample rate RATE of the rate family FAMILY (register 72). */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "QelApi.h"

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5 && argc != 7) return 2;
  const uint32_t block = (uint32_t)strtoul(argv[1], NULL, 10);
  const double seconds = strtod(argv[2], NULL);
  const int qelRead = argc >= 5;
  const int rated = argc == 7;
  const char* mode = qelRead ? argv[3] : "fd";
  const uint32_t fdOn = strcmp(mode, "td") != 0;
  const uint32_t overlap = strcmp(mode, "overlap") == 0;
  const uint32_t tdFrames = qelRead ? (uint32_t)strtoul(argv[4], NULL, 10) : 4;
  const uint32_t fdFrames = !fdOn ? 0 : overlap ? tdFrames + tdFrames / 2 : tdFrames;
  const int known = !fdOn || overlap || strcmp(mode, "fd") == 0;
  if (!known || tdFrames == 0 || (overlap && tdFrames % 2 != 0)) return 2;

  const double openBy = Now() + 30;
  uint32_t rc;
  do {
    rc = QelOpen();
  } while (rc != 0 && Now() < openBy);
  uint32_t mics = 0;
  rc |= QelSetTimeDomainBlockSize(block) | QelSetFrequencyDomainBlockSize(block) | QelSetTimeDomainEnabled(1) |
        QelSetFrequencyDomainEnabled(fdOn) | QelSetFrequencyDomainOverlapEnabled(overlap) |
        QelGetMicrophoneCount(&mics);
  if (rated) {
    rc |= Qel00000003(72, (uint32_t)strtoul(argv[5], NULL, 10)) |
          QelSetSampleRate((uint32_t)strtoul(argv[6], NULL, 10));
  }
  if (rc != 0) {
    fprintf(stderr, "qel_read_bench: setup failed: 0x%08X\n", rc);
    return 1;
  }
  const uint32_t tdValues = mics * block * tdFrames;
  const uint32_t fdValues = mics * block * fdFrames;
  int32_t* td = malloc(tdValues * sizeof *td);
  float* fd = fdOn ? malloc(fdValues * sizeof *fd) : NULL;
  if (td == NULL || (fdOn && fd == NULL) || QelStartInput() != 0) return 1;
  uint64_t frames = 0;
  uint32_t seen = 0;
  const clock_t cpu0 = clock();
  const double t0 = Now();
  while (Now() - t0 < seconds) {
    uint32_t tdRead = 0, fdRead = 0, imageRead = 0;
    rc = qelRead ? QelRead(fd, fdValues, &fdRead, td, tdValues, &tdRead, NULL, 0, &imageRead, 1)
                 : QelReadFrames(td, fd, tdValues, fdValues, &tdRead, &fdRead, 0, 1);
    if (rc == 0) frames += tdRead;
    if (rated) {
      uint32_t status = 0, ok = 0;
      QelGetStatus(&status, &ok);
      seen |= status;
    }
    if (rc != 0) break;
  }
  const double wall = Now() - t0;
  const double cpu = (double)(clock() - cpu0) / CLOCKS_PER_SEC;
  QelStopInput();
  QelClose();
  printf("c %u frames/s %.1f", block, (double)frames / wall);
  if (rated) {
    printf(" cpu %.0f%% blocked %d overflow %d", 100 * cpu / wall, (seen & 0x400) != 0, (seen & 0x800) != 0);
  }
  if (rc != 0) printf(" read failed after %.1f s: 0x%08X", wall, rc);
  printf("\n");
  free(td);
  free(fd);
  return rc != 0;
}
