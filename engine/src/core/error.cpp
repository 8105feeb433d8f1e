// Error helpers shared by every driver.
#include "engine/error.h"

namespace engine {

Error BusyError(const std::string& what) {
  return Error(ErrorKind::kBusy, "Table is busy: " + what);
}

}  // namespace engine
