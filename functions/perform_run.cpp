// Placeholder for the Perform run (replaced by the run itself).
#include "functions/perform_run.h"

namespace functions {

void PerformFunctions(RunControls&) {}
bool IsRunning() { return false; }

}  // namespace functions
