/* What both reads floors do alike: keep kernel files open and read them again from the start,
 * keep a scan's lists, rank the three busiest, and tick once a second. */
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static inline int open_kept(int directory, const char* path, int flags) {
  int fd = openat(directory, path, flags | O_CLOEXEC);
  if (fd < 0)
    return -1;
  /* Away from the low numbers, as velmo keeps them. */
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 1024);
  if (high >= 0) {
    close(fd);
    fd = high;
  }
  return fd;
}

/* The whole file into `buffer`, terminated. */
static inline ssize_t read_again(int fd, char* buffer, size_t size) {
  ssize_t n = pread(fd, buffer, size - 1, 0);
  if (n >= 0)
    buffer[n] = '\0';
  return n;
}

/* Room for `needed` entries in each of a scan's two lists, `kept` and `fresh`, whose room is
 * `capacity`; it doubles. */
#define GROW_LISTS(kept, fresh, capacity, needed)               \
  do {                                                          \
    if ((needed) > (capacity)) {                                \
      (capacity) = (needed)*2;                                  \
      (kept) = realloc((kept), (capacity) * sizeof *(kept));    \
      (fresh) = realloc((fresh), (capacity) * sizeof *(fresh)); \
      if (!(kept) || !(fresh))                                  \
        abort();                                                \
    }                                                           \
  } while (0)

/* `pid`, busy by `delta`, in its place among the three busiest so far. */
static inline void rank(int top_pid[3], uint64_t top_delta[3], int pid, uint64_t delta) {
  for (int place = 0; place < 3; ++place) {
    if (delta > top_delta[place]) {
      for (int i = 2; i > place; --i) {
        top_delta[i] = top_delta[i - 1];
        top_pid[i] = top_pid[i - 1];
      }
      top_delta[place] = delta;
      top_pid[place] = pid;
      return;
    }
  }
}

/* The machine-wide files velmo reads each tick: CPU times, memory, one interface's counters. */
enum { machine_file_count = 4 };

static inline void keep_machine_files(int root, int kept[machine_file_count]) {
  const char* files[machine_file_count] = {"proc/stat", "proc/meminfo",
                                           "sys/class/net/lo/statistics/rx_bytes",
                                           "sys/class/net/lo/statistics/tx_bytes"};
  for (int i = 0; i < machine_file_count; ++i)
    kept[i] = open_kept(root, files[i], O_RDONLY);
}

static inline void read_machine_files(const int kept[machine_file_count], char* buffer,
                                      size_t size) {
  for (int i = 0; i < machine_file_count; ++i)
    if (kept[i] >= 0)
      read_again(kept[i], buffer, size);
}

/* For ever, a tick a second as velmo's timers: the machine-wide files, then `scan`. */
static inline void read_every_second(int root, void (*scan)(void* context), void* context,
                                     char* buffer, size_t size) {
  int kept[machine_file_count];
  keep_machine_files(root, kept);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    read_machine_files(kept, buffer, size);
    scan(context);
    next.tv_sec += 1;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
    }
  }
}
