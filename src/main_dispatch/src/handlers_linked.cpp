// `link` and `relink`: registering other projects under short keys.
#include <string>
#include <system_error>

#include "handlers_issues.hpp"
#include "main_dispatch/dispatch.hpp"
#include "model/workspace/linked_projects.hpp"
#include "main_dispatch/output.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

// Tested trimmed: letters, digits, '-' and '_' only, not empty. The key is
// handed on as typed.
bool valid_key(std::string_view key) {
  // Whitespace is tested by character value, the space and the range from tab to carriage return,
  // so the locale plays no part. The trimming moves only the local view; the caller's string keeps
  // its spaces.
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!key.empty() && space(key.front())) key.remove_prefix(1);
  while (!key.empty() && space(key.back())) key.remove_suffix(1);
  // Checked after the trimming, so a key of spaces alone is refused. Without it the loop below
  // would have nothing to reject and such a key would pass.
  if (key.empty()) return false;
  // The ranges are ASCII only. "ab-1" and " ab_1 " pass, while "a.b", "a b" and a key with an
  // accented letter do not.
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// Turns a project name into a default key: "My_Tool Box" becomes "my-tool-box". Other characters
// are kept, so "web.app" stays as it is and is then refused by valid_key; a project with such a
// name needs an explicit key.
std::string derived_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ' || c == '_') c = '-';
  }
  return key;
}

// The repository name of a remote URL: GitHub's SSH form takes the path after
// "github.com:", anything else the part after the last '/' or ':'.
std::string name_from_url(std::string url) {
  while (url.ends_with(".git")) url.resize(url.size() - 4);
  if (auto host = url.find("github.com:"); host != std::string::npos) {
    // The 11 is the length of "github.com:". What follows may be "team/tool", of which the part
    // after the last slash, "tool", is returned.
    std::string rest = url.substr(host + 11);
    auto slash = rest.rfind('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
  }
  // Either separator ends the search, so "host/team/tool" and "host:tool" both give "tool". Text
  // with neither is returned whole.
  auto cut = url.find_last_of("/:");
  return cut == std::string::npos ? url : url.substr(cut + 1);
}

bool is_existing_directory(const fs::path& path) {
  // The overload with an error code does not throw for a path that cannot be examined; such a path
  // simply counts as not being a directory.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

// Three uses are tried in order: --list, a remote without a local path, then a local directory. If
// both a path and --repo are given, the local route is taken and the remote address travels along
// in request.repo.
int handle_link(const fs::path& root, const cli::cmd::Link& args) {
  if (args.list) {
    auto projects = model::workspace::load_project(root);
    if (projects.empty()) {
      out_line("No linked projects registered.");
      return kExitOk;
    }
    for (const auto& project : projects)
      out_line(std::string(project.state == model::workspace::ResolvedLinkedProject::State::Resolved ? "\xe2\x9c\x93"
                                                                                                     : "\xe2\x9c\x97") +
               " " + project.label + " (" + project.key + ")");
    return kExitOk;
  }
  if (args.repo && !args.target) {
    std::string name = name_from_url(*args.repo);
    // An explicit key is used as typed and is not lower-cased; only a key derived from the name is
    // rewritten. Both then face the same valid_key test.
    std::string key = args.key.value_or(derived_key(name));
    if (!valid_key(key)) {
      error_line("invalid linked-project key '" + key + "'");
      return kExitFailure;
    }
    std::string label = args.label.value_or(name);
    if (auto linked = model::workspace::link_remote_project(root, key, label, *args.repo); !linked) {
      error_line(linked.error().text());
      return kExitFailure;
    }
    out_line("Linked remote '" + *args.repo + "' as " + key + " (" + label + ")");
    return kExitOk;
  }
  if (!args.target) {
    error_line("path is required unless --list or --repo is used");
    return kExitFailure;
  }
  const fs::path& path = *args.target;
  if (!is_existing_directory(path)) {
    error_line("'" + path.string() + "' is not an existing directory");
    return kExitFailure;
  }
  std::string name = path.filename().string();
  // filename() is empty for a path that ends in a slash, and "." and ".." say nothing about the
  // project, so these take the name "project". For "tools/" the default key is therefore "project"
  // too.
  if (name.empty() || name == "." || name == "..") name = "project";
  std::string key = args.key.value_or(derived_key(name));
  if (!valid_key(key)) {
    error_line("invalid linked-project key '" + key + "'");
    return kExitFailure;
  }
  std::string label = args.label.value_or(name);
  std::error_code ec;
  // The path is stored absolute and with symbolic links resolved, so the link does not depend on
  // the directory the command was run in. The default name was taken earlier, from the path as
  // typed.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    error_line("cannot resolve '" + path.string() + "': " + ec.message());
    return kExitFailure;
  }
  model::workspace::LinkRequest request;
  request.key = key;
  request.label = label;
  request.path = canonical;
  request.repo = args.repo;
  if (auto linked = model::workspace::link_project(root, std::move(request)); !linked) {
    error_line(linked.error().text());
    return kExitFailure;
  }
  out_line("Linked '" + path.string() + "' as " + key + " (" + label + ")");
  return kExitOk;
}

// Points a key at another directory. The key has to be given, as nothing is derived from the path
// here, and the path passes the same directory and canonical checks as in handle_link.
int handle_relink(const fs::path& root, const std::string& key, const fs::path& path) {
  if (!valid_key(key)) {
    error_line("invalid linked-project key '" + key + "'");
    return kExitFailure;
  }
  if (!is_existing_directory(path)) {
    error_line("'" + path.string() + "' is not an existing directory");
    return kExitFailure;
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    error_line("cannot resolve '" + path.string() + "': " + ec.message());
    return kExitFailure;
  }
  std::vector<std::string> warnings;
  auto relinked = model::workspace::relink_project(root, key, canonical, &warnings);
  // Warnings are printed before the result is looked at, so they also appear when the relink
  // fails.
  for (const auto& line : warnings) err_line(line);
  if (!relinked) {
    error_line(relinked.error().text());
    return kExitFailure;
  }
  out_line("Relinked '" + key + "' to " + path.string());
  return kExitOk;
}

}  // namespace main_dispatch
