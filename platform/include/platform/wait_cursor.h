// platform/wait_cursor.h: the hourglass around long work.
//
// Contract: WaitCursor sets the wait cursor and processes pending events on
// construction; on destruction (every path, also when the work throws) it
// restores the cursor and processes pending events again.  Restore() does
// the second half early, once.
#pragma once

namespace platform {

// Lets pending window messages through (repaints, input).
void ProcessPendingMessages();

class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
  void Restore();

 private:
  bool active_ = true;
};

}  // namespace platform
