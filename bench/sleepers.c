/* Starts COUNT sleeping processes and keeps them until it is stopped (SIGTERM or SIGINT), so
 * that the whole-program benchmark can measure at a given number of processes. With --churn it
 * also starts one short-lived process a second, as on a desktop (a shell prompt, a cron job, a
 * browser's helper): each sleeps a tenth of a second and ends. Each child dies with this
 * process. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void stop(int signal_number) {
  (void)signal_number;
  /* The children follow through their death signal. */
  _exit(0);
}

static pid_t start_child(pid_t parent, long lifetime_ns) {
  pid_t child = fork();
  if (child != 0)
    return child;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent)
    _exit(0);
  if (lifetime_ns > 0) {
    prctl(PR_SET_NAME, "short-lived", 0, 0, 0);
    struct timespec lifetime = {0, lifetime_ns};
    nanosleep(&lifetime, NULL);
    _exit(0);
  }
  for (;;)
    pause();
}

int main(int argc, char** argv) {
  int churn = argc > 1 && strcmp(argv[1], "--churn") == 0;
  if (argc != 2 + churn) {
    fprintf(stderr, "usage: %s [--churn] COUNT\n", argv[0]);
    return 2;
  }
  long count = strtol(argv[1 + churn], NULL, 10);
  pid_t parent = getpid();
  for (long i = 0; i < count; ++i) {
    if (start_child(parent, 0) < 0) {
      perror("fork");
      return 1;
    }
  }
  signal(SIGTERM, stop);
  signal(SIGINT, stop);
  /* Told on stdout once every child exists. */
  printf("%ld\n", count);
  fflush(stdout);
  if (!churn) {
    for (;;)
      pause();
  }
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    ++next.tv_sec;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) != 0) {
    }
    /* Reaped as it ends, so that it leaves no zombie in /proc. */
    pid_t short_lived = start_child(parent, 100000000);
    if (short_lived > 0)
      waitpid(short_lived, NULL, 0);
  }
}
