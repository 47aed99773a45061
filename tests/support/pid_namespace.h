#pragma once

// Real processes in fresh PID and mount namespaces, for tests that need a process table of their
// own. Creating the namespaces needs root; callers skip without it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmo::testing_support {

// What process 1 of the namespaces saw, one "key value…" line each, or "error …".
using Report = std::map<std::string, std::vector<std::string>>;

// Runs `body` as process 1 of fresh PID and mount namespaces with a /proc of their own, and
// returns the lines it printed to its `out` stream.
template <typename Body>
inline Report in_pid_namespace(Body body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0)
    return {{"error", {"pipe"}}};
  pid_t outer = ::fork();
  if (outer == 0) {
    ::close(pipe_fds[0]);
    // Neither this process nor the namespace outlives a test that ended early.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The test's own process stays in its namespace; only the children of this one move.
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
      ::_exit(2);
    pid_t init = ::fork();
    if (init == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      FILE* out = ::fdopen(pipe_fds[1], "w");
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        std::fputs("error mount\n", out);
        ::_exit(1);
      }
      body(out);
      std::fflush(out);
      // Every other process of the namespace ends with this one.
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(init, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(outer, &status, 0);
  Report report;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    std::vector<std::string>& values = report[key];
    for (std::string word; words >> word;)
      values.push_back(word);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    report["error"].push_back("exit " + std::to_string(status));
  return report;
}

// Keeps a processor busy until the process ends. The volatile store is work the compiler must
// keep: a loop with no observable effect may be assumed to end, and clang removes it.
[[noreturn]] inline void spin_forever() {
  volatile unsigned long turns = 0;
  for (;;)
    turns = turns + 1;
}

// A process named `name` with `busy_threads` threads spinning beside a main thread that only
// waits; the main thread spins too if `main_busy`. It ends with the namespace.
inline pid_t start_process(const char* name, int busy_threads, bool main_busy) {
  pid_t pid = ::fork();
  if (pid != 0)
    return pid;
  ::prctl(PR_SET_NAME, name, 0, 0, 0);
  for (int i = 0; i < busy_threads; ++i)
    std::thread(spin_forever).detach();
  if (main_busy)
    spin_forever();
  for (;;)
    ::pause();
}

// Run time of `pid`, all threads, in seconds.
inline double run_time(pid_t pid) {
  clockid_t clock;
  timespec now{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0)
    return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Waits until `pid` has run for `seconds` more than `since`; false after a minute without.
inline bool wait_for_run_time(pid_t pid, double since, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (run_time(pid) - since < seconds) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace velmo::testing_support
