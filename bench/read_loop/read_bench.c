/* The C reference of the binding read benchmarks: the library's read calls
 * in a loop for a while, as fast as frames come. Prints
 * "c BLOCK frames/s F" with F the TD frames per second.
 *
 *   qel_read_bench BLOCK SECONDS
 *     QelReadFrames, TD and FD, four frames per call (the Java reference).
 *   qel_read_bench BLOCK SECONDS td|fd|overlap FRAMES
 *     QelRead with wait 1 and buffers of FRAMES TD frames, as the Python
 *     module reads: TD only, TD and FD, or TD and FD with overlap. With
 *     overlap FRAMES must be even and the FD buffer holds FRAMES + FRAMES / 2
 *     frames (every FD unit read is two frames). */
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
  if (argc != 3 && argc != 5) return 2;
  const uint32_t block = (uint32_t)strtoul(argv[1], NULL, 10);
  const double seconds = strtod(argv[2], NULL);
  const int qelRead = argc == 5;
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
  const double t0 = Now();
  while (Now() - t0 < seconds) {
    uint32_t tdRead = 0, fdRead = 0, imageRead = 0;
    rc = qelRead ? QelRead(fd, fdValues, &fdRead, td, tdValues, &tdRead, NULL, 0, &imageRead, 1)
                 : QelReadFrames(td, fd, tdValues, fdValues, &tdRead, &fdRead, 0, 1);
    if (rc != 0) {
      fprintf(stderr, "qel_read_bench: read failed: 0x%08X\n", rc);
      return 1;
    }
    frames += tdRead;
  }
  const double wall = Now() - t0;
  QelStopInput();
  QelClose();
  printf("c %u frames/s %.1f\n", block, (double)frames / wall);
  free(td);
  free(fd);
  return 0;
}
