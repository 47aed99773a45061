/* The least reading a monitor with velmo's figures can do, by the cheapest method known: once a
 * second /proc/stat, /proc/meminfo and two network counters, each kept open and read again with
 * one pread; a listing of /proc from a kept descriptor (lseek to the start, getdents64 into a
 * reused buffer); each process's processor time from its CPU-time clock (clock_gettime on the
 * clock clock_getcpuclockid gave when the process was first seen) instead of its stat file; and
 * the names of the three processes that used the most processor time since the last second.
 * Nothing is shown. The whole-program benchmark measures velmo against it beside
 * velmo_floor_reads, which reads every /proc/<pid>/stat. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "floor_common.h"

struct process {
  int pid;
  clockid_t clock;
  uint64_t nanoseconds;
};

struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

/* /proc lists processes in ascending pid order, so one scan merges the listing with the list
 * kept from the last one. */
static struct process* kept;
static struct process* fresh;
static size_t kept_count, capacity;
static char buffer[65536];
static char listing[65536];

static int parse_pid(const char* name) {
  long pid = 0;
  if (*name == '\0')
    return 0;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9' || pid > 0x3fffffff)
      return 0;
    pid = pid * 10 + (*name - '0');
  }
  return (int)pid;
}

/* The name of a shown process, read where it is needed: a name can change with exec. */
static void read_name(int proc, int pid) {
  char path[32];
  snprintf(path, sizeof path, "%d/comm", pid);
  int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  read_again(fd, buffer, sizeof buffer);
  close(fd);
}

static void sample(struct process* process, int known, uint64_t before, int top_pid[3],
                   uint64_t top_delta[3]) {
  /* A reused pid shows a clock below the old process's: a new process, share 0 at first. */
  uint64_t delta = known && process->nanoseconds >= before ? process->nanoseconds - before : 0;
  rank(top_pid, top_delta, process->pid, delta);
}

static void scan(int proc) {
  int top_pid[3] = {0, 0, 0};
  uint64_t top_delta[3] = {0, 0, 0};
  size_t fresh_count = 0, old = 0;
  if (lseek(proc, 0, SEEK_SET) < 0)
    return;
  for (;;) {
    long n = syscall(SYS_getdents64, proc, listing, sizeof listing);
    if (n <= 0)
      break;
    for (long at = 0; at < n;) {
      struct linux_dirent64* entry = (struct linux_dirent64*)(listing + at);
      at += entry->d_reclen;
      int pid = parse_pid(entry->d_name);
      if (pid <= 0)
        continue;
      while (old < kept_count && kept[old].pid < pid)
        ++old;
      GROW_LISTS(kept, fresh, capacity, fresh_count + 1);
      struct process process = {pid, 0, 0};
      int known = old < kept_count && kept[old].pid == pid;
      if (known)
        process = kept[old++];
      else if (clock_getcpuclockid(pid, &process.clock) != 0)
        continue;
      uint64_t before = process.nanoseconds;
      struct timespec time;
      if (clock_gettime(process.clock, &time) != 0)
        continue; /* ended since the listing */
      process.nanoseconds = (uint64_t)time.tv_sec * 1000000000u + (uint64_t)time.tv_nsec;
      sample(&process, known, before, top_pid, top_delta);
      fresh[fresh_count++] = process;
    }
  }
  struct process* swap = kept;
  kept = fresh;
  fresh = swap;
  kept_count = fresh_count;
  for (int place = 0; place < 3; ++place)
    if (top_pid[place] > 0)
      read_name(proc, top_pid[place]);
}

static void scan_every_tick(void* proc) {
  scan(*(int*)proc);
}

int main(void) {
  int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0)
    return 1;
  int proc = open_kept(root, "proc", O_RDONLY | O_DIRECTORY);
  if (proc < 0)
    return 1;
  read_every_second(root, scan_every_tick, &proc, buffer, sizeof buffer);
  return 0;
}
