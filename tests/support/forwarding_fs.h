// The base of the tests' file system doubles: a FileSystem and a File that
// pass every call on to another one, so a double overrides only the calls
// it watches, counts or fails, and still forwards everything else the
// interface has (locks, the opener search, directories) as the real one
// answers it.
//
// Contract:
//  - ForwardingFile passes every File call to the file it wraps (its
//    target), and has the target's path.  target() is that file; a double
//    whose file is gone (a simulated crash) closes it with CloseTarget(),
//    and every call it does not override must then not be made.
//  - ForwardingFileSystem passes every FileSystem call to its target file
//    system (the POSIX one unless given), and hands out the target's files
//    as they are.  A double that watches file calls overrides Open and
//    wraps them:
//      return std::make_unique<MyFile>(ForwardingFileSystem::Open(p, m));
//  - Directories: OpenDirectory gives a directory whose calls on entries
//    (Open, Stat, List, Rename, Remove, Sync, and the subdirectory calls:
//    OpenSubdirectory, MakeSubdirectory, RemoveSubdirectory, MoveTo,
//    FreeSpace) come back to this file
//    system's path calls, with JoinPath(directory, name), so a double that
//    overrides Rename sees a step's renames however the step names its
//    files.  Its CreateUnnamed makes a named file and removes it at once
//    through those calls (the fallback of a file system without unnamed
//    files): the create is a change a double must see.  The three calls
//    only a directory has come to the virtual WhyNotReplaceable(dir, name),
//    CopyAttributes(dir, from, to) and CloseOpensOf(dir, name) here, which
//    put them to the target's own directory, `to` unwrapped from its
//    ForwardingFile.  A double that
//    needs the target's directory handle itself (a step must keep to the
//    directory it opened when its path is moved) overrides OpenDirectory
//    with TargetDirectory(path); the files opened through that handle are
//    the target's, not the double's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/filesystem.h"

namespace testing_support {

class ForwardingFile : public engine::File {
 public:
  explicit ForwardingFile(std::unique_ptr<engine::File> target)
      : engine::File(target->path()), target_(std::move(target)) {}

  size_t ReadAt(uint64_t off, void* buf, size_t n) override { return target_->ReadAt(off, buf, n); }
  void WriteAt(uint64_t off, const void* buf, size_t n) override { target_->WriteAt(off, buf, n); }
  uint64_t Size() override { return target_->Size(); }
  void Truncate(uint64_t size) override { target_->Truncate(size); }
  void Sync() override { target_->Sync(); }
  void StartWriteback(uint64_t off, uint64_t n) override { target_->StartWriteback(off, n); }
  void DropCache(uint64_t off, uint64_t n) override { target_->DropCache(off, n); }
  bool TryLock(engine::LockMode mode) override { return target_->TryLock(mode); }
  bool TryShareLock(engine::LockMode mode) override { return target_->TryShareLock(mode); }
  std::optional<engine::RangeLock> FindRangeLock() override { return target_->FindRangeLock(); }
  bool OpenOnlyHere() override { return target_->OpenOnlyHere(); }
  Lease TakeWriteLease() override { return target_->TakeWriteLease(); }
  void ReleaseLease() override { target_->ReleaseLease(); }
  bool LeaseBroken() override { return target_->LeaseBroken(); }
  bool HoldWholeFileLock() override { return target_->HoldWholeFileLock(); }
  bool LocksHandedOn() override { return target_->LocksHandedOn(); }
  uint64_t Identity() override { return target_->Identity(); }
  void TakeAccessOf(const engine::FileStat& like) override { target_->TakeAccessOf(like); }

  // The wrapped file; null after CloseTarget.
  engine::File* target() const { return target_.get(); }

 protected:
  void CloseTarget() { target_.reset(); }

 private:
  std::unique_ptr<engine::File> target_;
};

class ForwardingFileSystem : public engine::FileSystem {
 public:
  explicit ForwardingFileSystem(
      std::shared_ptr<engine::FileSystem> target = engine::DefaultFileSystem())
      : target_(std::move(target)) {}

  std::unique_ptr<engine::File> Open(const std::string& path, engine::OpenMode mode) override {
    return target_->Open(path, mode);
  }
  bool Stat(const std::string& path, engine::FileStat* out) override {
    return target_->Stat(path, out);
  }
  std::vector<engine::DirEntry> ListDirectory(const std::string& dir) override {
    return target_->ListDirectory(dir);
  }
  void Rename(const std::string& from, const std::string& to) override {
    target_->Rename(from, to);
  }
  void Remove(const std::string& path) override { target_->Remove(path); }
  void MakeDirectory(const std::string& path, uint32_t mode) override {
    target_->MakeDirectory(path, mode);
  }
  void RemoveDirectory(const std::string& path) override { target_->RemoveDirectory(path); }
  std::optional<uint64_t> FreeSpace(const std::string& dir) override {
    return target_->FreeSpace(dir);
  }
  void SyncDirectory(const std::string& dir) override { target_->SyncDirectory(dir); }
  std::string CurrentDirectory() override { return target_->CurrentDirectory(); }
  engine::OpenerSearch FindOpeners(const std::vector<uint64_t>& identities) override {
    return target_->FindOpeners(identities);
  }
  engine::MountInfo DescribeMount(const std::string& dir) override {
    return target_->DescribeMount(dir);
  }
  std::string BrokenLease(const std::vector<uint64_t>& identities) override {
    return target_->BrokenLease(identities);
  }
  int OpensHere(uint64_t identity) override { return target_->OpensHere(identity); }
  std::unique_ptr<engine::Directory> OpenDirectory(const std::string& path) override {
    return std::make_unique<RoutedDirectory>(*this, path);
  }
  // The target's watch: it sees the changes made through this double too
  // (they reach the target).  A double that shows another listing than the
  // target's returns null here, so that every listing passes through it.
  std::unique_ptr<engine::DirectoryWatch> WatchDirectory(const std::string& dir) override {
    return target_->WatchDirectory(dir);
  }

  // The calls only a directory has, for the directories opened here.
  virtual std::string WhyNotReplaceable(const std::string& dir, const std::string& name) {
    return target_->OpenDirectory(dir)->WhyNotReplaceable(name);
  }
  virtual void CopyAttributes(const std::string& dir, const std::string& from, engine::File& to) {
    engine::File* file = &to;
    if (auto* wrapped = dynamic_cast<ForwardingFile*>(&to)) file = wrapped->target();
    if (file) target_->OpenDirectory(dir)->CopyAttributes(from, *file);
  }

  virtual void CloseOpensOf(const std::string& dir, const std::string& name) {
    target_->OpenDirectory(dir)->CloseOpensOf(name);
  }

  engine::FileSystem& target() const { return *target_; }

 protected:
  std::unique_ptr<engine::Directory> TargetDirectory(const std::string& path) {
    return target_->OpenDirectory(path);
  }

 private:
  class RoutedDirectory : public engine::Directory {
   public:
    RoutedDirectory(ForwardingFileSystem& fs, std::string path)
        : engine::Directory(std::move(path)), fs_(fs) {}
    std::unique_ptr<engine::File> Open(const std::string& name, engine::OpenMode mode) override {
      return fs_.Open(Entry(name), mode);
    }
    bool Stat(const std::string& name, engine::FileStat* out) override {
      return fs_.Stat(Entry(name), out);
    }
    std::vector<engine::DirEntry> List() override { return fs_.ListDirectory(path()); }
    void Rename(const std::string& from, const std::string& to) override {
      fs_.Rename(Entry(from), Entry(to));
    }
    void Remove(const std::string& name) override { fs_.Remove(Entry(name)); }
    void Sync() override { fs_.SyncDirectory(path()); }
    std::string WhyNotReplaceable(const std::string& name) override {
      return fs_.WhyNotReplaceable(path(), name);
    }
    void CopyAttributes(const std::string& from, engine::File& to) override {
      fs_.CopyAttributes(path(), from, to);
    }
    void CloseOpensOf(const std::string& name) override { fs_.CloseOpensOf(path(), name); }
    std::unique_ptr<engine::Directory> OpenSubdirectory(const std::string& name) override {
      engine::FileStat st;
      if (!fs_.Stat(Entry(name), &st))
        throw engine::Error(engine::ErrorKind::kNotFound, "Cannot open directory " + Entry(name));
      if (st.is_link || !st.is_directory)
        throw engine::Error(engine::ErrorKind::kInvalid, Entry(name) + " is not a directory");
      return fs_.OpenDirectory(Entry(name));
    }
    void MakeSubdirectory(const std::string& name, uint32_t mode) override {
      fs_.MakeDirectory(Entry(name), mode);
    }
    void RemoveSubdirectory(const std::string& name) override { fs_.RemoveDirectory(Entry(name)); }
    void MoveTo(const std::string& from, engine::Directory& to,
                const std::string& to_name) override {
      fs_.Rename(Entry(from), engine::JoinPath(to.path(), to_name));
    }
    std::optional<uint64_t> FreeSpace() override { return fs_.FreeSpace(path()); }
    // CreateUnnamed: Directory's own, through Stat, Open and Remove above.

   private:
    std::string Entry(const std::string& name) const { return engine::JoinPath(path(), name); }
    ForwardingFileSystem& fs_;
  };

  std::shared_ptr<engine::FileSystem> target_;
};

}  // namespace testing_support
