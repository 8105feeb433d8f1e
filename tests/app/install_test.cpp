// What `cmake --install` (make install PREFIX=...) puts in place: both
// programs, the menu entry, the scalable icon, the AppStream file and the
// manual pages, and that they agree with each other and with the programs:
// the entry starts an installed program and names the installed icon, the
// AppStream release is the project's version, tabledb's manual page has an
// entry for every command `tabledb --help` lists, the copyright file is
// sound in Debian's machine-readable format (scripts/check-copyright, which
// the package check runs, and which refuses the faults shown here), the
// systemd units of the nightly maintenance run the installed tabledb.  The
// files are checked with desktop-file-validate, appstreamcli, man and
// systemd-analyze where those are installed.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
  int rc = -1;
  std::string out, err;
};

Ran RunProgram(const std::string& program, const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  p.setProcessEnvironment(env);
  p.start(QString::fromStdString(program), args);
  Ran r;
  if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) return r;
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  if (p.exitStatus() == QProcess::NormalExit) r.rc = p.exitCode();
  return r;
}

bool HaveProgram(const char* name) {
  return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ProjectVersion() {
  std::smatch m;
  const std::string text = ReadText(std::string(TABULON_SOURCE_DIR) + "/CMakeLists.txt");
  return std::regex_search(text, m, std::regex(R"(project\(Tabulon VERSION ([0-9.]+))"))
             ? m[1].str()
             : "?";
}

// A key of the [Desktop Entry] group.
std::string DesktopKey(const std::string& text, const std::string& key) {
  std::smatch m;
  return std::regex_search(text, m, std::regex("(^|\\n)" + key + "=([^\\n]*)")) ? m[2].str() : "";
}

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new testing_support::TempDir;
    const std::string build = fs::path(TABULON_BIN_DIR).parent_path().string();
    // One install at a time into the build folder's manifest (ctest runs
    // these tests side by side, each in its own process).
    const Ran r = RunProgram("flock", {QString::fromStdString(build + "/.install-test.lock"),
                                       "cmake", "--install", QString::fromStdString(build),
                                       "--prefix", QString::fromStdString(prefix_->path())});
    install_output_ = new std::string(r.out + r.err);
    install_rc_ = r.rc;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    delete install_output_;
  }
  void SetUp() override { ASSERT_EQ(install_rc_, 0) << *install_output_; }
  static std::string At(const std::string& relative) { return prefix_->path() + "/" + relative; }

  static testing_support::TempDir* prefix_;
  static std::string* install_output_;
  static int install_rc_;
};
testing_support::TempDir* Install::prefix_ = nullptr;
std::string* Install::install_output_ = nullptr;
int Install::install_rc_ = -1;

const char* const kDesktop = "share/applications/org.tabulon.Tabulon.desktop";
const char* const kIcon = "share/icons/hicolor/scalable/apps/org.tabulon.Tabulon.svg";
const char* const kMetainfo = "share/metainfo/org.tabulon.Tabulon.metainfo.xml";
const char* const kCopyright = "share/doc/tabulon/copyright";
const char* const kService = "lib/systemd/system/tabulon-maintain@.service";
const char* const kTimer = "lib/systemd/system/tabulon-maintain@.timer";

TEST_F(Install, PutsTheProgramsAndTheirDesktopFilesInPlace) {
  std::set<std::string> installed;
  for (const auto& e : fs::recursive_directory_iterator(prefix_->path()))
    if (e.is_regular_file()) installed.insert(fs::relative(e.path(), prefix_->path()).string());
  std::set<std::string> expected = {"bin/tabledb",
                                    "bin/tabulon",
                                    kDesktop,
                                    kIcon,
                                    kMetainfo,
                                    kCopyright,
                                    "share/man/man1/tabledb.1.gz",
                                    "share/man/man1/tabulon.1.gz",
                                    kService,
                                    kTimer};
  // A build with the layers linked as shared libraries (the sanitizer one)
  // installs them privately beside the programs.
  if (TABULON_SHARED_LAYERS)
    for (const char* lib :
         {"engine", "platform", "reportengine", "reports", "run", "viewer", "tabulon_app"})
      expected.insert(std::string("lib/tabulon/lib") + lib + ".so");
  EXPECT_EQ(installed, expected);
  for (const char* program : {"tabledb", "tabulon"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(fs::status(At(std::string("bin/") + program)).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    const Ran r = RunProgram(At(std::string("bin/") + program), {"--version"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, std::string(program) + " " + ProjectVersion() + "\n");
  }
}

TEST_F(Install, TheMenuEntryStartsTheProgramWithItsIcon) {
  const std::string entry = ReadText(At(kDesktop));
  const std::string exec = DesktopKey(entry, "Exec");
  EXPECT_TRUE(fs::exists(At("bin/" + exec.substr(0, exec.find(' '))))) << exec;
  EXPECT_EQ(DesktopKey(entry, "Icon") + ".svg", fs::path(kIcon).filename().string());
  EXPECT_EQ(DesktopKey(entry, "Type"), "Application");
  EXPECT_EQ(DesktopKey(entry, "Terminal"), "false");
  // A file manager can open a folder with it (one path, %f); it claims no
  // table files.
  EXPECT_EQ(exec, "tabulon %f");
  EXPECT_EQ(DesktopKey(entry, "MimeType"), "inode/directory;");
  if (!HaveProgram("desktop-file-validate")) GTEST_SKIP() << "desktop-file-utils is not installed";
  const Ran r = RunProgram("desktop-file-validate", {QString::fromStdString(At(kDesktop))});
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
}

TEST_F(Install, TheAppStreamFileIsValidAndNamesThisVersion) {
  const std::string xml = ReadText(At(kMetainfo));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(xml, m, std::regex(R"re(<release version="([^"]+)")re")));
  EXPECT_EQ(m[1].str(), ProjectVersion()) << "the newest release names another version";
  EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + fs::path(kDesktop).filename().string()),
            std::string::npos);
  if (!HaveProgram("appstreamcli")) GTEST_SKIP() << "appstream is not installed";
  const Ran r =
      RunProgram("appstreamcli", {"validate", "--no-net", QString::fromStdString(At(kMetainfo))});
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
}

// The nightly maintenance: an instance per alias runs the installed
// tabledb on it, nothing enables the timer, and both units pass systemd's
// own check.
TEST_F(Install, TheMaintenanceUnitsRunTheInstalledTabledbOnTheirAlias) {
  const std::string service = ReadText(At(kService)), timer = ReadText(At(kTimer));
  EXPECT_NE(service.find("\nExecStart=" + At("bin/tabledb") + " maintain %I\n"), std::string::npos)
      << service;
  EXPECT_NE(service.find("\nType=oneshot\n"), std::string::npos);
  EXPECT_EQ(service.find("[Install]"), std::string::npos) << "the service is started by its timer";
  EXPECT_NE(timer.find("\nOnCalendar="), std::string::npos);
  EXPECT_NE(timer.find("\nWantedBy=timers.target\n"), std::string::npos);
  if (!HaveProgram("systemd-analyze")) GTEST_SKIP() << "systemd is not installed";
  // The man page is not where man looks for it in this test's prefix.
  const Ran r =
      RunProgram("systemd-analyze", {"verify", "--man=no", QString::fromStdString(At(kService)),
                                     QString::fromStdString(At(kTimer))});
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
}

TEST_F(Install, TabledbsManualPageHasEveryCommand) {
  const Ran help = RunProgram(At("bin/tabledb"), {"--help"});
  ASSERT_EQ(help.rc, 0) << help.err;
  std::vector<std::string> commands;
  std::istringstream lines(help.out.substr(help.out.find("Subcommands:")));
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, std::regex("[a-z][a-z-]*"))) commands.push_back(line);
  ASSERT_GE(commands.size(), 5u) << help.out;
  const std::string page = ReadText(std::string(TABULON_SOURCE_DIR) + "/docs/man/tabledb.1");
  for (const std::string& c : commands)
    EXPECT_TRUE(std::regex_search(page, std::regex("\n\\.B " + c + "( |\n)")))
        << "docs/man/tabledb.1 has no entry for the command " << c;
  if (!HaveProgram("man")) GTEST_SKIP() << "man-db is not installed";
  for (const char* name : {"tabledb", "tabulon"}) {
    const Ran r = RunProgram(
        "man", {"--warnings", "-l",
                QString::fromStdString(At(std::string("share/man/man1/") + name + ".1.gz"))});
    EXPECT_EQ(r.rc, 0) << name;
    EXPECT_EQ(r.err, "") << name;
  }
}

// The installed copyright file passes the package check's validator, and
// the validator refuses a file with any of these faults.
TEST_F(Install, TheCopyrightFileIsMachineReadableAndCarriesTheLicence) {
  const std::string script = std::string(TABULON_SOURCE_DIR) + "/scripts/check-copyright";
  const std::string license = std::string(TABULON_SOURCE_DIR) + "/LICENSE";
  const std::string sound = ReadText(At(kCopyright));
  struct Case {
    const char* name;
    std::string from, to;  // the fault: `from` replaced by `to`
    const char* says;      // a part of the validator's complaint
  } cases[] = {
      {"sound", "", "", ""},
      {"no Format line", "Format: https", "Formats: https", "not in the machine-readable format"},
      {"another format", "copyright-format/1.0/", "copyright-format/0.9/", "Format is"},
      {"no Expat text", "License: Expat\n Permission", "License: Zlib\n Permission",
       "the licence Expat has no text"},
      {"a licence nobody uses", "License: BSD-3-clause\n", "License: Apache-2.0\n",
       "Apache-2.0 is used nowhere"},
      {"another holder", "Copyright: 2026 The Tabulon developers", "Copyright: 2026 Somebody",
       "not LICENSE's"},
      {"another text", "free of charge", "for a fee", "not LICENSE's permission text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = sound;
    if (!c.from.empty()) {
      const size_t at = text.find(c.from);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, c.from.size(), c.to);
    }
    testing_support::TempDir dir;
    std::ofstream(dir / "copyright") << text;
    const Ran r = RunProgram(
        script, {QString::fromStdString(dir / "copyright"), QString::fromStdString(license)});
    EXPECT_EQ(r.rc, c.from.empty() ? 0 : 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
