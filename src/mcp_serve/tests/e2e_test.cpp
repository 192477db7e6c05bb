// The built `kavel` as real processes in temporary repositories: `kavel mcp`
// fronts and the resident owner they start, share, lose and replace; the
// owner's control lines; `kavel serve` with its token, routing and peer
// checks; `kavel serve --check` against live and absent hubs.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <netinet/in.h>
#include <random>
#include <regex>
#include <sstream>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "mcp_dravel/response.hpp"
#include "mcp_dravel/sidecar.hpp"
#include "mcp_dravel/socket.hpp"
#include "mcp_serve/probe.hpp"
#include "platform/detached.hpp"
#include "platform/file_lock.hpp"
#include "process.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})";

std::string show_call(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"kavel_show","arguments":{"id":"A-01"}}})";
}

// The parent of a process, none when it cannot be read.
std::optional<std::uint32_t> parent_of(std::uint32_t pid) {
  auto stat = core::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The parent is the second field after the command name, which is in
  // parentheses and may hold spaces.
  std::istringstream fields(stat->substr(stat->rfind(')') + 1));
  std::string state;
  std::uint32_t parent = 0;
  if (!(fields >> state >> parent)) return std::nullopt;
  return parent;
}

// Pids of the running `kavel ... mcp-owner` processes for this root. A
// command the owner starts is a copy of the owner until it becomes that
// command, its command line the owner's: a child of a listed owner is the
// owner's command, not another owner.
std::vector<std::uint32_t> owners_of(const fs::path& root) {
  std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cmdline = core::read_file(entry.path() / "cmdline");
    if (!cmdline) continue;
    std::string args = *cmdline;
    std::replace(args.begin(), args.end(), '\0', ' ');
    if (args.find("--path " + root.string() + " mcp-owner") == std::string::npos) continue;
    auto pid = static_cast<std::uint32_t>(std::stoul(name));
    if (platform::process_running(pid)) found.emplace_back(pid, parent_of(pid));
  }
  std::vector<std::uint32_t> pids;
  for (const auto& [pid, parent] : found) {
    const bool owners_command = parent && std::ranges::any_of(found, [&](const auto& other) {
      return other.first == *parent;
    });
    if (!owners_command) pids.push_back(pid);
  }
  return pids;
}

// `bytes` written over `file` in place, its times put back as they were:
// the same size and modification time, another content.
void overwrite_in_place(const fs::path& file, const std::string& bytes) {
  struct stat before{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  struct stat after{};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// A write of the command line and the same write through the owner (a
// `tools/call` of `tool`); `seen`, when given, is what the command line's
// `seen_by` prints once the owner's write is made; `answer`, what the
// command line is answered when it asks.
struct PairedWrite {
  const char* name;
  std::vector<std::string> command_line;
  const char* tool;
  Json arguments;
  std::vector<std::string> seen_by = {};
  const char* seen = nullptr;
  std::optional<std::string> answer = std::nullopt;
};

class KavelMcp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A killed owner leaves its private git index in its temporary folder:
    // each test's processes get one of their own, removed with the test's.
    fs::create_directories(repo_.base / "tmp");
    ASSERT_EQ(kavel({"--path", repo_.root.string(), "init"}).exit_code, 0);
    config_ = mcp_dravel::owner_config_new("kavel", repo_.root, repo_.root / ".kavel" / "cache");
    config_.args.clear();
  }
  void TearDown() override {
    if (auto endpoint = mcp_dravel::read_owner_endpoint(config_)) mcp_dravel::request_owner_shutdown(*endpoint);
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"KAVEL_DATA_DIR", (repo_.base / "data").string()},
            {"HOME", repo_.home.string()},
            {"XDG_CONFIG_HOME", (repo_.base / "config").string()},
            {"XDG_DATA_HOME", (repo_.base / "share").string()},
            {"KAVEL_OWNER_IDLE_TIMEOUT_MS", "60000"},
            {"TMPDIR", (repo_.base / "tmp").string()},
            {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"},
            {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@example.com"}};
  }

  platform::CommandRun kavel(std::vector<std::string> args, const std::string& program = KAVEL_BINARY,
                             std::optional<std::string> input = std::nullopt) const {
    platform::CommandSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.input = std::move(input);
    spec.cwd = repo_.root;
    for (auto& [k, v] : env()) spec.env.emplace_back(k, v);
    spec.timeout = 30s;
    return platform::run_command(spec);
  }

  mcp_test::Child front(const std::string& program = KAVEL_BINARY) const {
    auto child = mcp_test::Child::spawn({program, "--path", repo_.root.string(), "mcp"}, env());
    child.write(std::string(kInitialize) + "\n");
    auto answer = child.read_line(10s);
    EXPECT_TRUE(answer && answer->find("\"serverInfo\"") != std::string::npos);
    child.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
    return child;
  }

  // A tools/call through the front for an issue the fresh store lacks: the
  // owner's handler answers that it looked and found none.
  static void expect_owner_answer(mcp_test::Child& child, int id) {
    child.write(show_call(id) + "\n");
    auto answer = child.read_line(15s);
    ASSERT_TRUE(answer) << child.read_stderr();
    auto parsed = Json::parse(*answer);
    EXPECT_EQ(parsed["id"], id);
    EXPECT_EQ(parsed["error"]["code"], -32602) << *answer;
    EXPECT_EQ(parsed["error"]["message"], "issue 'A-01' not found") << *answer;
  }

  // An issue filed by the command line into `plan` ("new:P" makes plan P).
  void file_planned(const std::string& title, const std::string& plan) const {
    auto filed = kavel({"new", title, "--plan", plan, "--decisions", "none", "--depends-on", "none",
                        "--description", kPlannedDescription});
    ASSERT_EQ(filed.exit_code, 0) << filed.out << filed.err;
  }
  static constexpr const char* kPlannedDescription =
      "**Concrete change:** c\n\n**Main surface:** m\n\n**Proof of done:** p\n\n**Out of scope:** o";

  // After an owner was killed among filings whose titles start with
  // `title`: the command line's next write finishes what the kill left (the
  // intent file goes), and each filing stored is enrolled in its plan.
  void expect_next_write_finishes_filings(const std::string& title) const {
    const fs::path intent = repo_.root / ".kavel" / "write-intent.local.list";
    auto after = kavel({"comment", "add", "ISS-01", "after the kill"});
    ASSERT_EQ(after.exit_code, 0) << after.out << after.err;
    EXPECT_FALSE(fs::exists(intent));
    const std::string listed = kavel({"list"}).out;
    const std::string plan = kavel({"plan", "show"}).out;
    std::set<std::string> stored, enrolled;
    const std::regex issue_line(R"(\[(ISS-\d+)\] )" + title), plan_line(R"(local/(ISS-\d+) )");
    for (std::sregex_iterator it(listed.begin(), listed.end(), issue_line), end; it != end; ++it) stored.insert((*it)[1]);
    for (std::sregex_iterator it(plan.begin(), plan.end(), plan_line), end; it != end; ++it) enrolled.insert((*it)[1]);
    EXPECT_FALSE(stored.empty()) << listed;
    for (const auto& issue : stored) EXPECT_TRUE(enrolled.contains(issue)) << issue << "\n" << plan;
  }

  // "Issue 1" to "Issue <count>", filed by one batch of the command line.
  void file_issues(int count) const {
    std::string batch = "version = 1\n";
    for (int i = 1; i <= count; ++i)
      batch += "[[command]]\nop = \"new\"\nlabels = \"fix\"\ntitle = \"Issue " + std::to_string(i) +
               "\"\ndescription = \"Concrete change: c\\nMain surface: m\\nProof of done: p\\nOut of scope: o\"\n";
    const fs::path file = repo_.base / "batch.toml";
    ASSERT_TRUE(core::write_file_atomic(file, batch));
    auto filed = kavel({"batch", file.string()});
    ASSERT_EQ(filed.exit_code, 0) << filed.out << filed.err;
  }

  // A clone of this repository, taken with its store as it is now, its
  // `origin` this repository: its store commits are pushed onto this
  // repository's store ref, which then moves on past the working store here.
  fs::path clone_with_store() const {
    const fs::path clone = repo_.base / "clone";
    ServeRepo::run_git(repo_.base, "clone -q " + repo_.root.string() + " " + clone.string());
    ServeRepo::run_git(clone, "fetch -q origin refs/kavel/store:refs/kavel/store");
    EXPECT_EQ(kavel({"--path", clone.string(), "list"}).exit_code, 0);
    return clone;
  }

  // The answer line to a tools/call through the front, none when none came.
  static std::optional<std::string> tool_answer(mcp_test::Child& child, int id, const std::string& name,
                                                const std::string& arguments) {
    child.write(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
                name + R"(","arguments":)" + arguments + "}}\n");
    auto answer = child.read_line(15s);
    EXPECT_TRUE(answer) << child.read_stderr();
    return answer;
  }

  // The whole answer line to a tools/call (an error answer too), without
  // the call's id, so that answers to two calls compare.
  static std::string answer_line(mcp_test::Child& child, int& id, const std::string& name,
                                 const std::string& arguments) {
    auto answer = tool_answer(child, id++, name, arguments);
    if (!answer) return std::string();
    return std::regex_replace(*answer, std::regex(R"re("id":\d+)re"), "\"id\":0");
  }

  // How many whole loads of the store the owner made, as its status card
  // says.
  static int owner_full_loads(mcp_test::Child& child, int& id) {
    const std::string text = answer_line(child, id, "kavel_status", "{}");
    std::smatch found;
    EXPECT_TRUE(std::regex_search(text, found, std::regex(R"re(\\?"full_loads\\?":(\d+))re"))) << text;
    return found.empty() ? -1 : std::stoi(found[1]);
  }

  // Once the owner loads its store whole (a file beside the records sends
  // its next read to the disk), `answers` gives `kept` byte for byte.
  template <class Answers>
  void expect_a_whole_load_answers(mcp_test::Child& child, int& id, const std::vector<std::string>& kept,
                                   Answers answers) const {
    const int loads = owner_full_loads(child, id);
    const fs::path beside = repo_.root / ".kavel" / "records" / "issues" / "beside";
    ASSERT_TRUE(core::write_file_atomic(beside, "x"));
    const auto loaded = answers();
    EXPECT_EQ(owner_full_loads(child, id), loads + 1);
    fs::remove(beside);
    ASSERT_EQ(kept.size(), loaded.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], loaded[i]) << i;
  }

  // Each write through the owner commits onto the store ref what the same
  // write of the command line commits: one commit on the tip before it,
  // changing the same store files in the same way (the issue and decision
  // ids aside); and the command line reads what the owner wrote.
  void expect_owner_commits_as_the_command_line(const std::vector<PairedWrite>& writes) const;

  mcp_dravel::OwnerEndpoint endpoint() const {
    auto e = mcp_dravel::read_owner_endpoint(config_);
    EXPECT_TRUE(e);
    return e.value_or(mcp_dravel::OwnerEndpoint{});
  }

  ServeRepo repo_;
  mcp_dravel::OwnerConfig config_;
};

TEST_F(KavelMcp, FrontsShareOneOwnerThatIsReElectedAfterItDies) {
  auto first = front();
  expect_owner_answer(first, 2);
  const auto owner = endpoint();
  EXPECT_EQ(owners_of(repo_.root), std::vector<std::uint32_t>{owner.pid});
  struct stat st{};
  ASSERT_EQ(::stat((repo_.root / ".kavel" / "cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second front reuses the owner; both are served by it.
  auto second = front();
  expect_owner_answer(second, 3);
  expect_owner_answer(first, 4);
  EXPECT_EQ(endpoint().generation, owner.generation);
  EXPECT_EQ(owners_of(repo_.root), std::vector<std::uint32_t>{owner.pid});

  // The owner dies: the next call elects a new one and is answered.
  ::kill(static_cast<pid_t>(owner.pid), SIGKILL);
  for (int i = 0; i < 100 && mcp_dravel::owner_process_running(owner); ++i) std::this_thread::sleep_for(20ms);
  expect_owner_answer(second, 5);
  const auto fresh = endpoint();
  EXPECT_NE(fresh.generation, owner.generation);
  EXPECT_NE(fresh.pid, owner.pid);
  expect_owner_answer(first, 6);
  EXPECT_EQ(endpoint().generation, fresh.generation);
  EXPECT_EQ(owners_of(repo_.root), std::vector<std::uint32_t>{fresh.pid});

  first.close_stdin();
  second.close_stdin();
  EXPECT_EQ(first.wait(10s), 0);
  EXPECT_EQ(second.wait(10s), 0);
  // The owner outlives its fronts.
  EXPECT_TRUE(mcp_dravel::owner_process_running(fresh));
}

TEST_F(KavelMcp, ARebuiltProgramRetiresTheOldOwner) {
  const fs::path program = repo_.base / "bin" / "kavel";
  fs::create_directories(program.parent_path());
  fs::copy_file(KAVEL_BINARY, program);
  {
    auto child = front(program.string());
    expect_owner_answer(child, 2);
  }
  const auto old_owner = endpoint();
  // Another build: same path, new modification time.
  timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimes(program.c_str(), times), 0);
  auto child = front(program.string());
  expect_owner_answer(child, 3);
  const auto new_owner = endpoint();
  EXPECT_NE(new_owner.generation, old_owner.generation);
  EXPECT_NE(new_owner.fingerprint, old_owner.fingerprint);
  EXPECT_TRUE(new_owner.fingerprint.starts_with("0.8.0+"));
  EXPECT_FALSE(mcp_dravel::owner_process_running(old_owner));
  EXPECT_EQ(owners_of(repo_.root), std::vector<std::uint32_t>{new_owner.pid});
}

// An owner asked to go holds its lock until it has ended: an owner a front
// starts meanwhile leaves at once without publishing, and the front starts
// it again once the lock is free rather than failing the agent's call.
TEST_F(KavelMcp, AFrontStartsItsOwnerOnceAnEndingOwnerLetsGoOfTheStore) {
  fs::create_directories(config_.cache_dir);
  fs::permissions(config_.cache_dir, fs::perms::owner_all);
  auto taken = platform::FileLock::try_acquire(config_.cache_dir / std::string(mcp_dravel::kOwnerLockFile), 0600);
  ASSERT_TRUE(taken && taken->has_value());
  std::optional<platform::FileLock> held = std::move(*taken);
  std::thread ending([&held] {
    std::this_thread::sleep_for(1500ms);
    held.reset();
  });
  auto child = front();
  expect_owner_answer(child, 2);
  ending.join();
  EXPECT_EQ(owners_of(repo_.root), std::vector<std::uint32_t>{endpoint().pid});
}

TEST_F(KavelMcp, OwnerControlLinesAnswerByteForByte) {
  {
    auto child = front();
    expect_owner_answer(child, 2);
  }
  const auto owner = endpoint();
  auto forged = owner;
  forged.token = "0-0";
  EXPECT_EQ(*mcp_dravel::send_owner_request(forged, mcp_dravel::kOwnerShutdownLine, 5s).value(),
            R"({"error":{"code":-32600,"message":"Invalid resident MCP owner token"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(*mcp_dravel::send_owner_request(owner, mcp_dravel::kOwnerHealthLine, 5s).value(),
            R"({"id":0,"jsonrpc":"2.0","result":{"fingerprint":")" + owner.fingerprint + R"(","generation":")" +
                owner.generation + R"(","pid":)" + std::to_string(owner.pid) + R"(,"state":"ready"}})");
  // A second owner for the same store leaves at once, silently.
  auto second = kavel({"--path", repo_.root.string(), "mcp-owner"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out + second.err, "");
  EXPECT_EQ(endpoint(), owner);

  EXPECT_EQ(*mcp_dravel::send_owner_request(owner, mcp_dravel::kOwnerShutdownLine, 5s).value(),
            R"({"jsonrpc":"2.0","result":{"status":"shutting_down"}})");
  for (int i = 0; i < 150 && mcp_dravel::owner_process_running(owner); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(mcp_dravel::owner_process_running(owner));
}

TEST_F(KavelMcp, AnOwnerEndsWhenItsStoreFolderGoes) {
  {
    auto child = front();
    expect_owner_answer(child, 2);
  }
  const auto owner = endpoint();
  // The running owner creates and removes its lock files meanwhile, so a file
  // can vanish under the walk: retry until the folder is gone.
  std::error_code gone;
  for (int i = 0; i < 50; ++i) {
    fs::remove_all(repo_.root / ".kavel", gone);
    if (!gone && !fs::exists(repo_.root / ".kavel")) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(fs::exists(repo_.root / ".kavel"));
  // The owner looks for its store once a second; on a busy machine that
  // look can come late, so allow it several.
  for (int i = 0; i < 750 && mcp_dravel::owner_process_running(owner); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(mcp_dravel::owner_process_running(owner));
}

TEST_F(KavelMcp, AnOwnerNeedsAStore) {
  ServeRepo plain;
  platform::CommandSpec spec;
  spec.program = KAVEL_BINARY;
  spec.args = {"--path", plain.root.string(), "mcp-owner"};
  for (auto& [k, v] : env()) spec.env.emplace_back(k, v);
  spec.timeout = 30s;
  auto run = platform::run_command(spec);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kavel mcp-owner error: '" + plain.root.string() +
                         "' has no kavel store (.kavel/store.meta); run `kavel init` there first\n");
  EXPECT_FALSE(fs::exists(plain.root / ".kavel")) << "refused before the owner lock is taken";
}

// The owner keeps the store it loaded between calls; every change made
// beside it is in its next answer: a write by the command line, and a shard
// rewritten in place to the same size with its modification time put back.
TEST_F(KavelMcp, TheOwnersNextAnswerHoldsEveryChangeMadeBesideIt) {
  ASSERT_EQ(kavel({"new", "Title 00", "--plan", "new:P", "--decisions", "none", "--depends-on", "none", "--description",
                   "**Concrete change:** c\n\n**Main surface:** m\n\n**Proof of done:** p\n\n**Out of scope:** o"})
                .exit_code,
            0);
  const fs::path shard = repo_.root / ".kavel" / "records" / "issues" / "ISS-01.rec";
  ASSERT_TRUE(fs::exists(shard));
  auto child = front();
  int id = 2;
  auto title_shown = [&](const std::string& title) {
    child.write(R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
                R"(,"method":"tools/call","params":{"name":"kavel_show","arguments":{"id":"ISS-01"}}})" "\n");
    auto answer = child.read_line(15s);
    EXPECT_TRUE(answer) << child.read_stderr();
    return answer && answer->find("Title ") != std::string::npos && answer->find(title) != std::string::npos;
  };
  EXPECT_TRUE(title_shown("Title 00"));

  // Each title written by the command line is the owner's next answer; the
  // shard's bytes of each are kept until one has the size of an earlier one.
  std::map<std::uintmax_t, std::pair<std::string, std::string>> by_size;  // size -> (title, bytes)
  std::string title = "Title 00";
  std::optional<std::pair<std::string, std::string>> earlier;
  for (int n = 1; n < 40 && !earlier; ++n) {
    by_size.emplace(fs::file_size(shard), std::pair{title, *core::read_file(shard)});
    title = "Title " + std::string(n < 10 ? "0" : "") + std::to_string(n);
    ASSERT_EQ(kavel({"edit", "ISS-01", "--title", title}).exit_code, 0);
    ASSERT_TRUE(title_shown(title)) << title;
    if (auto same = by_size.find(fs::file_size(shard)); same != by_size.end()) earlier = same->second;
  }
  ASSERT_TRUE(earlier) << "no two versions of the shard had the same size";

  // Behind everyone's back: the earlier bytes written over the shard in
  // place, the modification time put back as it was.
  ASSERT_NO_FATAL_FAILURE(overwrite_in_place(shard, earlier->second));
  EXPECT_TRUE(title_shown(earlier->first)) << "the shard as it is now: " << earlier->first;
  EXPECT_FALSE(title_shown(title));
}

// A retirement through the owner saves an issue whose timestamps are
// already settled, so the owner keeps what it wrote: the reads after a
// decline, a supersession and a shelving are answered without loading the
// store whole, and each retired issue shows its closing time.
TEST_F(KavelMcp, TheOwnerKeepsWhatARetirementWroteWithoutLoadingTheStoreWhole) {
  ASSERT_NO_FATAL_FAILURE(file_issues(4));
  ASSERT_EQ(kavel({"edit", "ISS-03", "--labels", "shelved"}).exit_code, 0);
  auto child = front();
  int id = 2;
  const auto shown = [&](const std::string& issue) {
    return answer_line(child, id, "kavel_show", R"({"id":")" + issue + R"("})");
  };
  EXPECT_NE(shown("ISS-01").find("Issue 1"), std::string::npos);
  const int loads = owner_full_loads(child, id);
  ASSERT_GE(loads, 1);
  const std::vector<std::pair<std::string, std::string>> retirements{
      {"kavel_decline", R"({"id":"ISS-01","reason":"not needed"})"},
      {"kavel_supersede", R"({"id":"ISS-02","replacement":"ISS-04","reason":"merged"})"},
      {"kavel_shelve", R"({"id":"ISS-03","reason":"later"})"},
  };
  for (const auto& [tool, arguments] : retirements) {
    const std::string answer = answer_line(child, id, tool, arguments);
    EXPECT_EQ(answer.find("\"isError\":true"), std::string::npos) << tool << ": " << answer;
  }
  for (const char* issue : {"ISS-01", "ISS-02", "ISS-03"})
    EXPECT_NE(shown(issue).find("closed_at"), std::string::npos) << issue;
  EXPECT_EQ(owner_full_loads(child, id), loads);
}

// What another writer changes of a few issues and store.meta is read into
// the owner's store without loading it whole, and the owner then answers
// as a whole load of the store would: an edit and a filing of the command
// line, a shard rewritten in place to the same size within the same second,
// a shard taken away. A shard that no longer reads sends it to a whole
// load, which reports it.
TEST_F(KavelMcp, TheOwnerReadsOnlyWhatAnotherWriterChangedAndAnswersAsAWholeLoadWould) {
  const std::string description =
      "**Concrete change:** c\n\n**Main surface:** m\n\n**Proof of done:** p\n\n**Out of scope:** o";
  ASSERT_NO_FATAL_FAILURE(file_issues(16));
  ASSERT_EQ(kavel({"new", "Planned", "--plan", "new:P", "--decisions", "none", "--depends-on", "none", "--description",
                   description})
                .exit_code,
            0);
  auto child = front();
  int id = 2;
  auto call = [&](const std::string& name, const std::string& arguments) {
    return answer_line(child, id, name, arguments);
  };
  auto full_loads = [&] { return owner_full_loads(child, id); };
  auto answers = [&] {
    std::vector<std::string> out;
    for (const auto& [name, arguments] :
         {std::pair{"kavel_list", "{}"}, std::pair{"kavel_list", R"({"compact":true})"},
          std::pair{"kavel_show", R"({"id":"ISS-03"})"}, std::pair{"kavel_show", R"({"id":"ISS-18"})"},
          std::pair{"kavel_show", R"({"id":"ISS-07"})"}, std::pair{"kavel_plan", R"({"op":"show"})"},
          std::pair{"kavel_plan", R"({"op":"next"})"}})
      out.push_back(call(name, arguments));
    return out;
  };
  auto shown = [&](const std::string& issue) { return call("kavel_show", R"({"id":")" + issue + R"("})"); };
  EXPECT_NE(shown("ISS-03").find("Issue 3"), std::string::npos);
  const int loads = full_loads();
  ASSERT_GE(loads, 1);

  // The command line edits one issue and files another into the plan.
  ASSERT_EQ(kavel({"edit", "ISS-03", "--title", "Issue 3, by the command line"}).exit_code, 0);
  EXPECT_NE(shown("ISS-03").find("Issue 3, by the command line"), std::string::npos);
  ASSERT_EQ(kavel({"new", "Filed beside", "--plan", "P", "--decisions", "none", "--depends-on", "none",
                   "--description", description})
                .exit_code,
            0);
  const auto after_writes = answers();
  EXPECT_NE(after_writes[0].find("Filed beside"), std::string::npos);
  EXPECT_NE(after_writes[3].find("Filed beside"), std::string::npos);
  EXPECT_NE(after_writes[5].find("ISS-18"), std::string::npos) << "the plan as store.meta holds it now";
  EXPECT_EQ(full_loads(), loads);

  // Behind everyone's back: a shard given the bytes of an earlier version of
  // the same size, in place, its times put back.
  const fs::path issues = repo_.root / ".kavel" / "records" / "issues";
  const fs::path shard = issues / "ISS-05.rec";
  std::map<std::uintmax_t, std::pair<std::string, std::string>> by_size;  // size -> (title, bytes)
  std::string title = "Issue 5";
  std::optional<std::pair<std::string, std::string>> earlier;
  for (int n = 10; n < 50 && !earlier; ++n) {
    by_size.emplace(fs::file_size(shard), std::pair{title, *core::read_file(shard)});
    title = "Issue 5 v" + std::to_string(n);
    ASSERT_EQ(kavel({"edit", "ISS-05", "--title", title}).exit_code, 0);
    ASSERT_NE(shown("ISS-05").find(title), std::string::npos) << title;
    if (auto same = by_size.find(fs::file_size(shard)); same != by_size.end()) earlier = same->second;
  }
  ASSERT_TRUE(earlier) << "no two versions of the shard had the same size";
  ASSERT_NO_FATAL_FAILURE(overwrite_in_place(shard, earlier->second));
  EXPECT_NE(shown("ISS-05").find("\"" + earlier->first + "\""), std::string::npos) << "the shard as it is now";
  EXPECT_EQ(shown("ISS-05").find(title), std::string::npos);
  // And a shard taken away.
  ASSERT_TRUE(fs::remove(issues / "ISS-07.rec"));
  EXPECT_NE(shown("ISS-07").find("not found"), std::string::npos);
  const auto refreshed = answers();
  EXPECT_EQ(refreshed[0].find("\"Issue 7\""), std::string::npos);
  EXPECT_NE(refreshed[0].find("\"Issue 6\""), std::string::npos);
  EXPECT_EQ(full_loads(), loads) << "each change was read on its own";

  // A whole load of the same store answers byte for byte the same.
  const fs::path beside = issues / "beside";
  ASSERT_TRUE(core::write_file_atomic(beside, "x"));
  const auto loaded = answers();
  EXPECT_EQ(full_loads(), loads + 1);
  ASSERT_EQ(refreshed.size(), loaded.size());
  for (std::size_t i = 0; i < refreshed.size(); ++i) EXPECT_EQ(refreshed[i], loaded[i]) << i;
  fs::remove(beside);
  EXPECT_EQ(full_loads(), loads + 2);

  // A shard that no longer reads is found by a whole load, and reported.
  ASSERT_TRUE(core::write_file_atomic(issues / "ISS-09.rec", "not a record"));
  const std::string card = call("kavel_status", "{}");
  EXPECT_NE(card.find("ISS-09.rec"), std::string::npos) << card;
  EXPECT_EQ(full_loads(), loads + 3);
  EXPECT_NE(shown("ISS-09").find("not found"), std::string::npos);
}

// Decisions and people changed through the owner or by the command line
// are read again on their own (their small record folders whole), not in a
// whole load of the store, and the owner then answers byte for byte as a
// whole load does.
TEST_F(KavelMcp, DecisionsAndPeopleChangedByEitherWriterAreReadWithoutAWholeLoad) {
  ASSERT_NO_FATAL_FAILURE(file_issues(3));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"people", "add", "alice", "Alice"},
                                               std::vector<std::string>{"people", "use", "alice"}}) {
    auto run = kavel(args);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }
  auto child = front();
  int id = 2;
  auto call = [&](const std::string& name, const std::string& arguments) {
    return answer_line(child, id, name, arguments);
  };
  auto answers = [&] {
    std::vector<std::string> out;
    for (const auto& [name, arguments] :
         {std::pair{"kavel_decision", R"({"op":"list"})"}, std::pair{"kavel_decision", R"({"op":"show","id":"DEC-01"})"},
          std::pair{"kavel_decision", R"({"op":"show","id":"DEC-03"})"}, std::pair{"kavel_people_whoami", "{}"},
          std::pair{"kavel_show", R"({"id":"ISS-02"})"}, std::pair{"kavel_list", "{}"}})
      out.push_back(call(name, arguments));
    return out;
  };
  // Before the count is taken: the owner's first write, and the first
  // decision, whose folder a whole load takes in.
  EXPECT_EQ(call("kavel_comment", R"({"op":"add","id":"ISS-01","text":"first"})").find("\"isError\":true"),
            std::string::npos);
  ASSERT_EQ(kavel({"decision", "new", "The first", "--decision", "d", "--problem", "p"}).exit_code, 0);
  (void)owner_full_loads(child, id);
  const int loads = owner_full_loads(child, id);
  ASSERT_GE(loads, 1);
  struct Write {
    const char* tool = nullptr;  // through the owner, else the command line's
    std::string arguments;
    std::vector<std::string> command_line;
  };
  const std::vector<Write> writes = {
      {"kavel_decision", R"({"op":"new","title":"Through the owner","decision":"d","problem":"p"})", {}},
      {nullptr, {}, {"decision", "new", "By the command line", "--decision", "d", "--problem", "p"}},
      {"kavel_decision", R"({"op":"edit","id":"DEC-03","title":"Renamed by the owner","confirm":true})", {}},
      {nullptr, {}, {"decision", "accept", "DEC-02"}},
      {nullptr, {}, {"people", "add", "bob", "Bob"}},
  };
  for (const auto& write : writes) {
    if (write.tool) {
      const std::string answer = call(write.tool, write.arguments);
      EXPECT_EQ(answer.find("\"error\""), std::string::npos) << answer;
      EXPECT_EQ(answer.find("\"isError\":true"), std::string::npos) << answer;
    } else {
      auto run = kavel(write.command_line);
      ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    }
    EXPECT_EQ(owner_full_loads(child, id), loads) << (write.tool ? write.arguments : write.command_line.front());
  }
  const auto refreshed = answers();
  EXPECT_NE(refreshed[0].find("Renamed by the owner"), std::string::npos) << refreshed[0];
  EXPECT_NE(refreshed[0].find("Through the owner"), std::string::npos) << refreshed[0];
  EXPECT_NE(refreshed[1].find("The first"), std::string::npos) << refreshed[1];
  EXPECT_NE(refreshed[3].find("alice"), std::string::npos) << refreshed[3];
  EXPECT_EQ(owner_full_loads(child, id), loads);

  expect_a_whole_load_answers(child, id, refreshed, answers);
}

// The first record of a kind makes its records folder: the owner watches
// the new folder and reads it with the other small folders, without a
// whole load, whichever writer made it; its answers are a whole load's.
TEST_F(KavelMcp, TheFirstRecordOfAKindIsReadWithoutAWholeLoad) {
  ASSERT_NO_FATAL_FAILURE(file_issues(8));
  auto child = front();
  int id = 2;
  auto call = [&](const std::string& name, const std::string& arguments) {
    return answer_line(child, id, name, arguments);
  };
  const int loads = owner_full_loads(child, id);
  ASSERT_GE(loads, 1);
  ASSERT_FALSE(fs::exists(repo_.root / ".kavel" / "records" / "people"));
  ASSERT_FALSE(fs::exists(repo_.root / ".kavel" / "records" / "decisions"));
  auto added = kavel({"people", "add", "alice", "Alice"});
  ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  EXPECT_EQ(owner_full_loads(child, id), loads) << "after the first person";
  const std::string decided = call("kavel_decision", R"({"op":"new","title":"The first","decision":"d","problem":"p"})");
  EXPECT_EQ(decided.find("\"isError\":true"), std::string::npos) << decided;
  EXPECT_EQ(owner_full_loads(child, id), loads) << "after the first decision";
  auto answers = [&] {
    std::vector<std::string> out;
    for (const auto& [name, arguments] :
         {std::pair{"kavel_decision", R"({"op":"list"})"}, std::pair{"kavel_decision", R"({"op":"show","id":"DEC-01"})"},
          std::pair{"kavel_people_whoami", "{}"}, std::pair{"kavel_show", R"({"id":"ISS-02"})"},
          std::pair{"kavel_list", "{}"}})
      out.push_back(call(name, arguments));
    return out;
  };
  const auto kept = answers();
  EXPECT_NE(kept[1].find("The first"), std::string::npos) << kept[1];
  EXPECT_EQ(owner_full_loads(child, id), loads);
  expect_a_whole_load_answers(child, id, kept, answers);
  // A person added after it, in the folder now watched, is read as well.
  ASSERT_EQ(kavel({"people", "add", "bob", "Bob"}).exit_code, 0);
  const int before = owner_full_loads(child, id);
  const std::string chosen = call("kavel_people_use", R"({"user_id":"bob"})");
  EXPECT_EQ(chosen.find("\"isError\":true"), std::string::npos) << chosen;
  EXPECT_NE(call("kavel_people_whoami", "{}").find("bob"), std::string::npos);
  EXPECT_EQ(owner_full_loads(child, id), before);
}

// The records a status card lists as unreadable are read once for the
// owner's store and kept across what the owner reads or writes since, each
// change still in the next card: an edit by the command line and a comment
// through the owner (read on their own, no whole load), a shard that stops
// reading, another shard given earlier bytes behind everyone's back (the
// unreadable one stays listed), the shard given its bytes back (it is
// listed no more); the last card the same as after a whole load.
TEST_F(KavelMcp, TheStatusCardListsTheUnreadableRecordsAsTheyAreAfterEachChange) {
  ASSERT_NO_FATAL_FAILURE(file_issues(6));
  auto child = front();
  int id = 2;
  auto call = [&](const std::string& name, const std::string& arguments) {
    auto answer = tool_answer(child, id++, name, arguments);
    return answer ? Json::parse(*answer) : Json();
  };
  auto card = [&] { return call("kavel_status", "{}")["result"]["structuredContent"]; };
  // The card's paths of unreadable records, and its whole loads so far.
  auto unreadable = [](const Json& c) {
    std::vector<std::string> paths;
    if (c.contains("quarantined_records"))
      for (const auto& record : c["quarantined_records"]) paths.push_back(record["path"].get<std::string>());
    return paths;
  };
  auto loads = [](const Json& c) { return c["owner"]["full_loads"].get<int>(); };
  // The card without what a whole load changes of it.
  auto besides_loads = [](Json c) {
    c["owner"].erase("full_loads");
    return c.dump();
  };
  const fs::path issues = repo_.root / ".kavel" / "records" / "issues";
  const std::vector<std::string> listed = {"records/issues/ISS-04.rec"};
  EXPECT_EQ(unreadable(card()), std::vector<std::string>{});
  const int whole = loads(card());

  const std::string earlier = *core::read_file(issues / "ISS-02.rec");
  ASSERT_EQ(kavel({"edit", "ISS-02", "--title", "Issue 2, by the command line"}).exit_code, 0);
  EXPECT_NE(call("kavel_show", R"({"id":"ISS-02"})").dump().find("by the command line"), std::string::npos);
  EXPECT_EQ(unreadable(card()), std::vector<std::string>{});
  EXPECT_FALSE(call("kavel_comment", R"({"op":"add","id":"ISS-05","text":"noted"})")["result"].value("isError", true));
  const Json commented = card();
  EXPECT_EQ(unreadable(commented), std::vector<std::string>{});
  EXPECT_EQ(loads(commented), whole) << "each change was read on its own";

  const std::string bytes = *core::read_file(issues / "ISS-04.rec");
  ASSERT_TRUE(core::write_file_atomic(issues / "ISS-04.rec", "not a record"));
  EXPECT_EQ(unreadable(card()), listed);

  ASSERT_TRUE(core::write_file_atomic(issues / "ISS-02.rec", earlier));
  EXPECT_NE(call("kavel_show", R"({"id":"ISS-02"})").dump().find("\"Issue 2\""), std::string::npos);
  EXPECT_EQ(unreadable(card()), listed);

  ASSERT_TRUE(core::write_file_atomic(issues / "ISS-04.rec", bytes));
  const Json mended = card();
  EXPECT_EQ(unreadable(mended), std::vector<std::string>{});

  // A whole load of the same store gives the same card.
  ASSERT_TRUE(core::write_file_atomic(issues / "beside", "x"));
  const Json loaded = card();
  EXPECT_EQ(loads(loaded), loads(mended) + 1);
  EXPECT_EQ(besides_loads(loaded), besides_loads(mended));
}

// The next issue of the plans, on its own and on the status card, is worked
// out once for each store the owner keeps: after each change, written by the
// command line or by the owner, both name the issue the change made next,
// and a whole load of the store gives the same answers byte for byte.
TEST_F(KavelMcp, PlanNextAndTheStatusCardFollowEachChangeOfTheKeptStore) {
  ASSERT_NO_FATAL_FAILURE(file_planned("Planned first", "new:P"));
  ASSERT_NO_FATAL_FAILURE(file_planned("Planned second", "P"));
  ASSERT_NO_FATAL_FAILURE(file_planned("Planned third", "P"));
  auto child = front();
  int id = 2;
  auto structured = [&](const std::string& name, const std::string& arguments) {
    auto answer = tool_answer(child, id++, name, arguments);
    if (!answer) return Json();
    Json parsed = Json::parse(*answer, nullptr, false);
    EXPECT_NE(parsed.value("/result/isError"_json_pointer, false), true) << *answer;
    return parsed.value("/result/structuredContent"_json_pointer, Json());
  };
  // The next issue's answer and the card but for its owner's counts.
  auto answers = [&] {
    Json card = structured("kavel_status", "{}");
    card.erase("owner");
    return std::vector<std::string>{structured("kavel_plan", R"({"op":"next"})").dump(), card.dump()};
  };
  struct Change {
    std::vector<std::string> command_line;
    const char* tool;
    const char* arguments;
    const char* next;
  };
  const Change changes[] = {
      {{}, nullptr, nullptr, "ISS-01"},
      {{"edit", "ISS-03", "--labels", "urgent"}, nullptr, nullptr, "ISS-03"},
      {{}, "kavel_decline", R"({"id":"ISS-03","reason":"not needed"})", "ISS-01"},
      {{}, "kavel_edit", R"({"id":"ISS-02","labels":["important"]})", "ISS-02"},
      {{"new", "Planned fourth", "--plan", "P", "--decisions", "none", "--depends-on", "none", "--labels", "urgent",
        "--description", kPlannedDescription},
       nullptr, nullptr, "ISS-04"},
      {{}, "kavel_decline", R"({"id":"ISS-04","reason":"not needed"})", "ISS-02"},
  };
  const fs::path beside = repo_.root / ".kavel" / "records" / "issues" / "beside";
  for (const Change& change : changes) {
    if (!change.command_line.empty()) {
      auto run = kavel(change.command_line);
      ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    }
    if (change.tool != nullptr) structured(change.tool, change.arguments);
    const auto kept = answers();
    EXPECT_EQ(Json::parse(kept[0]).value("issue_id", ""), change.next) << kept[0];
    EXPECT_NE(Json::parse(kept[1]).value("recommended_next", "").find(change.next), std::string::npos) << kept[1];
    // A file beside the records sends the next read to the disk.
    ASSERT_TRUE(core::write_file_atomic(beside, "x"));
    const auto loaded = answers();
    fs::remove(beside);
    ASSERT_EQ(kept.size(), loaded.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], loaded[i]) << change.next << " " << i;
  }
}

// A rename through the owner checks the ids on the owner's kept store and
// rewrites every reference to the old id in one write: the answers after it
// are a whole load's byte for byte, the command line finds the issue by its
// new id only, and the owner made no whole load for it.
TEST_F(KavelMcp, ARenameThroughTheOwnerAnswersAsALoadWould) {
  ASSERT_NO_FATAL_FAILURE(file_issues(12));
  ASSERT_NO_FATAL_FAILURE(file_planned("Planned first", "new:P"));
  ASSERT_EQ(kavel({"edit", "ISS-13", "--depends-on", "ISS-05"}).exit_code, 0);
  auto child = front();
  int id = 2;
  const int loads = owner_full_loads(child, id);
  ASSERT_GE(loads, 1);
  struct Refusal {
    const char* arguments;
    const char* message;
  };
  for (const Refusal& refusal : {Refusal{R"({"id":"ISS-99","new_id":"ISS-98"})", "Issue 'ISS-99' not found"},
                                 Refusal{R"({"id":"ISS-05","new_id":"ISS-06"})", "Issue 'ISS-06' already exists"},
                                 Refusal{R"({"id":"ISS-05","new_id":"nope"})", "must be a categorical id"}}) {
    const std::string answer = answer_line(child, id, "kavel_rename_id", refusal.arguments);
    EXPECT_NE(answer.find(refusal.message), std::string::npos) << answer;
  }
  const std::string renamed = answer_line(child, id, "kavel_rename_id", R"({"id":"ISS-05","new_id":"ISS-40"})");
  EXPECT_NE(renamed.find(R"("structuredContent":{"new_id":"ISS-40","old_id":"ISS-05")"), std::string::npos) << renamed;
  EXPECT_EQ(owner_full_loads(child, id), loads);
  auto answers = [&] {
    std::vector<std::string> out;
    for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
             {"kavel_list", "{}"}, {"kavel_show", R"({"id":"ISS-40"})"}, {"kavel_show", R"({"id":"ISS-05"})"},
             {"kavel_show", R"({"id":"ISS-13"})"}, {"kavel_plan", R"({"op":"next"})"}})
      out.push_back(answer_line(child, id, name, arguments));
    return out;
  };
  const auto kept = answers();
  EXPECT_NE(kept[3].find("ISS-40"), std::string::npos) << kept[3];
  expect_a_whole_load_answers(child, id, kept, answers);
  auto listed = kavel({"list"});
  EXPECT_NE(listed.out.find("ISS-40"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("ISS-05"), std::string::npos) << listed.out;
}

// A rename through the owner writes what the command line's rename of the
// same store writes, byte for byte in every store file: the issue's shard
// under its new id, those of the issues naming it by a blocker or a link,
// store.meta with its plan entry; whether it read what it changes from the
// owner's kept store or, as a decision names the issue, the store whole.
// The owner's answers after each are a whole load's.
TEST_F(KavelMcp, ARenameThroughTheOwnerWritesWhatTheCommandLinesRenameWrites) {
  ASSERT_NO_FATAL_FAILURE(file_issues(6));
  ASSERT_NO_FATAL_FAILURE(file_planned("Planned", "new:P"));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"edit", "ISS-02", "--depends-on", "ISS-07"},
           {"edit", "ISS-03", "--links", "ISS-07,ISS-04"},
           {"decision", "new", "Named", "--decision", "d", "--issues", "ISS-04"}}) {
    auto run = kavel(args);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }
  // The command line renames in a copy made before any owner ran.
  const fs::path twin = repo_.base / "twin";
  fs::copy(repo_.root, twin, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // Every store file, by its path under .kavel, with its bytes.
  const auto store_files = [](const fs::path& root) {
    std::map<std::string, std::string> files;
    const fs::path kavel = root / ".kavel";
    files["store.meta"] = core::read_file(kavel / "store.meta").value_or("(unread)");
    for (const auto& entry : fs::recursive_directory_iterator(kavel / "records"))
      if (entry.is_regular_file())
        files[entry.path().lexically_relative(kavel).generic_string()] = core::read_file(entry.path()).value_or("(unread)");
    return files;
  };
  auto child = front();
  int id = 2;
  ASSERT_NE(answer_line(child, id, "kavel_show", R"({"id":"ISS-07"})").find("Planned"), std::string::npos);
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"ISS-07", "ISS-20"}, {"ISS-04", "ISS-21"}}) {
    const std::string renamed =
        answer_line(child, id, "kavel_rename_id", R"({"id":")" + from + R"(","new_id":")" + to + R"("})");
    EXPECT_NE(renamed.find(R"("structuredContent":{"new_id":")" + to + R"(","old_id":")" + from + R"(")"), std::string::npos)
        << renamed;
    auto run = kavel({"--path", twin.string(), "rename-id", from, to});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto by_owner = store_files(repo_.root);
    const auto by_command_line = store_files(twin);
    EXPECT_EQ(by_owner.size(), by_command_line.size()) << from;
    for (const auto& [path, bytes] : by_command_line) {
      auto found = by_owner.find(path);
      ASSERT_NE(found, by_owner.end()) << from << ": " << path;
      EXPECT_TRUE(found->second == bytes) << from << ": " << path;
    }
    auto answers = [&] {
      std::vector<std::string> out;
      for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
               {"kavel_list", "{}"}, {"kavel_show", R"({"id":")" + to + R"("})"}, {"kavel_show", R"({"id":"ISS-02"})"},
               {"kavel_show", R"({"id":"ISS-03"})"}, {"kavel_plan", R"({"op":"show"})"},
               {"kavel_decision", R"({"op":"list"})"}})
        out.push_back(answer_line(child, id, name, arguments));
      return out;
    };
    const auto kept = answers();
    EXPECT_NE(kept[1].find(to), std::string::npos) << kept[1];
    ASSERT_NO_FATAL_FAILURE(expect_a_whole_load_answers(child, id, kept, answers));
  }
}

// A listing of hundreds of issues crosses from the owner to the front as
// one line of many reads; the agent gets it as the owner's handler wrote
// it: the envelope of its structured content, its text the indented form.
TEST_F(KavelMcp, ALongAnswerReachesTheAgentAsTheOwnerWroteIt) {
  std::string batch = "version = 1\n";
  for (int i = 1; i <= 300; ++i)
    batch += "[[command]]\nop = \"new\"\nlabels = \"fix\"\ntitle = \"Issue " + std::to_string(i) +
             " \\\"quoted\\\" \\\\ back \xE2\x80\x94 \xC3\xA9 \xE4\xB8\xAD\"\n"
             "description = \"Concrete change: c " + std::to_string(i) +
             " <&> \\\"q\\\"\\tTab\\nMain surface: m\\nProof of done: p\\nOut of scope: o\"\n";
  const fs::path file = repo_.base / "batch.toml";
  ASSERT_TRUE(core::write_file_atomic(file, batch));
  auto filed = kavel({"batch", file.string()});
  ASSERT_EQ(filed.exit_code, 0) << filed.out << filed.err;

  auto child = front();
  child.write(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"kavel_list","arguments":{}}})" "\n");
  auto answer = child.read_line(60s);
  ASSERT_TRUE(answer) << child.read_stderr();
  EXPECT_GT(answer->size(), 256u * 1024);
  auto parsed = Json::parse(*answer);
  const Json& structured = parsed["result"]["structuredContent"];
  ASSERT_EQ(structured["issues"].size(), 300u) << answer->substr(0, 500);
  EXPECT_EQ(parsed["result"]["content"][0]["text"], core::to_pretty_json(structured));
  EXPECT_EQ(*answer, mcp_dravel::success_response(7, mcp_dravel::tool_call_result(structured)));
}

// The owner's own writes are kept in its store without loading it again,
// and its answers after them are what a load of the store gives: each
// kind of write (a filing into a plan, a comment, an edit, a plan step)
// leaves the owner's count of whole loads as it was, and once the store is
// loaded again the answers are byte for byte the same.
TEST_F(KavelMcp, TheOwnersOwnWritesAreKeptWithoutALoadAndAnswerAsALoadWould) {
  for (const auto& [title, plan] : {std::pair{"First", "new:P"}, std::pair{"Second", "P"}})
    ASSERT_EQ(kavel({"new", title, "--plan", plan, "--decisions", "none", "--depends-on", "none", "--description",
                     "**Concrete change:** c\n\n**Main surface:** m\n\n**Proof of done:** p\n\n**Out of scope:** o"})
                  .exit_code,
              0);
  auto child = front();
  int id = 2;
  auto call = [&](const std::string& name, const std::string& arguments) {
    auto answer = tool_answer(child, id++, name, arguments);
    if (!answer) return Json();
    Json parsed = Json::parse(*answer, nullptr, false);
    EXPECT_FALSE(parsed.contains("error")) << *answer;
    EXPECT_NE(parsed.value("/result/isError"_json_pointer, false), true) << *answer;
    return parsed.value("result", Json());
  };
  auto full_loads = [&] {
    Json card = call("kavel_status", "{}");
    const std::string text = card.dump();
    std::smatch found;
    EXPECT_TRUE(std::regex_search(text, found, std::regex(R"re(\\?"full_loads\\?":(\d+))re"))) << text;
    return found.empty() ? -1 : std::stoi(found[1]);
  };
  auto answers = [&] {
    return std::vector<Json>{call("kavel_list", "{}"), call("kavel_show", R"({"id":"ISS-01"})"),
                             call("kavel_show", R"({"id":"ISS-03"})"), call("kavel_plan", R"({"op":"next"})")};
  };
  const int loads = full_loads();
  ASSERT_GE(loads, 1);
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"kavel_new", R"({"title":"Third","plan":"P","concrete_change":"c","main_surface":"m","proof_of_done":"p",)"
                    R"("out_of_scope":"o","decisions":[],"depends_on":["ISS-02"]})"},
      {"kavel_comment", R"({"op":"add","id":"ISS-01","text":"noted"})"},
      {"kavel_edit", R"({"id":"ISS-01","title":"First, renamed"})"},
      {"kavel_edit", R"({"id":"ISS-03","labels":["docs"]})"},
  };
  for (const auto& [name, arguments] : writes) {
    call(name, arguments);
    EXPECT_EQ(full_loads(), loads) << "after " << name;
  }
  const auto kept = answers();
  EXPECT_EQ(full_loads(), loads);

  // A file beside the records sends the next read to the disk.
  const fs::path beside = repo_.root / ".kavel" / "records" / "issues" / "beside";
  ASSERT_TRUE(core::write_file_atomic(beside, "x"));
  const auto loaded = answers();
  EXPECT_EQ(full_loads(), loads + 1);
  fs::remove(beside);
  ASSERT_EQ(kept.size(), loaded.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].dump(), loaded[i].dump()) << i;
  EXPECT_NE(kept[0].dump().find("First, renamed"), std::string::npos);
  EXPECT_NE(kept[2].dump().find("Third"), std::string::npos);

  // A write of the command line after them is the owner's next answer.
  call("kavel_comment", R"({"op":"add","id":"ISS-03","text":"noted"})");
  ASSERT_EQ(kavel({"edit", "ISS-03", "--title", "Third, by the command line"}).exit_code, 0);
  EXPECT_NE(call("kavel_show", R"({"id":"ISS-03"})").dump().find("Third, by the command line"), std::string::npos);
}

// A land through the owner reads the owner's kept store, not the disk's
// whole store, and the owner keeps what it wrote: landing the two issues of
// a named plan (the second completes it), a land the contracts refuse, and
// a land of an issue whose owner is the one acting leave the owner's count
// of whole loads as it was; the answers after them are a whole load's, and
// the command line reads the lands.
TEST_F(KavelMcp, ALandThroughTheOwnerMakesNoWholeLoadAndAnswersAsALoadWould) {
  ASSERT_NO_FATAL_FAILURE(file_issues(12));
  ASSERT_NO_FATAL_FAILURE(file_planned("Planned first", "new:P"));
  ASSERT_NO_FATAL_FAILURE(file_planned("Planned second", "P"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"people", "add", "alice", "Alice"}, {"people", "use", "alice"}}) {
    auto run = kavel(args);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }
  const fs::path resolution = repo_.base / "resolution.md";
  ASSERT_TRUE(core::write_file_atomic(resolution, "**What changed:** a\n**Why:** b\n**Verification:** c\n**Handoff:** d\n"));
  for (const char* issue : {"ISS-03", "ISS-05", "ISS-13", "ISS-14"}) {
    auto edited = kavel({"edit", issue, "--resolution-file", resolution.string()});
    ASSERT_EQ(edited.exit_code, 0) << edited.out << edited.err;
  }
  ASSERT_EQ(kavel({"edit", "ISS-05", "--owner", "alice"}).exit_code, 0);
  repo_.git("add -A && git commit -qm store");
  auto child = front();
  int id = 2;
  const int loads = owner_full_loads(child, id);
  ASSERT_GE(loads, 1);
  struct Land {
    const char* issue;
    const char* status;
  };
  for (const Land& land : {Land{"ISS-03", "LANDED"}, Land{"ISS-04", "BLOCKED"}, Land{"ISS-05", "LANDED"},
                           Land{"ISS-13", "LANDED"}, Land{"ISS-14", "LANDED"}}) {
    auto answer = tool_answer(child, id++, "kavel_done", std::string(R"({"id":")") + land.issue + "\"}");
    ASSERT_TRUE(answer);
    const Json verdict = Json::parse(*answer)["result"]["structuredContent"];
    EXPECT_EQ(verdict.value("status", ""), land.status) << land.issue << ": " << *answer;
    EXPECT_EQ(owner_full_loads(child, id), loads) << "after landing " << land.issue;
  }
  auto answers = [&] {
    std::vector<std::string> out;
    for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
             {"kavel_list", "{}"}, {"kavel_show", R"({"id":"ISS-03"})"}, {"kavel_show", R"({"id":"ISS-05"})"},
             {"kavel_show", R"({"id":"ISS-14"})"}, {"kavel_plan", R"({"op":"list"})"}, {"kavel_plan", R"({"op":"next"})"}})
      out.push_back(answer_line(child, id, name, arguments));
    return out;
  };
  const auto kept = answers();
  EXPECT_EQ(owner_full_loads(child, id), loads);
  expect_a_whole_load_answers(child, id, kept, answers);
  for (const char* issue : {"ISS-03", "ISS-05", "ISS-13", "ISS-14"}) {
    auto shown = kavel({"show", issue});
    EXPECT_NE(shown.out.find("DONE"), std::string::npos) << issue << ": " << shown.out;
  }
}

// Three agents write at once, each through its own front and each sending
// its calls before reading an answer, so that a write is often made from
// the store as it stood before another front's write landed: on an issue of
// its own, on one they share, and filings. The owner's answers after them
// are byte for byte those of a whole load of the store.
TEST_F(KavelMcp, WritesMadeAtOnceFromEachOthersEarlierStoreAnswerAsALoadWould) {
  for (const char* title : {"Shared", "Own 0", "Own 1", "Own 2"})
    ASSERT_NO_FATAL_FAILURE(file_planned(title, std::string(title) == "Shared" ? "new:P" : "P"));
  std::array<mcp_test::Child, 3> fronts{front(), front(), front()};
  int id = 10;
  auto request = [&](const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + R"(,"method":"tools/call","params":{"name":")" +
           name + R"(","arguments":)" + arguments + "}}\n";
  };
  for (int round = 0; round < 6; ++round) {
    std::vector<std::size_t> sent(fronts.size(), 0);
    for (std::size_t f = 0; f < fronts.size(); ++f) {
      const std::string tag = std::to_string(round) + "." + std::to_string(f);
      const std::string own = "ISS-0" + std::to_string(f + 2);
      for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
               {"kavel_comment", R"({"op":"add","id":")" + own + R"(","text":"own )" + tag + R"("})"},
               {"kavel_comment", R"({"op":"add","id":"ISS-01","text":"shared )" + tag + R"("})"},
               {"kavel_edit", R"({"id":")" + own + R"(","title":"Own, round )" + tag + R"("})"},
               {"kavel_new", R"({"title":"Filed )" + tag +
                                 R"(","plan":"P","concrete_change":"c","main_surface":"m","proof_of_done":"p",)"
                                 R"("out_of_scope":"o","decisions":[],"depends_on":["none"]})"}}) {
        fronts[f].write(request(name, arguments));
        ++sent[f];
      }
    }
    for (std::size_t f = 0; f < fronts.size(); ++f)
      for (std::size_t i = 0; i < sent[f]; ++i) {
        auto answer = fronts[f].read_line(60s);
        ASSERT_TRUE(answer) << fronts[f].read_stderr();
        Json parsed = Json::parse(*answer, nullptr, false);
        ASSERT_FALSE(parsed.contains("error")) << *answer;
        ASSERT_NE(parsed.value("/result/isError"_json_pointer, false), true) << *answer;
      }
  }
  mcp_test::Child& child = fronts[0];
  auto answers = [&] {
    std::vector<std::string> out;
    std::vector<std::pair<std::string, std::string>> calls = {
        {"kavel_list", "{}"}, {"kavel_comment", R"({"op":"list","id":"ISS-01"})"}};
    for (int n = 1; n <= 4 + 6 * 3; ++n)
      calls.emplace_back("kavel_show", R"({"id":"ISS-)" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "\"}");
    for (const auto& [name, arguments] : calls) {
      out.push_back(answer_line(child, id, name, arguments));
    }
    return out;
  };
  const auto kept = answers();
  expect_a_whole_load_answers(child, id, kept, answers);
  EXPECT_NE(kept[1].find("shared 5.2"), std::string::npos) << kept[1];
  EXPECT_NE(kept[0].find("Filed 5.2"), std::string::npos) << kept[0].substr(0, 500);
}

// Four agents read and write at once, each sending its calls before
// reading an answer, so that reads refresh the owner's store while writes
// begin and each write is queued behind another front's: comments on an
// issue of their own and on a shared one, filings, shows and listings
// between them. Every answer after them is byte for byte a whole load's,
// and once the owner is killed the owner elected after it answers the
// same, every acknowledged comment on disk.
TEST_F(KavelMcp, ReadsAndWritesOfManyFrontsAtOnceAnswerAsALoadWouldAndOutliveTheOwner) {
  constexpr int kFronts = 4;
  constexpr int kRounds = 5;
  ASSERT_NO_FATAL_FAILURE(file_planned("Shared", "new:P"));
  for (int f = 0; f < kFronts; ++f) ASSERT_NO_FATAL_FAILURE(file_planned("Own " + std::to_string(f), "P"));
  std::vector<mcp_test::Child> fronts;
  for (int f = 0; f < kFronts; ++f) fronts.push_back(front());
  int id = 10;
  auto request = [&](const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + R"(,"method":"tools/call","params":{"name":")" +
           name + R"(","arguments":)" + arguments + "}}\n";
  };
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::size_t> sent(fronts.size(), 0);
    for (int f = 0; f < kFronts; ++f) {
      const std::string tag = std::to_string(round) + "." + std::to_string(f);
      const std::string own = "ISS-0" + std::to_string(f + 2);
      for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
               {"kavel_comment", R"({"op":"add","id":")" + own + R"(","text":"own )" + tag + R"("})"},
               {"kavel_show", R"({"id":"ISS-01"})"},
               {"kavel_comment", R"({"op":"add","id":"ISS-01","text":"shared )" + tag + R"("})"},
               {"kavel_list", R"({"compact":true})"},
               {"kavel_new", R"({"title":"Filed )" + tag +
                                 R"(","plan":"P","concrete_change":"c","main_surface":"m","proof_of_done":"p",)"
                                 R"("out_of_scope":"o","decisions":[],"depends_on":["none"]})"},
               {"kavel_show", R"({"id":")" + own + "\"}"}}) {
        fronts[f].write(request(name, arguments));
        ++sent[f];
      }
    }
    for (int f = 0; f < kFronts; ++f)
      for (std::size_t i = 0; i < sent[f]; ++i) {
        auto answer = fronts[f].read_line(60s);
        ASSERT_TRUE(answer) << fronts[f].read_stderr();
        Json parsed = Json::parse(*answer, nullptr, false);
        ASSERT_FALSE(parsed.contains("error")) << *answer;
        ASSERT_NE(parsed.value("/result/isError"_json_pointer, false), true) << *answer;
      }
  }
  auto answers = [&](mcp_test::Child& child) {
    std::vector<std::string> out;
    std::vector<std::pair<std::string, std::string>> calls = {{"kavel_list", "{}"}, {"kavel_plan", R"({"op":"show"})"}};
    for (int n = 1; n <= 1 + kFronts; ++n)
      calls.emplace_back("kavel_comment", R"({"op":"list","id":"ISS-0)" + std::to_string(n) + "\"}");
    for (int n = 1; n <= 1 + kFronts + kRounds * kFronts; ++n)
      calls.emplace_back("kavel_show", R"({"id":"ISS-)" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "\"}");
    for (const auto& [name, arguments] : calls) out.push_back(answer_line(child, id, name, arguments));
    return out;
  };
  const auto kept = answers(fronts[0]);
  expect_a_whole_load_answers(fronts[0], id, kept, [&] { return answers(fronts[0]); });
  EXPECT_NE(kept[0].find("Filed 4.3"), std::string::npos) << kept[0].substr(0, 500);
  EXPECT_NE(kept[2].find("shared 4.3"), std::string::npos) << kept[2];

  // The owner killed: the next owner reads the store from disk alone.
  const auto owner = endpoint();
  ::kill(static_cast<pid_t>(owner.pid), SIGKILL);
  for (int i = 0; i < 100 && mcp_dravel::owner_process_running(owner); ++i) std::this_thread::sleep_for(20ms);
  const auto after = answers(fronts[1]);
  EXPECT_NE(endpoint().pid, owner.pid);
  ASSERT_EQ(kept.size(), after.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], after[i]) << i;
  auto shared = kavel({"comment", "list", "ISS-01"});
  ASSERT_EQ(shared.exit_code, 0) << shared.err;
  EXPECT_NE(shared.out.find("Comments on ISS-01 (" + std::to_string(kRounds * kFronts) + ")"), std::string::npos)
      << shared.out;
}

// Fronts that read at once just after the command line wrote all hear the
// same change: each answer, whichever front's read took the change in and
// whichever waited for it, is byte for byte what the owner answers once it
// loads the store whole, and none of those reads loads it whole.
TEST_F(KavelMcp, FrontsReadingAtOnceAfterEachChangeOfTheCommandLineAnswerAsAWholeLoadWould) {
  constexpr int kFronts = 6;
  ASSERT_NO_FATAL_FAILURE(file_issues(12));
  std::vector<mcp_test::Child> fronts;
  for (int f = 0; f < kFronts; ++f) fronts.push_back(front());
  int id = 10;
  for (auto& child : fronts) ASSERT_NE(answer_line(child, id, "kavel_show", R"({"id":"ISS-01"})").find("Issue 1"), std::string::npos);
  struct Change {
    std::vector<std::string> command_line;
    std::string issue;
    std::string seen;  // in the issue's answer once the change is read
  };
  const std::vector<Change> changes = {
      {{"edit", "ISS-03", "--title", "Issue 3, renamed"}, "ISS-03", "Issue 3, renamed"},
      {{"comment", "add", "ISS-05", "noted beside the owner"}, "ISS-05", "noted beside the owner"},
      {{"edit", "ISS-03", "--title", "Issue 3, renamed again"}, "ISS-03", "Issue 3, renamed again"},
      {{"new", "Filed beside", "--plan", "new:P", "--decisions", "none", "--depends-on", "none", "--description",
        kPlannedDescription},
       "ISS-13", "Filed beside"},
      {{"comment", "add", "ISS-13", "a second look"}, "ISS-13", "a second look"},
  };
  for (const auto& change : changes) {
    auto written = kavel(change.command_line);
    ASSERT_EQ(written.exit_code, 0) << written.out << written.err;
    const int loads = owner_full_loads(fronts[0], id);
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"kavel_show", R"({"id":")" + change.issue + "\"}"},
        {"kavel_list", R"({"compact":true})"},
        {"kavel_list", "{}"},
        {"kavel_show", R"({"id":"ISS-01"})"}};
    // Every front sends its reads before any answer is read; a front may
    // answer them in another order.
    const int first_id = id;
    for (auto& child : fronts)
      for (const auto& [name, arguments] : calls)
        child.write(R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + R"(,"method":"tools/call","params":{"name":")" +
                    name + R"(","arguments":)" + arguments + "}}\n");
    std::vector<std::vector<std::string>> read(fronts.size(), std::vector<std::string>(calls.size()));
    for (std::size_t f = 0; f < fronts.size(); ++f)
      for (std::size_t i = 0; i < calls.size(); ++i) {
        auto answer = fronts[f].read_line(60s);
        ASSERT_TRUE(answer) << fronts[f].read_stderr();
        const int answered = Json::parse(*answer)["id"].get<int>() - first_id;
        ASSERT_EQ(static_cast<std::size_t>(answered) / calls.size(), f) << *answer;
        read[f][static_cast<std::size_t>(answered) % calls.size()] =
            std::regex_replace(*answer, std::regex(R"re("id":\d+)re"), "\"id\":0");
      }
    EXPECT_NE(read[0][0].find(change.seen), std::string::npos) << read[0][0];
    EXPECT_EQ(owner_full_loads(fronts[0], id), loads) << "the change was read on its own";
    const fs::path beside = repo_.root / ".kavel" / "records" / "issues" / "beside";
    ASSERT_TRUE(core::write_file_atomic(beside, "x"));
    std::vector<std::string> loaded;
    for (const auto& [name, arguments] : calls) loaded.push_back(answer_line(fronts[0], id, name, arguments));
    EXPECT_EQ(owner_full_loads(fronts[0], id), loads + 1);
    fs::remove(beside);
    for (std::size_t f = 0; f < fronts.size(); ++f)
      for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_TRUE(read[f][i] == loaded[i]) << "front " << f << ", call " << i << ":\n" << read[f][i].substr(0, 400)
                                             << "\nagainst\n" << loaded[i].substr(0, 400);
  }
}

// Three agents at once, each commenting on an issue of its own and reading
// it back once told of the comment, so that reads reach the owner while
// another front's write is under way: each read lists every comment its
// front was told of, none of the reads loads the store whole, and the
// answers after them are a whole load's. The store holds more issues than
// the three commented on: a read or the thread that follows the store may
// take in one shard a write under way has just written, and a change to
// more than a quarter of the store's issues is loaded whole by design.
TEST_F(KavelMcp, ReadsWhileTheOwnersWritesAreUnderWayFollowEveryAcknowledgedWrite) {
  constexpr int kFronts = 3;
  constexpr int kRounds = 8;
  for (int f = 0; f < kFronts; ++f) ASSERT_NO_FATAL_FAILURE(file_planned("Own " + std::to_string(f), f == 0 ? "new:P" : "P"));
  ASSERT_NO_FATAL_FAILURE(file_issues(9));
  std::vector<mcp_test::Child> fronts;
  for (int f = 0; f < kFronts; ++f) fronts.push_back(front());
  int id = 10;
  const int loads = owner_full_loads(fronts[0], id);
  auto own = [](int f) { return "ISS-0" + std::to_string(f + 1); };
  // Each front's calls one after another, the fronts at once; what each
  // front's reads answered, by round.
  std::vector<std::vector<Json>> listed(kFronts);
  std::vector<std::string> failures(kFronts);
  std::vector<std::thread> agents;
  for (int f = 0; f < kFronts; ++f)
    agents.emplace_back([&, f] {
      int call_id = 1000 * (f + 1);
      auto call = [&](const std::string& name, const std::string& arguments) -> std::optional<Json> {
        fronts[f].write(R"({"jsonrpc":"2.0","id":)" + std::to_string(call_id++) +
                        R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + arguments + "}}\n");
        auto answer = fronts[f].read_line(60s);
        if (!answer) return std::nullopt;
        Json parsed = Json::parse(*answer, nullptr, false);
        if (parsed.contains("error") || parsed.value("/result/isError"_json_pointer, false)) {
          failures[f] = *answer;
          return std::nullopt;
        }
        return parsed.value("/result/structuredContent"_json_pointer, Json());
      };
      for (int round = 0; round < kRounds; ++round) {
        const std::string tag = std::to_string(round) + "." + std::to_string(f);
        if (!call("kavel_comment", R"({"op":"add","id":")" + own(f) + R"(","text":"own )" + tag + R"("})")) return;
        auto comments = call("kavel_comment", R"({"op":"list","id":")" + own(f) + R"("})");
        if (!comments || !call("kavel_list", R"({"compact":true})")) return;
        listed[f].push_back(std::move(*comments));
      }
    });
  for (auto& agent : agents) agent.join();
  for (int f = 0; f < kFronts; ++f) {
    ASSERT_EQ(listed[f].size(), static_cast<std::size_t>(kRounds)) << failures[f] << fronts[f].read_stderr();
    for (int round = 0; round < kRounds; ++round) {
      const Json& comments = listed[f][round]["comments"];
      ASSERT_EQ(comments.size(), static_cast<std::size_t>(round + 1)) << listed[f][round].dump();
      for (int r = 0; r <= round; ++r)
        EXPECT_EQ(comments[r].value("text", ""), "own " + std::to_string(r) + "." + std::to_string(f))
            << listed[f][round].dump();
    }
  }
  EXPECT_EQ(owner_full_loads(fronts[0], id), loads);
  auto answers = [&] {
    std::vector<std::string> out;
    std::vector<std::pair<std::string, std::string>> calls = {{"kavel_list", "{}"}};
    for (int f = 0; f < kFronts; ++f) {
      calls.emplace_back("kavel_show", R"({"id":")" + own(f) + R"("})");
      calls.emplace_back("kavel_comment", R"({"op":"list","id":")" + own(f) + R"("})");
    }
    for (const auto& [name, arguments] : calls) out.push_back(answer_line(fronts[0], id, name, arguments));
    return out;
  };
  const auto kept = answers();
  EXPECT_EQ(owner_full_loads(fronts[0], id), loads);
  expect_a_whole_load_answers(fronts[0], id, kept, answers);
  for (int f = 0; f < kFronts; ++f) {
    auto on_disk = kavel({"comment", "list", own(f)});
    ASSERT_EQ(on_disk.exit_code, 0) << on_disk.err;
    EXPECT_NE(on_disk.out.find("Comments on " + own(f) + " (" + std::to_string(kRounds) + ")"), std::string::npos)
        << on_disk.out;
  }
}

// Two agents, each through its own front, and the command line write at
// once: every comment, filing and edit each one was told of is in the
// owner's answers after each round (its kept store taking the writes as
// they land) and on disk. Each front comments on one shared issue, files
// an issue and edits the one it filed the round before, while the command
// line comments on the shared issue or renames it.
TEST_F(KavelMcp, TwoFrontsWritingAtOnceLoseNoAcknowledgedWrite) {
  ASSERT_NO_FATAL_FAILURE(file_planned("Shared", "new:P"));
  std::array<mcp_test::Child, 2> fronts{front(), front()};
  int id = 10;
  auto request = [&](const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + R"(,"method":"tools/call","params":{"name":")" +
           name + R"(","arguments":)" + arguments + "}}\n";
  };
  // The structured answers of the next `count` calls.
  auto answers = [&](mcp_test::Child& child, std::size_t count, std::vector<Json>& out) {
    for (std::size_t i = 0; i < count; ++i) {
      auto answer = child.read_line(60s);
      ASSERT_TRUE(answer) << child.read_stderr();
      Json parsed = Json::parse(*answer, nullptr, false);
      ASSERT_FALSE(parsed.contains("error")) << *answer;
      ASSERT_NE(parsed.value("/result/isError"_json_pointer, false), true) << *answer;
      out.push_back(parsed.value("/result/structuredContent"_json_pointer, Json()));
    }
  };
  auto structured = [&](mcp_test::Child& child, const std::string& name, const std::string& arguments) {
    child.write(request(name, arguments));
    auto answer = child.read_line(30s);
    EXPECT_TRUE(answer) << child.read_stderr();
    if (!answer) return Json();
    return Json::parse(*answer, nullptr, false).value("/result/structuredContent"_json_pointer, Json());
  };
  constexpr int kRounds = 12;
  constexpr int kCommentsEach = 3;
  std::size_t comments = 0;
  int filings = 1;
  std::string shared_title = "Shared";
  // Each front's filing of the round before, and the title its edit gives it.
  std::array<std::string, 2> filed;
  std::map<std::string, std::string> edited;
  for (int round = 0; round < kRounds; ++round) {
    // Each front sends all its calls before reading any answer, while the
    // command line comments on the same issue, or every other round renames it.
    const bool renames = round % 2 == 1;
    if (renames) shared_title = "Shared, renamed in round " + std::to_string(round);
    std::thread command_line([&, round, renames, title = shared_title] {
      auto written = renames ? kavel({"edit", "ISS-01", "--title", title})
                             : kavel({"comment", "add", "ISS-01", "by the command line " + std::to_string(round)});
      EXPECT_EQ(written.exit_code, 0) << written.err;
    });
    for (std::size_t f = 0; f < fronts.size(); ++f) {
      const std::string tag = std::to_string(round) + "." + std::to_string(f);
      for (int c = 0; c < kCommentsEach; ++c)
        fronts[f].write(request("kavel_comment", R"({"op":"add","id":"ISS-01","text":"note )" + tag + "." +
                                                     std::to_string(c) + R"("})"));
      fronts[f].write(request("kavel_new", R"({"title":"Filed )" + tag +
                                               R"(","plan":"P","concrete_change":"c","main_surface":"m",)"
                                               R"("proof_of_done":"p","out_of_scope":"o","decisions":[],)"
                                               R"("depends_on":["none"]})"));
      if (!filed[f].empty()) {
        edited[filed[f]] = "Edited " + tag;
        fronts[f].write(request("kavel_edit", R"({"id":")" + filed[f] + R"(","title":"Edited )" + tag +
                                                  R"(","files":["src/)" + tag + R"(.cpp"]})"));
      }
    }
    for (std::size_t f = 0; f < fronts.size(); ++f) {
      const bool edits = !filed[f].empty();
      std::vector<Json> got;
      answers(fronts[f], kCommentsEach + 1 + (edits ? 1 : 0), got);
      if (HasFailure()) break;
      filed[f] = got[kCommentsEach].value("id", "");
      EXPECT_FALSE(filed[f].empty()) << got[kCommentsEach].dump();
    }
    command_line.join();
    if (HasFailure()) return;
    comments += fronts.size() * kCommentsEach + (renames ? 0 : 1);
    filings += static_cast<int>(fronts.size());
    for (auto& child : fronts) {
      Json listed = structured(child, "kavel_comment", R"({"op":"list","id":"ISS-01"})");
      ASSERT_EQ(listed["comments"].size(), comments) << "round " << round << ": " << listed.dump();
      Json all = structured(child, "kavel_list", R"({"compact":true,"limit":500})");
      ASSERT_EQ(all.value("total", 0), filings) << "round " << round << ": " << all.dump();
      std::map<std::string, std::string> titles;
      for (const Json& issue : all.value("issues", Json::array())) titles[issue.value("id", "")] = issue.value("title", "");
      EXPECT_EQ(titles["ISS-01"], shared_title) << "round " << round;
      for (const auto& [issue, title] : edited) EXPECT_EQ(titles[issue], title) << "round " << round << ": " << issue;
    }
  }
  // The store on disk holds the same.
  auto shown = kavel({"comment", "list", "ISS-01"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("Comments on ISS-01 (" + std::to_string(comments) + ")"), std::string::npos) << shown.out;
  EXPECT_NE(kavel({"show", "ISS-01"}).out.find(shared_title), std::string::npos);
  for (const auto& [issue, title] : edited) {
    auto one = kavel({"show", issue});
    EXPECT_NE(one.out.find(title), std::string::npos) << one.out;
  }
}

// Fronts writing at once while their owner is killed again and again: a
// call may be refused or answered by the next owner, but every write that
// was answered is on disk, the store reads clean, and a filing that was not
// answered is either wholly there or not at all. No write a killed writer
// left half made stays so once the command line writes.
TEST_F(KavelMcp, WritesOfManyFrontsOutliveTheirOwnerKilledAmongThem) {
  constexpr int kFronts = 4;
  constexpr int kCallsEach = 15;
  constexpr int kKills = 4;
  ASSERT_NO_FATAL_FAILURE(file_planned("Shared", "new:P"));
  std::vector<mcp_test::Child> fronts;
  for (int f = 0; f < kFronts; ++f) fronts.push_back(front());
  expect_owner_answer(fronts[0], 2);
  std::atomic<int> next_id{10};
  // Per front: the comments and the filings (title, id) that were answered.
  std::vector<std::vector<std::string>> comments(kFronts);
  std::vector<std::vector<std::pair<std::string, std::string>>> filings(kFronts);
  std::atomic<int> writing{kFronts};
  std::vector<std::thread> writers;
  for (int f = 0; f < kFronts; ++f)
    writers.emplace_back([&, f] {
      for (int i = 0; i < kCallsEach; ++i) {
        const std::string tag = std::to_string(f) + "." + std::to_string(i);
        const bool files = i % 3 == 2;
        const std::string call =
            files ? R"({"name":"kavel_new","arguments":{"title":"Filed )" + tag +
                        R"(","plan":"P","concrete_change":"c","main_surface":"m","proof_of_done":"p",)"
                        R"("out_of_scope":"o","decisions":[],"depends_on":["none"]}})"
                  : R"({"name":"kavel_comment","arguments":{"op":"add","id":"ISS-01","text":"kept )" + tag + R"("}})";
        fronts[f].write(R"({"jsonrpc":"2.0","id":)" + std::to_string(next_id++) +
                        R"(,"method":"tools/call","params":)" + call + "}\n");
        auto answer = fronts[f].read_line(60s);
        if (!answer) break;  // the front itself gave up: nothing more is sent
        Json parsed = Json::parse(*answer, nullptr, false);
        if (parsed.is_discarded() || parsed.contains("error") ||
            parsed.value("/result/isError"_json_pointer, false))
          continue;  // refused while the owner went: not acknowledged
        if (files) filings[f].emplace_back("Filed " + tag, parsed.value("/result/structuredContent/id"_json_pointer, ""));
        else comments[f].push_back("kept " + tag);
      }
      --writing;
    });
  // The owner is killed at moments that fall anywhere in its writes.
  std::mt19937 random(std::random_device{}());
  int killed = 0;
  for (int k = 0; k < kKills && writing > 0; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + random() % 260));
    auto owner = mcp_dravel::read_owner_endpoint(config_);
    if (!owner || !mcp_dravel::owner_process_running(*owner)) continue;
    if (::kill(static_cast<pid_t>(owner->pid), SIGKILL) == 0) ++killed;
    for (int i = 0; i < 100 && mcp_dravel::owner_process_running(*owner); ++i) std::this_thread::sleep_for(10ms);
  }
  for (auto& t : writers) t.join();
  EXPECT_GT(killed, 0);
  std::size_t acknowledged = 0;
  for (const auto& c : comments) acknowledged += c.size();
  EXPECT_GT(acknowledged, 0u);

  // A write of the command line finishes and sweeps what killed writers left.
  auto last = kavel({"comment", "add", "ISS-01", "after the kills"});
  ASSERT_EQ(last.exit_code, 0) << last.out << last.err;
  auto listed = kavel({"comment", "list", "ISS-01"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  for (const auto& front_comments : comments)
    for (const auto& text : front_comments) EXPECT_NE(listed.out.find(text), std::string::npos) << text;
  auto all = kavel({"list"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  for (const auto& front_filings : filings)
    for (const auto& [title, id] : front_filings) {
      ASSERT_FALSE(id.empty()) << title;
      auto shown = kavel({"show", id});
      ASSERT_EQ(shown.exit_code, 0) << shown.err;
      EXPECT_NE(shown.out.find(title), std::string::npos) << shown.out;
    }
  std::vector<std::string> left;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(repo_.root / ".kavel", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() == "write-intent.local.list") left.push_back(it->path().string());
  }
  EXPECT_TRUE(left.empty()) << left.front();
  auto doctor = kavel({"doctor"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.out << doctor.err;
}

// An owner killed just before it flushes the folders a filing was renamed
// into has not answered the filing: a call is answered only once its files
// are durable. The intent file it leaves names those renames, so the
// command line's next write finishes them, flushing their folders, before
// it writes anything of its own; every such filing is then there with its
// enrolment in its plan, and the store reads clean.
TEST_F(KavelMcp, AnOwnerKilledBeforeItsWritesAreFlushedAnswersNoneAndTheNextWriterFinishesThem) {
  ASSERT_NO_FATAL_FAILURE(file_planned("Seed", "new:P"));
  auto env = this->env();
  env.emplace_back("KAVEL_DEBUG_KILL_IN_GROUPED_FLUSH", "1");
  auto child = mcp_test::Child::spawn({KAVEL_BINARY, "--path", repo_.root.string(), "mcp"}, env);
  child.write(std::string(kInitialize) + "\n");
  ASSERT_TRUE(child.read_line(10s));
  child.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
  child.write(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"kavel_new","arguments":{)"
              R"("title":"Killed before its flush","plan":"P","concrete_change":"c","main_surface":"m",)"
              R"("proof_of_done":"p","out_of_scope":"o","decisions":[],"depends_on":["none"]}}})" "\n");
  if (auto answer = child.read_line(60s)) {
    Json parsed = Json::parse(*answer, nullptr, false);
    EXPECT_TRUE(parsed.is_discarded() || parsed.contains("error") ||
                parsed.value("/result/isError"_json_pointer, false))
        << *answer;
  }
  child.close_stdin();
  (void)child.wait(10s);
  const fs::path intent = repo_.root / ".kavel" / "write-intent.local.list";
  ASSERT_TRUE(fs::exists(intent));
  EXPECT_NE(core::read_file(intent).value_or("").find("rename\t"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(expect_next_write_finishes_filings("Killed before its flush"));
  auto doctor = kavel({"doctor"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.out << doctor.err;
}

// Several fronts filing at once through an owner that is killed in the
// first flush of their folders: a filing lets go of the store's locks before
// its folders are flushed, so the filings behind it may have made their
// renames by then too. None of them is answered as done; the intent file
// names every rename made, the command line's next write finishes them all,
// and each filing is there with its enrolment or not at all.
TEST_F(KavelMcp, FilingsOfSeveralFrontsKilledInTheirFlushAreNotAnsweredAndTheNextWriterFinishesThem) {
  ASSERT_NO_FATAL_FAILURE(file_planned("Seed", "new:P"));
  auto env = this->env();
  env.emplace_back("KAVEL_DEBUG_KILL_IN_GROUPED_FLUSH", "1");
  std::vector<mcp_test::Child> fronts;
  for (int f = 0; f < 3; ++f) {
    fronts.push_back(mcp_test::Child::spawn({KAVEL_BINARY, "--path", repo_.root.string(), "mcp"}, env));
    fronts.back().write(std::string(kInitialize) + "\n");
    ASSERT_TRUE(fronts.back().read_line(10s));
    fronts.back().write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
  }
  std::vector<std::thread> filers;
  std::vector<std::optional<std::string>> answers(fronts.size());
  for (std::size_t f = 0; f < fronts.size(); ++f)
    filers.emplace_back([&, f] {
      fronts[f].write(R"({"jsonrpc":"2.0","id":)" + std::to_string(7 + f) +
                      R"(,"method":"tools/call","params":{"name":"kavel_new","arguments":{"title":"Killed at once )" +
                      std::to_string(f) +
                      R"(","plan":"P","concrete_change":"c","main_surface":"m","proof_of_done":"p",)"
                      R"("out_of_scope":"o","decisions":[],"depends_on":["none"]}}})" "\n");
      answers[f] = fronts[f].read_line(60s);
    });
  for (auto& t : filers) t.join();
  for (const auto& answer : answers) {
    if (!answer) continue;
    Json parsed = Json::parse(*answer, nullptr, false);
    EXPECT_TRUE(parsed.is_discarded() || parsed.contains("error") ||
                parsed.value("/result/isError"_json_pointer, false))
        << *answer;
  }
  for (auto& child : fronts) {
    child.close_stdin();
    (void)child.wait(10s);
  }
  const fs::path intent = repo_.root / ".kavel" / "write-intent.local.list";
  ASSERT_TRUE(fs::exists(intent));

  ASSERT_NO_FATAL_FAILURE(expect_next_write_finishes_filings("Killed at once"));
  EXPECT_EQ(kavel({"lint"}).out, "Lint passed: no issues found.\n");
  auto doctor = kavel({"doctor"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.out << doctor.err;
}

// Filings through an owner that is killed among them: each filing is on
// disk with its enrolment in its plan or not at all, every acknowledged one
// is there, and the store loads clean once the next write has finished
// whatever the kill left half made. The owner is killed the moment a
// filing's record lands in the issues folder (before anything else of that
// filing can follow it), and then at moments between the calls of two
// fronts filing at once.
TEST_F(KavelMcp, FilingsOfAKilledOwnerAreThereWithTheirEnrolmentOrNotAtAll) {
  ASSERT_NO_FATAL_FAILURE(file_planned("Seed", "new:P"));
  const fs::path issues = repo_.root / ".kavel" / "records" / "issues";
  int id = 10;
  std::set<std::string> acknowledged;
  // The id of a filing's answer, none when the call was not acknowledged.
  const auto filed_id = [](const std::optional<std::string>& answer) -> std::optional<std::string> {
    if (!answer) return std::nullopt;
    Json parsed = Json::parse(*answer, nullptr, false);
    if (parsed.contains("error") || parsed.value("/result/isError"_json_pointer, false)) return std::nullopt;
    return parsed.value("/result/structuredContent/id"_json_pointer, std::string());
  };
  const auto filing = [&](const std::string& title) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
           R"(,"method":"tools/call","params":{"name":"kavel_new","arguments":{"title":")" + title +
           R"(","plan":"P","concrete_change":"c","main_surface":"m","proof_of_done":"p","out_of_scope":"o",)"
           R"("decisions":[],"depends_on":["none"]}}})" "\n";
  };
  const auto kill_owner = [&](const mcp_dravel::OwnerEndpoint& owner) {
    ::kill(static_cast<pid_t>(owner.pid), SIGKILL);
    for (int i = 0; i < 200 && mcp_dravel::owner_process_running(owner); ++i) std::this_thread::sleep_for(10ms);
  };

  for (int k = 0; k < 3; ++k) {
    auto child = front();
    expect_owner_answer(child, id++);
    const auto owner = endpoint();
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, issues.c_str(), IN_MOVED_TO | IN_CREATE), 0);
    std::thread killer([&] {
      alignas(inotify_event) char events[4096];
      for (bool landed = false; !landed;) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 20000) <= 0) return;
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->len > 0 && std::string_view(event->name).ends_with(".rec")) landed = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      ::kill(static_cast<pid_t>(owner.pid), SIGKILL);
    });
    child.write(filing("Killed " + std::to_string(k)));
    const auto answer = child.read_line(30s);
    killer.join();
    ::close(watch);
    if (auto filed = filed_id(answer)) acknowledged.insert(*filed);
    kill_owner(owner);
    child.close_stdin();
    (void)child.wait(10s);
  }

  std::array<mcp_test::Child, 2> fronts{front(), front()};
  std::atomic<int> answered{0};
  std::mutex acknowledged_mutex;
  std::vector<std::thread> filers;
  for (std::size_t f = 0; f < fronts.size(); ++f)
    filers.emplace_back([&, f] {
      for (int i = 0; i < 8; ++i) {
        std::string request;
        {
          std::lock_guard hold(acknowledged_mutex);
          request = filing("Filed " + std::to_string(f) + "." + std::to_string(i));
        }
        fronts[f].write(request);
        auto filed = filed_id(fronts[f].read_line(60s));
        ++answered;
        std::lock_guard hold(acknowledged_mutex);
        if (filed) acknowledged.insert(*filed);
      }
    });
  for (int kills = 0, at = 3; kills < 3; ++kills, at += 4) {
    while (answered < at) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 11 * kills));
    if (auto owner = mcp_dravel::read_owner_endpoint(config_)) kill_owner(*owner);
  }
  for (auto& t : filers) t.join();

  // The next write finishes a write the last kill left half made.
  auto after = front();
  ASSERT_TRUE(filed_id(tool_answer(after, id++, "kavel_comment", R"({"op":"add","id":"ISS-01","text":"after"})")));
  const std::string listed = kavel({"list"}).out;
  const std::string plan = kavel({"plan", "show"}).out;
  std::set<std::string> stored, enrolled;
  const std::regex issue_line(R"(\[(ISS-\d+)\] (Killed|Filed))"), plan_line(R"(local/(ISS-\d+) )");
  for (std::sregex_iterator it(listed.begin(), listed.end(), issue_line), end; it != end; ++it) stored.insert((*it)[1]);
  for (std::sregex_iterator it(plan.begin(), plan.end(), plan_line), end; it != end; ++it) enrolled.insert((*it)[1]);
  EXPECT_GE(acknowledged.size(), 10u) << listed;
  for (const auto& issue : acknowledged) EXPECT_TRUE(stored.contains(issue)) << issue << "\n" << listed;
  for (const auto& issue : stored) EXPECT_TRUE(enrolled.contains(issue)) << issue << "\n" << plan;
  EXPECT_EQ(kavel({"lint"}).out, "Lint passed: no issues found.\n");
  auto doctor = kavel({"doctor"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.out << doctor.err;
}

// A front started in a repository without a store starts no owner and
// writes nothing: store tools are refused at once, naming `kavel init`.
// Once the store is there, the next call elects an owner.
TEST_F(KavelMcp, AFrontStartedBeforeInitElectsAnOwnerOnceTheStoreIsThere) {
  ServeRepo plain;
  auto child = mcp_test::Child::spawn({KAVEL_BINARY, "--path", plain.root.string(), "mcp"}, env());
  child.write(std::string(kInitialize) + "\n");
  auto initialized = child.read_line(10s);
  ASSERT_TRUE(initialized && initialized->find("\"serverInfo\"") != std::string::npos);
  const std::string refusal = "Repository '" + plain.root.string() +
                              "' has no Kavel store (.kavel/) yet. Ask the human to run `kavel enable` there \u2014 it "
                              "materializes the host adapters and initializes the store \u2014 or `kavel init` for "
                              "the store alone, then retry. No fallback write was attempted.";
  const std::vector<std::string> calls = {
      show_call(2),
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"kavel_new","arguments":{"title":"x"}}})"};
  for (const auto& call : calls) {
    child.write(call + "\n");
    auto answer = child.read_line(10s);
    ASSERT_TRUE(answer) << child.read_stderr();
    auto parsed = Json::parse(*answer);
    EXPECT_EQ(parsed["error"]["code"], -32602) << *answer;
    EXPECT_EQ(parsed["error"]["message"], refusal) << *answer;
  }
  EXPECT_FALSE(fs::exists(plain.root / ".kavel")) << "no owner lock, no cache folder";
  EXPECT_TRUE(owners_of(plain.root).empty());

  ASSERT_EQ(kavel({"--path", plain.root.string(), "init"}).exit_code, 0);
  child.write(show_call(4) + "\n");
  auto answer = child.read_line(15s);
  ASSERT_TRUE(answer) << child.read_stderr();
  EXPECT_EQ(Json::parse(*answer)["error"]["message"], "issue 'A-01' not found") << *answer;
  const auto plain_config = mcp_dravel::owner_config_new("kavel", plain.root, plain.root / ".kavel" / "cache");
  const auto owner = mcp_dravel::read_owner_endpoint(plain_config);
  ASSERT_TRUE(owner) << "the call elected an owner";
  EXPECT_EQ(owners_of(plain.root), std::vector<std::uint32_t>{owner->pid});

  child.close_stdin();
  EXPECT_EQ(child.wait(10s), 0);
  EXPECT_EQ(child.read_stderr(), "");
  mcp_dravel::request_owner_shutdown(*owner);
}

// A loopback listener that speaks the owner's line protocol: it refuses
// every token (a port an ended owner held, taken by another owner), or it
// answers as an owner that reports itself unhealthy.
class StandInOwner {
 public:
  enum class Mode { RefuseToken, Unhealthy };
  StandInOwner(Mode mode, std::uint16_t port = 0) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port of an owner killed a moment ago is free once the kernel has
    // closed its socket.
    for (int attempt = 0; attempt < 250 && !bound_; ++attempt) {
      bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      if (!bound_) {
        bind_errno_ = errno;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    bound_ = bound_ && ::listen(fd_, 16) == 0;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StandInOwner() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  [[nodiscard]] bool bound() const { return bound_; }
  [[nodiscard]] int bind_errno() const { return bind_errno_; }
  [[nodiscard]] std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int exchanges() const { return exchanges_; }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find('\n') == std::string::npos) {
        const ssize_t n = ::read(c, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      ++exchanges_;
      std::string answer = R"({"error":{"code":-32600,"message":"Invalid resident MCP owner token"},"id":null,"jsonrpc":"2.0"})";
      if (mode_ == Mode::Unhealthy) {
        const auto line = core::parse_json(core::parse_json(request).value_or(Json::object()).value("line", "{}"));
        const std::string method = line ? line->value("method", std::string()) : "";
        answer = R"({"id":0,"jsonrpc":"2.0","result":{}})";
        if (method == "owner/health")
          answer = R"({"id":0,"jsonrpc":"2.0","result":{"state":"unhealthy","detail":"store quarantined","pid":)" +
                   std::to_string(::getpid()) + R"(,"fingerprint":"f","generation":"stand-in"}})";
        if (method == "owner/shutdown") answer = R"({"jsonrpc":"2.0","result":{"status":"shutting_down"}})";
      }
      const std::string out = core::to_compact_json(Json{{"response", answer}}) + "\n";
      (void)!::write(c, out.data(), out.size());
      ::close(c);
    }
  }
  Mode mode_;
  int fd_ = -1;
  bool bound_ = false;
  int bind_errno_ = 0;
  std::uint16_t port_ = 0;
  std::atomic<int> exchanges_{0};
  std::thread thread_;
};

Json call_through(mcp_test::Child& child, int id, const std::string& tool, const Json& arguments) {
  Json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                  {"params", {{"name", tool}, {"arguments", arguments}}}};
  child.write(core::to_compact_json(request) + "\n");
  auto answer = child.read_line(20s);
  EXPECT_TRUE(answer) << child.read_stderr();
  return answer ? Json::parse(*answer) : Json();
}

Json new_issue_arguments(const std::string& title) {
  return Json{{"title", title},         {"plan", "new:\"Sprint\""}, {"concrete_change", "c"},
              {"main_surface", "m"},    {"proof_of_done", "p"},     {"out_of_scope", "o"},
              {"decisions", Json::array()}, {"depends_on", Json::array({"none"})}};
}

// A write through the owner commits onto the store ref what the same write
// of the command line commits: one commit on the tip before it, changing
// the same store files in the same way (the issue ids aside).
TEST_F(KavelMcp, TheOwnersStoreCommitChangesWhatTheCommandLinesChanges) {
  ASSERT_NO_FATAL_FAILURE(file_planned("Planned", "new:P"));
  const std::vector<PairedWrite> cases = {
      {"a filing into a plan",
       {"new", "By the command line", "--plan", "P", "--decisions", "none", "--depends-on", "none", "--description",
        kPlannedDescription},
       "kavel_new",
       Json{{"title", "Through the owner"}, {"plan", "P"}, {"concrete_change", "c"}, {"main_surface", "m"},
            {"proof_of_done", "p"}, {"out_of_scope", "o"}, {"decisions", Json::array()},
            {"depends_on", Json::array({"none"})}}},
      {"a comment", {"comment", "add", "ISS-01", "noted"}, "kavel_comment",
       Json{{"op", "add"}, {"id", "ISS-01"}, {"text", "noted"}}},
  };
  expect_owner_commits_as_the_command_line(cases);
}

// The retirements, a deletion, a change of owner and the decision ops
// through the owner, each beside the command line's own: ISS-02 to ISS-09
// are the command line's, ISS-10 to ISS-17 the owner's.
TEST_F(KavelMcp, TheOwnersRetirementsDeletionsOwnersAndDecisionsCommitWhatTheCommandLinesCommit) {
  ASSERT_NO_FATAL_FAILURE(file_planned("Planned", "new:P"));
  ASSERT_NO_FATAL_FAILURE(file_issues(16));
  for (const auto& [from, to] : {std::pair{"ISS-03", "ISS-02"}, std::pair{"ISS-11", "ISS-10"}}) {
    auto linked = kavel({"edit", from, "--links", to});
    ASSERT_EQ(linked.exit_code, 0) << linked.out << linked.err;
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"people", "add", "alice", "Alice"},
                                               std::vector<std::string>{"people", "use", "alice"}}) {
    auto run = kavel(args);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }
  const std::vector<PairedWrite> cases = {
      {"a new decision", {"decision", "new", "By the command line", "--decision", "d", "--problem", "p"},
       "kavel_decision", Json{{"op", "new"}, {"title", "Through the owner"}, {"decision", "d"}, {"problem", "p"}},
       {"decision", "list"}, "Through the owner"},
      {"a decision edit", {"decision", "edit", "DEC-01", "--title", "Renamed by the command line"}, "kavel_decision",
       Json{{"op", "edit"}, {"id", "DEC-02"}, {"title", "Renamed by the owner"}, {"confirm", true}},
       {"decision", "list"}, "Renamed by the owner"},
      {"a decision accepted", {"decision", "accept", "DEC-01"}, "kavel_decision",
       Json{{"op", "accept"}, {"id", "DEC-02"}}, {"decision", "show", "DEC-02"}, "Status: ACCEPTED"},
      {"another new decision", {"decision", "new", "Newer by the command line", "--decision", "d", "--problem", "p"},
       "kavel_decision", Json{{"op", "new"}, {"title", "Newer through the owner"}, {"decision", "d"}, {"problem", "p"}},
       {"decision", "list"}, "Newer through the owner"},
      {"a decision superseded", {"decision", "supersede", "DEC-01", "DEC-03", "--reason", "newer"}, "kavel_decision",
       Json{{"op", "supersede"}, {"superseded_id", "DEC-02"}, {"new_id", "DEC-04"}, {"reason", "newer"}},
       {"decision", "show", "DEC-02"}, "DEC-04"},
      {"a decision deleted", {"decision", "delete", "DEC-01", "--confirm"}, "kavel_decision",
       Json{{"op", "delete"}, {"id", "DEC-02"}, {"confirm", true}}},
      {"a deletion that unlinks an issue", {"delete", "ISS-02"}, "kavel_delete", Json{{"id", "ISS-10"}},
       {"show", "ISS-11"}, nullptr, "y\n"},
      {"a decline", {"decline", "ISS-04", "--reason", "not needed"}, "kavel_decline",
       Json{{"id", "ISS-12"}, {"reason", "not needed"}}, {"show", "ISS-12"}, "Retire reason: not needed"},
      {"a supersession", {"supersede", "ISS-05", "--by", "ISS-06", "--reason", "replaced"}, "kavel_supersede",
       Json{{"id", "ISS-13"}, {"replacement", " ISS-14 "}, {"reason", "replaced"}}, {"show", "ISS-13"}, "ISS-14"},
      {"a change of owner", {"edit", "ISS-07", "--owner", "alice"}, "kavel_edit",
       Json{{"id", "ISS-15"}, {"owner", "alice"}}, {"show", "ISS-15"}, "Ownership: You are working on this"},
      {"a decline that releases its owner", {"decline", "ISS-07", "--reason", "dropped"}, "kavel_decline",
       Json{{"id", "ISS-15"}, {"reason", "dropped"}}, {"show", "ISS-15"}, "Ownership: Available (epoch 2)"},
  };
  expect_owner_commits_as_the_command_line(cases);
  auto listed = kavel({"decision", "list"});
  EXPECT_EQ(listed.out.find("DEC-02"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("DEC-04"), std::string::npos) << listed.out;
  auto unlinked = kavel({"show", "ISS-11"});
  EXPECT_EQ(unlinked.out.find("ISS-10"), std::string::npos) << unlinked.out;
}

void KavelMcp::expect_owner_commits_as_the_command_line(const std::vector<PairedWrite>& writes) const {
  const auto git = [&](const std::string& args) {
    return std::string(core::trim(ServeRepo::run_git(repo_.root, args)));
  };
  // What the last store commit changed, and whether it sits on `before`.
  const auto last_commit = [&](const std::string& before) {
    EXPECT_EQ(git("rev-parse refs/kavel/store~1"), before);
    EXPECT_EQ(git("rev-list --count --merges refs/kavel/store~1..refs/kavel/store"), "0");
    return std::regex_replace(git("diff-tree -r --no-commit-id --name-status refs/kavel/store~1 refs/kavel/store"),
                              std::regex(R"((ISS|DEC)-\d+)"), "$1-N");
  };
  // Each write starts from a store that a whole load of the command line has
  // settled and committed, so the two writers start from alike stores.
  int settled = 0;
  const auto settle = [&] {
    auto run = kavel({"people", "add", "settled-" + std::to_string(++settled), "Settled"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  };
  auto child = front();
  int id = 2;
  for (const auto& c : writes) {
    ASSERT_NO_FATAL_FAILURE(settle());
    std::string before = git("rev-parse refs/kavel/store");
    auto run = kavel(c.command_line, KAVEL_BINARY, c.answer);
    ASSERT_EQ(run.exit_code, 0) << c.name << ": " << run.out << run.err;
    const std::string by_command_line = last_commit(before);
    ASSERT_NO_FATAL_FAILURE(settle());
    before = git("rev-parse refs/kavel/store");
    Json answer = call_through(child, id++, c.tool, c.arguments);
    ASSERT_TRUE(answer.contains("result")) << c.name << ": " << answer;
    ASSERT_NE(answer["result"].value("isError", false), true) << c.name << ": " << answer;
    EXPECT_EQ(last_commit(before), by_command_line) << c.name;
    EXPECT_FALSE(by_command_line.empty()) << c.name;
    if (c.seen_by.empty()) continue;
    auto seen = kavel(c.seen_by);
    EXPECT_EQ(seen.exit_code, 0) << c.name << ": " << seen.out << seen.err;
    if (c.seen) {
      EXPECT_NE(seen.out.find(c.seen), std::string::npos) << c.name << ": " << seen.out;
    }
  }
}

// A name git refuses to hold (a file ".git" in a record folder) is left out
// of the store commit, but the owner's writes beside it are not: each
// comment's commit holds the record as the working file has it.
TEST_F(KavelMcp, ANameGitRefusesInTheStoreLeavesNoWriteOutOfTheStoreCommit) {
  ASSERT_NO_FATAL_FAILURE(file_planned("Shared", "new:P"));
  const auto git = [&](const std::string& args) {
    return std::string(core::trim(ServeRepo::run_git(repo_.root, args)));
  };
  const fs::path record = repo_.root / ".kavel" / "records" / "issues" / "ISS-01.rec";
  ASSERT_TRUE(fs::exists(record));
  auto child = front();
  int id = 2;
  const auto comment = [&](const std::string& text) {
    Json answer = call_through(child, id++, "kavel_comment", Json{{"op", "add"}, {"id", "ISS-01"}, {"text", text}});
    ASSERT_TRUE(answer.contains("result")) << answer;
    ASSERT_NE(answer["result"].value("isError", false), true) << answer;
  };
  // The record's path in the store commit's tree, and its blob there.
  const auto committed_record = [&] {
    std::string path;
    std::istringstream names(git("ls-tree -r --name-only refs/kavel/store"));
    for (std::string line; std::getline(names, line);)
      if (line.ends_with("issues/ISS-01.rec")) path = line;
    EXPECT_FALSE(path.empty());
    return git("rev-parse refs/kavel/store:" + path);
  };
  ASSERT_NO_FATAL_FAILURE(comment("before the name"));
  EXPECT_EQ(committed_record(), git("hash-object " + record.string()));
  { std::ofstream(record.parent_path() / ".git") << "not a repository\n"; }
  for (const char* text : {"beside the name", "and again"}) {
    const std::string before = git("rev-parse refs/kavel/store");
    ASSERT_NO_FATAL_FAILURE(comment(text));
    EXPECT_NE(git("rev-parse refs/kavel/store"), before) << text;
    EXPECT_EQ(committed_record(), git("hash-object " + record.string())) << text;
  }
  EXPECT_EQ(git("ls-tree -r --name-only refs/kavel/store").find("/.git"), std::string::npos);
}

// Issue files and the store ref, as the owner's store commits leave them:
// the ref's tree holds exactly the working store's issue files, each with
// the same bytes.
void expect_issues_committed_as_they_stand(const ServeRepo& repo) {
  std::string working;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(repo.root / ".kavel" / "records" / "issues"))
    if (entry.path().extension() == ".rec") names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  for (const auto& name : names) working += ".kavel/records/issues/" + name + "\n";
  ASSERT_EQ(repo.git("ls-tree --name-only refs/kavel/store .kavel/records/issues/"), working);
  for (const auto& name : names)
    EXPECT_EQ(repo.git("rev-parse refs/kavel/store:.kavel/records/issues/" + name),
              repo.git("hash-object .kavel/records/issues/" + name))
        << name;
}

// A store made by `kavel init` has no records folder and no store ref yet:
// every filing through the owner, the first one's folders made beside its
// watch included, and one of the command line between them, is in the
// owner's store commit, never left out of the ref's tree.
TEST_F(KavelMcp, EveryFilingIntoAFreshStoreIsInTheOwnersStoreCommit) {
  auto child = front();
  int id = 2;
  Json first = call_through(child, id++, "kavel_new", new_issue_arguments("First"));
  ASSERT_EQ(first["result"]["structuredContent"]["id"], "ISS-01") << first;
  ASSERT_NO_FATAL_FAILURE(expect_issues_committed_as_they_stand(repo_));
  Json into_sprint = new_issue_arguments("Second");
  into_sprint["plan"] = "Sprint";
  Json second = call_through(child, id++, "kavel_new", into_sprint);
  ASSERT_EQ(second["result"]["structuredContent"]["id"], "ISS-02") << second;
  ASSERT_NO_FATAL_FAILURE(expect_issues_committed_as_they_stand(repo_));
  ASSERT_NO_FATAL_FAILURE(file_planned("Third", "Sprint"));
  into_sprint["title"] = "Fourth";
  Json fourth = call_through(child, id++, "kavel_new", into_sprint);
  ASSERT_EQ(fourth["result"]["structuredContent"]["id"], "ISS-04") << fourth;
  ASSERT_NO_FATAL_FAILURE(expect_issues_committed_as_they_stand(repo_));
}

// Another clone's publication moved the store ref on beside the owner, to
// a merge holding an issue the owner's kept store does not: a filing
// through the owner takes the next free id, and the issue the ref brought
// is kept as it is, in the working store and in the owner's store commit.
TEST_F(KavelMcp, AFilingAfterAnotherCloneMovedTheStoreRefKeepsTheIssueItBrought) {
  auto child = front();
  int id = 2;
  Json first = call_through(child, id++, "kavel_new", new_issue_arguments("First"));
  ASSERT_EQ(first["result"]["structuredContent"]["id"], "ISS-01") << first;
  const fs::path clone = clone_with_store();
  Json into_sprint = new_issue_arguments("Second");
  into_sprint["plan"] = "Sprint";
  Json second = call_through(child, id++, "kavel_new", into_sprint);
  ASSERT_EQ(second["result"]["structuredContent"]["id"], "ISS-02") << second;
  // The clone's ISS-02 is renumbered past this repository's, and the merge
  // pushed onto its store ref.
  auto cloned = kavel({"--path", clone.string(), "new", "From the clone", "--plan", "Sprint", "--decisions", "none",
                       "--depends-on", "none", "--description", kPlannedDescription});
  ASSERT_EQ(cloned.exit_code, 0) << cloned.out << cloned.err;
  ASSERT_NE(cloned.out.find("[ISS-03] From the clone"), std::string::npos) << cloned.out << cloned.err;
  ASSERT_EQ(repo_.git("rev-parse refs/kavel/store"), ServeRepo::run_git(clone, "rev-parse refs/kavel/store"));

  into_sprint["title"] = "After the move";
  Json filed = call_through(child, id++, "kavel_new", into_sprint);
  ASSERT_EQ(filed["result"]["structuredContent"]["id"], "ISS-04") << filed;
  const auto listed = kavel({"list", "--compact"}).out;
  for (const auto* expected : {"First", "Second", "From the clone", "After the move"})
    EXPECT_NE(listed.find(expected), std::string::npos) << expected << "\n" << listed;
  EXPECT_NE(kavel({"show", "ISS-03"}).out.find("From the clone"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(expect_issues_committed_as_they_stand(repo_));
}

// A fetch brought the store ref (and origin's tracked tip) on to another
// clone's publication and touched none of the working store's files: the
// owner's next reads answer from the store as the ref has it, as the
// command line's do.
TEST_F(KavelMcp, TheOwnersNextReadsFollowAStoreRefAFetchMoved) {
  const fs::path remote = repo_.add_bare_remote();
  repo_.git("push -q origin main");
  auto child = front();
  int id = 2;
  Json first = call_through(child, id++, "kavel_new", new_issue_arguments("First"));
  ASSERT_EQ(first["result"]["structuredContent"]["id"], "ISS-01") << first;
  const auto ref_of = [](const fs::path& where) {
    return std::string(core::trim(ServeRepo::run_git(where, "rev-parse --verify -q refs/kavel/store || true")));
  };
  // The owner publishes its filing in the background.
  for (int i = 0; i < 200 && ref_of(remote) != ref_of(repo_.root); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(ref_of(remote), ref_of(repo_.root));
  Json listed_before = call_through(child, id++, "kavel_list", {{"compact", true}});
  ASSERT_TRUE(listed_before.contains("result")) << listed_before;

  const fs::path clone = repo_.base / "clone";
  ServeRepo::run_git(repo_.base, "clone -q " + remote.string() + " " + clone.string());
  ASSERT_EQ(kavel({"--path", clone.string(), "list"}).exit_code, 0);
  auto cloned = kavel({"--path", clone.string(), "new", "From the clone", "--plan", "Sprint", "--decisions", "none",
                       "--depends-on", "none", "--description", kPlannedDescription});
  ASSERT_EQ(cloned.exit_code, 0) << cloned.out << cloned.err;
  for (int i = 0; i < 200 && ref_of(remote) != ref_of(clone); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(ref_of(remote), ref_of(clone));
  repo_.git("fetch -q origin refs/kavel/store:refs/kavel/store");
  ASSERT_EQ(ref_of(repo_.root), ref_of(clone));

  Json listed = call_through(child, id++, "kavel_list", {{"compact", true}});
  EXPECT_NE(core::to_compact_json(listed).find("From the clone"), std::string::npos) << listed;
  Json shown = call_through(child, id++, "kavel_show", {{"id", "ISS-02"}});
  EXPECT_EQ(shown["result"]["structuredContent"]["issue"]["title"], "From the clone") << shown;
  EXPECT_NE(kavel({"show", "ISS-02"}).out.find("From the clone"), std::string::npos);
}

// `cp -a` of a repository whose owner runs copies the owner's endpoint file
// too: the copy must elect its own owner, and its calls must read and write
// the copy's store, never the original's.
TEST_F(KavelMcp, ACopiedRepositoryIsServedByAnOwnerOfItsOwn) {
  const fs::path remote = repo_.add_bare_remote();
  repo_.git("push -q origin main");
  auto original_front = front();
  Json filed = call_through(original_front, 2, "kavel_new", new_issue_arguments("Original"));
  ASSERT_EQ(filed["result"]["structuredContent"]["id"], "ISS-01") << filed;
  const auto original_owner = endpoint();
  const auto ref_of = [](const fs::path& where) {
    return std::string(core::trim(ServeRepo::run_git(where, "rev-parse --verify -q refs/kavel/store || true")));
  };
  // The owner's publication of that filing writes into the repository's
  // git folder, and a file that vanishes while `cp` reads the folder fails
  // the copy: it is made once the publication is done, and made again from
  // nothing should the owner have written meanwhile all the same.
  for (int i = 0; i < 200 && ref_of(remote) != ref_of(repo_.root); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(ref_of(remote), ref_of(repo_.root));

  const fs::path copy = repo_.base / "copy";
  platform::CommandSpec cp;
  cp.program = "cp";
  cp.args = {"-a", repo_.root.string(), copy.string()};
  auto copied = platform::run_command(cp);
  for (int attempt = 1; attempt < 3 && !copied.succeeded(); ++attempt) {
    fs::remove_all(copy);
    copied = platform::run_command(cp);
  }
  ASSERT_TRUE(copied.succeeded()) << copied.err;

  auto copy_front = mcp_test::Child::spawn({KAVEL_BINARY, "--path", copy.string(), "mcp"}, env());
  copy_front.write(std::string(kInitialize) + "\n");
  ASSERT_TRUE(copy_front.read_line(10s));
  copy_front.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
  Json copy_only = new_issue_arguments("Copy only");
  copy_only["plan"] = "Sprint";
  Json added = call_through(copy_front, 2, "kavel_new", copy_only);
  ASSERT_EQ(added["result"]["structuredContent"]["id"], "ISS-02") << added;
  Json read = call_through(copy_front, 3, "kavel_show", {{"id", "ISS-02"}});
  EXPECT_TRUE(read.contains("result")) << read;

  const auto copy_config = mcp_dravel::owner_config_new("kavel", copy, copy / ".kavel" / "cache");
  const auto copy_owner = mcp_dravel::read_owner_endpoint(copy_config);
  ASSERT_TRUE(copy_owner);
  EXPECT_NE(copy_owner->pid, original_owner.pid);
  EXPECT_EQ(copy_owner->root, fs::canonical(copy).string());
  EXPECT_EQ(owners_of(copy), std::vector<std::uint32_t>{copy_owner->pid});
  // The original's owner was left alone and still serves the original.
  EXPECT_TRUE(mcp_dravel::owner_process_running(original_owner));
  EXPECT_EQ(endpoint().generation, original_owner.generation);
  Json missing = call_through(original_front, 3, "kavel_show", {{"id", "ISS-02"}});
  EXPECT_EQ(missing["error"]["message"], "issue 'ISS-02' not found") << missing;
  const auto shown_in = [&](const fs::path& where) {
    auto run = kavel({"--path", where.string(), "show", "ISS-02"});
    return run.out + run.err;
  };
  EXPECT_NE(shown_in(repo_.root).find("Issue ISS-02 not found"), std::string::npos);
  EXPECT_NE(shown_in(copy).find("Copy only"), std::string::npos);

  // The copy's write is published from the copy: the remote's store ref
  // becomes the copy's.
  std::string published;
  for (int i = 0; i < 200 && (published = ref_of(remote)) != ref_of(copy); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(published, ref_of(copy));
  EXPECT_NE(ref_of(copy), ref_of(repo_.root));

  copy_front.close_stdin();
  EXPECT_EQ(copy_front.wait(10s), 0);
  mcp_dravel::request_owner_shutdown(*copy_owner);
}

// An owner that was asked to go closes its listener at once and then
// finishes the calls it holds before it ends. A call sent in that span goes
// to the owner elected after it, never refused as an owner that did not
// answer.
TEST_F(KavelMcp, ACallWhileTheOwnerEndsIsServedByTheNextOwner) {
  auto child = front();
  Json filed = call_through(child, 2, "kavel_new", new_issue_arguments("Before"));
  ASSERT_EQ(filed["result"]["structuredContent"]["id"], "ISS-01") << filed;
  const auto ending = endpoint();

  // A connection that never sends its line keeps the owner finishing it.
  auto held = mcp_dravel::connect_tcp(ending.addr, 2s);
  ASSERT_TRUE(held) << held.error().message;
  ASSERT_TRUE(mcp_dravel::send_owner_request(ending, mcp_dravel::kOwnerShutdownLine, 5s));
  bool listening = true;
  for (int i = 0; i < 400 && (listening = mcp_dravel::connect_tcp(ending.addr, 1s).has_value()); ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(listening);
  ASSERT_TRUE(mcp_dravel::owner_process_running(ending));

  // The held connection goes a moment after the call, so the old owner is
  // still running when the front first finds its listener closed.
  std::thread release([&held] {
    std::this_thread::sleep_for(500ms);
    held->reset();
  });
  Json while_ending = new_issue_arguments("While it ends");
  while_ending["plan"] = "Sprint";
  Json added = call_through(child, 3, "kavel_new", while_ending);
  release.join();
  EXPECT_EQ(added["result"]["structuredContent"]["id"], "ISS-02") << added;
  const auto next = endpoint();
  EXPECT_NE(next.generation, ending.generation);
  EXPECT_FALSE(mcp_dravel::owner_process_running(ending));
  EXPECT_NE(kavel({"show", "ISS-02"}).out.find("While it ends"), std::string::npos);

  child.close_stdin();
  EXPECT_EQ(child.wait(10s), 0);
}

// How many connections wait in the loopback listener on `port`, not yet
// taken by its program; none when nothing listens there.
std::optional<int> waiting_connections(std::uint16_t port) {
  auto table = core::read_file("/proc/net/tcp");
  if (!table) return std::nullopt;
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
  std::istringstream lines(*table);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues;
    if (!(fields >> slot >> address >> remote >> state >> queues)) continue;
    // A listener's receive queue counts the connections waiting for it.
    if (address != local || state != "0A") continue;
    const auto colon = queues.find(':');
    if (colon == std::string::npos) continue;
    return static_cast<int>(std::stoul(queues.substr(colon + 1), nullptr, 16));
  }
  return std::nullopt;
}

// Whether every thread of a process has stopped: a thread that was
// running when the stop was sent may still take a connection until it does.
bool stopped_entirely(std::uint32_t pid) {
  std::error_code ec;
  fs::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
  if (ec) return false;
  for (const auto& task : tasks) {
    auto stat = core::read_file(task.path() / "stat");
    if (!stat) continue;  // a thread that ended
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'T') return false;
  }
  return true;
}

// A call whose connection still waits in the owner's listener when the
// owner leaves never ran there: asked to go, the owner serves it before it
// closes its listener; ended at once, it never read it, and the front sends
// it to the owner elected after. Either way it is made once and answered,
// never reported as a write that may have committed. The owner is held
// stopped while the call reaches its listener, so the call waits there.
TEST_F(KavelMcp, ACallWaitingForALeavingOwnerIsMadeOnceAndAnswered) {
  struct Case {
    const char* name;
    bool asked_to_go;  // else it is killed
  };
  int id = 2;
  bool planned = false;
  const auto filing = [&](const std::string& title) {
    Json arguments = new_issue_arguments(title);
    if (std::exchange(planned, true)) arguments["plan"] = "Sprint";
    return arguments;
  };
  const auto leave_with_a_call_waiting = [&](const Case& c) {
    auto child = front();
    Json filed = call_through(child, id++, "kavel_new", filing(std::string("Before, ") + c.name));
    ASSERT_TRUE(filed.contains("result")) << filed;
    mcp_dravel::OwnerEndpoint leaving;
    std::uint16_t port = 0;
    // Holds the owner stopped; lets it go on however the case ends.
    struct Stopped {
      pid_t pid = 0;
      ~Stopped() {
        if (pid != 0) ::kill(pid, SIGCONT);
      }
    } stopped;
    // An owner asked to go notices it within a moment; the rare owner that
    // closed its listener before it was stopped is let go and the next
    // owner asked instead.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (attempt > 0) {
        ::kill(std::exchange(stopped.pid, 0), SIGCONT);
        for (int i = 0; i < 200 && mcp_dravel::owner_process_running(leaving); ++i) std::this_thread::sleep_for(25ms);
        expect_owner_answer(child, id++);
      }
      leaving = endpoint();
      port = static_cast<std::uint16_t>(std::stoi(leaving.addr.substr(leaving.addr.rfind(':') + 1)));
      if (c.asked_to_go) {
        ASSERT_TRUE(mcp_dravel::send_owner_request(leaving, mcp_dravel::kOwnerShutdownLine, 5s));
      }
      ASSERT_EQ(::kill(static_cast<pid_t>(leaving.pid), SIGSTOP), 0);
      stopped.pid = static_cast<pid_t>(leaving.pid);
      bool still = false;
      for (int i = 0; i < 400 && !(still = stopped_entirely(leaving.pid)); ++i) std::this_thread::sleep_for(5ms);
      ASSERT_TRUE(still) << "owner " << leaving.pid << " did not stop";
      if (waiting_connections(port)) break;
    }
    ASSERT_TRUE(waiting_connections(port)) << "the owner kept closing its listener before it was stopped";

    const std::string title = std::string("While it leaves, ") + c.name;
    Json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                    {"params", {{"name", "kavel_new"}, {"arguments", filing(title)}}}};
    child.write(core::to_compact_json(request) + "\n");
    bool waits = false;
    for (int i = 0; i < 400 && !(waits = waiting_connections(port).value_or(0) > 0); ++i)
      std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(waits) << "the call never reached the listener at " << leaving.addr << " of owner " << leaving.pid
                       << "; the front says: " << child.read_stderr();
    if (c.asked_to_go) {
      ::kill(std::exchange(stopped.pid, 0), SIGCONT);
    } else {
      ASSERT_EQ(::kill(std::exchange(stopped.pid, 0), SIGKILL), 0);
    }
    auto line = child.read_line(30s);
    ASSERT_TRUE(line) << child.read_stderr();
    Json added = Json::parse(*line);
    EXPECT_EQ(added["id"], id++);
    ASSERT_TRUE(added.contains("result")) << added;
    const std::string added_id = added["result"]["structuredContent"]["id"];
    // The owner asked to go served the call itself; the killed one's call
    // went to an owner elected after it.
    if (c.asked_to_go) {
      EXPECT_EQ(endpoint().generation, leaving.generation);
    } else {
      EXPECT_NE(endpoint().generation, leaving.generation);
    }

    bool ended = false;
    for (int i = 0; i < 400 && !(ended = !mcp_dravel::owner_process_running(leaving)); ++i)
      std::this_thread::sleep_for(25ms);
    EXPECT_TRUE(ended) << "the owner that left is still running";
    EXPECT_NE(kavel({"show", added_id}).out.find(title), std::string::npos);
    const std::string listed = kavel({"list"}).out;
    std::size_t seen = 0;
    for (auto at = listed.find(title); at != std::string::npos; at = listed.find(title, at + 1)) ++seen;
    EXPECT_EQ(seen, 1u) << listed;
    child.close_stdin();
    EXPECT_EQ(child.wait(10s), 0);
  };
  for (const Case& c : {Case{"asked to go", true}, Case{"killed", false}}) {
    SCOPED_TRACE(c.name);
    leave_with_a_call_waiting(c);
  }
}

// An ended owner's port taken by a listener that refuses the token: a
// fresh front does not take that listener for the owner, and a front that
// still holds the old endpoint elects anew; every answer carries its id.
TEST_F(KavelMcp, AListenerThatRefusesTheTokenIsNotTheOwner) {
  auto held = front();
  expect_owner_answer(held, 2);
  const auto ended = endpoint();
  ::kill(static_cast<pid_t>(ended.pid), SIGKILL);
  for (int i = 0; i < 100 && mcp_dravel::owner_process_running(ended); ++i) std::this_thread::sleep_for(20ms);
  const auto port = static_cast<std::uint16_t>(std::stoi(ended.addr.substr(ended.addr.rfind(':') + 1)));
  StandInOwner taken(StandInOwner::Mode::RefuseToken, port);
  ASSERT_TRUE(taken.bound()) << std::strerror(taken.bind_errno());
  ASSERT_EQ(endpoint(), ended) << "the endpoint file still names the port";

  auto fresh = front();
  expect_owner_answer(fresh, 3);
  const auto elected = endpoint();
  EXPECT_NE(elected.generation, ended.generation);
  EXPECT_NE(elected.addr, ended.addr);
  // The front that still held the old endpoint is served by the new owner too.
  expect_owner_answer(held, 4);
  EXPECT_EQ(endpoint().generation, elected.generation);
  EXPECT_EQ(owners_of(repo_.root), std::vector<std::uint32_t>{elected.pid});
}

// An owner that reports itself unhealthy after the automatic replacements
// of the window are spent refuses every call: a read-only call is told it
// was refused and why, not that a write was refused.
TEST_F(KavelMcp, AnUnhealthyOwnersRefusalSaysWhatWasRefused) {
  {
    auto child = front();
    expect_owner_answer(child, 2);
  }
  auto real = endpoint();
  mcp_dravel::request_owner_shutdown(real);
  StandInOwner unhealthy(StandInOwner::Mode::Unhealthy);
  auto stand_in = real;
  stand_in.addr = unhealthy.addr();
  stand_in.pid = static_cast<std::uint32_t>(::getpid());
  stand_in.started.reset();
  stand_in.generation = "stand-in";
  ASSERT_TRUE(mcp_dravel::write_owner_endpoint(config_, stand_in));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Json ledger = {{"retirements", Json::array()}};
  for (int i = 0; i < 3; ++i) ledger["retirements"].push_back({{"at_unix", now}, {"pid", 1}, {"generation", "g"}});
  repo_.write(".kavel/cache/mcp-owner-retirements.json", core::to_compact_json(ledger));

  auto child = front();
  Json read = call_through(child, 5, "kavel_show", {{"id", "A-01"}});
  EXPECT_EQ(read["id"], 5);
  const std::string read_message = read["error"].value("message", std::string());
  EXPECT_TRUE(read_message.starts_with("call refused \u2014 the resident store owner cannot serve it. The resident "
                                       "store owner reports its own state unusable. It reports: store quarantined."))
      << read;
  EXPECT_EQ(read_message.find("write refused"), std::string::npos) << read;
  Json write = call_through(child, 6, "kavel_new", new_issue_arguments("Refused"));
  EXPECT_EQ(write["id"], 6);
  EXPECT_TRUE(write["error"].value("message", std::string())
                  .starts_with("store service unavailable \u2014 write refused; no changes were made."))
      << write;
  child.close_stdin();
  EXPECT_EQ(child.wait(10s), 0);
  std::error_code ec;
  fs::remove(mcp_dravel::owner_endpoint_path(config_), ec);
}

// ---- the loopback hub ----

class KavelServe : public KavelMcp {
 protected:
  // Starts `kavel serve --port 0` and reads its banner.
  std::pair<std::uint16_t, std::vector<std::string>> start_hub() {
    children_.push_back(mcp_test::Child::spawn({KAVEL_BINARY, "--path", repo_.root.string(), "serve", "--port", "0"},
                                               env()));
    std::vector<std::string> banner;
    for (int i = 0; i < 3; ++i) {
      auto line = children_.back().read_line(10s);
      if (!line) break;
      banner.push_back(*line);
    }
    std::smatch match;
    std::uint16_t port = 0;
    if (!banner.empty() && std::regex_search(banner[0], match, std::regex(R"(127\.0\.0\.1:(\d+)/mcp)")))
      port = static_cast<std::uint16_t>(std::stoi(match[1]));
    return {port, banner};
  }
  fs::path token_path() const { return repo_.base / "config" / "kavel" / "serve-token"; }

  std::vector<mcp_test::Child> children_;  // hubs, killed when the test ends
};

Json rpc(std::uint16_t port, const std::string& token, const std::string& body, std::uint16_t expect_status = 200) {
  auto reply = mcp_serve::post_mcp_request(port, token, body);
  EXPECT_TRUE(reply) << (reply ? "" : reply.error().message);
  if (!reply) return nullptr;
  EXPECT_EQ(reply->status, expect_status) << reply->body;
  return expect_status == 200 ? Json::parse(reply->body) : Json(reply->body);
}

TEST_F(KavelServe, BannerTokenRoutingAndRefusals) {
  auto [port, banner] = start_hub();
  ASSERT_NE(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  ASSERT_EQ(banner.size(), 3u);
  EXPECT_EQ(banner[0], "kavel serve \xE2\x80\x94 MCP over HTTP at " + url);
  EXPECT_EQ(banner[1], "  token: " + token_path().string());
  EXPECT_EQ(banner[2], "  host config: url = \"" + url + "\"");
  const std::string token = *core::read_file(token_path());
  ASSERT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}\n")));
  struct stat st{};
  ASSERT_EQ(::stat(token_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string bearer = token.substr(0, 64);
  for (const auto& line : banner) EXPECT_EQ(line.find(bearer), std::string::npos) << "the banner shows the token";

  auto list = rpc(port, bearer, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(list["result"]["tools"].size(), 31u);
  EXPECT_EQ(rpc(port, "wrong", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", 401).get<std::string>(),
            R"({"error":"unauthorized"})");

  ServeRepo bare_folder(false);
  const std::string missing = (repo_.base / "missing").string();
  const std::pair<std::string, std::string> routes[] = {
      {R"({"id":"A-01"})",
       "Universal Kavel hub calls require an explicit repository `root`; only `kavel_project` with `op: \"discover\"` "
       "may omit it."},
      {R"({"id":"A-01","root":"   "})", "root must be a non-empty repository path"},
      {R"({"id":"A-01","root":")" + missing + R"("})",
       "Cannot resolve Kavel target '" + missing + "': No such file or directory"},
      {R"({"id":"A-01","root":")" + bare_folder.root.string() + R"("})",
       "Repository '" + bare_folder.root.string() +
           "' has no Kavel store (.kavel/) yet. Ask the human to run `kavel enable` there \xE2\x80\x94 it materializes "
           "the host adapters and initializes the store \xE2\x80\x94 or `kavel init` for the store alone, then retry. "
           "No fallback write was attempted."},
  };
  for (const auto& [arguments, message] : routes) {
    auto answer = rpc(port, bearer,
                      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kavel_show","arguments":)" +
                          arguments + "}}");
    EXPECT_EQ(answer["error"]["code"], -32602) << arguments;
    EXPECT_EQ(answer["error"]["message"], message) << arguments;
  }
  // A routed call reaches the tool, which looks into that repository's store.
  auto routed = rpc(port, bearer,
                    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"kavel_show","arguments":{"id":"A-01","root":")" +
                        repo_.root.string() + R"("}}})");
  EXPECT_EQ(routed["error"]["message"], "issue 'A-01' not found");

  // Another local user is refused without an answer.
  if (::geteuid() == 0) {
    pid_t other = ::fork();
    if (other == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      auto reply = mcp_serve::post_mcp_request(port, bearer, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
      ::_exit(reply ? 1 : 0);
    }
    int status = 0;
    ::waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user was answered";
  }

  // The port is taken: the second hub fails at bind.
  auto busy = kavel({"--path", repo_.root.string(), "serve", "--port", std::to_string(port)});
  EXPECT_EQ(busy.exit_code, 1);
  EXPECT_TRUE(busy.err.starts_with("kavel serve: bind 127.0.0.1:" + std::to_string(port) + ": ")) << busy.err;

  // A later hub reuses the token.
  auto [port2, banner2] = start_hub();
  ASSERT_NE(port2, 0);
  EXPECT_EQ(*core::read_file(token_path()), token);
  EXPECT_EQ(rpc(port2, bearer, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")["result"]["tools"].size(), 31u);
}

// A stand-in for the code-map hub on its fixed port: any request gets a tool
// list or, for initialize, a server version with a build.
class FakeLorvexHub {
 public:
  bool start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(7978);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0)
      return false;
    thread_ = std::thread([this] {
      for (;;) {
        int conn = ::accept(listener_, nullptr, nullptr);
        if (conn < 0) return;
        std::string request;
        char buffer[4096];
        while (request.find("}") == std::string::npos || request.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string body = request.find("initialize") != std::string::npos
                               ? R"({"id":2,"jsonrpc":"2.0","result":{"serverInfo":{"name":"lorvex","version":"1.0+feedbeef"}}})"
                               : R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"name":"lorvex_summary"}]}})";
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(conn);
      }
    });
    return true;
  }
  ~FakeLorvexHub() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

 private:
  int listener_ = -1;
  std::thread thread_;
};

TEST_F(KavelServe, CheckReportsWhatToDo) {
  const std::string lorvex_token = (repo_.base / "config" / "lorvex" / "serve-token").string();
  // Not running: no token file yet, no traffic.
  auto absent = kavel({"serve", "--check", "--port", "1"});
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_EQ(absent.out, "kavel   http://127.0.0.1:1/mcp  not running (no serve token at " + token_path().string() +
                            "; it has never run)\nlorvex  http://127.0.0.1:7978/mcp  not running (no serve token at " +
                            lorvex_token + "; it has never run)\n");
  EXPECT_EQ(absent.err,
            "\nkavel is not usable. Run: kavel serve --install-service\nlorvex is not usable. Run: lorvex serve "
            "--install-service\n");

  auto [port, banner] = start_hub();
  ASSERT_NE(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  const std::string token = *core::read_file(token_path());

  // The token on disk is not the one the hub loaded: 401.
  std::ofstream(token_path()) << std::string(64, 'a') << "\n";
  auto stale = kavel({"serve", "--check", "--port", std::to_string(port)});
  EXPECT_EQ(stale.exit_code, 1);
  EXPECT_TRUE(stale.out.starts_with("kavel   " + url + "  running but not usable (HTTP 401: the token in " +
                                    token_path().string() +
                                    " is not the one the running process loaded; restart it)\n"))
      << stale.out;
  std::ofstream(token_path()) << token;

  FakeLorvexHub lorvex;
  if (!lorvex.start()) GTEST_SKIP() << "port 7978 is in use on this machine";
  fs::create_directories(fs::path(lorvex_token).parent_path());
  std::ofstream(lorvex_token) << "lorvex-token\n";
  auto both = kavel({"serve", "--check", "--port", std::to_string(port)});
  EXPECT_EQ(both.exit_code, 0) << both.err;
  const std::string commit = both.out.substr(both.out.find("build ") + 6, 12);
  EXPECT_EQ(both.out, "kavel   " + url + "  answering (31 tools, build " + commit +
                          ")\nlorvex  http://127.0.0.1:7978/mcp  answering (1 tools, build feedbeef)\n\nBoth servers "
                          "answer. Your agent can reach them without a terminal open.\n");
  EXPECT_EQ(both.err, "");
}

}  // namespace
