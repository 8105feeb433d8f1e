// The POSIX file system's directory watch (FileSystem::WatchDirectory):
// inotify on a local file system.
//
// Contract: WatchLocalDirectory(dir) returns a watch of `dir` that reports
// the names of entries created, removed or renamed in it (IN_CREATE,
// IN_DELETE, IN_MOVED_FROM, IN_MOVED_TO), by any process of this machine;
// it loses track (TakeChanges returns false) when the kernel's queue of
// events overflowed or the directory itself was removed, moved or
// unmounted.  Null when no inotify instance or watch can be had (the
// per-user limits).  Only for a directory whose every change passes
// through this machine's kernel (core/share_view.h: one_machine): inotify
// sees nothing of what another machine or a FUSE daemon changes.
#pragma once

#include <memory>
#include <string>

#include "engine/filesystem.h"

namespace engine::core {

std::unique_ptr<DirectoryWatch> WatchLocalDirectory(const std::string& dir);

}  // namespace engine::core
