/* Main-loop turns of a GLib program, for the whole-program benchmark. Preloaded (LD_PRELOAD),
 * it stands in for poll(): GLib's main loop blocks in poll() (g_poll) between turns, so a turn
 * is the time from one such poll's return to the next one's call, the time in which the program
 * can answer nothing, its X server's pings included. Only the main thread's polls called from
 * GLib count: the program's own and libxcb's (waiting for a reply) fall inside a turn, and those
 * of GDBus's thread outside the main loop.
 *
 *   VELMO_TURNS_FILE   where the figures go, as JSON (written to FILE.part, then renamed)
 *   VELMO_TURNS_FROM   CLOCK_MONOTONIC seconds: turns that begin before it are start-up, left out
 *   VELMO_TURNS_UNTIL  CLOCK_MONOTONIC seconds: turns that begin after it are left out, and the
 *                      figures are written at the first poll after it, from the main thread, so
 *                      that however the program is stopped afterwards they are there; a program
 *                      that exits before then writes what it has at exit
 *   VELMO_TURNS_OVER_MS the limit whose excess is counted (default 20)
 *
 * Nothing is allocated, and nothing written, before that: each turn goes into a histogram of
 * 10 µs buckets and, if it is among them, the longest few with the time each began. */
#define _GNU_SOURCE
/* This file defines poll itself, which the fortified headers would declare inline. */
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define BUCKET_NS 10000
/* Up to 250 ms; a longer turn goes in the last bucket, and the longest is kept exactly. */
#define BUCKETS 25000
#define KEPT 10

typedef int (*poll_function)(struct pollfd*, nfds_t, int);

struct turn {
  uint64_t began_ns;
  uint64_t length_ns;
};

static struct {
  poll_function real_poll;
  pthread_t main_thread;
  /* GLib's code: a poll called from here is the main loop's. */
  uintptr_t glib_start, glib_end;
  char path[PATH_MAX];
  uint64_t from_ns, until_ns, over_ns;
  int enabled, written;
  uint64_t began_ns; /* when the turn under way began; 0 before the first poll */
  uint64_t first_ns, last_ns;
  uint64_t turns, over, total_ns;
  uint32_t histogram[BUCKETS];
  struct turn longest[KEPT]; /* longest first */
} timer;

/* dlsym's object pointer to a function pointer, which ISO C has no cast for. */
static poll_function next_poll(void) {
  poll_function found;
  void* symbol = dlsym(RTLD_NEXT, "poll");
  memcpy(&found, &symbol, sizeof found);
  return found;
}

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

/* The variable's number of `unit`s, in nanoseconds. */
static uint64_t setting_ns(const char* name, double unit, uint64_t fallback) {
  const char* text = getenv(name);
  if (!text || !*text)
    return fallback;
  char* end;
  double value = strtod(text, &end) * unit;
  if (*end || !(value >= 0) || value > 1e18)
    return fallback;
  return (uint64_t)value;
}

static int find_glib(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  if (!info->dlpi_name || !strstr(info->dlpi_name, "/libglib-2.0.so"))
    return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    if (segment->p_type == PT_LOAD && (segment->p_flags & PF_X)) {
      timer.glib_start = info->dlpi_addr + segment->p_vaddr;
      timer.glib_end = timer.glib_start + segment->p_memsz;
      return 1;
    }
  }
  return 0;
}

/* A child forked or started by the program times nothing: the figures are the program's. */
static void forked(void) {
  timer.enabled = 0;
}

__attribute__((constructor)) static void start(void) {
  timer.real_poll = next_poll();
  /* Constructors run on the main thread, with every library the program links mapped. */
  timer.main_thread = pthread_self();
  dl_iterate_phdr(find_glib, NULL);
  const char* path = getenv("VELMO_TURNS_FILE");
  if (!path || !*path || strlen(path) + sizeof ".part" > sizeof timer.path)
    return;
  strcpy(timer.path, path);
  timer.from_ns = setting_ns("VELMO_TURNS_FROM", 1e9, 0);
  timer.until_ns = setting_ns("VELMO_TURNS_UNTIL", 1e9, UINT64_MAX);
  timer.over_ns = setting_ns("VELMO_TURNS_OVER_MS", 1e6, 20000000);
  unsetenv("VELMO_TURNS_FILE");
  unsetenv("VELMO_TURNS_FROM");
  unsetenv("VELMO_TURNS_UNTIL");
  unsetenv("VELMO_TURNS_OVER_MS");
  pthread_atfork(NULL, NULL, forked);
  timer.enabled = timer.glib_end > timer.glib_start;
}

static void record(uint64_t began, uint64_t length) {
  ++timer.turns;
  timer.total_ns += length;
  if (!timer.first_ns)
    timer.first_ns = began;
  timer.last_ns = began + length;
  if (length > timer.over_ns)
    ++timer.over;
  uint64_t bucket = length / BUCKET_NS;
  ++timer.histogram[bucket < BUCKETS ? bucket : BUCKETS - 1];
  if (length <= timer.longest[KEPT - 1].length_ns)
    return;
  int at = KEPT - 1;
  for (; at > 0 && timer.longest[at - 1].length_ns < length; --at)
    timer.longest[at] = timer.longest[at - 1];
  timer.longest[at] = (struct turn){began, length};
}

/* The shortest length that `share` of the turns do not exceed, to the bucket's upper edge (and
 * never above the longest turn). */
static double percentile_ms(double share) {
  if (!timer.turns)
    return 0;
  uint64_t rank = (uint64_t)(share * (double)timer.turns);
  if ((double)rank < share * (double)timer.turns)
    ++rank;
  uint64_t seen = 0;
  uint64_t edge = timer.longest[0].length_ns;
  for (int bucket = 0; bucket < BUCKETS; ++bucket) {
    seen += timer.histogram[bucket];
    if (seen >= rank) {
      if (bucket < BUCKETS - 1 && (uint64_t)(bucket + 1) * BUCKET_NS < edge)
        edge = (uint64_t)(bucket + 1) * BUCKET_NS;
      break;
    }
  }
  return (double)edge / 1e6;
}

static void write_figures(int steady_over) {
  timer.written = 1;
  static char text[4096];
  double seconds = timer.turns ? (double)(timer.last_ns - timer.first_ns) / 1e9 : 0;
  int length = snprintf(
      text, sizeof text,
      "{\"complete\": %s, \"turns\": %llu, \"seconds\": %.3f, \"busy_ms\": %.3f, "
      "\"longest_ms\": %.3f, \"p99_ms\": %.3f, \"p999_ms\": %.3f, \"over_ms\": %.3f, "
      "\"over\": %llu, \"longest\": [",
      steady_over ? "true" : "false", (unsigned long long)timer.turns, seconds,
      (double)timer.total_ns / 1e6, (double)timer.longest[0].length_ns / 1e6, percentile_ms(0.99),
      percentile_ms(0.999), (double)timer.over_ns / 1e6, (unsigned long long)timer.over);
  for (int i = 0; i < KEPT && timer.longest[i].length_ns && length < (int)sizeof text; ++i)
    length += snprintf(text + length, sizeof text - (size_t)length, "%s[%.3f, %.3f]", i ? ", " : "",
                       (double)(timer.longest[i].began_ns - timer.first_ns) / 1e9,
                       (double)timer.longest[i].length_ns / 1e6);
  if (length < (int)sizeof text)
    length += snprintf(text + length, sizeof text - (size_t)length, "]}\n");
  if (length >= (int)sizeof text)
    return;
  char part[PATH_MAX + 8];
  snprintf(part, sizeof part, "%s.part", timer.path);
  int saved = errno;
  int fd = open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    int whole = write(fd, text, (size_t)length) == length;
    if (close(fd) == 0 && whole)
      rename(part, timer.path);
  }
  errno = saved;
}

__attribute__((visibility("default"))) int poll(struct pollfd* fds, nfds_t count, int timeout) {
  if (!timer.real_poll)
    timer.real_poll = next_poll();
  uintptr_t caller = (uintptr_t)__builtin_return_address(0);
  if (!timer.enabled || timer.written || caller < timer.glib_start || caller >= timer.glib_end ||
      !pthread_equal(pthread_self(), timer.main_thread))
    return timer.real_poll(fds, count, timeout);
  uint64_t entered = now_ns();
  if (timer.began_ns >= timer.from_ns && timer.began_ns < timer.until_ns && timer.began_ns)
    record(timer.began_ns, entered - timer.began_ns);
  if (entered >= timer.until_ns)
    write_figures(1);
  int result = timer.real_poll(fds, count, timeout);
  int saved = errno;
  timer.began_ns = now_ns();
  errno = saved;
  return result;
}

__attribute__((destructor)) static void stop(void) {
  if (timer.enabled && !timer.written)
    write_figures(0);
}
