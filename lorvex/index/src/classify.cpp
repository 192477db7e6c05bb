/*
 * Decides from the text of a path alone, without touching the disk, what role a file plays in a
 * repository. A path is split once into Parts, and classify_parts runs it down a fixed ladder of
 * tests against constant name lists, where the first hit wins. classify_file_kind returns that
 * class, path_file_kind refines it into a FileKind, and excluded_from_dependency_graph turns it
 * into a yes or no. language_name_for_path stands apart: it looks at the extension as written, so
 * it is case-sensitive where the ladder is not.
 */
#include "lorvex_index/classify.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.hpp"

namespace lorvex {

namespace {

// A path taken apart in place: its folder names as written (either slash
// separates, empty names are skipped) and its file name lower-cased, kept in
// a buffer of its own when long. Folder names are compared to the lists
// below without case, so nothing is copied per folder.
class Parts {
 public:
  // The folder views point into rel, so the text behind it must outlive this object. An empty
  // path, or one made of slashes alone, leaves the name, extension and folder list empty and ends
  // up as PathClass::Source.
  explicit Parts(std::string_view rel) {
    std::size_t count = 0;
    std::string_view last;
    for (std::size_t i = 0; i <= rel.size();) {
      std::size_t j = i;
      while (j < rel.size() && rel[j] != '/' && rel[j] != '\\') ++j;
      if (j > i) {
        // A name counts as a folder once another name follows it, so the final one is held back as
        // the file name. "src//Foo.CPP" gives the folder "src", the name "foo.cpp" and the
        // extension "cpp"; a trailing slash changes nothing.
        if (count > 0) push_dir(last);
        last = rel.substr(i, j - i);
        ++count;
      }
      i = j + 1;
    }
    if (count == 0) return;
    // Names of up to 64 characters are lower-cased in the inline buffer without an allocation.
    // Longer ones go to the string, which is sized by the assign before its characters are
    // overwritten.
    char* out = last.size() <= sizeof short_name_ ? short_name_ : long_name_.assign(last).data();
    for (std::size_t k = 0; k < last.size(); ++k) out[k] = core::ascii_lower(last[k]);
    name = std::string_view(out, last.size());
    const auto dot = name.rfind('.');
    // A dot in first place does not start an extension, so ".gitignore" has none. "archive.tar.gz"
    // yields "gz".
    if (dot != std::string_view::npos && dot != 0) ext = name.substr(dot + 1);
  }
  // name and ext point into this object's own buffers, so a copy would hold views of the
  // original's memory.
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  [[nodiscard]] std::size_t dir_count() const { return few_count_ + more_.size(); }
  [[nodiscard]] std::string_view dir(std::size_t i) const { return i < kFew ? few_[i] : more_[i - kFew]; }

  std::string_view name;  // lower-cased file name
  std::string_view ext;   // lower-cased text after the last dot ("" when none)

 private:
  // Folders up to this depth sit in the inline array and deeper ones spill into more_. dir()
  // relies on the array being full before the vector is used, and expects i below dir_count().
  static constexpr std::size_t kFew = 24;
  void push_dir(std::string_view d) {
    if (few_count_ < kFew) few_[few_count_++] = d;
    else more_.push_back(d);
  }
  std::string_view few_[kFew];
  std::size_t few_count_ = 0;
  std::vector<std::string_view> more_;
  char short_name_[64];
  std::string long_name_;
};

// Whether a folder name as written equals a lower-case list entry without case.
bool same_lower(std::string_view written, std::string_view lower) {
  // Just the written side is folded, so a list entry containing a capital could never match.
  if (written.size() != lower.size()) return false;
  for (std::size_t i = 0; i < written.size(); ++i)
    if (core::ascii_lower(written[i]) != lower[i]) return false;
  return true;
}

// An exact comparison, meant for the already lower-cased name, extension or stem. N has to equal
// the number of entries in the list: a larger N pads the array with empty views, and an empty
// extension would then match.
template <std::size_t N>
bool in(std::string_view s, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

template <std::size_t N>
bool dir_in(std::string_view dir, const std::array<std::string_view, N>& set) {
  return std::any_of(set.begin(), set.end(), [&](std::string_view e) { return same_lower(dir, e); });
}

// The folder may stand at any depth, but the whole name has to match: "a/Vendor/b.c" hits
// "vendor", while "a/vendors/b.c" does not.
template <std::size_t N>
bool any_dir(const Parts& p, const std::array<std::string_view, N>& set) {
  for (std::size_t i = 0; i < p.dir_count(); ++i)
    if (dir_in(p.dir(i), set)) return true;
  return false;
}

constexpr std::array<std::string_view, 15> kLockfiles = {
    "go.sum",         "yarn.lock",   "package-lock.json", "pnpm-lock.yaml", "cargo.lock",
    "poetry.lock",    "pipfile.lock", "gemfile.lock",     "composer.lock",  "bun.lockb",
    "uv.lock",        "npm-shrinkwrap.json", "package.resolved", "podfile.lock", "flake.lock"};
constexpr std::array<std::string_view, 7> kVendorDirs = {"vendor",      "third_party",  "third-party", "thirdparty",
                                                          "node_modules", "bower_components", "pods"};
constexpr std::array<std::string_view, 7> kGeneratedDirs = {"dist",      "build",         "target", "coverage",
                                                             "generated", "__generated__", "out"};
constexpr std::array<std::string_view, 6> kDocExts = {"md", "markdown", "txt", "rst", "adoc", "asciidoc"};
constexpr std::array<std::string_view, 10> kDocStems = {"readme",  "license", "licence", "changelog", "copying",
                                                        "authors", "contributing", "notice", "history", "changes"};
constexpr std::array<std::string_view, 10> kTestDirs = {"test",     "tests",    "__tests__", "testing",  "spec",
                                                        "specs",    "testdata", "fixtures",  "fixture", "__fixtures__"};
// These four also appear in kTestDirs. path_file_kind depends on that, since it looks for fixtures
// after the ladder has answered Test.
constexpr std::array<std::string_view, 4> kFixtureDirs = {"fixtures", "fixture", "testdata", "__fixtures__"};
constexpr std::array<std::string_view, 10> kExampleDirs = {"demo",     "demos",     "sample",   "samples",  "example",
                                                           "examples", "_example",  "_examples", "tutorial", "tutorials"};
constexpr std::array<std::string_view, 4> kBenchDirs = {"bench", "benches", "benchmark", "benchmarks"};
constexpr std::array<std::string_view, 2> kAssetDirs = {"asset", "assets"};
constexpr std::array<std::string_view, 5> kSourceDirs = {"src", "lib", "app", "source", "sources"};
constexpr std::array<std::string_view, 19> kAssetExts = {"png", "jpg",  "jpeg", "gif", "svg",  "ico", "webp",
                                                         "bmp", "woff", "woff2", "ttf", "otf",  "eot", "mp3",
                                                         "mp4", "wav",  "css",  "scss", "less"};
constexpr std::array<std::string_view, 3> kScriptDirs = {"scripts", "script", "tools"};
constexpr std::array<std::string_view, 8> kScriptExts = {"sh", "bash", "zsh", "fish", "ps1", "bat", "cmd", "psm1"};
constexpr std::array<std::string_view, 10> kConfigExts = {"toml", "json", "yaml", "yml", "ini",
                                                          "cfg",  "conf", "xml",  "cmake", "gradle"};
constexpr std::array<std::string_view, 8> kConfigNames = {"makefile",  "cmakelists.txt", "dockerfile", "meson.build",
                                                          "setup.py", "go.mod",          "go.work",    "justfile"};

bool is_lockfile(const Parts& p) { return in(p.name, kLockfiles); }

// Looks at the file name alone, for generated files that sit beside hand-written ones. The ladder
// asks this before is_asset, so "site.min.css" is Generated and "site.css" is Asset.
bool is_generated_name(const Parts& p) {
  const std::string_view n = p.name;
  return n.ends_with(".pb.go") || n.ends_with(".pb.cc") || n.ends_with(".pb.h") || n.ends_with("_pb2.py") ||
         n.ends_with("_pb2_grpc.py") || n.find(".generated.") != std::string_view::npos || n.ends_with("_generated.go") ||
         n.starts_with("zz_generated.") || n.ends_with(".min.js") || n.ends_with(".min.css");
}

// Extensions of source code: a file named like a document (history.cpp,
// changes.py) with one of them is code.
constexpr std::array<std::string_view, 24> kCodeExts = {"c",  "h",   "cc",    "hh",  "cpp", "cxx", "hpp", "hxx",
                                                        "rs", "go",  "py",    "ts",  "tsx", "js",  "jsx", "mjs",
                                                        "cjs", "swift", "java", "kt", "rb",  "php", "cs",  "m"};

// The extension is asked first and the bare stem last. "notes.md" is documentation by extension,
// "LICENSE" and "license.json" by stem, and "history.cpp" is ruled out in between.
bool is_docs(const Parts& p) {
  if (in(p.ext, kDocExts)) return true;
  if (in(p.ext, kCodeExts)) return false;
  // The extra 1 removes the dot: "readme.html" has 11 characters, less 4 for "html" and 1 for the
  // dot, leaving "readme". Without an extension the whole name is the stem.
  const std::string_view stem = p.ext.empty() ? p.name : p.name.substr(0, p.name.size() - p.ext.size() - 1);
  return in(stem, kDocStems);
}

bool is_test_name(const Parts& p) {
  const std::string_view n = p.name;
  const std::string_view stem = p.ext.empty() ? n : n.substr(0, n.size() - p.ext.size() - 1);
  if (n == "conftest.py") return true;
  if (p.ext == "py" && (stem.starts_with("test_") || stem.ends_with("_test") || stem.ends_with("_tests"))) return true;
  if (stem.ends_with("_test") || stem.ends_with("_tests") || stem.ends_with("_unittest")) return true;
  // Just the last extension has been cut off, so "button.test.ts" arrives here as "button.test".
  if (stem.ends_with(".test") || stem.ends_with(".spec")) return true;
  // Swift test files are commonly named without a separator, as in "ParserTests.swift", so the
  // underscore suffixes above would miss them.
  if (p.ext == "swift" && (stem.ends_with("tests") || stem.ends_with("test"))) return true;
  return false;
}

bool is_asset(const Parts& p) {
  if (in(p.ext, kAssetExts)) return true;
  // An assets folder inside a source folder holds code, not assets.
  for (std::size_t i = 0; i < p.dir_count(); ++i) {
    // Folders are walked from the root and the first one found in either list decides.
    // "src/assets/a.ts" is therefore no asset, while "assets/src/a.ts" is one. An image such as
    // "src/logo.png" was already accepted by its extension.
    if (dir_in(p.dir(i), kSourceDirs)) return false;
    if (dir_in(p.dir(i), kAssetDirs)) return true;
  }
  return false;
}

bool is_script(const Parts& p) {
  return any_dir(p, kScriptDirs) || p.name == "build.rs" || in(p.ext, kScriptExts);
}

bool is_config(const Parts& p) { return in(p.ext, kConfigExts) || in(p.name, kConfigNames); }

// The order of these tests is the rule for paths that fit several classes. "vendor/x/go.sum" is a
// Lockfile, "vendor/x/a_test.go" is Vendor, "tests/readme.md" is Docs and "tests/data.json" is
// Test. Moving a line reclassifies such paths for each caller below.
PathClass classify_parts(const Parts& p) {
  if (is_lockfile(p)) return PathClass::Lockfile;
  if (any_dir(p, kVendorDirs)) return PathClass::Vendor;
  if (any_dir(p, kGeneratedDirs) || is_generated_name(p)) return PathClass::Generated;
  if (is_docs(p)) return PathClass::Docs;
  if (any_dir(p, kTestDirs) || is_test_name(p)) return PathClass::Test;
  if (any_dir(p, kExampleDirs) || any_dir(p, kBenchDirs)) return PathClass::BenchOrExample;
  if (is_asset(p)) return PathClass::Asset;
  // Scripts and configuration share one class here; path_file_kind separates them again with
  // is_script.
  if (is_script(p) || is_config(p)) return PathClass::Script;
  return PathClass::Source;
}

}  // namespace

// The temporary Parts lives until the call returns, and the result is an enum, so no view into it
// escapes.
PathClass classify_file_kind(std::string_view rel_path) { return classify_parts(Parts(rel_path)); }

std::string_view path_class_name(PathClass c) {
  switch (c) {
    case PathClass::Docs: return "docs";
    case PathClass::Lockfile: return "lockfile";
    case PathClass::Script: return "script";
    case PathClass::Vendor: return "vendor";
    case PathClass::Test: return "test";
    case PathClass::BenchOrExample: return "bench_or_example";
    case PathClass::Generated: return "generated";
    case PathClass::Asset: return "asset";
    case PathClass::Source: return "source";
  }
  // Reached by a value outside the enumerators. Leaving out a default label lets compilers warn
  // when a new enumerator has no name.
  return {};
}

FileKind path_file_kind(std::string_view rel_path) {
  const Parts p(rel_path);
  // Asked ahead of the ladder, so an example folder outweighs the other classes:
  // "vendor/x/examples/a.go" is Example here, though classify_file_kind calls it Vendor.
  if (any_dir(p, kExampleDirs)) return FileKind::Example;
  switch (classify_parts(p)) {
    case PathClass::Vendor: return FileKind::Vendor;
    case PathClass::Generated: return FileKind::Generated;
    case PathClass::Test: return any_dir(p, kFixtureDirs) ? FileKind::Fixture : FileKind::Test;
    // Example folders have already returned above, so a benchmark folder is what leads here.
    case PathClass::BenchOrExample: return FileKind::Benchmark;
    // A file that is merely configuration, such as "app.toml", has no kind of its own and becomes
    // Unknown. "tools/app.toml" is Script because of its folder.
    case PathClass::Script: return is_script(p) ? FileKind::Script : FileKind::Unknown;
    case PathClass::Source: return FileKind::Production;
    case PathClass::Docs:
    case PathClass::Lockfile:
    case PathClass::Asset: return FileKind::Unknown;
  }
  return FileKind::Unknown;
}

bool excluded_from_dependency_graph(std::string_view rel_path) {
  switch (classify_file_kind(rel_path)) {
    case PathClass::Source:
    case PathClass::Test:
    case PathClass::Vendor: break;
    default: return true;
  }
  const auto slash = rel_path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
  // Under ordinary folders a .json file is already excluded as Script. This catches those the
  // ladder called Test or Vendor, such as "tests/tsconfig.json". The prefix and suffix may share a
  // dot, so plain "tsconfig.json" matches as well as "tsconfig.base.json". Capitals count here.
  return name == "jsconfig.json" || (name.starts_with("tsconfig.") && name.ends_with(".json"));
}

std::optional<std::string> language_name_for_path(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = path.substr(dot + 1);
  // The last dot can belong to a folder: "conf.d/run" would give "d/run", which is no extension.
  if (ext.find('/') != std::string_view::npos || ext.find('\\') != std::string_view::npos) return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> table = {{
      {"c", "c++"},   {"h", "c++"},   {"cc", "c++"},  {"hh", "c++"},          {"cpp", "c++"},         {"cxx", "c++"},
      {"hpp", "c++"}, {"hxx", "c++"}, {"rs", "rust"}, {"py", "python"},       {"go", "go"},           {"js", "javascript"},
      {"jsx", "javascript"}, {"mjs", "javascript"}, {"cjs", "javascript"}, {"ts", "typescript"}, {"tsx", "typescript"},
      {"swift", "swift"},
  }};
  // C files and headers both map to "c++", and an extension outside the table gives nullopt.
  for (const auto& [e, lang] : table)
    if (e == ext) return std::string(lang);
  return std::nullopt;
}

}  // namespace lorvex
