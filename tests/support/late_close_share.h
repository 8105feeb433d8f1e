// A test file system that behaves as an SMB share seen through a FUSE
// client (smbnetfs) does, over the real one: without a server.
//  - It says every directory is an smbnetfs mount (other machines' use
//    cannot be seen there; an exclusive open needs the user's word).
//  - A file that is open cannot be renamed, renamed over or removed: the
//    call fails with EBUSY.
//  - A close reaches the server late: the file counts as open until the
//    close arrives, and one waiting close arrives at each refused call (as
//    the daemon catches up while the caller tries again) or at
//    ArriveAll().  When the close of a file written through that open
//    arrives, the server sets the file's modification time (to a moment
//    after its last write), as an SMB server does.
//  - HoldElsewhere(path) is another client's open of the file, until
//    ReleaseElsewhere(path).  FailRenameOnto(path) fails the next rename
//    onto `path` with EIO (once).
// Files are told apart by inode, so renames and every spelling of a path
// meet.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "engine/error.h"
#include "support/forwarding_fs.h"

namespace testing_support {

class LateClosingShare : public ForwardingFileSystem {
 public:
  engine::MountInfo DescribeMount(const std::string& dir) override {
    engine::MountInfo m;
    m.known = true;
    m.type = "fuse.smbnetfs";
    m.source = "smbnetfs";
    m.mount_point = dir;
    return m;
  }

  std::unique_ptr<engine::File> Open(const std::string& path, engine::OpenMode mode) override {
    auto f = std::make_unique<ShareFile>(*this, ForwardingFileSystem::Open(path, mode), path);
    ++opens_[f->ino()];
    return f;
  }
  void Rename(const std::string& from, const std::string& to) override {
    RefuseWhileOpen(from);
    RefuseWhileOpen(to);
    if (!fail_onto_.empty() && Ino(to) == Ino(fail_onto_)) {
      fail_onto_.clear();
      throw engine::Error(engine::ErrorKind::kIO,
                          "Cannot rename " + from + " to " + to + ": " + std::strerror(EIO));
    }
    ForwardingFileSystem::Rename(from, to);
  }
  void Remove(const std::string& path) override {
    RefuseWhileOpen(path);
    ForwardingFileSystem::Remove(path);
  }
  void CloseOpensOf(const std::string& dir, const std::string& name) override {
    ForwardingFileSystem::CloseOpensOf(dir, name);
    const ino_t ino = Ino(engine::JoinPath(dir, name));
    for (auto& [file, ino_of] : live_)
      if (ino_of == ino) file->CloseNow();
  }

  void ArriveAll() {
    while (!waiting_.empty()) ArriveOne();
  }
  void HoldElsewhere(const std::string& path) { ++opens_[Ino(path)]; }
  void ReleaseElsewhere(const std::string& path) { --opens_[Ino(path)]; }
  void FailRenameOnto(const std::string& path) { fail_onto_ = path; }

 private:
  class ShareFile : public ForwardingFile {
   public:
    ShareFile(LateClosingShare& share, std::unique_ptr<engine::File> f, std::string path)
        : ForwardingFile(std::move(f)), share_(share), where_(std::move(path)) {
      ino_ = share_.Ino(where_);
      share_.live_[this] = ino_;
    }
    ~ShareFile() override {
      CloseNow();
      share_.live_.erase(this);
    }
    void WriteAt(uint64_t off, const void* buf, size_t n) override {
      ForwardingFile::WriteAt(off, buf, n);
      written_ = true;
    }
    void Truncate(uint64_t size) override {
      ForwardingFile::Truncate(size);
      written_ = true;
    }
    ino_t ino() const { return ino_; }
    // This client closed it; the server learns of it later.
    void CloseNow() {
      if (closed_) return;
      closed_ = true;
      share_.waiting_.push_back({ino_, written_ ? where_ : std::string()});
    }

   private:
    LateClosingShare& share_;
    std::string where_;
    ino_t ino_ = 0;
    bool written_ = false, closed_ = false;
  };
  struct Close {
    ino_t ino;
    std::string written;  // the path of a file written through the open
  };

  ino_t Ino(const std::string& path) const {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  void ArriveOne() {
    const Close c = waiting_.front();
    waiting_.pop_front();
    --opens_[c.ino];
    struct stat st;
    if (!c.written.empty() && ::stat(c.written.c_str(), &st) == 0) {
      timespec later[2] = {{0, UTIME_OMIT}, st.st_mtim};
      later[1].tv_nsec += 1234567;
      if (later[1].tv_nsec >= 1000000000) {
        later[1].tv_nsec -= 1000000000;
        ++later[1].tv_sec;
      }
      ::utimensat(AT_FDCWD, c.written.c_str(), later, 0);
    }
  }
  void RefuseWhileOpen(const std::string& path) {
    const ino_t ino = Ino(path);
    if (ino == 0 || opens_[ino] <= 0) return;
    if (!waiting_.empty()) ArriveOne();
    throw engine::Error(engine::ErrorKind::kIO,
                        "Cannot change " + path + ": " + std::strerror(EBUSY));
  }

  std::map<ino_t, int> opens_;  // opens the server knows of, by inode
  std::map<ShareFile*, ino_t> live_;
  std::deque<Close> waiting_;
  std::string fail_onto_;
};

}  // namespace testing_support
