#include "launcher.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "platform/find_program.hpp"

extern char** environ;

namespace kavel_open {

namespace {

namespace fs = std::filesystem;

bool desktop_session() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

std::optional<std::string> find_on_path(std::string_view program) {
  if (auto found = platform::find_program(program)) return found->string();
  return std::nullopt;
}

// Runs a dialog program and waits until it ends. The text is one argument:
// no shell ever sees it.
void run_and_wait(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  if (pid < 0) return;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void write_stderr(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

struct StartFailure {
  int code;
};

// Starts `target` in a new session with its standard handles on /dev/null.
// Returns once execve has succeeded (the launcher never waits for the
// program) or with the errno that stopped it.
std::optional<StartFailure> start_detached(const std::string& target) {
  std::string argv0 = target;
  char* argv[] = {argv0.data(), nullptr};
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return StartFailure{errno};
  pid_t pid = ::fork();
  if (pid < 0) {
    int code = errno;
    ::close(error_pipe[0]);
    ::close(error_pipe[1]);
    return StartFailure{code};
  }
  if (pid == 0) {
    ::close(error_pipe[0]);
    ::setsid();
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      for (int fd = 0; fd <= 2; ++fd)
        if (null_fd != fd) ::dup2(null_fd, fd);
      if (null_fd > 2) ::close(null_fd);
    }
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execve(target.c_str(), argv, environ);
    int code = errno;
    ssize_t ignored = ::write(error_pipe[1], &code, sizeof code);
    (void)ignored;
    ::_exit(127);
  }
  ::close(error_pipe[1]);
  int code = 0;
  ssize_t got;
  do {
    got = ::read(error_pipe[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(error_pipe[0]);
  if (got <= 0) return std::nullopt;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return StartFailure{got == sizeof code ? code : EIO};
}

int fail(const std::string& text) {
  show_error_box(text);
  return 1;
}

}  // namespace

std::string own_location_message() {
  return "Kavel could not determine its own location, so it could not start.";
}

std::string missing_program_message(const fs::path& target) {
  return "Kavel could not start because this file is missing:\n\n" + target.string() + "\n\nReinstall Kavel from " +
         kProductPage + " to replace it.";
}

std::string start_failure_message(const std::string& error) { return "Kavel could not start.\n\n" + error; }

void show_error_box(const std::string& text) {
  write_stderr(text + "\n");
  if (!desktop_session()) return;
  if (auto zenity = find_on_path("zenity")) {
    run_and_wait(*zenity, {"--error", "--title=Kavel", "--no-markup", "--text=" + text});
  } else if (auto kdialog = find_on_path("kdialog")) {
    run_and_wait(*kdialog, {"--title", "Kavel", "--error", text});
  } else if (auto xmessage = find_on_path("xmessage")) {
    run_and_wait(*xmessage, {"-title", "Kavel", "-center", "-buttons", "OK", text});
  }
}

int launcher_main() {
  std::error_code error;
  fs::path own = fs::read_symlink("/proc/self/exe", error);
  if (error || own.empty()) return fail(own_location_message());
  fs::path folder = own.parent_path();
  if (folder.empty()) return fail(own_location_message());
  fs::path target = folder / "kavel";

  // A folder passes this check and fails at the start instead.
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return fail(missing_program_message(target));

  if (auto failure = start_detached(target.string())) {
    std::string text = failure->code == ENOENT ? "program not found" : platform::os_error_message(failure->code);
    return fail(start_failure_message(text));
  }
  return 0;
}

}  // namespace kavel_open
