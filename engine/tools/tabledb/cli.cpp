// tabledb's command-line frame (see cli.h).
#include "cli.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/catalog.h"
#include "engine/error.h"

namespace tabledb {

void AddTableArgs(CLI::App* cmd, TableArgs* args) {
  cmd->add_option("TABLE", args->table, "the table file, or ALIAS:NAME")->required()->type_name("");
}

std::unique_ptr<engine::Table> OpenTable(const TableArgs& args, bool exclusive) {
  const std::string& t = args.table;
  auto colon = t.find(':');
  if (colon != std::string::npos && colon > 0 && t.find('/') == std::string::npos &&
      t.find('\\') == std::string::npos) {
    engine::Engine eng;
    auto db = eng.OpenDatabase(t.substr(0, colon));
    return db->OpenTable(t.substr(colon + 1), exclusive);
  }
  return engine::OpenTablePath(engine::DefaultFileSystem(), t, exclusive);
}

namespace Out {
namespace {

[[noreturn]] void WriteFailed(int err) {
  throw engine::Error(engine::ErrorKind::kIO,
                      std::string("Cannot write the output: ") + std::strerror(err));
}

}  // namespace

void Put(std::string_view text) {
  if (text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout))
    WriteFailed(errno ? errno : EIO);
}

void Printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  errno = 0;
  int n = std::vfprintf(stdout, format, ap);
  va_end(ap);
  if (n < 0 || std::ferror(stdout)) WriteFailed(errno ? errno : EIO);
}

void Flush() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) WriteFailed(errno ? errno : EIO);
}

void FinishOutput() {
  Flush();
  errno = 0;
  if (std::fclose(stdout) != 0) WriteFailed(errno ? errno : EIO);
}

}  // namespace Out

}  // namespace tabledb
