// Splits one fuzz input into the files of a table: the table's own bytes
// first, then companion files, each after a marker naming its extension.
//
// Contract: Split(input, prefix, exts) finds, from the left, each `prefix`
// followed by one of `exts` (the first that matches); the bytes before the
// first such marker are the table, the bytes after each marker up to the
// next are the file with that extension.  A prefix not followed by a known
// extension is ordinary data.  A later file of one extension replaces an
// earlier one.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace fuzz_support {

struct Bundle {
  std::string table;
  std::map<std::string, std::string> files;  // extension -> bytes
};

inline Bundle Split(const std::string& in, const std::string& prefix,
                    const std::vector<std::string>& exts) {
  Bundle out;
  std::string* current = &out.table;
  size_t from = 0, scan = 0;
  while (true) {
    size_t at = in.find(prefix, scan);
    if (at == std::string::npos) break;
    const std::string* ext = nullptr;
    for (const auto& e : exts)
      if (in.compare(at + prefix.size(), e.size(), e) == 0) {
        ext = &e;
        break;
      }
    if (!ext) {
      scan = at + 1;
      continue;
    }
    current->assign(in, from, at - from);
    from = at + prefix.size() + ext->size();
    scan = from;
    current = &out.files[*ext];
  }
  current->assign(in, from, std::string::npos);
  return out;
}

}  // namespace fuzz_support
