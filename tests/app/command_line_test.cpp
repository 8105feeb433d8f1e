// The program's own command line: `tabulon --version` prints the project's
// version (as the top CMakeLists.txt declares it) without a display, and a
// version that cannot be written is an error, not a silent success.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace {

std::string ProjectVersion() {
  std::ifstream in(std::string(TABULON_SOURCE_DIR) + "/CMakeLists.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"(project\(Tabulon VERSION ([0-9.]+))"))) return "?";
  return m[1];
}

TEST(CommandLine, VersionIsPrintedWithoutADisplay) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  p.setProcessEnvironment(env);
  p.start(QString::fromStdString(testing_support::BinPath("tabulon")),
          {QStringLiteral("--version")});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_EQ(p.readAllStandardOutput().toStdString(), "tabulon " + ProjectVersion() + "\n");
}

TEST(CommandLine, OnlyALoneVersionOptionIsTheProgramsOwn) {
  char prog[] = "tabulon", version[] = "--version", platform[] = "-platform", name[] = "offscreen";
  struct Case {
    std::vector<char*> argv;
    bool handled;
  } cases[] = {
      {{prog}, false},
      {{prog, version}, true},
      {{prog, platform, name}, false},  // the toolkit's own options start the program
      {{prog, version, platform, name}, false},
  };
  for (auto& c : cases) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const auto rc = app::HandleCommandLine(static_cast<int>(c.argv.size()), c.argv.data(), out);
    EXPECT_EQ(rc.has_value(), c.handled) << c.argv.size();
    if (c.handled) {
      EXPECT_EQ(*rc, 0);
    }
    std::fclose(out);
  }
}

TEST(CommandLine, AVersionThatCannotBeWrittenFails) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "/dev/full is not there";
  std::FILE* err = std::tmpfile();
  char prog[] = "tabulon", version[] = "--version";
  char* argv[] = {prog, version};
  EXPECT_EQ(app::HandleCommandLine(2, argv, full, err), std::optional<int>(1));
  std::fclose(full);
  std::rewind(err);
  char buf[200] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, err);
  std::fclose(err);
  EXPECT_EQ(std::string(buf, n),
            "tabulon: cannot write to standard output: No space left on device\n");
}

}  // namespace
