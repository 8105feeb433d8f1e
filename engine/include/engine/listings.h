// engine/listings.h: directory listings that the opens of a run share.
//
// Contract: a table's companion files (its memo, its indexes, what an
// interrupted step left behind) are found without regard to letter case,
// from a listing of its directory.  A DirectoryListings keeps the listing
// of each directory its opens asked about (the few most recent), together
// with a watch of the file system (FileSystem::WatchDirectory) that
// reports every change of the directory made since, by this process or
// any other.  So a run over the N tables of one directory lists it once
// instead of N times, each open finds its files at the cost of the log of
// the directory's size, and what every open sees is the directory as it
// is at that moment.  Where the file system gives no watch, nothing is
// kept: each open lists the directory once.  Opens on several threads may
// share one.
#pragma once

#include <memory>

namespace engine {

class DirectoryListings {
 public:
  DirectoryListings();
  ~DirectoryListings();
  DirectoryListings(const DirectoryListings&) = delete;
  DirectoryListings& operator=(const DirectoryListings&) = delete;

  // The engine's own (engine/src/core/listing_cache.h).
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace engine
