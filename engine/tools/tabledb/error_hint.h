// tabledb/error_hint.h: an engine error as tabledb words it.
//
// Contract: ErrorText(e) is e.what() and, when the engine's error names a
// remedy (engine::Remedy), the hint that says how to run it with tabledb
// ("tabledb repair counts them in").  Every place tabledb prints or logs an
// engine error uses it, so its words are the same everywhere; an exception
// that is not an engine::Error is its what().  FindingsWithHints does the
// same for findings (engine::FindingCode).
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "engine/types.h"

namespace tabledb {

std::string ErrorText(const std::exception& e);

// `findings` with tabledb's hint added to the text of those whose code names
// one of its options (a repair's findings left as they are).
std::vector<engine::Finding> FindingsWithHints(std::vector<engine::Finding> findings);

}  // namespace tabledb
