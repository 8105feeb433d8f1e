// A forked child that takes something (a lock, an open file) and holds it
// until the test lets it go: the other process of the lock tests.
//
// Contract: HeldChild(act, inherited) forks; the child closes the pipe ends
// it does not use (with Inherited::kClose every other file it inherited as
// well, as another program has only its own), calls `act` once, reports over
// a pipe whether it returned true, and then holds whatever `act` left open
// until Release() closes that pipe, Kill() ends it, or the destructor
// releases it.  The constructor returns once the child has reported:
// granted() is what `act` returned (false when the child could not report),
// pid() the child's process id.  `act` runs in the child only, must leave
// what it took open (the child never returns from it into the test) and
// should not touch gtest.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace testing_support {

class HeldChild {
 public:
  // What the child keeps of the files the test has open.
  enum class Inherited { kKeep, kClose };

  HeldChild(const std::function<bool()>& act, Inherited inherited) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (inherited == Inherited::kClose) {
        for (int fd = 3; fd < 1024; ++fd)
          if (fd != ready[1] && fd != release[0]) ::close(fd);
      } else {
        ::close(ready[0]);
        ::close(release[1]);
      }
      char ok = act() ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(3);
      char c;
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char ok = 'n';
    if (::read(ready[0], &ok, 1) != 1) ok = 'n';
    ::close(ready[0]);
    granted_ = ok == 'y';
  }
  ~HeldChild() { Release(); }
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;

  bool granted() const { return granted_; }
  pid_t pid() const { return pid_; }

  // Lets the child go and waits for it to end.
  void Release() {
    if (pid_ <= 0) return;
    ::close(release_fd_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Ends the child as a crash would: nothing of it runs any more.
  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    Release();
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool granted_ = false;
};

}  // namespace testing_support
