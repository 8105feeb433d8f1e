// Running other programs from a test: a command with its output captured,
// and a program kept running while the test works beside it.
//
// Contract: RunCommand runs `argv` (no shell: arguments are passed as they
// are; argv[0] is looked up on PATH when it has no slash) with `input` on
// its standard input, and returns its exit status (-1
// when it could not run or ended on a signal) with standard output and
// standard error captured apart.  HeldProgram starts `argv` with its
// standard input a pipe the test holds, reads its first line of output
// (e.g. "holding" or "busy"), and lets it run until Release() closes that
// pipe (or Kill() ends it); the destructor releases it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

struct ProgramOutput {
  int rc = -1;
  std::string out, err;
};

namespace process_detail {

inline pid_t Spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd,
                   const std::vector<int>& close_fds) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  for (int fd : close_fds) posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

inline int WaitExit(pid_t pid) {
  if (pid <= 0) return -1;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace process_detail

inline ProgramOutput RunCommand(const std::vector<std::string>& argv,
                                const std::string& input = std::string()) {
  ProgramOutput o;
  int in[2], out[2], err[2];
  if (argv.empty() || pipe2(in, O_CLOEXEC) != 0) return o;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return o;
  pid_t pid = process_detail::Spawn(argv, in[0], out[1], err[1], {});
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed the input and drain both outputs together, so a chatty child never
  // blocks on a full pipe.
  size_t fed = 0;
  int in_fd = in[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(p, in_fd >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_fd, input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if (n < 0 || fed == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? o.out : o.err).append(buf, static_cast<size_t>(n));
      } else {
        (i == 0 ? out_open : err_open) = false;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  o.rc = process_detail::WaitExit(pid);
  return o;
}

class HeldProgram {
 public:
  explicit HeldProgram(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (argv.empty() || pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    pid_ = process_detail::Spawn(argv, in[0], out[1], -1, {});
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    char c;
    while (read(stdout_, &c, 1) == 1 && c != '\n') line_ += c;
  }
  ~HeldProgram() {
    Release();
    if (stdout_ >= 0) close(stdout_);
  }
  HeldProgram(const HeldProgram&) = delete;
  HeldProgram& operator=(const HeldProgram&) = delete;

  // The first line it printed (without the newline).
  const std::string& line() const { return line_; }
  pid_t pid() const { return pid_; }
  // Closes its standard input and waits for it; returns its exit status.
  int Release() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    int rc = process_detail::WaitExit(pid_);
    if (pid_ > 0) rc_ = rc;
    pid_ = -1;
    return rc_;
  }
  int Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    return Release();
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  int rc_ = -1;
  std::string line_;
};

}  // namespace testing_support
