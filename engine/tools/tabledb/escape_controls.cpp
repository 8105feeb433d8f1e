// Control characters written out for a terminal: see escape_controls.h.
#include "escape_controls.h"

#include "core/controls.h"

namespace tabledb {

std::string EscapeControls(std::string_view text) { return engine::core::EscapeControls(text); }

}  // namespace tabledb
