/* The reference for ReadBench: the same loop of QelReadFrames in C, TD and
 * FD, four frames per call. Prints "c BLOCK frames/s F".
 *
 *   qel_read_bench BLOCK SECONDS */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "QelApi.h"

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const uint32_t block = (uint32_t)strtoul(argv[1], NULL, 10);
  const double seconds = strtod(argv[2], NULL);
  const double openBy = Now() + 30;
  uint32_t rc;
  /* Tries for up to 30 s; a last failure stays in rc, so the setup check below still reports it. */
  do {
    rc = QelOpen();
  } while (rc != 0 && Now() < openBy);
  uint32_t mics = 0;
  /* rc ends non-zero if any call failed, so the printed value can be several codes ORed together.
     C leaves the order of these operands open, so none may depend on another. */
  rc |= QelSetTimeDomainBlockSize(block) | QelSetFrequencyDomainBlockSize(block) |
        QelSetFrequencyDomainEnabled(1) | QelSetFrequencyDomainOverlapEnabled(0) | QelGetMicrophoneCount(&mics);
  if (rc != 0) {
    fprintf(stderr, "qel_read_bench: setup failed: 0x%08X\n", rc);
    return 1;
  }
  /* With overlap off one count serves both buffers: 64 microphones and a block of 2048 give 524288
     values, 2 MiB each. */
  const uint32_t values = mics * block * 4;
  int32_t* td = malloc(values * sizeof *td);
  float* fd = malloc(values * sizeof *fd);
  if (td == NULL || fd == NULL || QelStartInput() != 0) return 1;
  uint64_t frames = 0;
  const double t0 = Now();
  while (Now() - t0 < seconds) {
    uint32_t tdRead = 0, fdRead = 0;
    rc = QelReadFrames(td, fd, values, values, &tdRead, &fdRead, 0, 1);
    if (rc != 0) {
      fprintf(stderr, "qel_read_bench: read failed: 0x%08X\n", rc);
      return 1;
    }
    frames += tdRead;
  }
  /* Measured before the stop and close, and used instead of SECONDS because the last read can end
     past the limit. */
  const double wall = Now() - t0;
  QelStopInput();
  QelClose();
  printf("c %u frames/s %.1f\n", block, (double)frames / wall);
  free(td);
  free(fd);
  return 0;
}
