/* The least reading a monitor with velmo's figures can do: once a second /proc/stat,
 * /proc/meminfo, two network counters, a listing of /proc and every /proc/<pid>/stat, and the
 * three processes that used the most processor time since the last second. Every file stays
 * open and is read again with one pread; nothing is shown. The whole-program benchmark
 * measures velmo against it. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "floor_common.h"

struct process {
  int pid;
  int fd;
  unsigned long long ticks;
};

/* /proc lists processes in ascending pid order, so one scan merges the listing with the list
 * kept from the last one. */
static struct process* kept;
static struct process* fresh;
static size_t kept_count, capacity;
static char buffer[65536];

/* utime + stime: fields 14 and 15, counted after the last ')' that ends the name. */
static unsigned long long stat_ticks(void) {
  char* end = strrchr(buffer, ')');
  if (!end)
    return 0;
  char* field = end + 2;
  for (int i = 3; i < 14 && field; ++i) {
    field = strchr(field, ' ');
    if (field)
      ++field;
  }
  if (!field)
    return 0;
  char* rest;
  unsigned long long utime = strtoull(field, &rest, 10);
  return utime + strtoull(rest, NULL, 10);
}

static void scan(DIR* directory) {
  int proc = dirfd(directory);
  int top_pid[3] = {0, 0, 0};
  uint64_t top_delta[3] = {0, 0, 0};
  size_t fresh_count = 0, old = 0;
  rewinddir(directory);
  struct dirent* entry;
  while ((entry = readdir(directory))) {
    char* end;
    long pid = strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0)
      continue;
    while (old < kept_count && kept[old].pid < pid)
      close(kept[old++].fd);
    GROW_LISTS(kept, fresh, capacity, fresh_count + 1);
    struct process process = {(int)pid, -1, 0};
    unsigned long long before = 0;
    int known = old < kept_count && kept[old].pid == pid;
    if (known) {
      process = kept[old++];
      before = process.ticks;
    }
    if (process.fd < 0 || read_again(process.fd, buffer, sizeof buffer) <= 0) {
      if (process.fd >= 0)
        close(process.fd);
      char path[32];
      snprintf(path, sizeof path, "%ld/stat", pid);
      process.fd = open_kept(proc, path, O_RDONLY);
      known = 0;
      if (process.fd < 0 || read_again(process.fd, buffer, sizeof buffer) <= 0)
        continue;
    }
    process.ticks = stat_ticks();
    uint64_t delta = known ? process.ticks - before : 0;
    rank(top_pid, top_delta, process.pid, delta);
    fresh[fresh_count++] = process;
  }
  while (old < kept_count)
    close(kept[old++].fd);
  struct process* swap = kept;
  kept = fresh;
  fresh = swap;
  kept_count = fresh_count;
  (void)top_pid;
}

static void scan_every_tick(void* proc) {
  scan(proc);
}

int main(void) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* proc = opendir("/proc");
  if (root < 0 || !proc)
    return 1;
  read_every_second(root, scan_every_tick, proc, buffer, sizeof buffer);
  return 0;
}
