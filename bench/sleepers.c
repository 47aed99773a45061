/* Starts COUNT sleeping processes and keeps them until it is stopped (SIGTERM or SIGINT), so
 * that the whole-program benchmark can measure at a given number of processes. Each child
 * dies with this process. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

static void stop(int signal_number) {
  (void)signal_number;
  /* The children follow through their death signal. */
  _exit(0);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s COUNT\n", argv[0]);
    return 2;
  }
  long count = strtol(argv[1], NULL, 10);
  pid_t parent = getpid();
  for (long i = 0; i < count; ++i) {
    pid_t child = fork();
    if (child < 0) {
      perror("fork");
      return 1;
    }
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent)
        _exit(0);
      for (;;)
        pause();
    }
  }
  signal(SIGTERM, stop);
  signal(SIGINT, stop);
  /* Told on stdout once every child exists. */
  printf("%ld\n", count);
  fflush(stdout);
  for (;;)
    pause();
}
