/*
 * Starts real shell children and checks what they receive, how their end is reported and that
 * closing leaves no descendant behind. Many tests run twice, without and with a PID namespace
 * requested, and expect the same result. Tree tests put a unique marker on the command lines, wait
 * until /proc shows the expected processes, end the tree and then poll until no live process
 * carries the marker. Scripts report back through files in a temporary folder, which the test
 * reads after waiting.
 */
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.hpp"
#include "testkit/testkit.hpp"

namespace fs = std::filesystem;
using platform::ChildSpec;
using platform::ContainedChild;
using platform::Containment;
using platform::Environment;

namespace {

using testkit::TempDir;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A number unique to this test run, so the sleeps of one test are told apart
// from any other process on the machine by their command line.
std::string unique_marker() {
  static int counter = 0;
  // With process id 1234 the first call gives "7777.12341". sleep reads that as seconds, a little
  // over two hours, so a sleep that vanishes during a test was ended and did not run out.
  return "7777." + std::to_string(::getpid()) + std::to_string(++counter);
}

// Live (not zombie) processes whose command line holds `marker`.
std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> found;
  DIR* dir = ::opendir("/proc");
  // If /proc cannot be opened, the null pointer ends the loop at once and the list stays empty.
  while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    // Only folders with all-digit names are processes; this also keeps std::stoi below from
    // throwing on other names.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_all("/proc/" + name + "/cmdline");
    std::string stat = read_all("/proc/" + name + "/stat");
    // The program name stands in parentheses and may itself hold ')', so the last one is searched.
    // The state letter follows two characters later: in "12 (a) b) S 1" that is 'S'. A process
    // that ended since readdir yields empty text and is skipped.
    auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') continue;
    // Arguments in cmdline are separated by NUL bytes, which std::string::find passes over; the
    // marker matches because it lies within a single argument.
    if (cmdline.find(marker) != std::string::npos) found.push_back(std::stoi(name));
  }
  if (dir) ::closedir(dir);
  return found;
}

// After a failed check: survivors would hold the test's output open.
void kill_survivors(const std::string& marker) {
  for (pid_t pid : processes_with(marker)) ::kill(pid, SIGKILL);
}

bool wait_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline, in case the condition became true during the final sleep.
  return done();
}

ChildSpec shell(const std::string& script, std::vector<std::string> args = {}) {
  ChildSpec spec;
  spec.executable = "/bin/sh";
  // The word after the script becomes $0, so the first entry of `args` is $1 in the script.
  spec.arguments = {"-c", script, "sh"};
  spec.arguments.insert(spec.arguments.end(), args.begin(), args.end());
  spec.working_directory = "/";
  spec.environment = platform::inherited_environment();
  return spec;
}

// With an empty set no signal is asked to stop the wait, so it is the child's own end that the
// test waits for.
sigset_t no_signals() {
  sigset_t set;
  sigemptyset(&set);
  return set;
}

}  // namespace

TEST(Environment, ParseKeepsLeadingEqualsAndSkipsEntriesWithoutSeparator) {
  auto entries = platform::parse_environment({"A=1", "=C:=C:\\x", "NOSEP", "B==2", "E="});
  // An '=' in first position belongs to the name, so "=C:=C:\x" splits at its second '='.
  // Otherwise the first '=' separates, which leaves "=2" as the value of B, and an empty value is
  // kept.
  Environment expected = {{"A", "1"}, {"=C:", "C:\\x"}, {"B", "=2"}, {"E", ""}};
  EXPECT_EQ(entries, expected);
}

TEST(Environment, KeyOrderFoldsAsciiCaseAndPutsUnderscoreBeforeLetters) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // '_' (0x5F) lies between 'A' (0x41) and 'a' (0x61), so it sorts before letters only if the fold
  // goes to lower case. The last case needs bytes compared as unsigned: 0xC3 is above 'z' (0x7A),
  // but negative as a signed char.
  for (const auto& c : std::vector<Case>{{"Path", "PATH", 0},
                                         {"_X", "A", -1},
                                         {"=C:", "A", -1},
                                         {"AB", "A", 1},
                                         {"a", "B", -1},
                                         {"\xc3\xa9", "z", 1}}) {
    int result = platform::compare_env_keys(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only its sign matters: 7 gives 1 - 0 = 1, and -7
    // gives 0 - 1 = -1.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(Environment, OverridesAreCaseSensitiveLaterWinsAndResultIsStablySorted) {
  Environment inherited = {{"PATH", "/bin"}, {"Zed", "1"}, {"_u", "2"}, {"HOME", "/h"}};
  Environment overrides = {{"path", "lower"}, {"HOME", "/first"}, {"HOME", "/second"}};
  // PATH and path are separate variables but equal in sort order, so the stable sort keeps the
  // inherited one ahead of the added one. HOME appears once, with the later override.
  Environment expected = {{"_u", "2"}, {"HOME", "/second"}, {"PATH", "/bin"}, {"path", "lower"}, {"Zed", "1"}};
  EXPECT_EQ(platform::merge_environment(inherited, overrides), expected);
  EXPECT_EQ(platform::merge_environment(inherited, {}).size(), inherited.size());
}

TEST(OsError, MessageCarriesTheCode) {
  EXPECT_EQ(platform::os_error_message(ENOENT), "No such file or directory (os error 2)");
}

TEST(ContainedChild, PassesArgumentsEnvironmentAndFolderExactly) {
  TempDir tmp;
  auto out = tmp.path() / "out";
  ChildSpec spec;
  spec.executable = "/bin/sh";
  // printf ends each argument with a NUL, so spaces, quotes and the empty last argument stay
  // distinguishable in the file. pwd then adds the folder and a line break, and ONLY follows
  // without one.
  spec.arguments = {"-c", "printf '%s\\0' \"$@\" > \"$OUT\"; pwd >> \"$OUT\"; printf '%s' \"$ONLY\" >> \"$OUT\"",
                    "sh", "with space", "quote\"inside", "trailing\\", ""};
  spec.working_directory = tmp.path().string();
  spec.environment = {{"OUT", out.string()}, {"ONLY", "x y"}};
  auto child = ContainedChild::start(spec);
  ASSERT_TRUE(child) << child.error().message;
  auto outcome = child->wait(no_signals());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->exit_code, 0);
  // The length is explicit because the text holds NUL bytes, at which a plain C string would end:
  // 10 + 1, 12 + 1, 9 + 1 and 0 + 1 for the empty argument make 35.
  std::string expected("with space\0quote\"inside\0trailing\\\0\0", 35);
  expected += tmp.path().string() + "\nx y";
  EXPECT_EQ(read_all(out), expected);
}

TEST(ContainedChild, ReportsExitCodesAndSignalsInBothContainments) {
  for (bool namespaced : {false, true}) {
    for (auto [script, code] : std::vector<std::pair<std::string, int>>{
             {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 128 + SIGTERM}}) {
      // The init of a PID namespace ignores a signal it has no handler for.
      if (namespaced && code > 128) continue;
      auto spec = shell(script);
      spec.try_pid_namespace = namespaced;
      auto child = ContainedChild::start(spec);
      ASSERT_TRUE(child);
      auto outcome = child->wait(no_signals());
      ASSERT_TRUE(outcome);
      EXPECT_EQ(outcome->exit_code, code) << script << " namespaced=" << namespaced;
    }
    // Killed from outside (inside its own PID namespace the child is init
    // and could not be killed by itself).
    auto spec = shell("sleep 30");
    spec.try_pid_namespace = namespaced;
    auto child = ContainedChild::start(spec);
    ASSERT_TRUE(child);
    ::kill(child->pid(), SIGKILL);
    auto outcome = child->wait(no_signals());
    ASSERT_TRUE(outcome);
    // A death by signal is reported the way shells do it, as 128 plus the signal number: 128 + 9 =
    // 137 for SIGKILL.
    EXPECT_EQ(outcome->exit_code, 128 + SIGKILL) << "namespaced=" << namespaced;
  }
}

TEST(ContainedChild, StartFailuresNameTheSystemError) {
  TempDir tmp;
  // A file written through ofstream gets no execute permission, which is what makes starting it
  // fail with error 13.
  std::ofstream(tmp.path() / "plain") << "not a program";
  struct Case {
    std::string executable;
    std::string folder;
    std::string message;
  };
  // A missing program and a missing working folder give the same message. The last path is 11
  // bytes long with a NUL after "/bin/true"; cut at the NUL it would name a real program, so it
  // has to be refused and not shortened.
  for (const auto& c : std::vector<Case>{
           {(tmp.path() / "missing").string(), "/", "No such file or directory (os error 2)"},
           {"/bin/true", (tmp.path() / "no-folder").string(), "No such file or directory (os error 2)"},
           {(tmp.path() / "plain").string(), "/", "Permission denied (os error 13)"},
           {"sh", "/", "No such file or directory (os error 2)"},  // never searched on PATH
           {std::string("/bin/true\0x", 11), "/", "Invalid argument (os error 22)"}}) {
    for (bool namespaced : {false, true}) {
      ChildSpec spec;
      spec.executable = c.executable;
      spec.working_directory = c.folder;
      spec.try_pid_namespace = namespaced;
      auto child = ContainedChild::start(spec);
      ASSERT_FALSE(child) << c.executable;
      EXPECT_EQ(child.error().message, c.message) << c.executable << " namespaced=" << namespaced;
      // Failing to enter the folder carries the same step tag as failing to run the program.
      EXPECT_EQ(child.error().tag, platform::kStartStepSpawn);
    }
  }
}

TEST(ContainedChild, GetsNullInputAndNoInheritedDescriptor) {
  for (bool namespaced : {false, true}) {
    TempDir tmp;
    // Without the close-on-exec flag this descriptor would survive into the shell unless the start
    // closes it.
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    auto out = tmp.path() / "out";
    // $1 is the output file and $2 the number of the descriptor that must be absent. A descriptor
    // that got through adds a second line, so the exact comparison below covers both checks.
    auto spec = shell("readlink /proc/self/fd/0 > \"$1\"; if [ -e /proc/self/fd/$2 ]; then echo leaked >> \"$1\"; fi",
                      {out.string(), std::to_string(leaked)});
    spec.try_pid_namespace = namespaced;
    auto child = ContainedChild::start(spec);
    ::close(leaked);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait(no_signals()));
    EXPECT_EQ(read_all(out), "/dev/null\n") << "namespaced=" << namespaced;
  }
}

TEST(ContainedChild, StopSignalEndsTheWait) {
  sigset_t stop;
  sigemptyset(&stop);
  // The signal is blocked before it is raised. Unblocked, its default action would end the test
  // process; blocked, it stays pending until the wait picks it up.
  sigaddset(&stop, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  for (bool namespaced : {false, true}) {
    auto spec = shell("sleep 30");
    spec.try_pid_namespace = namespaced;
    auto child = ContainedChild::start(spec);
    ASSERT_TRUE(child);
    // Kept in a variable because the id is still needed after close().
    pid_t pid = child->pid();
    ::raise(SIGUSR1);
    auto outcome = child->wait(stop);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->stop_signal, SIGUSR1);
    child->close();
    EXPECT_NE(::kill(pid, 0), 0) << "namespaced=" << namespaced;  // reaped: the id is gone
  }
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
}

// The child starts one grandchild in its group and one that leaves it with
// setsid; closing must end all three in either containment.
TEST(ContainedChild, CloseEndsTheWholeTreeInBothContainments) {
  // Orphaned descendants are reparented to the nearest subreaper, so the sleep that left the group
  // stays below this process once its shell is gone.
  ASSERT_TRUE(platform::become_subreaper());
  for (bool namespaced : {false, true}) {
    TempDir tmp;
    auto marker = unique_marker();
    auto ready = tmp.path() / "ready";
    // "ok" is written after both sleeps were launched, and the final wait keeps the shell alive as
    // the third process to count.
    auto spec = shell("sleep \"$2\" & setsid sleep \"$2\" & echo ok > \"$1\"; wait", {ready.string(), marker});
    spec.try_pid_namespace = namespaced;
    auto child = ContainedChild::start(spec);
    ASSERT_TRUE(child);
    if (!namespaced) {
      // Checked only for this round, because the namespace is merely tried and the other round may
      // end up with either containment.
      EXPECT_EQ(child->containment(), Containment::process_group);
    }
    // The shell (whose arguments hold the marker too) and its two sleeps.
    ASSERT_TRUE(wait_until([&] { return fs::exists(ready) && processes_with(marker).size() == 3; }));
    child->close();
    EXPECT_TRUE(wait_until([&] { return processes_with(marker).empty(); })) << "namespaced=" << namespaced;
    kill_survivors(marker);
  }
}

TEST(ContainedChild, SweepAfterNormalExitEndsDetachedGrandchildren) {
  ASSERT_TRUE(platform::become_subreaper());
  TempDir tmp;
  auto marker = unique_marker();
  // The script tests this file with -s, not for mere existence: the redirection creates it empty
  // before echo writes. The inner exec replaces the shell, so a single detached process is left.
  auto ready = tmp.path() / "ready";
  // Exits only once the grandchild has left the process group for good.
  auto spec = shell("setsid sh -c 'echo ok > \"$1\"; exec sleep \"$2\"' sh \"$1\" \"$2\" & "
                    "while [ ! -s \"$1\" ]; do sleep 0.01; done; exit 4",
                    {ready.string(), marker});
  spec.try_pid_namespace = false;
  auto child = ContainedChild::start(spec);
  ASSERT_TRUE(child);
  auto outcome = child->wait(no_signals());
  ASSERT_TRUE(outcome);
  // The shell's own code arrives although the detached sleep still has hours to run, so the wait
  // does not depend on grandchildren.
  EXPECT_EQ(outcome->exit_code, 4);
  child->close();
  EXPECT_TRUE(wait_until([&] { return processes_with(marker).empty(); }));
  kill_survivors(marker);
}

// A starter killed with SIGKILL cannot end anything itself. Without a PID
// namespace its keeper must still end the child, a grandchild in the child's
// group and one that left it with setsid, and then end itself.
TEST(ContainedChild, SigkillOfTheStarterEndsTheTreeWithoutANamespace) {
  TempDir tmp;
  auto marker = unique_marker();
  auto ready = tmp.path() / "ready";
  auto spec = shell("sleep \"$2\" & setsid sleep \"$2\" & echo ok > \"$1\"; wait", {ready.string(), marker});
  spec.try_pid_namespace = false;
  // The spec and marker are built before the fork, so both processes hold the same values.
  pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    auto child = ContainedChild::start(spec);
    if (!child) ::_exit(1);
    // The starter neither waits nor closes, so nothing in it can clean up the tree when it is
    // killed.
    for (;;) ::pause();
  }
  // The outcome is stored and asserted only after the starter has been killed and reaped;
  // asserting here would leave it running on failure. The list of its children is also read before
  // the kill, as it disappears with the process.
  bool started = wait_until([&] { return fs::exists(ready) && processes_with(marker).size() == 3; });
  // The starter's one child is the keeper.
  std::string children = read_all("/proc/" + std::to_string(starter) + "/task/" + std::to_string(starter) + "/children");
  ::kill(starter, SIGKILL);
  ::waitpid(starter, nullptr, 0);
  ASSERT_TRUE(started);
  EXPECT_TRUE(wait_until([&] { return processes_with(marker).empty(); }));
  kill_survivors(marker);
  std::istringstream pids(children);
  pid_t keeper = 0;
  ASSERT_TRUE(pids >> keeper) << "no keeper under the starter";
  EXPECT_TRUE(wait_until([&] {
    // Reparented to us when this process is a subreaper: reap it then.
    ::waitpid(keeper, nullptr, WNOHANG);
    std::string stat = read_all("/proc/" + std::to_string(keeper) + "/stat");
    // Empty text means the process is gone. State Z means it has ended but is not yet reaped by
    // its parent, which counts as ended too.
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  })) << "the keeper outlived its work";
}
