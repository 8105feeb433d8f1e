// Fuzz target: the alias file parser.  Any bytes give either aliases that
// keep the parser's promises (a PATH, when there is one, that is not empty;
// names unique without regard to case and free of / \ :) or an
// engine::Error; nothing else.
#include "catalog/aliases.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/names.h"
#include "engine/error.h"
#include "support/memory_fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::MemoryFileSystem fs;
  fs.Put("/cfg/aliases.ini", std::string(reinterpret_cast<const char*>(data), size));
  try {
    auto aliases = engine::catalog::LoadAliases(fs, "/cfg/aliases.ini");
    for (size_t i = 0; i < aliases.size(); ++i) {
      const auto& a = aliases[i];
      if (a.name.empty()) std::abort();
      bool has_path = false;
      for (const auto& [key, value] : a.params)
        if (engine::core::EqualsIgnoreCase(key, "PATH")) has_path = true;
      if (has_path == a.path.empty()) std::abort();
      if (a.name.find_first_of("/\\:") != std::string::npos) std::abort();
      for (size_t j = 0; j < i; ++j)
        if (engine::core::EqualsIgnoreCase(aliases[j].name, a.name)) std::abort();
    }
  } catch (const engine::Error&) {
  }
  return 0;
}
