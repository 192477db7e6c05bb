/*
 * Checks where the error log lies and what writing and removing it leave on disk. The path cases
 * need no files; the others work in a temporary folder that belongs to the fixture, and read the
 * log back as raw bytes.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "error_log.hpp"
#include "testkit/testkit.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

TEST(ErrorLogPath, ReplacesTheExtensionOfTheLastComponent) {
  // Just the last extension is replaced, so a.b.json keeps a.b. A leading dot belongs to the name,
  // so .json gains a suffix instead, and the lone dot of "name." counts as an extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"app-serve.json", "app-serve.error.log"},
      {"/etc/hub/app-serve.json", "/etc/hub/app-serve.error.log"},
      {"a.b.json", "a.b.error.log"},
      {"config", "config.error.log"},
      {".json", ".json.error.log"},
      {"dir/.json", "dir/.json.error.log"},
      {"dir.d/config", "dir.d/config.error.log"},
      {"name.", "name.error.log"},
      {"with space/my conf.json", "with space/my conf.error.log"},
  };
  for (const auto& [config, log] : cases) EXPECT_EQ(stavik::error_log_path(config), fs::path(log)) << config;
}

class ErrorLog : public ::testing::Test {
 protected:
  testkit::TempDir tmp_{"stavik-log"};
  fs::path dir_ = tmp_.path();
};

TEST_F(ErrorLog, HoldsOnlyTheLastTextWithoutNewline) {
  auto config = dir_ / "hub.json";
  ASSERT_TRUE(stavik::write_error_log(config, "a much longer first failure text"));
  // Shorter than the first text, so bytes left over from it would show up in the comparison.
  ASSERT_TRUE(stavik::write_error_log(config, "caf\xc3\xa9 second"));
  EXPECT_EQ(read_all(dir_ / "hub.error.log"), "caf\xc3\xa9 second");
  stavik::remove_error_log(config);
  EXPECT_FALSE(fs::exists(dir_ / "hub.error.log"));
  stavik::remove_error_log(config);  // already gone: nothing to report
}

TEST_F(ErrorLog, NeverWritesThroughASymbolicLink) {
  auto victim = dir_ / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir_ / "hub.error.log");
  // The log's place is taken by a link: the write has to fail and leave the link's target as it
  // was.
  auto written = stavik::write_error_log(dir_ / "hub.json", "text");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "write error log " + (dir_ / "hub.error.log").string() +
                                         ": Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_all(victim), "keep");
}
