// Runs the built service host against real child trees.
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/json.hpp"
#include "platform/process.hpp"
#include "testkit/testkit.hpp"

// POSIX leaves this declaration to the program. It is the default environment for the hosts
// started below.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty. The process scan relies on that, because a process
// may vanish between listing /proc and reading its files.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Declared ahead of its definition because the cleanup helper below needs it.
std::vector<pid_t> processes_with(const std::string& marker);

// After a failed check: survivors would hold the test's output open.
void kill_survivors(const std::string& marker) {
  for (pid_t pid : processes_with(marker)) ::kill(pid, SIGKILL);
}

// Polls every 10 milliseconds on a clock that adjustments of the system time do not move.
bool wait_until(const std::function<bool()>& done, int seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, so a condition that came true during the final sleep still counts.
  return done();
}

// The marker doubles as a sleep duration: process 1234 gets 7777.12341 first, a little over two
// hours. A process that carries it therefore outlives every wait here unless something ends it,
// and can be found by its command line.
std::string unique_marker() {
  static int counter = 0;
  return "7777." + std::to_string(::getpid()) + std::to_string(++counter);
}

// Live (not zombie) processes whose command line holds `marker`.
std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> found;
  DIR* dir = ::opendir("/proc");
  // If /proc cannot be opened the loop body never runs and the result is empty.
  while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_all("/proc/" + name + "/stat");
    // The program name stands in parentheses and may itself contain blanks or a closing one, so
    // the last parenthesis is the reliable anchor. In "42 (a) b) S 1" the state letter S is two
    // characters after it.
    auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') continue;
    if (read_all("/proc/" + name + "/cmdline").find(marker) != std::string::npos) found.push_back(std::stoi(name));
  }
  if (dir) ::closedir(dir);
  return found;
}

// Each part must end in a NUL; text after the last one is dropped. "a\0\0rest" gives "a" and an
// empty string, so empty arguments survive.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  return parts;
}

class Stavik : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = dir_ / "hub-serve.json";
    // Spelled out instead of computed with the host's own path function, so a mistake there cannot
    // hide itself.
    log_ = dir_ / "hub-serve.error.log";
  }

  // The installer's shape: one pretty-printed object, private to its owner.
  void write_config(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::string& folder, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    core::Json config = core::Json::object();
    config["executable"] = executable;
    config["arguments"] = arguments;
    config["working_directory"] = folder;
    // Made an array up front, so that without additions the member is still written as an empty
    // list; a missing one would be a parse error.
    config["environment"] = core::Json::array();
    for (const auto& [name, value] : env) config["environment"].push_back({name, value});
    write_raw(core::to_pretty_json(config));
  }
  void write_raw(const std::string& text) {
    // Truncates, so one test can write several configurations in turn. The mode is set afterwards
    // because a loose umask could leave the file writable by the group, which the host refuses.
    std::ofstream(config_, std::ios::binary | std::ios::trunc) << text;
    ::chmod(config_.c_str(), 0600);
  }
  void write_shell_config(const std::string& script, const std::vector<std::string>& args = {}) {
    // After -c and the script, sh takes the next word as $0, so the entries of `args` begin at $1.
    std::vector<std::string> arguments = {"-c", script, "sh"};
    arguments.insert(arguments.end(), args.begin(), args.end());
    write_config("/bin/sh", arguments, dir_.string());
  }

  // Starts the host with its standard output in `out_`. With
  // `without_pid_namespaces` it runs in a user namespace whose limits allow
  // no new PID or user namespace, so it must fall back to a process group;
  // the host then exits 125 at once when the system refuses that namespace.
  pid_t start(const std::vector<std::string>& args, char** env = environ, bool without_pid_namespaces = false) {
    std::vector<std::string> argv_text = {STAVIK_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, which must not change until the fork.
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    // Built before the fork, since after unshare the process has no mapped ids until these very
    // maps are written. User 1000 gives "1000 1000 1": the same id inside and outside, for one id,
    // so the host still sees the configuration as its own file.
    const std::string uid_map = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1\n";
    const std::string gid_map = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1\n";
    pid_t pid = ::fork();
    if (pid == 0) {
      auto put = [](const char* path, const std::string& text) {
        int fd = ::open(path, O_WRONLY);
        // The whole text has to go out in one write, because the kernel accepts a single write to
        // an id map.
        bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        // Leaves without running the exit handlers or flushing the buffers copied from the test
        // process.
        if (!ok) ::_exit(125);
      };
      if (without_pid_namespaces) {
        if (::unshare(CLONE_NEWUSER) != 0) ::_exit(125);
        // Must come before gid_map: the kernel lets an unprivileged process write that map only
        // after setgroups is denied.
        put("/proc/self/setgroups", "deny");
        put("/proc/self/uid_map", uid_map);
        put("/proc/self/gid_map", gid_map);
        // These limits belong to the new user namespace, so they bind the host and its children
        // but not the rest of the system.
        put("/proc/sys/user/max_pid_namespaces", "0");
        put("/proc/sys/user/max_user_namespaces", "0");
      }
      int fd = ::open(out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, STDOUT_FILENO);
      ::execve(STAVIK_BINARY, argv.data(), env);
      ::_exit(126);
    }
    return pid;
  }

  // The raw wait status of the host; fails the test after 20 seconds.
  int finish(pid_t pid) {
    // Reaps the host, so it may be called once per process. On a timeout the host is killed and
    // reaped too, and the returned status then shows that SIGKILL.
    int status = 0;
    bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "stavik did not end";
    }
    return status;
  }

  // For hosts that end by themselves; a death by signal is recorded as a failure, and the returned
  // number then means nothing.
  int run(const std::vector<std::string>& args, char** env = environ) {
    int status = finish(start(args, env));
    EXPECT_TRUE(WIFEXITED(status)) << status;
    return WEXITSTATUS(status);
  }

  fs::path out_path() const { return dir_ / "stdout"; }

  testkit::TempDir tmp_{"stavik-e2e"};
  fs::path dir_ = tmp_.path();
  fs::path config_;
  fs::path log_;
};

TEST_F(Stavik, WrongArgumentCountExitsTwoAndLeavesTheLogAlone) {
  // The host returns before it touches any log, as it takes the log's place from the single
  // argument it expects.
  std::ofstream(log_) << "earlier failure";
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(run({config_.string(), "extra"}), 2);
  EXPECT_EQ(read_all(log_), "earlier failure");
}

TEST_F(Stavik, FailuresExitOneWithTheTextInTheLog) {
  const std::string shown = config_.string();
  struct Case {
    std::function<void()> prepare;
    std::string log;
  };
  // The rows follow the host's stages: open, parse, validate, start. A missing program and a
  // missing folder give the same text. Since every row compares the whole log, a remnant of the
  // previous row would be noticed.
  const std::vector<Case> cases = {
      {[&] { fs::remove(config_); }, "read service config " + shown + ": No such file or directory (os error 2)"},
      {[&] { write_raw(""); }, "parse service config " + shown + ": EOF while parsing a value at line 1 column 0"},
      {[&] {
         write_raw("{\n  \"arguments\": [],\n  \"executable\": \"/bin/true\",\n  \"working_directory\": \"/\"\n}");
       },
       "parse service config " + shown + ": missing field `environment` at line 5 column 1"},
      {[&] { write_config("", {}, "/"); }, "service executable is empty"},
      {[&] { write_config("/bin/true", {}, "/", {{"A=B", "v"}}); }, "invalid service environment key \"A=B\""},
      {[&] { write_config((dir_ / "no-such-program").string(), {}, "/"); },
       "CreateProcessW(CREATE_NO_WINDOW): No such file or directory (os error 2)"},
      {[&] { write_config("/bin/true", {}, (dir_ / "no-such-folder").string()); },
       "CreateProcessW(CREATE_NO_WINDOW): No such file or directory (os error 2)"},
      {[&] { write_config("true", {}, "/"); },  // never searched on PATH
       "CreateProcessW(CREATE_NO_WINDOW): No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    c.prepare();
    EXPECT_EQ(run({config_.string()}), 1) << c.log;
    EXPECT_EQ(read_all(log_), c.log);
  }
}

TEST_F(Stavik, ChildExitCodePassesThroughAndASuccessfulRunLeavesNoLog) {
  // 1 and 2 are also the host's own failure codes, so the missing log is what marks them as the
  // child's. 255 is the largest code an exit status can carry.
  for (int code : {3, 1, 2, 0, 255}) {
    std::ofstream(log_) << "earlier failure";
    write_shell_config("exit " + std::to_string(code));
    EXPECT_EQ(run({config_.string()}), code);
    EXPECT_FALSE(fs::exists(log_)) << code;
  }
}

TEST_F(Stavik, ArgumentsAndFolderReachTheChildUnchanged) {
  // printf repeats its format for each argument and ends each with a NUL, so blanks, quotes and
  // empty arguments stay distinguishable. The folder printed by pwd follows the last NUL.
  write_shell_config("printf '%s\\0' \"$@\"; pwd",
                     {"with space", "quote\"inside", "C:\\path\\no space", "trailing\\ ", "trailing\\", ""});
  ASSERT_EQ(run({config_.string()}), 0);
  std::vector<std::string> expected = {"with space", "quote\"inside", "C:\\path\\no space", "trailing\\ ",
                                       "trailing\\", ""};
  std::string out = read_all(out_path());
  EXPECT_EQ(split_nul(out), expected);
  EXPECT_EQ(out.substr(out.rfind('\0') + 1), dir_.string() + "\n");
}

TEST_F(Stavik, EnvironmentIsMergedCaseSensitivelyAndSorted) {
  // Runs env directly, since a shell may add variables of its own to the output.
  write_config("/usr/bin/env", {"-0"}, "/", {{"path", "lower"}, {"HOME", "/first"}, {"HOME", "/second"}});
  std::vector<std::string> host_env_text = {"PATH=/usr/bin:/bin", "Zed=z", "HOME=/h", "_U=1", "=C:=C:\\"};
  std::vector<char*> host_env;
  for (auto& text : host_env_text) host_env.push_back(text.data());
  host_env.push_back(nullptr);
  ASSERT_EQ(run({config_.string()}, host_env.data()), 0);
  // Names differing in case stay separate, and the later of two equal names wins over both the
  // earlier one and the host's value. The order is that of lower-cased names: _ sorts before h, so
  // _U precedes HOME, although plain byte order would put it after PATH.
  std::vector<std::string> expected = {"=C:=C:\\",           "_U=1",       "HOME=/second",
                                       "PATH=/usr/bin:/bin", "path=lower", "Zed=z"};
  EXPECT_EQ(split_nul(read_all(out_path())), expected);
}

// The child starts a grandchild in its group and one that leaves the group
// with setsid; every one of them must end with the host.
class StavikTree : public Stavik {
 protected:
  pid_t start_tree(bool without_pid_namespaces = false) {
    marker_ = unique_marker();
    auto ready = dir_ / "ready";
    // The second sleep leaves the group with setsid and is orphaned at once
    // by the subshell that started it.
    write_shell_config("sleep \"$2\" & (setsid sleep \"$2\" &) ; echo ok > \"$1\"; wait",
                       {ready.string(), marker_});
    pid_t host = start({config_.string()}, environ, without_pid_namespaces);
    // The shell (whose arguments hold the marker too) and its two sleeps.
    EXPECT_TRUE(wait_until([&] {
      int status = 0;
      // The host is reaped here, so its status is kept for the test; a later wait for the same
      // process would find nothing.
      if (::waitpid(host, &status, WNOHANG) == host) {
        host_status_ = status;
        return true;
      }
      // Exactly three also waits out the short-lived subshell, whose copied command line holds the
      // marker as well. The host is not counted, as its own command line holds just the
      // configuration path.
      return fs::exists(ready) && processes_with(marker_).size() == 3;
    }));
    return host;
  }
  std::optional<int> host_status_;  // when the host ended before its tree was up
  void TearDown() override {
    // Runs after a failed assertion too. The empty check is vital: an empty marker is found in
    // every command line, so the cleanup would kill every process this user may signal.
    if (!marker_.empty()) kill_survivors(marker_);
    Stavik::TearDown();
  }
  std::string marker_;
};

TEST_F(StavikTree, SigtermEndsHostChildAndGrandchildren) {
  pid_t host = start_tree();
  ASSERT_EQ(::kill(host, SIGTERM), 0);
  int status = finish(host);
  // The host ends the tree first and then raises the signal on itself, so the status must show a
  // death by SIGTERM and not an exit with 128 + 15 = 143.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(wait_until([&] { return processes_with(marker_).empty(); }));
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(StavikTree, SigkillOfTheHostEndsTheTreeWhereAPidNamespaceIsAvailable) {
  platform::ChildSpec probe_spec;
  probe_spec.executable = "/bin/true";
  probe_spec.working_directory = "/";
  auto probe = platform::ContainedChild::start(probe_spec);
  ASSERT_TRUE(probe);
  // Asks the same platform layer the host's child containment comes from, with a harmless program,
  // and skips where it reports another kind of containment.
  if (probe->containment() != platform::Containment::pid_namespace)
    GTEST_SKIP() << "no PID namespace here: a SIGKILLed host leaves its grandchildren";
  probe->close();

  pid_t host = start_tree();
  // SIGKILL cannot be caught, so no code of the host runs after it; whatever ends the tree must
  // have been set up beforehand.
  ASSERT_EQ(::kill(host, SIGKILL), 0);
  int status = finish(host);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(wait_until([&] { return processes_with(marker_).empty(); }));
}

// The fallback: no PID namespace, so the host's keeper process must end the
// tree when the host is killed.
TEST_F(StavikTree, SigkillOfTheHostEndsTheTreeWithoutAPidNamespace) {
  pid_t host = start_tree(/*without_pid_namespaces=*/true);
  if (host_status_) {
    // 125 is the start helper's code for a refused namespace; any other early end is a real
    // failure.
    ASSERT_TRUE(WIFEXITED(*host_status_) && WEXITSTATUS(*host_status_) == 125) << *host_status_;
    GTEST_SKIP() << "this system refuses a user namespace, so the fallback cannot be forced";
  }
  // The child runs in our own PID namespace: the fallback is what is tested.
  auto tree = processes_with(marker_);
  ASSERT_FALSE(tree.empty());
  // The link's text names the namespace, so equal texts mean the same one. Without this check the
  // test could pass through a PID namespace and never exercise the fallback.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(tree.front()) + "/ns/pid"),
            fs::read_symlink("/proc/self/ns/pid"));
  ASSERT_EQ(::kill(host, SIGKILL), 0);
  int status = finish(host);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(wait_until([&] { return processes_with(marker_).empty(); }));
  // Nothing of the host is left either: its keeper ran with its command line.
  EXPECT_TRUE(wait_until([&] { return processes_with(config_.string()).empty(); }));
}

TEST_F(StavikTree, ChildExitEndsWhatItLeftBehind) {
  // Does not use start_tree, whose shell waits for its sleeps; here the shell must exit while they
  // still run. Setting marker_ keeps the cleanup in force.
  marker_ = unique_marker();
  auto ready = dir_ / "ready";
  // Exits only once one grandchild has left the process group for good.
  write_shell_config("setsid sh -c 'echo ok > \"$1\"; exec sleep \"$2\"' sh \"$1\" \"$2\" & sleep \"$2\" & "
                     "while [ ! -s \"$1\" ]; do sleep 0.01; done; exit 5",
                     {ready.string(), marker_});
  // Ending the leftovers must not disturb the child's own exit code.
  EXPECT_EQ(run({config_.string()}), 5);
  EXPECT_TRUE(wait_until([&] { return processes_with(marker_).empty(); }));
}

}  // namespace
