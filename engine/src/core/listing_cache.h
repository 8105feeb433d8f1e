// The listings a DirectoryListings keeps (engine/listings.h), and the one
// way the engine reads a directory's listing for an open.
//
// Contract: CurrentListing(listings, fs, dir) returns the listing of `dir`
// as it stands now.  With `listings` null, or where `fs` gives no watch of
// `dir`, it lists the directory (FileSystem::ListDirectory) into a plain
// DirListing that nobody keeps.  Otherwise it keeps the DirListing of
// `dir` and its watch: the first call lists the directory (after the watch
// began, so no change in between is lost) into a plain listing, which is
// all one open needs; every later call makes it an indexed one if it is
// not yet, applies the changes the watch reports (each changed name looked
// up with FileSystem::Stat, as a listing would give it), and lists anew
// when the watch lost track.  A listing handed out is never changed afterwards: a
// later change is made to a copy while it is still held.  At most
// kKeptDirectories directories are kept, the least recently asked about
// going first.  Errors are those of ListDirectory and Stat.
#pragma once

#include <memory>
#include <string>

#include "core/dir_listing.h"
#include "engine/filesystem.h"
#include "engine/listings.h"

namespace engine::core {

constexpr size_t kKeptDirectories = 8;

std::shared_ptr<const DirListing> CurrentListing(DirectoryListings* listings, FileSystem& fs,
                                                 const std::string& dir);

}  // namespace engine::core
