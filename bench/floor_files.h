/* What both reads floors do with a kernel file they keep: open it once, away from the low
 * descriptor numbers as velmo does, and read it again from the start each tick. */
#pragma once

#include <fcntl.h>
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
