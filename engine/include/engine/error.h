// engine/error.h: the one failure type of the table engine.
//
// Contract: every engine operation that fails throws engine::Error.  Its
// what() is the text the user sees; it names the file and what is wrong.
// An open that fails because another open holds the table has kind Busy and
// a text that begins "Table is busy".  The text says what is wrong and no
// more: where one of the engine's own steps mends it, shows what it needs or
// takes another way, the error's remedy names that step, and a tool that
// offers the step words the hint in its own terms (tabledb names its command
// and options; the desktop program shows the text).
#pragma once

#include <stdexcept>
#include <string>

namespace engine {

enum class ErrorKind {
  kBusy,         // another open holds the table
  kNotFound,     // directory, alias, table or companion file missing
  kCorrupt,      // a file that does not follow its format
  kUnsupported,  // a valid file of a kind or version the engine cannot handle
  kIO,           // the operating system refused a read, write, sync or rename
  kInvalid,      // a request that makes no sense (bad name, bad argument)
};

// The step that mends what an error reports, or that shows or does what
// the refused request needs, and what it does there.
enum class Remedy {
  kNone,
  kRepairMendsIt,          // repair mends it (the text ends in a parenthesis)
  kRepairCountsThemIn,     // repair counts the records past the header's count in
  kRepairFirst,            // repair, without its memo salvage, mends it first
  kGenerationsListsThem,   // the step that lists a table's generations names them
  kDumpListsDeleted,       // a dump lists the marked records, recall unmarks them
  kDumpListsRemains,       // a dump of the remains lists their ids
  kDumpListsRemainIds,     // the same, said inside the parenthesis of the id's form
  kRecallSalvagesRemains,  // recall by remains' ids puts removed records back
  kRecallByMark,           // recall by number, by condition or all marked
  kScratchWithRoom,        // sorting's scratch files go to a directory with room
  kSayAlone,               // the user's word that nobody else uses the table (its
                           // settings are named in the text: "(ALONE=yes ...")
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& text, Remedy remedy = Remedy::kNone)
      : std::runtime_error(text), kind_(kind), remedy_(remedy) {}
  ErrorKind kind() const { return kind_; }
  Remedy remedy() const { return remedy_; }

 private:
  ErrorKind kind_;
  Remedy remedy_;
};

// Text for a busy table; `what` names the table (and the holder when known).
Error BusyError(const std::string& what);

}  // namespace engine
