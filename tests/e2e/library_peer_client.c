/* library_peer_client: an application of the QelApi client library for the
 * end-to-end tests of whom the library talks to. It sees only the installed
 * header and library.
 *
 *   library_peer_client opens COUNT     COUNT times: open the device, close
 *                                       it and disconnect from the service
 *                                       (so that the next open connects
 *                                       anew); prints "open I: CODE SECONDS"
 *                                       per open and exits 0 when every open
 *                                       succeeded
 *   library_peer_client fails [UID]     becomes user UID first when given
 *                                       (the process must run as root then);
 *                                       opens once and prints the result as
 *                                       "code CODE", "seconds SECONDS" and
 *                                       "text TEXT" (the last-error text);
 *                                       exits 0 when the open failed
 */
#define _GNU_SOURCE

#include <grp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "QelApi.h"

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static int Opens(int count) {
  int failures = 0;
  for (int i = 1; i <= count; ++i) {
    const double start = Now();
    const uint32_t code = QelOpen();
    printf("open %d: 0x%08X %.1f\n", i, code, Now() - start);
    fflush(stdout);
    if (code != 0) failures++;
    QelClose();
    Qel00000041();
  }
  return failures == 0 ? 0 : 1;
}

static int Fails(const char* user) {
  if (user != NULL) {
    const uid_t uid = (uid_t)strtoul(user, NULL, 10);
    if (setgroups(0, NULL) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
      printf("cannot become user %s\n", user);
      return 2;
    }
  }
  const double start = Now();
  const uint32_t code = QelOpen();
  const double seconds = Now() - start;
  char text[512];
  memset(text, 0, sizeof text);
  QelGetLastErrorString(text, sizeof text);
  printf("code 0x%08X\nseconds %.1f\ntext %s\n", code, seconds, text);
  fflush(stdout);
  return code != 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "opens") == 0) return Opens(atoi(argv[2]));
  if (argc >= 2 && strcmp(argv[1], "fails") == 0) return Fails(argc >= 3 ? argv[2] : NULL);
  fprintf(stderr, "usage: library_peer_client opens COUNT|fails [UID]\n");
  return 2;
}
