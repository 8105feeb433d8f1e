// engine/error.h: the one failure type of the table engine.
//
// Contract: every engine operation that fails throws engine::Error.  Its
// what() is the text the user sees; it names the file and what is wrong.
// An open that fails because another open holds the table has kind Busy and
// a text that begins "Table is busy".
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

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// Text for a busy table; `what` names the table (and the holder when known).
Error BusyError(const std::string& what);

}  // namespace engine
