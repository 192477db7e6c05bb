#include "mcp_dravel/shell_guard.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so tests that care about absence ask fs::exists
// instead.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Replaces the whole file. The temporary stream is closed at the end of its statement, so the
// bytes are written before chmod, and chmod sets the exact mode whatever the umask is.
void spit(const fs::path& p, std::string_view text, unsigned mode = 0644) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  ::chmod(p.c_str(), mode);
}

class ShellGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side apart.
    dir_ = fs::temp_directory_path() /
           ("mcp-shell-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id would spoil checks for missing files.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string saved_path_;
};

// The expected rg script for the guard /opt/kavel/bin/kavel. KAVEL_RG_SHIMS lists the shims
// already entered; meeting itself there, a shim stops with 127 instead of looping. set -f and
// IFS=: split PATH at colons without expanding wildcards, and -ef compares files rather than
// names, so a shim reached through another path is skipped too. With PATH shims:bin, shims/rg is
// passed over and bin/rg is run by exec, which hands its exit status straight to the caller.
const char* kShShim =
    "#!/bin/sh\n"
    "# kavel shell-guard shim for ripgrep.\n"
    "# Blocks known output-corrupting flag misuse (rg short -r = --replace, the\n"
    "# grep-muscle-memory footgun), then hands through to the real rg.\n"
    "# Fails OPEN: if the guard binary is missing or errors, the real rg runs\n"
    "# untouched. Remove with `kavel enable --shell-guard --remove`.\n"
    "GUARD=\"/opt/kavel/bin/kavel\"\n"
    "if [ -x \"$GUARD\" ]; then\n"
    "  \"$GUARD\" agent-guard --check-rg -- \"$@\"\n"
    "  # 86 is the guard's dedicated block code. Anything else, including a usage\n"
    "  # error (exit 2) from a guard program of another version, falls through open.\n"
    "  if [ $? -eq 86 ]; then\n"
    "    exit 2\n"
    "  fi\n"
    "fi\n"
    "SELF=\"$(CDPATH= cd -- \"$(dirname -- \"$0\")\" && pwd -P)/rg\"\n"
    "case \":${KAVEL_RG_SHIMS:-}:\" in\n"
    "  *\":$SELF:\"*)\n"
    "    echo \"kavel shell-guard: the ripgrep shim was entered again through PATH; no real rg lies behind it\" >&2\n"
    "    exit 127 ;;\n"
    "esac\n"
    "KAVEL_RG_SHIMS=\"${KAVEL_RG_SHIMS:+$KAVEL_RG_SHIMS:}$SELF\"\n"
    "export KAVEL_RG_SHIMS\n"
    "set -f\n"
    "IFS=:\n"
    "for dir in $PATH; do\n"
    "  [ -n \"$dir\" ] && [ -x \"$dir/rg\" ] || continue\n"
    "  passed=\n"
    "  for shim in $KAVEL_RG_SHIMS; do\n"
    "    if [ \"$dir/rg\" -ef \"$shim\" ]; then passed=1; fi\n"
    "  done\n"
    "  [ -z \"$passed\" ] || continue\n"
    "  exec \"$dir/rg\" \"$@\"\n"
    "done\n"
    "echo \"kavel shell-guard: ripgrep is not installed or is no longer on PATH behind the shim; install it, then "
    "re-enable the shell guard\" >&2\n"
    "exit 127\n";

// The expected rg.cmd. Since "if errorlevel N" is true for N or more, 87 has to be tested before
// 86: a guard status of 90 jumps to find_real, 86 exits with 2, and 0 to 85 falls through to
// find_real. The loop runs the first rg.exe that where reports and then leaves, so later hits are
// not run.
const char* kCmdShim =
    "@echo off\n"
    "rem kavel shell-guard shim for ripgrep.\n"
    "rem Blocks known output-corrupting flag misuse, then hands through to real rg.exe.\n"
    "rem Fails OPEN: only the guard's dedicated exit code blocks execution.\n"
    "setlocal DisableDelayedExpansion\n"
    "set \"GUARD=C:\\Users\\a b\\kavel.exe\"\n"
    "if not exist \"%GUARD%\" goto find_real\n"
    "\"%GUARD%\" agent-guard --check-rg -- %*\n"
    "rem `if errorlevel` is >=, so test the range around 86 to require an exact match.\n"
    "if errorlevel 87 goto find_real\n"
    "if errorlevel 86 exit /b 2\n"
    "\n"
    ":find_real\n"
    "for /f \"delims=\" %%R in ('where rg.exe 2^>nul') do (\n"
    "  \"%%~fR\" %*\n"
    "  exit /b\n"
    ")\n"
    "echo kavel shell-guard: ripgrep is not installed or is no longer on PATH behind the shim; install it, then "
    "re-enable the shell guard 1>&2\n"
    "exit /b 127\n";

// Builds the expected profile block. The marker lines carry the application name, which lets
// several applications share one profile. The case statement prevents double entries: with PATH
// /usr/bin the first reading gives dir:/usr/bin, and on a second reading the pattern matches and
// nothing is added.
std::string block(const std::string& app, const std::string& dir) {
  return "# >>> " + app + " shell-guard >>>\n# Managed by `" + app +
         " enable --shell-guard` \xE2\x80\x94 remove with `--shell-guard --remove`.\ncase \":$PATH:\" in\n  *:\"" + dir +
         "\":*) ;;\n  *) export PATH=\"" + dir + ":$PATH\" ;;\nesac\n# <<< " + app + " shell-guard <<<\n";
}

TEST_F(ShellGuard, RendersTheThreeTextsByteForByte) {
  EXPECT_EQ(*mcp_dravel::render_sh_shim("kavel", "/opt/kavel/bin/kavel"), kShShim);
  EXPECT_EQ(*mcp_dravel::render_cmd_shim("kavel", "C:\\Users\\a b\\kavel.exe"), kCmdShim);
  EXPECT_EQ(*mcp_dravel::render_profile_path_block("kavel", "/home/u/.local/share/kavel/shims"),
            block("kavel", "/home/u/.local/share/kavel/shims"));
  std::string sh = *mcp_dravel::render_sh_shim("kavel", "/x");
  // The closing echo is written here as two literals but is one line of the script, which the line
  // counts confirm.
  EXPECT_EQ(std::count(sh.begin(), sh.end(), '\n'), 36);
  std::string cmd = kCmdShim;
  EXPECT_EQ(std::count(cmd.begin(), cmd.end(), '\n'), 19);
}

TEST_F(ShellGuard, QuotesOrRefusesPathsThatWouldRunCode) {
  // Inside double quotes the shell still acts on the quote, dollar, backtick and backslash, so
  // each of them gets a backslash in front.
  EXPECT_NE(mcp_dravel::render_sh_shim("kavel", "/tmp/a\"$(touch x)`y`\\b")->find("GUARD=\"/tmp/a\\\"\\$(touch x)\\`y\\`\\\\b\"\n"),
            std::string::npos);
  EXPECT_NE(mcp_dravel::render_profile_path_block("kavel", "/p/$HOME")->find("*:\"/p/\\$HOME\":*) ;;"), std::string::npos);
  // A batch file reads a doubled percent sign as one literal sign, hence 100% becomes 100%%.
  EXPECT_NE(mcp_dravel::render_cmd_shim("kavel", "C:\\100%\\k.exe")->find("set \"GUARD=C:\\100%%\\k.exe\""), std::string::npos);
  // A line break is refused with an error that names the path, not quoted.
  auto newline = mcp_dravel::render_sh_shim("kavel", "/tmp/a\nb");
  ASSERT_FALSE(newline);
  EXPECT_EQ(newline.error().message,
            "guard program path holds a line break and cannot be written into a shell script: /tmp/a\nb");
  // A double quote would end the quoted set argument, so rg.cmd refuses it where the sh script
  // escapes it.
  auto quote = mcp_dravel::render_cmd_shim("kavel", "C:\\a\"b");
  ASSERT_FALSE(quote);
  EXPECT_EQ(quote.error().message, "guard program path cannot be written into rg.cmd: C:\\a\"b");
  // The application name becomes part of the markers and is checked too; a space is enough to
  // refuse it.
  auto app = mcp_dravel::render_profile_path_block("ka vel", "/x");
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().message, "invalid application name for the shell guard: ka vel");
}

TEST_F(ShellGuard, ProfileBlockInstallAndRemove) {
  auto profile = dir_ / "home" / ".profile";
  const std::string shims = "/home/u/shims";
  // A missing file (and folder) gets the block alone.
  auto first = mcp_dravel::install_profile_path_block(profile, "kavel", shims);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(slurp(profile), block("kavel", shims));

  // Two lines without a final line feed gain one, an empty line and the block.
  spit(profile, "export A=1\nexport B=2", 0640);
  ASSERT_TRUE(mcp_dravel::install_profile_path_block(profile, "kavel", shims));
  const std::string installed = "export A=1\nexport B=2\n\n" + block("kavel", shims);
  EXPECT_EQ(slurp(profile), installed);
  // The backup holds the bytes from before the edit, still without the final line feed.
  EXPECT_EQ(slurp(profile.string() + ".kavel-shell-guard.bak"), "export A=1\nexport B=2");
  struct stat st{};
  ASSERT_EQ(::stat(profile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the profile keeps its mode

  // Installing again changes nothing and writes nothing.
  fs::remove(profile.string() + ".kavel-shell-guard.bak");
  // The time stamp and the deleted backup together show a write that equal content alone would
  // hide.
  auto before = fs::last_write_time(profile);
  ASSERT_TRUE(mcp_dravel::install_profile_path_block(profile, "kavel", shims));
  EXPECT_EQ(slurp(profile), installed);
  EXPECT_EQ(fs::last_write_time(profile), before);
  EXPECT_FALSE(fs::exists(profile.string() + ".kavel-shell-guard.bak"));

  // A new folder replaces the block in place.
  ASSERT_TRUE(mcp_dravel::install_profile_path_block(profile, "kavel", "/other"));
  // Still one empty line and one block: the old block is found by its markers, not by the folder
  // in it.
  EXPECT_EQ(slurp(profile), "export A=1\nexport B=2\n\n" + block("kavel", "/other"));

  // Makes sure the replacement left a backup; otherwise its absence after the removal would prove
  // nothing.
  ASSERT_TRUE(fs::exists(profile.string() + ".kavel-shell-guard.bak"));
  ASSERT_TRUE(mcp_dravel::remove_profile_path_block(profile, "kavel"));
  // The empty line put before the block goes away with it, but the line feed added to the last
  // line stays.
  EXPECT_EQ(slurp(profile), "export A=1\nexport B=2\n");
  // Removing the block takes its backup along.
  EXPECT_FALSE(fs::exists(profile.string() + ".kavel-shell-guard.bak"));
  ASSERT_TRUE(mcp_dravel::remove_profile_path_block(profile, "kavel"));  // nothing left to remove
  // A profile that does not exist counts as success, so removal can be repeated.
  ASSERT_TRUE(mcp_dravel::remove_profile_path_block(dir_ / "missing", "kavel"));
}

TEST_F(ShellGuard, OtherApplicationsAndBrokenMarkers) {
  auto profile = dir_ / ".bashrc";
  const std::string lorvex = block("lorvex", "/l");
  spit(profile, lorvex);
  ASSERT_TRUE(mcp_dravel::install_profile_path_block(profile, "kavel", "/k"));
  // This text already ends in a line feed, so just the empty line is added before the new block.
  EXPECT_EQ(slurp(profile), lorvex + "\n" + block("kavel", "/k"));
  ASSERT_TRUE(mcp_dravel::remove_profile_path_block(profile, "kavel"));
  // Removal leaves the other application's block byte for byte as it was.
  EXPECT_EQ(slurp(profile), lorvex);

  // An end marker ahead of its start marker does not form a block. Installing then leaves the
  // stray lines alone and appends a fresh block after them.
  const std::string reversed = "# <<< kavel shell-guard <<<\n# >>> kavel shell-guard >>>\n";
  EXPECT_FALSE(mcp_dravel::find_managed_block(reversed, "kavel"));
  spit(profile, reversed);
  ASSERT_TRUE(mcp_dravel::install_profile_path_block(profile, "kavel", "/k"));
  EXPECT_EQ(slurp(profile), reversed + "\n" + block("kavel", "/k"));

  // The range is a pair of byte offsets, the second one past the end: "x\n" takes two bytes, so
  // the block starts at 2 and ends after its own final line feed.
  auto range = mcp_dravel::find_managed_block("x\n" + block("kavel", "/k"), "kavel");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 2u);
  EXPECT_EQ(range->second, 2 + block("kavel", "/k").size());
}

TEST_F(ShellGuard, ProfileBehindASymbolicLinkIsRewrittenAtItsTarget) {
  auto real = dir_ / "dotfiles" / "profile";
  fs::create_directories(real.parent_path());
  spit(real, "x=1\n");
  auto link = dir_ / ".profile";
  fs::create_symlink(real, link);
  ASSERT_TRUE(mcp_dravel::install_profile_path_block(link, "kavel", "/k"));
  // Writing a new file in place of the path would turn the link into a plain file and leave the
  // target stale.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(real), "x=1\n\n" + block("kavel", "/k"));
}

TEST_F(ShellGuard, FindsTheRealRipgrepOutsideTheShimFolder) {
  auto shims = dir_ / "shims";
  auto bin = dir_ / "bin";
  fs::create_directories(shims);
  fs::create_directories(bin);
  spit(shims / "rg", "#!/bin/sh\n", 0755);
  spit(bin / "rg", "#!/bin/sh\n", 0755);
  // Gives shims//::bin, so the shim folder must be recognised despite its trailing slashes and the
  // empty entry must be passed over.
  std::string path_value = shims.string() + "//:" + ":" + bin.string();
  EXPECT_EQ(mcp_dravel::find_real_ripgrep(path_value, shims, "rg"), bin / "rg");
  // The shim is an executable rg as well, yet it must not be taken for the real one, or it would
  // hand over to itself.
  EXPECT_EQ(mcp_dravel::find_real_ripgrep(shims.string() + "/", shims, "rg"), std::nullopt);
  EXPECT_EQ(mcp_dravel::find_real_ripgrep(std::nullopt, shims, "rg"), std::nullopt);
  // The name is looked up as given; bin holds rg but no rg.exe.
  EXPECT_EQ(mcp_dravel::find_real_ripgrep(bin.string(), shims, "rg.exe"), std::nullopt);
}

TEST_F(ShellGuard, ShimsAreWrittenOnlyWhenARealRipgrepExists) {
  auto shims = dir_ / "shims";
  auto bin = dir_ / "bin";
  fs::create_directories(bin);
  spit(bin / "rg", "#!/bin/sh\n", 0755);
  ::setenv("PATH", (shims.string() + ":" + bin.string()).c_str(), 1);
  // The shims folder does not exist yet although PATH already names it; installing creates it.
  auto outcome = mcp_dravel::write_sh_shim(shims, "kavel", "/opt/kavel");
  ASSERT_TRUE(std::holds_alternative<mcp_dravel::ShimInstalled>(outcome));
  EXPECT_EQ(std::get<mcp_dravel::ShimInstalled>(outcome).shim, shims / "rg");
  EXPECT_EQ(std::get<mcp_dravel::ShimInstalled>(outcome).real_ripgrep, bin / "rg");
  struct stat st{};
  ASSERT_EQ(::stat((shims / "rg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(slurp(shims / "rg"), *mcp_dravel::render_sh_shim("kavel", "/opt/kavel"));
  // This host has no rg.exe: the command-interpreter shim is not found.
  auto cmd = mcp_dravel::write_cmd_shim(shims, "kavel", "/opt/kavel");
  ASSERT_TRUE(std::holds_alternative<mcp_dravel::ShimNotFound>(cmd));
  EXPECT_EQ(std::get<mcp_dravel::ShimNotFound>(cmd).program, "rg.exe");

  // With ripgrep only in the shim folder the shim and its folder go away.
  ::setenv("PATH", shims.string().c_str(), 1);
  // The shim written above is now the only rg on PATH, and it does not count as a real one.
  auto gone = mcp_dravel::write_sh_shim(shims, "kavel", "/opt/kavel");
  ASSERT_TRUE(std::holds_alternative<mcp_dravel::ShimNotFound>(gone));
  EXPECT_EQ(std::get<mcp_dravel::ShimNotFound>(gone).program, "rg");
  EXPECT_FALSE(fs::exists(shims));
  // Both removals succeed although the folder is already gone.
  EXPECT_TRUE(mcp_dravel::remove_sh_shim(shims));
  EXPECT_TRUE(mcp_dravel::remove_cmd_shim(shims));
}

// Runs the installed POSIX shim with a guard that ends with `guard_exit`.
int run_shim(const fs::path& dir, int guard_exit, std::string& real_output) {
  auto shims = dir / "shims";
  auto bin = dir / "bin";
  fs::create_directories(bin);
  // The test calls this several times in one folder, so output from an earlier run must go first
  // or a blocked call would seem to have reached rg.
  auto out = dir / "real.out";
  fs::remove(out);
  spit(bin / "rg", "#!/bin/sh\necho \"real rg $*\" > \"" + out.string() + "\"\n", 0755);
  auto guard = dir / "guard";
  spit(guard, "#!/bin/sh\nexit " + std::to_string(guard_exit) + "\n", 0755);
  ::setenv("PATH", (shims.string() + ":" + bin.string() + ":/usr/bin:/bin").c_str(), 1);
  auto outcome = mcp_dravel::write_sh_shim(shims, "kavel", guard);
  EXPECT_TRUE(std::holds_alternative<mcp_dravel::ShimInstalled>(outcome));
  // The child shell inherits the PATH set above.
  int status = std::system(((shims / "rg").string() + " -rn pattern 2>/dev/null").c_str());
  real_output = fs::exists(out) ? slurp(out) : "";
  // A run ended by a signal gives -1, which no normal exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ShellGuard, PosixShimBlocksOnlyOnTheGuardsDedicatedCode) {
  std::string output;
  // Guard status 86 turns into exit status 2, and the empty output shows that rg was not started.
  EXPECT_EQ(run_shim(dir_, 86, output), 2);
  EXPECT_EQ(output, "");
  // A guard status of 2 must not be mistaken for a block: rg still runs with its arguments intact,
  // and the 0 returned is the status of rg, not of the guard.
  for (int code : {0, 1, 2}) {
    EXPECT_EQ(run_shim(dir_, code, output), 0) << code;
    EXPECT_EQ(output, "real rg -rn pattern\n") << code;
  }
}

}  // namespace
