// The listings a DirectoryListings keeps current (see listing_cache.h).
#include "core/listing_cache.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace engine {

struct DirectoryListings::State {
  struct Kept {
    FileSystem* fs = nullptr;
    std::string dir;
    std::unique_ptr<DirectoryWatch> watch;
    std::shared_ptr<core::DirListing> listing;
    uint64_t used = 0;  // when it was last asked for (State::clock)
  };
  std::mutex mu;
  std::vector<Kept> kept;
  uint64_t clock = 0;
};

DirectoryListings::DirectoryListings() : state_(std::make_unique<State>()) {}
DirectoryListings::~DirectoryListings() = default;

namespace core {
namespace {

// Brings `kept` up to date with the entries the watch named, indexed: it
// is asked for a second time, so likely many more.
void Apply(DirectoryListings::State::Kept& kept, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty() && kept.listing->indexed()) return;
  // Someone still reads the listing handed out before: change a copy.
  if (kept.listing.use_count() > 1) kept.listing = std::make_shared<DirListing>(*kept.listing);
  kept.listing->MakeIndexed();
  for (const auto& name : names) {
    FileStat st;
    if (!kept.fs->Stat(JoinPath(kept.dir, name), &st)) {
      kept.listing->Set(name, nullptr);
      continue;
    }
    DirEntry e;
    e.name = name;
    e.is_regular = st.is_regular;
    e.is_directory = st.is_directory;
    kept.listing->Set(name, &e);
  }
}

}  // namespace

std::shared_ptr<const DirListing> CurrentListing(DirectoryListings* listings, FileSystem& fs,
                                                 const std::string& dir) {
  if (!listings) return std::make_shared<DirListing>(fs.ListDirectory(dir), /*indexed=*/false);
  auto& s = listings->state();
  std::lock_guard<std::mutex> hold(s.mu);
  ++s.clock;
  for (auto it = s.kept.begin(); it != s.kept.end(); ++it) {
    if (it->fs != &fs || it->dir != dir) continue;
    std::vector<std::string> names;
    if (it->watch->TakeChanges(&names)) {
      Apply(*it, std::move(names));
      it->used = s.clock;
      return it->listing;
    }
    s.kept.erase(it);  // it lost track: list again
    break;
  }
  // The watch first: a change while the directory is listed is reported.
  auto watch = fs.WatchDirectory(dir);
  if (!watch) return std::make_shared<DirListing>(fs.ListDirectory(dir), /*indexed=*/false);
  auto listing = std::make_shared<DirListing>(fs.ListDirectory(dir), /*indexed=*/false);
  if (s.kept.size() >= kKeptDirectories)
    s.kept.erase(std::min_element(s.kept.begin(), s.kept.end(),
                                  [](const auto& a, const auto& b) { return a.used < b.used; }));
  s.kept.push_back({&fs, dir, std::move(watch), listing, s.clock});
  return listing;
}

}  // namespace core
}  // namespace engine
