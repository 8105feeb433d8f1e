// A file a commit stages (core/commit.h), as the step that fills it sees
// it: every call goes to the file itself, and the error of a write,
// truncate or sync names the table's file it is to replace besides its own
// hidden name ("Cannot write /d/.T.DBF~.DBT.tdbnew (the new /d/T.DBT): File
// too large"), so a full disk or a file-size limit says which of the
// table's files could not be written.
//
// Contract: path() is the staged file's own.  Release() hands back the file
// itself (for the table to keep once it stands under its target's name);
// the StagedFile may not be used after it.
#pragma once

#include <memory>
#include <string>

#include "engine/error.h"
#include "engine/filesystem.h"

namespace engine::core {

class StagedFile : public File {
 public:
  StagedFile(std::unique_ptr<File> file, std::string target_path);

  std::unique_ptr<File> Release() { return std::move(file_); }

  size_t ReadAt(uint64_t off, void* buf, size_t n) override { return file_->ReadAt(off, buf, n); }
  void WriteAt(uint64_t off, const void* buf, size_t n) override;
  uint64_t Size() override { return file_->Size(); }
  void Truncate(uint64_t size) override;
  void Sync() override;
  void StartWriteback(uint64_t off, uint64_t n) override { file_->StartWriteback(off, n); }
  void DropCache(uint64_t off, uint64_t n) override { file_->DropCache(off, n); }
  bool TryLock(LockMode mode) override { return file_->TryLock(mode); }
  bool TryShareLock(LockMode mode) override { return file_->TryShareLock(mode); }
  std::optional<RangeLock> FindRangeLock() override { return file_->FindRangeLock(); }
  bool OpenOnlyHere() override { return file_->OpenOnlyHere(); }
  uint64_t Identity() override { return file_->Identity(); }
  void TakeAccessOf(const FileStat& like) override { file_->TakeAccessOf(like); }

 private:
  [[noreturn]] void Rethrow(const Error& e) const;
  std::unique_ptr<File> file_;
  std::string target_path_;
};

// The file `f` stands for: the staged file itself when `f` is a StagedFile.
std::unique_ptr<File> Unstaged(std::unique_ptr<File> f);

// An open file that was moved to another name while open (a restore puts a
// kept file back by a rename): every call goes to the file, and path() is
// the new name, so messages name the file where it stands now.
class MovedFile : public File {
 public:
  MovedFile(std::unique_ptr<File> file, std::string path)
      : File(std::move(path)), file_(std::move(file)) {}
  size_t ReadAt(uint64_t off, void* buf, size_t n) override { return file_->ReadAt(off, buf, n); }
  void WriteAt(uint64_t off, const void* buf, size_t n) override { file_->WriteAt(off, buf, n); }
  uint64_t Size() override { return file_->Size(); }
  void Truncate(uint64_t size) override { file_->Truncate(size); }
  void Sync() override { file_->Sync(); }
  void StartWriteback(uint64_t off, uint64_t n) override { file_->StartWriteback(off, n); }
  bool TryLock(LockMode mode) override { return file_->TryLock(mode); }
  bool TryShareLock(LockMode mode) override { return file_->TryShareLock(mode); }
  std::optional<RangeLock> FindRangeLock() override { return file_->FindRangeLock(); }
  bool OpenOnlyHere() override { return file_->OpenOnlyHere(); }
  Lease TakeWriteLease() override { return file_->TakeWriteLease(); }
  void ReleaseLease() override { file_->ReleaseLease(); }
  bool LeaseBroken() override { return file_->LeaseBroken(); }
  bool HoldWholeFileLock() override { return file_->HoldWholeFileLock(); }
  bool LocksHandedOn() override { return file_->LocksHandedOn(); }
  uint64_t Identity() override { return file_->Identity(); }
  void TakeAccessOf(const FileStat& like) override { file_->TakeAccessOf(like); }

 private:
  std::unique_ptr<File> file_;
};

}  // namespace engine::core
