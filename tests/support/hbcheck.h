// hbcheck, the independent judge built on Harbour's table drivers
// (../shared/oracles/hbcheck beside the project): finding it and running it.
//
// Contract: HbcheckPath() is the program's path, or empty when it is absent
// (tests then skip, saying so: TABULON_SKIP_WITHOUT(kNoHbcheck) from
// support/needs.h).  Hbcheck(args)
// runs it and returns its exit status and output (0 fine, 1 a check failed,
// 2 usage or open error, 3 busy).  HbcheckHold starts `hbcheck hold` and
// keeps it running: line() is "holding" once it holds the table, "busy"
// when the open or the lock was refused (its exit status is then 3).
// HbcheckLines splits JSON-lines output into parsed objects.
// REQUIRE_HBCHECK() skips (or, with TABULON_REQUIRE_SHARED, fails) a test
// where hbcheck is absent; Tabledb(args) runs the project's own tabledb,
// the program the tests hold against Harbour.
#pragma once

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/needs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace testing_support {

inline constexpr const char* kNoHbcheck =
    "hbcheck (../shared/oracles/hbcheck, Harbour's table drivers) is absent";

inline std::string HbcheckPath() {
  std::string p = std::string(TABULON_SOURCE_DIR) + "/../shared/oracles/hbcheck";
  return access(p.c_str(), X_OK) == 0 ? p : std::string();
}

#define REQUIRE_HBCHECK() \
  if (::testing_support::HbcheckPath().empty()) TABULON_SKIP_WITHOUT(::testing_support::kNoHbcheck)

inline ProgramOutput Tabledb(std::vector<std::string> args) {
  args.insert(args.begin(), BinPath("tabledb"));
  return RunCommand(args);
}

inline ProgramOutput Hbcheck(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {HbcheckPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

// `hbcheck hold TABLE shared|exclusive [rlock|flock] [extra options]`.
class HbcheckHold : public HeldProgram {
 public:
  HbcheckHold(const std::string& table, const std::string& mode,
              const std::vector<std::string>& extra = {})
      : HeldProgram(Args(table, mode, extra)) {}

 private:
  static std::vector<std::string> Args(const std::string& table, const std::string& mode,
                                       const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {HbcheckPath(), "hold", table};
    std::istringstream words(mode);
    for (std::string w; words >> w;) argv.push_back(w);
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
};

// One parsed object per non-empty line; a line that is not JSON is kept as a
// string, so a test can show it.
inline std::vector<nlohmann::json> HbcheckLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line, nullptr, false);
    lines.push_back(j.is_discarded() ? nlohmann::json(line) : j);
  }
  return lines;
}

}  // namespace testing_support
