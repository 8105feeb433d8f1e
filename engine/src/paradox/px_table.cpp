// Placeholder until the Paradox driver lands: every Paradox table is refused.
#include "drivers.h"
#include "engine/error.h"

namespace engine::drivers {

std::unique_ptr<Table> OpenParadoxTable(std::shared_ptr<FileSystem>, const std::string& dir,
                                        const std::string& name, bool) {
  throw Error(ErrorKind::kUnsupported, "Paradox tables are not readable yet: " + JoinPath(dir, name));
}

}  // namespace engine::drivers
