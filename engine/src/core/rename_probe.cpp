// Trying the renames a commit needs before its commit point (see
// rename_probe.h).
#include "core/rename_probe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/error.h"

namespace engine::core {
namespace {

void RemoveQuietly(Directory& d, const std::string& name) {
  try {
    if (d.Stat(name, nullptr)) d.Remove(name);
  } catch (const Error&) {
    // A leftover of the probe is removed with the step's other leftovers.
  }
}

}  // namespace

bool RefusedWhileOpen(const Error& e) {
  const std::string text = e.what();
  return text.find(std::strerror(EBUSY)) != std::string::npos ||
         text.find(std::strerror(EEXIST)) != std::string::npos;
}

void OnceClosed(const std::function<void()>& op, std::chrono::milliseconds wait) {
  // A busy machine's FUSE daemon may take a while over its queue of closes.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    try {
      op();
      return;
    } catch (const Error& e) {
      if (!RefusedWhileOpen(e) || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

void AwaitServerClose(Directory& d, const std::string& name, const std::string& aside) {
  OnceClosed([&] { d.Rename(name, aside); });
  OnceClosed([&] { d.Rename(aside, name); });
}

RenameRule ProbeRenames(Directory& d, const std::string& a, const std::string& b) {
  RemoveQuietly(d, a);
  RemoveQuietly(d, b);
  auto fa = d.Open(a, OpenMode::kCreateNew);
  std::unique_ptr<File> fb;
  try {
    fb = d.Open(b, OpenMode::kCreateNew);
  } catch (...) {
    fa.reset();
    RemoveQuietly(d, a);
    throw;
  }
  RenameRule rule = RenameRule::kOpenFiles;
  try {
    d.Rename(a, b);
  } catch (const Error&) {
    rule = RenameRule::kClosedFilesOnly;
  }
  fa.reset();
  fb.reset();
  if (rule == RenameRule::kClosedFilesOnly) {
    try {
      OnceClosed([&] { d.Rename(a, b); });
    } catch (const Error& e) {
      RemoveQuietly(d, a);
      RemoveQuietly(d, b);
      throw Error(ErrorKind::kIO, "Cannot replace files in " + d.path() + " by a rename (" +
                                      e.what() + "); nothing was changed");
    }
  }
  try {
    OnceClosed([&] { d.Remove(b); });
  } catch (const Error&) {
    // Left with the step's other leftovers.
  }
  return rule;
}

}  // namespace engine::core
