// A private CUPS scheduler for end-to-end printing tests.
//
// Contract: Start() runs cupsd in the foreground with configuration, spool,
// cache, state and log directories of its own under a temporary directory,
// listening only on a local socket there, and adds two queues, kQueue and
// kOtherQueue (the scheduler's default destination, so that a test sees
// whether the queue picked in a print dialog is the one printed on).  Their
// backend writes every job into a file of its own (job-<id>.pdf) in
// OutputDir() and notes the queue that printed it (QueueOf).
// The queue uses the Generic PDF printer description of cups-filters, which
// passes a PDF through, so the job files are the program's PDF.  Start()
// returns false with the reason when cups cannot run here; the caller skips.
// The destructor stops cupsd by its process id and waits for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace reports_testing {

class PrivateCups {
 public:
  static constexpr const char* kQueue = "TabulonPDF";
  static constexpr const char* kOtherQueue = "TabulonDefault";

  PrivateCups() = default;
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  bool Start(std::string* why_not);
  // The value for CUPS_SERVER that points clients at this scheduler.
  std::string Socket() const { return dir_.path() + "/cups.sock"; }
  std::string OutputDir() const { return dir_.path() + "/out"; }
  // Waits until `count` jobs have left the queue (at most `seconds`), then
  // gives the job files in job order.
  std::vector<std::string> WaitForJobs(size_t count, int seconds);
  // The queue that printed a job file of WaitForJobs.
  std::string QueueOf(const std::string& job_file) const;
  // The scheduler's error log, for failure messages.
  std::string ErrorLog() const;

 private:
  testing_support::TempDir dir_;
  pid_t pid_ = -1;
};

// Runs a program with arguments and extra environment entries ("NAME=value");
// its output goes to `output`.  Returns its exit status, or -1 when it could
// not be started.
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::string* output = nullptr, int timeout_seconds = 120);

}  // namespace reports_testing
