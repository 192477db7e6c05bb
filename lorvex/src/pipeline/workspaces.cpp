// Declared module structure as subsystems: the members of a Cargo workspace
// and the modules of a go.work file, each member with its own files.
#include <algorithm>
#include <sstream>

#include "lorvex_index/regular_file.hpp"
#include "pipeline/pipeline.hpp"
#include "toml/parser.hpp"
#include "core/text.hpp"

namespace lorvex::pipeline {
namespace {

constexpr std::string_view kTrimmed = " \t\r\n";

// Brings a member path to the form that index paths are matched against: "./crates/a/" becomes
// "crates/a", and both "." and "./" become the empty string, which the rest of the code reads as
// the root folder. The size check leaves a lone "/" as it is.
std::string strip_dot(std::string p) {
  while (p.starts_with("./")) p = p.substr(2);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p == "." ? "" : p;
}

// Null when a key is missing, or when `b` is asked for and the value under `a` is not a table, so
// callers need one null check for both levels.
const toml::Value* lookup(const toml::Value& table, std::string_view a, std::string_view b = {}) {
  const toml::Value* v = table.find(a);
  if (v && !b.empty()) v = v->is_table() ? v->find(b) : nullptr;
  return v;
}

// An empty `dir` takes just the paths without a slash, so a root member does not claim the files
// of the folders below it. Otherwise the added "/" keeps "crates/a" from matching
// "crates/ab/lib.rs". The pointers lead into `entries`, which must outlive the result unchanged.
std::vector<const FileEntry*> files_under(const std::vector<FileEntry>& entries, const std::string& dir) {
  std::vector<const FileEntry*> out;
  for (const auto& e : entries)
    if (dir.empty() ? e.path.find('/') == std::string::npos : e.path.starts_with(dir + "/")) out.push_back(&e);
  return out;
}

SubsystemIndex subsystem_of(std::string name, std::string purpose, const std::vector<const FileEntry*>& files) {
  SubsystemIndex s;
  s.name = std::move(name);
  s.purpose = std::move(purpose);
  for (const auto* e : files) s.files.push_back(e->path);
  std::stable_sort(s.files.begin(), s.files.end());
  // Hotspots keep the order of the entries, while `files` is sorted by path.
  for (const auto* e : files)
    if (e->hotspot) s.hotspot_files.push_back(e->path);
  return s;
}

}  // namespace

std::vector<SubsystemIndex> cargo_workspace_subsystems(const std::filesystem::path& root,
                                                       const std::vector<FileEntry>& entries) {
  auto read = read_regular_file(root / "Cargo.toml");
  if (!read.text) return {};
  auto doc = toml::parse_document(*read.text);
  if (!doc) return {};
  const toml::Value* members = lookup(*doc, "workspace", "members");
  if (!members || !members->is_array()) return {};
  std::vector<std::string> expanded;
  for (const auto& m : members->items) {
    if (m.kind != toml::Kind::String) continue;
    std::string member = strip_dot(m.text);
    if (member.ends_with("/*")) {
      std::string base = member.substr(0, member.size() - 2);
      std::vector<std::string> dirs;
      std::error_code ec;
      for (auto it = std::filesystem::directory_iterator(root / base, ec);
           !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (it->is_directory()) dirs.push_back(base + "/" + it->path().filename().string());
      // Directory iteration has no promised order, so sorting keeps the output the same from run
      // to run.
      std::sort(dirs.begin(), dirs.end());
      expanded.insert(expanded.end(), dirs.begin(), dirs.end());
    } else {
      expanded.push_back(member);
    }
  }
  std::vector<SubsystemIndex> out;
  for (const auto& member : expanded) {
    auto manifest = read_regular_file(root / member / "Cargo.toml");
    // A glob can bring in folders that are not packages; one without a readable manifest or a
    // package name is left out without failing the others.
    if (!manifest.text) continue;
    auto mdoc = toml::parse_document(*manifest.text);
    if (!mdoc) continue;
    const toml::Value* name = lookup(*mdoc, "package", "name");
    if (!name || name->kind != toml::Kind::String || name->text.empty()) continue;
    const toml::Value* description = lookup(*mdoc, "package", "description");
    // The kind check matters because a description inherited from the workspace is a table, not a
    // string; such a member gets the fallback wording.
    std::string purpose = description && description->kind == toml::Kind::String && !description->text.empty()
                              ? description->text
                              : "Cargo workspace member " + member;
    out.push_back(subsystem_of(name->text, purpose, files_under(entries, member)));
  }
  return out;
}

// Works in three passes: collect the folders named by `use`, give each Go file to one of them,
// then turn each group into a subsystem. A folder that receives no Go file forms no group and so
// does not appear.
std::vector<SubsystemIndex> go_work_subsystems(const std::filesystem::path& root, const std::vector<FileEntry>& entries) {
  auto read = read_regular_file(root / "go.work");
  if (!read.text) return {};
  std::vector<std::string> dirs;
  std::istringstream in(*read.text);
  std::string line;
  bool block = false;
  while (std::getline(in, line)) {
    // Without a "//" the find gives npos and the whole line is kept; "use ./api // main" becomes
    // "use ./api".
    std::string t(core::trim(line.substr(0, line.find("//")), kTrimmed));
    if (block) {
      if (t == ")") block = false;
      else if (!t.empty()) dirs.push_back(strip_dot(t));
      continue;
    }
    // The block form is tested first because "use (" also starts with "use " and would otherwise
    // be taken for a folder named "(".
    if (t == "use (" || t == "use(") block = true;
    else if (t.starts_with("use ")) dirs.push_back(strip_dot(std::string(core::trim(t.substr(4), kTrimmed))));
  }
  // Each Go file belongs to the deepest module folder holding it.
  std::map<std::string, std::vector<const FileEntry*>> groups;
  for (const auto& e : entries) {
    if (!e.path.ends_with(".go")) continue;
    // With the folders "" and "tools", the file "tools/gen.go" matches both and goes to the longer
    // "tools". The pointer stays valid because `dirs` no longer grows.
    const std::string* best = nullptr;
    for (const auto& d : dirs)
      if ((d.empty() || e.path.starts_with(d + "/")) && (!best || d.size() > best->size())) best = &d;
    if (best) groups[*best].push_back(&e);
  }
  std::vector<SubsystemIndex> out;
  for (const auto& [dir, files] : groups) {
    // A module with no production file, such as one holding just tests, is not reported.
    if (std::none_of(files.begin(), files.end(), [](const FileEntry* e) { return e->file_kind == FileKind::Production; }))
      continue;
    // The last folder name: "services/api" gives "api", and a path without a slash is used whole.
    std::string name = dir.empty() ? "root" : dir.substr(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/') + 1);
    std::string module;
    // The first line starting with "module " supplies the purpose, the 7 below being the length of
    // that prefix. Without such a line the folder is named instead, with "." for the root.
    if (auto gomod = read_regular_file(root / dir / "go.mod"); gomod.text) {
      std::istringstream m(*gomod.text);
      std::string l;
      while (std::getline(m, l))
        if (core::trim(l, kTrimmed).starts_with("module ")) {
          module = std::string(core::trim(core::trim(l, kTrimmed).substr(7), kTrimmed));
          break;
        }
    }
    out.push_back(subsystem_of(name, module.empty() ? "Go module " + (dir.empty() ? "." : dir) : "Go module " + module,
                               files));
  }
  return out;
}

}  // namespace lorvex::pipeline
