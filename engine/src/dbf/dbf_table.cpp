// Placeholder until the dBASE driver lands: every dBASE table is refused.
#include "drivers.h"
#include "engine/error.h"

namespace engine::drivers {

std::unique_ptr<Table> OpenDbfTable(std::shared_ptr<FileSystem>, const std::string& dir,
                                    const std::string& name, bool) {
  throw Error(ErrorKind::kUnsupported, "dBASE tables are not readable yet: " + JoinPath(dir, name));
}

}  // namespace engine::drivers
