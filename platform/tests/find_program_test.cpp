/*
 * Tests the search for a program along a PATH, using small files laid out in a temporary folder.
 * Most checks pass the path in as a value, so tables of cases can cover unset, empty and odd paths
 * without touching the environment; one test replaces PATH itself to check the form that reads it.
 * The last test takes the optional rules, mostly one at a time, against one shared set of folders.
 */
#include "platform/find_program.hpp"
#include "testkit/testkit.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;

namespace {

// chmod sets the mode outright, whatever the umask left on the new file, so runnable alone decides
// the execute bits.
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
  // A folder normally carries execute bits too, so a check of permissions alone would take this
  // one for a program.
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
    // An unset PATH stays nullopt here, apart from an empty string. The view points into the case,
    // which outlives the call.
    const auto path = c.path ? std::optional<std::string_view>(*c.path) : std::nullopt;
    EXPECT_EQ(platform::find_program_in(path, c.program), c.found) << c.name;
  }
}

TEST(FindProgram, SearchesThisProcesssPath) {
  testkit::TempDir tmp;
  make_file(tmp.path() / "bin/kavel-find-probe", true);
  testkit::ScopedEnv path("PATH", (tmp.path() / "bin").string());
  EXPECT_EQ(platform::find_program("kavel-find-probe"), tmp.path() / "bin/kavel-find-probe");
  // PATH now holds a single folder with a single file, so finding sh would mean that the search
  // looked somewhere else as well.
  EXPECT_EQ(platform::find_program("sh"), std::nullopt);
}

// The rules a search may add to a shell's, each against the same folders.
TEST(FindProgram, TheRulesASearchAdds) {
  testkit::TempDir tmp;
  const fs::path root = tmp.path();
  make_file(root / "shims/tool", true);
  make_file(root / "plain/tool", false);
  make_file(root / "bin/real", true);
  // bin/tool is a link to bin/real, so the name in the answer shows whether links were followed.
  fs::create_symlink(root / "bin/real", root / "bin/tool");
  fs::create_directories(root / "here");
  make_file(root / "here/tool", true);
  fs::create_symlink(root / "shims", root / "shims-link");
  const std::string shims = (root / "shims").string(), plain = (root / "plain").string(),
                    bin = (root / "bin").string(), link = (root / "shims-link").string();
  platform::ProgramSearch skip_shims;
  skip_shims.skipped_folder = root / "shims";
  platform::ProgramSearch absolute;
  absolute.absolute_folders_only = true;
  // Starts as a copy of skip_shims and so carries both rules: shims/tool is still passed over, and
  // plain/tool is taken despite its mode 0644.
  platform::ProgramSearch any_file = skip_shims;
  any_file.any_regular_file = true;
  platform::ProgramSearch resolved;
  resolved.resolve_links = true;
  // The fallback stands in for an unset or empty PATH, not for a search that found nothing: with
  // plain as the path, bin is not tried.
  platform::ProgramSearch fallback;
  fallback.fallback_path = bin;
  platform::ProgramSearch current;
  current.empty_entry_is_current_folder = true;
  struct Case {
    const char* name;
    std::optional<std::string> path;
    platform::ProgramSearch rules;
    std::optional<fs::path> found;
  };
  // The second case names one folder as shims//, shims/ and through the link shims-link, so
  // comparing the text of the entries would not be enough to skip it.
  const Case cases[] = {
      {"the shim folder is passed over", shims + ":" + bin, skip_shims, root / "bin/tool"},
      {"however the path spells it", shims + "//:" + shims + "/:" + link + ":" + bin, skip_shims, root / "bin/tool"},
      {"nothing behind it", shims, skip_shims, std::nullopt},
      {"a file that may not run is taken when any will do", shims + ":" + plain + ":" + bin, any_file,
       root / "plain/tool"},
      {"a relative folder is passed over", "here:" + bin, absolute, root / "bin/tool"},
      {"links resolved", bin, resolved, root / "bin/real"},
      {"links kept", bin, {}, root / "bin/tool"},
      {"no PATH: the fallback", std::nullopt, fallback, root / "bin/tool"},
      {"an empty PATH: the fallback", "", fallback, root / "bin/tool"},
      {"a PATH: no fallback", plain, fallback, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = c.path ? std::optional<std::string_view>(*c.path) : std::nullopt;
    EXPECT_EQ(platform::find_program_in(path, "tool", c.rules), c.found) << c.name;
  }
  // An empty entry is the current folder only when asked.
  const fs::path was = fs::current_path();
  // The current folder belongs to the whole process, so both searches run before it is put back,
  // and the results are checked only afterwards.
  fs::current_path(root / "here");
  const auto from_here = platform::find_program_in(":" + plain, "tool", current);
  const auto passed_over = platform::find_program_in(":" + plain, "tool");
  fs::current_path(was);
  // The answer stays relative, so it names the file only while root/here is the current folder.
  EXPECT_EQ(from_here, fs::path("./tool"));
  EXPECT_EQ(passed_over, std::nullopt);
}
