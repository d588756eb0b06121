/* Loads the client library the way an application does: dlopen, then dlsym
 * of every name in the export list. Loading must start no thread and open
 * no socket; before any named call the last-call name is "ABCDEFG".
 * Compiled as C99, so it also shows that the public headers are C.
 * Usage: api_dlopen_check LIBRARY EXPORT_LIST. Exit status 0 when all holds. */
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "QelApi.h"

typedef void (*LastCallFn)(char* buffer, uint32_t size);

static int CountEntries(const char* folder) {
  DIR* d = opendir(folder);
  int n = 0;
  struct dirent* e;
  if (d == NULL) return -1;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

static int CountSockets(void) {
  DIR* d = opendir("/proc/self/fd");
  int n = 0;
  struct dirent* e;
  char path[300];
  char target[256];
  if (d == NULL) return -1;
  while ((e = readdir(d)) != NULL) {
    ssize_t len;
    if (e->d_name[0] == '.') continue;
    snprintf(path, sizeof path, "/proc/self/fd/%s", e->d_name);
    len = readlink(path, target, sizeof target - 1);
    if (len <= 0) continue;
    target[len] = '\0';
    if (strncmp(target, "socket:", 7) == 0) ++n;
  }
  closedir(d);
  return n;
}

int main(int argc, char** argv) {
  const int threadsBefore = CountEntries("/proc/self/task");
  const int socketsBefore = CountSockets();
  void* library;
  FILE* list;
  char name[128];
  char lastCall[16];
  int names = 0;
  int failures = 0;
  LastCallFn lastCallFn;
  void* symbol;

  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY EXPORT_LIST\n", argv[0]);
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  list = fopen(argv[2], "r");
  if (list == NULL) {
    perror(argv[2]);
    return 1;
  }
  while (fscanf(list, "%127s", name) == 1) {
    ++names;
    if (dlsym(library, name) == NULL) {
      fprintf(stderr, "missing export %s\n", name);
      ++failures;
    }
  }
  fclose(list);
  if (names != 213) {
    fprintf(stderr, "the list holds %d names, not 213\n", names);
    ++failures;
  }
  if (CountEntries("/proc/self/task") != threadsBefore) {
    fprintf(stderr, "loading started a thread\n");
    ++failures;
  }
  if (CountSockets() != socketsBefore) {
    fprintf(stderr, "loading opened a socket\n");
    ++failures;
  }
  symbol = dlsym(library, "Qel00000210");
  if (symbol != NULL) {
    /* POSIX guarantees that a data pointer from dlsym converts to a
       function pointer; ISO C does not, so it is copied. */
    memcpy(&lastCallFn, &symbol, sizeof lastCallFn);
    memset(lastCall, 'x', sizeof lastCall);
    lastCallFn(lastCall, sizeof lastCall);
    if (strcmp(lastCall, "ABCDEFG") != 0) {
      fprintf(stderr, "last call before any named export: \"%.15s\"\n", lastCall);
      ++failures;
    }
  }
  if (dlclose(library) != 0) {
    fprintf(stderr, "dlclose: %s\n", dlerror());
    ++failures;
  }
  printf("%d exports looked up, %d failures\n", names, failures);
  return failures == 0 ? 0 : 1;
}
