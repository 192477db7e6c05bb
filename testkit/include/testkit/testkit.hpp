// The shared test kit: temporary folders and git repositories, scoped
// environment variables, case tables and repeatable random seeds. Every test
// binary may link it; nothing outside tests does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace testkit {

// Runs `hook` before every TempDir is removed, for the process's life: a
// library that keeps threads or open files on folders (kavel's store owners)
// registers its shutdown here, so nothing still uses a folder being removed.
void before_folder_removal(std::function<void()> hook);

// A fresh folder under the system's temporary folder, removed with all it
// holds (read-only parts included) when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kavel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to `relative`, creating its folders; returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;
  // The bytes of `relative`; empty when it cannot be read.
  [[nodiscard]] std::string read(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

// The variables that give git a fixed identity and keep it from reading
// the machine's or the user's configuration, so tests pass without a global
// git identity. Passed to every git the kit runs; a test that runs kavel or
// git itself adds them to its own command (or uses ScopedEnv).
[[nodiscard]] const std::vector<std::pair<std::string, std::optional<std::string>>>& git_environment();

// Runs git with `args` in `dir` under git_environment(); the test fails
// (non-fatally) when git does. Returns standard output.
std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args);

// A git repository (branch "main") at "work" in a TempDir, with one commit
// holding README.md when `with_commit`.
class TempRepo {
 public:
  explicit TempRepo(bool with_commit = true, std::string_view prefix = "kavel-repo");
  [[nodiscard]] const std::filesystem::path& path() const { return work_; }
  [[nodiscard]] const TempDir& dir() const { return dir_; }
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const {
    return dir_.write("work" / relative, bytes);
  }
  std::string git(const std::vector<std::string>& args) const { return testkit::git(work_, args); }
  // A bare repository "<name>.git" beside the work tree (inside the
  // TempDir), added as remote `name`.
  std::filesystem::path add_bare_remote(std::string_view name = "origin") const;

 private:
  TempDir dir_;
  std::filesystem::path work_;
};

// Sets or removes environment variables for the life of the object, then
// puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value);
  void unset(const std::string& name) { set(name, std::nullopt); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs `check` on every case of a table, with the case named in each
// failure: its `name` member when it has one, else its index.
template <class Cases, class Check>
void for_each_case(const Cases& cases, Check&& check) {
  std::size_t index = 0;
  for (const auto& c : cases) {
    if constexpr (requires { c.name; }) {
      SCOPED_TRACE(::testing::Message() << "case " << index << " (" << c.name << ")");
      check(c);
    } else {
      SCOPED_TRACE(::testing::Message() << "case " << index);
      check(c);
    }
    ++index;
  }
}

// The seed of a test's random choices: KAVEL_TEST_SEED when set, else a
// fresh one. The seed is printed and recorded in the test's properties, so a
// failing run can be repeated exactly.
[[nodiscard]] std::uint64_t random_seed();

}  // namespace testkit
