/*
 * Gives each test folders, repositories and environment variables that undo themselves when their
 * objects go. A TempRepo works inside a TempDir, and its git calls end in the free git function,
 * which starts the command through platform::run_command and reports a failure to the running
 * test. The hook list is shared by the whole process and only grows, so a hook registered by one
 * test also runs for the folders of later ones.
 */
#include "testkit/testkit.hpp"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "platform/command.hpp"

namespace testkit {

namespace fs = std::filesystem;

namespace {

// The mutex and the list are created on first use, so a hook can be registered even while another
// file's statics are being initialised.
std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void()>>& hooks() {
  static std::vector<std::function<void()>> list;
  return list;
}

}  // namespace

// Duplicates are kept: a hook registered twice runs twice per folder, in registration order.
void before_folder_removal(std::function<void()> hook) {
  std::lock_guard lock(hooks_mutex());
  hooks().push_back(std::move(hook));
}

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so the pattern holds the real folder name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern << " failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard lock(hooks_mutex());
    // Copied so that the hooks run with the mutex released; a hook that registers another one
    // would otherwise lock it twice.
    run = hooks();
  }
  for (const auto& hook : run) hook();
  std::error_code ec;
  // Folders a test made unreadable or unwritable are opened up first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Kept apart from ec, which the loop condition tests: one entry that cannot be changed must
    // not end the walk.
    std::error_code ignored;
    // Links are left out because setting permissions follows them and would change a folder
    // outside this one. A folder is opened up here before the iterator's next step descends into
    // it.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // A background writer of the code under test (a publish recording its
  // watermark) may still be finishing: a folder that gained an entry while
  // it was being removed is removed again, for up to two seconds.
  for (int attempt = 0; attempt < 100; ++attempt) {
    ec.clear();
    fs::remove_all(path_, ec);
    if (!ec || !fs::exists(path_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

fs::path TempDir::write(const fs::path& relative, std::string_view bytes) const {
  const fs::path full = path_ / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  // Writes by length, so zero bytes in the text are kept. The stream closes on return, so the
  // caller can read the file at once.
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return full;
}

std::string TempDir::read(const fs::path& relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::vector<std::pair<std::string, std::optional<std::string>>>& git_environment() {
  // The two GIT_CONFIG entries shut out system and user settings; GIT_TERMINAL_PROMPT=0 makes git
  // fail instead of waiting for someone to type a password.
  static const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"GIT_AUTHOR_NAME", "Test"},
      {"GIT_AUTHOR_EMAIL", "test@example.com"},
      {"GIT_COMMITTER_NAME", "Test"},
      {"GIT_COMMITTER_EMAIL", "test@example.com"},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"GIT_TERMINAL_PROMPT", "0"},
  };
  return env;
}

std::string git(const fs::path& dir, const std::vector<std::string>& args) {
  platform::CommandSpec spec;
  spec.program = "git";
  // The -c options must stand before the subcommand, so the caller's arguments are appended after
  // them.
  spec.args = {"-c", "init.defaultBranch=main", "-c", "commit.gpgsign=false"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.cwd = dir;
  spec.env = git_environment();
  spec.timeout = std::chrono::seconds(60);
  const auto run = platform::run_command(spec);
  std::string shown;
  for (const auto& a : args) shown += " " + a;
  EXPECT_TRUE(run.succeeded()) << "git" << shown << " in " << dir << ": " << run.err << run.spawn_error;
  return run.out;
}

// The initialiser of work_ reads dir_, which relies on dir_ being declared first. The folder must
// exist before git runs, since it is the command's working folder.
TempRepo::TempRepo(bool with_commit, std::string_view prefix) : dir_(prefix), work_(dir_.path() / "work") {
  fs::create_directories(work_);
  git({"init", "-q"});
  if (!with_commit) return;
  write("README.md", "hello\n");
  git({"add", "README.md"});
  git({"commit", "-qm", "init"});
}

fs::path TempRepo::add_bare_remote(std::string_view name) const {
  const fs::path bare = dir_.path() / (std::string(name) + ".git");
  // Runs in the parent folder because the bare one does not exist yet. The qualified name is
  // needed: the member git hides the free function.
  testkit::git(dir_.path(), {"init", "-q", "--bare", bare.string()});
  git({"remote", "add", std::string(name), bare.string()});
  return bare;
}

ScopedEnv::~ScopedEnv() {
  // Undone newest first, so a variable set twice ends on its oldest saved value.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name.c_str());
  // Copied before setenv or unsetenv, which may invalidate the pointer from getenv.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

std::uint64_t random_seed() {
  std::uint64_t seed = 0;
  // An empty variable counts as unset.
  if (const char* given = std::getenv("KAVEL_TEST_SEED"); given && *given) {
    seed = std::strtoull(given, nullptr, 10);
  } else {
    std::random_device device;
    // Two 32-bit draws fill the upper and lower halves of the seed.
    seed = (static_cast<std::uint64_t>(device()) << 32) | device();
  }
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  std::printf("random seed %llu (KAVEL_TEST_SEED=%llu repeats it)\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seed));
  return seed;
}

}  // namespace testkit
