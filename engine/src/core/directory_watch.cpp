// inotify watches of local directories (see directory_watch.h).
#include "core/directory_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace engine::core {
namespace {

class InotifyWatch : public DirectoryWatch {
 public:
  explicit InotifyWatch(int fd) : fd_(fd) {}
  ~InotifyWatch() override { ::close(fd_); }
  InotifyWatch(const InotifyWatch&) = delete;
  InotifyWatch& operator=(const InotifyWatch&) = delete;

  bool TakeChanges(std::vector<std::string>* names) override {
    if (lost_) return false;
    std::vector<std::string> found;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN) lost_ = true;
        break;
      }
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        if (ev->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
          lost_ = true;
        else if (ev->len > 0)
          found.emplace_back(ev->name, ::strnlen(ev->name, ev->len));
      }
    }
    if (lost_) return false;
    names->insert(names->end(), found.begin(), found.end());
    return true;
  }

 private:
  int fd_;
  bool lost_ = false;
};

}  // namespace

std::unique_ptr<DirectoryWatch> WatchLocalDirectory(const std::string& dir) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                        IN_MOVE_SELF | IN_ONLYDIR;
  if (::inotify_add_watch(fd, dir.empty() ? "." : dir.c_str(), mask) < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<InotifyWatch>(fd);
}

}  // namespace engine::core
