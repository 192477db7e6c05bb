#include "platform/find_program.hpp"
#include "testkit/testkit.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;

namespace {

void make_file(const fs::path& path, bool runnable) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), runnable ? 0755 : 0644);
}

}  // namespace

TEST(FindProgram, TakesTheFirstFolderHoldingARunnableRegularFile) {
  testkit::TempDir tmp;
  const fs::path root = tmp.path();
  make_file(root / "plain/tool", false);
  fs::create_directories(root / "folder/tool");
  make_file(root / "first/tool", true);
  make_file(root / "second/tool", true);
  const std::string plain = (root / "plain").string(), folder = (root / "folder").string(),
                    first = (root / "first").string(), second = (root / "second").string();
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::string program;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {"a file that may not run and a folder are passed over", plain + ":" + folder + ":" + first, "tool",
       root / "first/tool"},
      {"the first of two wins", first + ":" + second, "tool", root / "first/tool"},
      {"empty entries are passed over", "::" + second + ":", "tool", root / "second/tool"},
      {"nowhere on the path", plain + ":" + folder, "tool", std::nullopt},
      {"no PATH at all", std::nullopt, "tool", std::nullopt},
      {"an empty name", first, "", std::nullopt},
      {"a name with a slash is itself", plain, (root / "second/tool").string(), root / "second/tool"},
      {"a name with a slash that may not run", first, (root / "plain/tool").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = c.path ? std::optional<std::string_view>(*c.path) : std::nullopt;
    EXPECT_EQ(platform::find_program_in(path, c.program), c.found) << c.name;
  }
}

TEST(FindProgram, SearchesThisProcesssPath) {
  testkit::TempDir tmp;
  make_file(tmp.path() / "bin/kavel-find-probe", true);
  testkit::ScopedEnv path("PATH", (tmp.path() / "bin").string());
  EXPECT_EQ(platform::find_program("kavel-find-probe"), tmp.path() / "bin/kavel-find-probe");
  EXPECT_EQ(platform::find_program("sh"), std::nullopt);
}
