// engine/scratch.h: where the engine puts scratch files (the runs a sort
// writes when its keys outgrow the memory budget).
//
// Contract: this is the process default: a table opened with
// OpenOptions::work.scratch_dir set (engine/work_options.h) spills there
// instead; one left empty uses ScratchDirectory() at the time of each step.
// Without either, a step that rewrites a table (zap, pack, reindex)
// spills beside the table, in the directory its commit holds open, so it
// needs no room on another file system; anything else (verify) spills into
// the system's temporary directory ($TMPDIR, else /tmp).  A directory set
// here is used for every spill instead.  Scratch files have no name (or lose
// it at once), so nothing of them outlives the process.
#pragma once

#include <string>

namespace engine {

// Empty: the default above.  Process-wide; takes effect for sorts started
// afterwards in tables whose options name no scratch directory.
void SetScratchDirectory(const std::string& dir);
std::string ScratchDirectory();

}  // namespace engine
