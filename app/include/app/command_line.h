// app/command_line.h: what the program does with its command line before
// any window exists.
//
// Contract: the program takes one option of its own, `--version` (as the
// only argument): it prints "tabulon VERSION" (the project's version) and a
// newline to standard output and ends with exit status 0, or 1 with a
// message on standard error when the text could not be written; no
// application object, display or table engine is needed for it.  Every
// other command line is left to the toolkit (its own options such as
// -platform) and the program starts as usual.
#pragma once

#include <cstdio>
#include <optional>

namespace app {

// The version line the program prints.
const char* VersionText();

// The exit status when the command line is handled here, or nothing when
// the program should start.  `out` and `err` are the streams written to.
std::optional<int> HandleCommandLine(int argc, char** argv, std::FILE* out = stdout,
                                     std::FILE* err = stderr);

}  // namespace app
