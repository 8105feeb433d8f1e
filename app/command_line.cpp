// The program's own command line (see command_line.h).
#include "app/command_line.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "tabulon_version.h"

namespace app {

const char* VersionText() { return "tabulon " TABULON_VERSION "\n"; }

std::optional<int> HandleCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
  if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return std::nullopt;
  errno = 0;
  const bool written = std::fputs(VersionText(), out) >= 0 && std::fflush(out) == 0;
  if (written && !std::ferror(out)) return 0;
  const int error = errno;
  std::fprintf(err, "tabulon: cannot write to standard output: %s\n",
               error ? std::strerror(error) : "write error");
  return 1;
}

}  // namespace app
