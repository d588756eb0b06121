/* soak_client: the client of the service's memory soak (run_soak.sh). It
 * opens the device (retrying for up to a minute while the service still
 * finds, powers and loads it), with "acquire" also starts acquisition, says
 * "open" on its output and then waits to be killed: the soak ends it with
 * SIGKILL, so the service sees a client that vanished. */
#define _DEFAULT_SOURCE

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "QelApi.h"

#define OPEN_LIMIT_S 60

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  const int acquire = argc > 1 && strcmp(argv[1], "acquire") == 0;
  const double end = Now() + OPEN_LIMIT_S;
  uint32_t code;
  while ((code = QelOpen()) != 0 && Now() < end) usleep(100000);
  if (code != 0) {
    printf("QelOpen failed: 0x%08X\n", code);
    return 1;
  }
  if (acquire && (code = QelStart()) != 0) {
    printf("QelStart failed: 0x%08X\n", code);
    return 1;
  }
  printf("open\n");
  fflush(stdout);
  for (;;) pause();
}
