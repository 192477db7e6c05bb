// The live readers of the rendering commands (analyze, preview, concat,
// override cat): a caller other than the operator stays inside the root, the
// operator's reads outside it are audited first and not made when the audit
// cannot be written, the decision follows the opened file even when a link
// is swapped under it, and override cat's own audit rules. Text printed to a
// terminal shows its control characters as escapes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>

#include <regex>

#include "query/live_file.hpp"
#include "tests/run.hpp"

namespace {

namespace fs = std::filesystem;
using lorvex_test::run_lorvex;
using lorvex_test::slurp;
using lorvex_test::write;
using lorvex_test::Env;

const Env& kOperator = lorvex_test::kOperatorNoClipboard;
const Env& kAgent = lorvex_test::kAgentNoClipboard;

std::vector<std::string> audit_lines(const fs::path& root) {
  std::vector<std::string> lines;
  std::istringstream in(slurp(root / ".lorvex/session-audit.jsonl"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The file member of each audit line, after checking the line's whole form.
std::vector<std::string> audited_files(const fs::path& root, const std::string& command) {
  static const std::regex form(
      R"re(\{"timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","command":"([^"]+)","file":"([^"]*)"\})re");
  std::vector<std::string> files;
  for (const auto& line : audit_lines(root)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, form)) << line;
    if (m.size() == 3 && m[1] == command) files.push_back(m[2]);
  }
  return files;
}

struct Tree {
  lorvex_test::TempDir tmp;
  fs::path root, outside;
  Tree() : root(tmp.path() / "root"), outside(fs::canonical(tmp.path()) / "outside.rs") {
    write(root / "src/in.rs", "pub fn inner() {}\n");
    write(outside, "pub fn secret() {}\n");
    fs::create_symlink(outside, root / "src/link.rs");
  }
};

std::vector<std::vector<std::string>> reads_of(const std::string& path) {
  return {{"analyze", path, "--no-clipboard"},
          {"preview", "--stdout", path},
          {"concat", "--stdout", path},
          {"override", "cat", path}};
}

TEST(LiveReads, ACallerOtherThanTheOperatorReadsOnlyInsideTheRoot) {
  Tree t;
  for (const std::string& path : {t.outside.string(), std::string("src/link.rs"), std::string("../outside.rs")}) {
    for (auto args : reads_of(path)) {
      args.insert(args.begin(), "--json");
      auto r = run_lorvex(args, kAgent, t.root);
      EXPECT_EQ(r.code, 1) << args[1] << " " << path;
      EXPECT_EQ(r.out, "") << args[1];
      EXPECT_NE(r.err.find("it lies outside the project root " + fs::canonical(t.root).string()), std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("secret"), std::string::npos);
    }
  }
  EXPECT_FALSE(fs::exists(t.root / ".lorvex"));
  // Inside the root the same commands answer; only override cat audits.
  for (auto args : reads_of("src/in.rs")) {
    args.insert(args.begin(), "--json");
    auto r = run_lorvex(args, kAgent, t.root);
    EXPECT_EQ(r.code, 0) << args[1] << ": " << r.err;
  }
  EXPECT_EQ(audited_files(t.root, "override cat"), std::vector<std::string>{"src/in.rs"});
  EXPECT_EQ(audit_lines(t.root).size(), 1u);
}

TEST(LiveReads, TheOperatorsReadsOutsideTheRootAreAuditedFirst) {
  Tree t;
  for (const std::string& path : {t.outside.string(), std::string("src/link.rs")})
    for (const auto& args : reads_of(path)) {
      auto r = run_lorvex(args, kOperator, t.root);
      EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
      EXPECT_NE(r.out.find("secret"), std::string::npos) << args[0];
    }
  // read, which the operator may also point outside the root, audits the same way.
  for (const std::string& path : {t.outside.string(), std::string("src/link.rs")}) {
    auto r = run_lorvex({"read", path, "--symbol", "secret"}, kOperator, t.root);
    EXPECT_EQ(r.code, 0) << r.err;
  }
  // Each names the file where it really lies, under the command's own name.
  const std::vector<std::string> twice{t.outside.string(), t.outside.string()};
  for (const std::string command : {"analyze", "preview", "concat", "override cat", "read"})
    EXPECT_EQ(audited_files(t.root, command), twice) << command;
  EXPECT_EQ(audit_lines(t.root).size(), 10u);
}

TEST(LiveReads, AReadWhoseAuditCannotBeWrittenIsNotMade) {
  Tree t;
  // The audit folder is a plain file: it cannot be created.
  write(t.root / ".lorvex", "not a folder");
  for (const auto& args : reads_of(t.outside.string())) {
    auto r = run_lorvex(args, kOperator, t.root);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err.find("Failed to create ./.lorvex: "), std::string::npos) << r.err;
  }
  // A link in the log's place is not followed: the file it names is left alone.
  fs::remove(t.root / ".lorvex");
  fs::create_directories(t.root / ".lorvex");
  write(t.tmp.path() / "elsewhere.txt", "untouched\n");
  fs::create_symlink(t.tmp.path() / "elsewhere.txt", t.root / ".lorvex/session-audit.jsonl");
  for (const auto& args : reads_of(t.outside.string())) {
    auto r = run_lorvex(args, kOperator, t.root);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err.find("Failed to open ./.lorvex/session-audit.jsonl: "), std::string::npos)
        << r.err;
  }
  auto inside = run_lorvex({"override", "cat", "src/in.rs"}, kOperator, t.root);
  EXPECT_EQ(inside.code, 1);
  EXPECT_EQ(inside.out, "");
  EXPECT_EQ(slurp(t.tmp.path() / "elsewhere.txt"), "untouched\n");
}

TEST(LiveReads, TheDecisionAndTheBytesBothComeFromTheOpenedFile) {
  Tree t;
  write(t.root / "src/other.rs", "pub fn other() {}\n");
  fs::path link = t.root / "src/swap.rs";
  auto point = [&](const fs::path& target) {
    fs::path next = t.root / "src/next.rs";
    fs::create_symlink(target, next);
    fs::rename(next, link);
  };
  // Opened while outside, swapped inside before the read: still the outside file.
  point(t.outside);
  auto out = lorvex::query::open_live_file(t.root, "src/swap.rs");
  ASSERT_TRUE(out) << out.error().text();
  point(t.root / "src/other.rs");
  EXPECT_FALSE(out->inside_root);
  EXPECT_EQ(out->audit_name(), t.outside.string());
  EXPECT_EQ(*out->read_all(), "pub fn secret() {}\n");
  // Opened while inside, swapped outside: still the inside file.
  auto in = lorvex::query::open_live_file(t.root, "src/swap.rs");
  ASSERT_TRUE(in);
  point(t.outside);
  EXPECT_TRUE(in->inside_root);
  EXPECT_EQ(in->audit_name(), "src/other.rs");
  EXPECT_EQ(*in->read_all(), "pub fn other() {}\n");
}

TEST(LiveReads, ALinkSwappedWhileOverrideCatRunsNeverHidesAnOutsideRead) {
  lorvex_test::TempDir tmp;
  fs::path root = tmp.path() / "root";
  write(root / "inner.toml", "inner\n");
  write(tmp.path() / "secret.toml", "secret\n");
  const fs::path secret = fs::canonical(tmp.path() / "secret.toml");
  fs::create_directories(root / ".lorvex");
  fs::create_symlink(root / "inner.toml", root / "conf.toml");
  // The swapping runs in a process of its own: this one forks lorvex for
  // every read, which a second thread of this process would make unsafe.
  pid_t swapper = ::fork();
  if (swapper == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    const std::string next = (root / "conf.next").string(), conf = (root / "conf.toml").string();
    const std::string targets[2] = {(root / "inner.toml").string(), secret.string()};
    for (unsigned i = 0;; ++i) {
      ::unlink(next.c_str());
      if (::symlink(targets[i % 2].c_str(), next.c_str()) == 0) (void)::rename(next.c_str(), conf.c_str());
    }
  }
  ASSERT_GT(swapper, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{swapper};
  int secret_prints = 0;
  for (int i = 0; i < 40; ++i) {
    auto op = run_lorvex({"override", "cat", "conf.toml"}, kOperator, root);
    ASSERT_EQ(op.code, 0) << op.err;
    ASSERT_TRUE(op.out == "inner\n" || op.out == "secret\n") << op.out;
    if (op.out == "secret\n") ++secret_prints;
    auto agent = run_lorvex({"--json", "override", "cat", "conf.toml"}, kAgent, root);
    EXPECT_EQ(agent.out.find("secret"), std::string::npos) << agent.out;
  }
  // Every print of the outside file, and nothing else, left its line; the
  // inside one is a configuration file of the root, read silently.
  const auto files = audited_files(root, "override cat");
  EXPECT_EQ(files.size(), static_cast<std::size_t>(secret_prints));
  for (const auto& f : files) EXPECT_EQ(f, secret.string());
}

TEST(OverrideCat, RootConfigurationIsReadSilentlyAndEverythingElseIsAudited) {
  lorvex_test::TempDir tmp;
  fs::path root = tmp.path();
  write(root / "Cargo.toml", "[package]\n");
  write(root / "package.json", "{}\n");
  write(root / "Cargo.lock", "# lock\n");
  write(root / "sub/x.toml", "a = 1\n");
  write(root / "UP.TOML", "b = 2\n");
  write(root / "notes.md", "# notes\n");
  write(root / "Makefile", "all:\n");
  write(root / ".toml", "c = 3\n");
  write(root / "empty.yml", "");
  for (const std::string f : {"Cargo.toml", "package.json", "Cargo.lock", "empty.yml"}) {
    auto r = run_lorvex({"override", "cat", f}, kOperator, root);
    EXPECT_EQ(r.code, 0) << f << r.err;
    EXPECT_EQ(r.out, slurp(root / f)) << f;
  }
  EXPECT_FALSE(fs::exists(root / ".lorvex/session-audit.jsonl"));
  for (const std::string f : {"sub/x.toml", "UP.TOML", "notes.md", "Makefile", ".toml"}) {
    auto r = run_lorvex({"override", "cat", f}, kOperator, root);
    EXPECT_EQ(r.code, 0) << f << r.err;
    EXPECT_EQ(r.out, slurp(root / f)) << f;
  }
  EXPECT_EQ(audited_files(root, "override cat"),
            (std::vector<std::string>{"sub/x.toml", "UP.TOML", "notes.md", "Makefile", ".toml"}));

  // Binary: a zero among the first 512 bytes, not the 513th.
  write(root / "b512.bin", std::string(511, 'a') + std::string(1, '\0'));
  write(root / "b513.bin", std::string(512, 'a') + std::string(1, '\0'));
  auto b512 = run_lorvex({"override", "cat", "b512.bin"}, kOperator, root);
  EXPECT_EQ(b512.out, "[BINARY: cannot display]\n");
  auto b513 = run_lorvex({"override", "cat", "b513.bin"}, kOperator, root);
  EXPECT_EQ(b513.out, slurp(root / "b513.bin"));
  EXPECT_EQ(audited_files(root, "override cat").back(), "b513.bin");

  auto missing = run_lorvex({"override", "cat", "gone.toml"}, kOperator, root);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: Failed to read ./gone.toml: No such file or directory (os error 2)\n");
  EXPECT_EQ(audit_lines(root).size(), 6u);
}

TEST(LiveReads, ControlCharactersReachATerminalOnlyAsVisibleEscapes) {
  lorvex_test::TempDir tmp;
  write(tmp.path() / "evil.toml", "title = 1\x1b]0;owned\x07\x1b[2J\n");
  auto raw = run_lorvex({"override", "cat", "evil.toml"}, kOperator, tmp.path());
  EXPECT_EQ(raw.out, slurp(tmp.path() / "evil.toml"));  // a pipe gets the bytes
  std::string shown = lorvex_test::run_on_terminal({"override", "cat", "evil.toml"}, tmp.path());
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
  EXPECT_NE(shown.find("title = 1\\u{1b}]0;owned\\u{7}\\u{1b}[2J"), std::string::npos) << shown;
  std::string concat = lorvex_test::run_on_terminal({"concat", "--stdout", "evil.toml"}, tmp.path());
  EXPECT_NE(concat.find("==> evil.toml <==\r\ntitle = 1\\u{1b}]0;owned"), std::string::npos) << concat;
}

}  // namespace
