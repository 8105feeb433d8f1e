// The private CUPS scheduler of the end-to-end printing tests.
#include "private_cups.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace reports_testing {

namespace fs = std::filesystem;

namespace {

const char* kCupsd = "/usr/sbin/cupsd";
const char* kLpadmin = "/usr/sbin/lpadmin";
const char* kPdfPpd = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";
const char* kServerBin = "/usr/lib/cups";
const char* kFilterDir = "/usr/lib/cups/filter";

std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The environment with `extra` entries replacing those of the same name.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env = extra;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      return x.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!replaced) env.push_back(entry);
  }
  return env;
}

pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& extra_env, int out_fd) {
  std::vector<std::string> env = Environment(extra_env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  }
  pid_t pid = -1;
  auto args = CStrings(argv);
  auto envp = CStrings(env);
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::string* output, int timeout_seconds) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = Spawn(argv, env, fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  char buf[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count());
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      kill(pid, SIGKILL);
      text += "\n[stopped after " + std::to_string(timeout_seconds) + " s]";
      break;
    }
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PrivateCups::Start(std::string* why_not) {
  for (const char* need : {kCupsd, kLpadmin, kPdfPpd, kFilterDir}) {
    if (!fs::exists(need)) {
      *why_not = std::string(need) + " is not installed (Debian packages cups and cups-filters)";
      return false;
    }
  }
  // The scheduler runs its filters and backend as an unprivileged user: lp
  // when we are root (cupsd refuses root), else ourselves.
  std::string user, group_name;
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    const passwd* lp = getpwnam("lp");
    if (!lp) {
      *why_not = "there is no user lp to run the print filters as";
      return false;
    }
    user = "lp";
    const struct group* g = getgrgid(lp->pw_gid);
    group_name = g ? g->gr_name : "lp";
    uid = lp->pw_uid;
    gid = lp->pw_gid;
  } else {
    const passwd* me = getpwuid(uid);
    const struct group* g = getgrgid(gid);
    if (!me || !g) {
      *why_not = "the current user has no name to run the print filters as";
      return false;
    }
    user = me->pw_name;
    group_name = g->gr_name;
  }

  // Administrators of the private scheduler: whoever runs the test.
  const struct group* own = getgrgid(getegid());
  const std::string system_group = own ? own->gr_name : "root";

  const std::string d = dir_.path();
  chmod(d.c_str(), 0755);
  for (const char* sub : {"etc", "etc/ppd", "spool", "spool/tmp", "cache", "state", "log", "out",
                          "bin", "bin/backend"})
    fs::create_directories(d + "/" + sub);
  for (const char* sub : {"etc", "etc/ppd", "cache", "state", "log", "bin", "bin/backend"})
    chmod((d + "/" + sub).c_str(), 0755);
  chmod((d + "/spool/tmp").c_str(), 01777);
  if (chown((d + "/out").c_str(), uid, gid) != 0 && geteuid() == 0) {
    *why_not = "cannot hand the output directory to the print user";
    return false;
  }
  std::error_code ec;
  // The scheduler's helpers (cups-exec) and the system's filters; the
  // backend directory is our own.
  for (const char* sub : {"filter", "daemon", "monitor", "notifier"}) {
    const std::string from = std::string(kServerBin) + "/" + sub;
    if (!fs::exists(from)) continue;
    fs::create_directory_symlink(from, d + "/bin/" + sub, ec);
    if (ec) {
      *why_not = "cannot link " + from + ": " + ec.message();
      return false;
    }
  }

  // The backend: each job into a file named after its job id, and beside it
  // the name of the queue that printed it (the scheduler sets PRINTER).
  WriteFile(d + "/bin/backend/jobfile",
            "#!/bin/sh\n"
            "if [ $# -eq 0 ]; then echo 'file jobfile \"Unknown\" \"Job files\"'; exit 0; fi\n"
            "out=\"" +
                OutputDir() +
                "/job-$1\"\n"
                "printf '%s' \"$PRINTER\" > \"$out.queue\"; chmod 644 \"$out.queue\"\n"
                "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi\n"
                "chmod 644 \"$out.part\"; mv \"$out.part\" \"$out.pdf\"\n",
            0755);
  WriteFile(d + "/cupsd.conf",
            "Listen " + Socket() +
                "\n"
                "LogLevel info\nWebInterface No\nBrowsing No\nDefaultShared No\n"
                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  WriteFile(d + "/cups-files.conf",
            "User " + user + "\nGroup " + group_name + "\nSystemGroup " + system_group +
                "\n"
                "ServerRoot " +
                d + "/etc\nRequestRoot " + d + "/spool\nTempDir " + d +
                "/spool/tmp\n"
                "CacheDir " +
                d + "/cache\nStateDir " + d + "/state\nServerBin " + d +
                "/bin\n"
                "DataDir /usr/share/cups\nErrorLog " +
                d + "/log/error_log\nAccessLog " + d + "/log/access_log\nPageLog " + d +
                "/log/page_log\nPrintcap " + d + "/etc/printcap\nFileDevice Yes\n");

  const int log_fd =
      open((d + "/log/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = Spawn({kCupsd, "-f", "-c", d + "/cupsd.conf", "-s", d + "/cups-files.conf"}, {}, log_fd);
  if (log_fd >= 0) close(log_fd);
  if (pid_ < 0) {
    *why_not = "cupsd could not be started";
    return false;
  }
  // Wait for the socket (the scheduler may also give up at once).
  for (int i = 0; i < 100 && !fs::exists(Socket()); ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *why_not = "cupsd stopped at start-up: " + ReadFile(d + "/log/stdout") + ErrorLog();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!fs::exists(Socket())) {
    *why_not = "cupsd did not open its socket: " + ErrorLog();
    return false;
  }
  std::string out;
  for (const char* queue : {kQueue, kOtherQueue}) {
    const int rc = RunProgram({kLpadmin, "-p", queue, "-E", "-v", "jobfile:/", "-P", kPdfPpd},
                              {"CUPS_SERVER=" + Socket()}, &out, 60);
    if (rc != 0) {
      *why_not = "lpadmin could not add the queue " + std::string(queue) + ": " + out + ErrorLog();
      return false;
    }
  }
  // The system default of this scheduler, as a desktop has one: not the
  // queue the tests pick.
  if (RunProgram({kLpadmin, "-d", kOtherQueue}, {"CUPS_SERVER=" + Socket()}, &out, 60) != 0) {
    *why_not = "lpadmin could not make a queue the default: " + out;
    return false;
  }
  return true;
}

std::vector<std::string> PrivateCups::WaitForJobs(size_t count, int seconds) {
  std::vector<std::string> files;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    files.clear();
    for (const auto& e : fs::directory_iterator(OutputDir())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("job-", 0) == 0 && e.path().extension() == ".pdf")
        files.push_back(e.path().string());
    }
    if (files.size() >= count || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  auto job_number = [](const std::string& path) {
    const std::string name = fs::path(path).stem().string();  // job-<n>
    return std::stoi(name.substr(4));
  };
  std::sort(files.begin(), files.end(), [&](const std::string& a, const std::string& b) {
    return job_number(a) < job_number(b);
  });
  return files;
}

std::string PrivateCups::QueueOf(const std::string& job_file) const {
  return ReadFile(fs::path(job_file).replace_extension(".queue").string());
}

std::string PrivateCups::ErrorLog() const { return ReadFile(dir_.path() + "/log/error_log"); }

PrivateCups::~PrivateCups() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
}

}  // namespace reports_testing
