// The run log: where it is, one line of six fields per entry whatever the
// text holds, appends of several programs at once that never mix, and the
// log rotated when it has grown.
#include "engine/run_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "engine/catalog.h"
#include "support/dir_snapshot.h"
#include "support/temp_dir.h"

namespace {

using engine::RunLog;
using engine::RunLogLine;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(ReadFileBytes(path));
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

size_t Tabs(const std::string& line) {
  return static_cast<size_t>(std::count(line.begin(), line.end(), '\t'));
}

TEST(RunLog, LivesUnderXdgStateHomeElseTheHomesLocalState) {
  const char* old_state = std::getenv("XDG_STATE_HOME");
  const char* old_home = std::getenv("HOME");
  const std::string keep_state = old_state ? old_state : "", keep_home = old_home ? old_home : "";
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_STATE_HOME", "/var/lib", 1);
  EXPECT_EQ(engine::Engine::DefaultRunLogFile(), "/var/lib/tabulon/runs.log");
  setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored
  EXPECT_EQ(engine::Engine::DefaultRunLogFile(), "/home/someone/.local/state/tabulon/runs.log");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(engine::Engine::DefaultRunLogFile(), "/home/someone/.local/state/tabulon/runs.log");
  old_state ? setenv("XDG_STATE_HOME", keep_state.c_str(), 1) : unsetenv("XDG_STATE_HOME");
  old_home ? setenv("HOME", keep_home.c_str(), 1) : unsetenv("HOME");
}

// Its directories are made as needed; a tab or line break in a name or a
// message cannot split a line or add a field.
TEST(RunLog, EachEntryIsOneLineOfSixFields) {
  TempDir dir;
  RunLog log(dir / "state/deep/tabulon/runs.log");
  log.Append({{1767225600, "SALES", "CUST.DBF", "reindex", "done", "rebuilt CUST.CDX"},
              {1767225601, "/d/with\ttab", "BAD\nNAME.DBF", "verify", "found",
               "2 findings:\tfirst\r\nsecond"}});
  const auto lines = Lines(log.path());
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_EQ(Tabs(l), 5u) << l;
  EXPECT_NE(lines[0].find("\tSALES\tCUST.DBF\treindex\tdone\trebuilt CUST.CDX"), std::string::npos);
  EXPECT_NE(lines[1].find("/d/with\\x09tab\tBAD\\x0ANAME.DBF"), std::string::npos) << lines[1];
  // The local time with its offset from UTC.
  EXPECT_EQ(lines[0].size() > 25 && lines[0][10] == 'T' && lines[0][22] == ':', true) << lines[0];
  struct stat st;
  ASSERT_EQ(::stat((dir / "state/deep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Appends from many writers at once, each with its own open: every line
// whole, none lost.
TEST(RunLog, AppendsAtOnceNeverMix) {
  TempDir dir;
  const std::string path = dir / "runs.log";
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      RunLog log(path);
      for (int i = 0; i < 100; ++i)
        log.Append({{0, "W" + std::to_string(w), "T" + std::to_string(i) + ".DBF", "verify", "ok",
                     std::string(200, 'a' + w)}});
    });
  for (auto& t : writers) t.join();
  std::map<std::string, int> per_writer;
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& l : lines) {
    ASSERT_EQ(Tabs(l), 5u) << l;
    const std::string writer = l.substr(l.find('\t') + 1, 2);
    EXPECT_EQ(l.substr(l.size() - 200), std::string(200, 'a' + (writer[1] - '0'))) << l;
    ++per_writer[writer];
  }
  EXPECT_EQ(per_writer,
            (std::map<std::string, int>{{"W0", 100}, {"W1", 100}, {"W2", 100}, {"W3", 100}}));
}

TEST(RunLog, AGrownLogIsRotatedBeforeTheNextLines) {
  TempDir dir;
  const std::string path = dir / "runs.log";
  const std::string old(RunLog::kRotateBytes + 10, 'x');
  testing_support::WriteFileBytes(path, old);
  testing_support::WriteFileBytes(path + ".1", "older still");
  RunLog log(path);
  log.Append({{0, "S", "T.DBF", "pack", "done", ""}});
  EXPECT_EQ(ReadFileBytes(path + ".1"), old);
  ASSERT_EQ(Lines(path).size(), 1u);
  EXPECT_NE(Lines(path)[0].find("\tS\tT.DBF\tpack\tdone\t"), std::string::npos);
  log.Append({{0, "S", "U.DBF", "pack", "done", ""}});  // small again: no rotation
  EXPECT_EQ(Lines(path).size(), 2u);
}

}  // namespace
