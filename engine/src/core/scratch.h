// Scratch files of the engine (sort runs): where they go and how their
// failures are told.
//
// Contract:
//  - NewScratchFile gives a new, empty, unnamed file (a name lost as soon as
//    it is made, where the file system cannot make unnamed files) in the
//    `chosen` directory (the step's WorkOptions, core/work.h's
//    WorkScratchDir), else in the directory of the commit that is running
//    (StepScratchScope), else in $TMPDIR or /tmp.
//    `left` receives a name the file system kept (to remove later), or stays
//    empty.
//  - A scratch file fails as a ScratchError: running out of scratch space is
//    a fault of the scratch directory, never a finding about a table, and its
//    text says where and what to do.  `needed` (bytes, 0: unknown) is how
//    much scratch the work needs, for the message.
//  - StepScratchScope: while one exists, its directory (held open by the
//    commit) is where scratch files go by default.
//  - A scratch file that has to have a name (a file system without unnamed
//    files) is named ".tdbscratch-..." and carries the engine's exclusive
//    lock and share mode for as long as it is open, whether or not the name could be
//    removed at once (a share refuses to remove an open file).
//    RemoveDeadScratch removes such files in a table's directory that
//    nobody holds (a killed step's), quietly, and takes them out of
//    `files` (the directory's listing); true when it removed any.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/filesystem.h"

namespace engine::core {

class ScratchError : public Error {
 public:
  // Its remedy is another scratch directory, one with room.
  explicit ScratchError(const std::string& text)
      : Error(ErrorKind::kIO, text, Remedy::kScratchWithRoom) {}
};

// How much scratch a piece of work took, for a note to the user: "about N MB
// of scratch space in DIR", DIR being where scratch files go now (`chosen`
// as NewScratchFile takes it).
std::string ScratchUsed(uint64_t bytes, const std::string& chosen);

// `needed`: called when a failure is to be told, for the bytes the work needs.
std::unique_ptr<File> NewScratchFile(FileSystem& fs, const std::string& chosen, std::string* left,
                                     std::function<uint64_t()> needed);

inline constexpr const char* kScratchPrefix = ".tdbscratch-";

bool RemoveDeadScratch(FileSystem& fs, const std::string& dir, std::vector<std::string>* files);

class StepScratchScope {
 public:
  explicit StepScratchScope(Directory* dir);
  ~StepScratchScope();
  StepScratchScope(const StepScratchScope&) = delete;
  StepScratchScope& operator=(const StepScratchScope&) = delete;

 private:
  Directory* dir_;
  Directory* before_;
};

}  // namespace engine::core
