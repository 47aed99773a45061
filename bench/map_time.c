// Start-up of a windowed program: milliseconds from starting it to its first window mapped on
// the display, printed, then the program is ended. Watching the root window's map events, not
// polling for the window, leaves the figure to the program alone.
//
//   velmo_map_time COMMAND [ARGUMENT...]

#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: velmo_map_time COMMAND [ARGUMENT...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "velmo_map_time: cannot open the display\n");
    return 2;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  double start = now_ms();
  pid_t child = fork();
  if (child < 0)
    return 2;
  if (child == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    // Tooltips and menus are override-redirect; the program's window is not.
    if (event.type == MapNotify && !event.xmap.override_redirect) {
      printf("%.1f\n", now_ms() - start);
      break;
    }
  }
  kill(child, SIGTERM);
  waitpid(child, NULL, 0);
  return 0;
}
