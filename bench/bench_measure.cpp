// bench_measure: runs a command as a child and prints, on one line of
// standard output, its wall-clock seconds, its peak resident memory in
// kilobytes (getrusage of the child, via wait4), its exit status and the
// processor seconds (user and system) of the child and of every child of
// its own it waited for:
//
//   bench_measure COMMAND [ARGS...]   ->   "0.512345 10432 0 0.498120"
//
// The child's standard output goes to /dev/null; its standard error stays.
// A child killed by a signal gives the status 128 + the signal number.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_measure COMMAND [ARGS...]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    ::execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) < 0) return 1;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("%.6f %ld %d %.6f\n", secs, ru.ru_maxrss, code, cpu);
  return 0;
}
