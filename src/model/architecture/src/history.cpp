// What only the repository and the store know about the bundle's
// subsystems: the store revision, the plan each issue sits in and the newest
// commits per subsystem. Best effort throughout: git or store trouble leaves
// a value absent, never fails the export.

#include <set>

#include "core/utf8.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "model/architecture/architecture_export.hpp"

namespace model::architecture {

namespace fs = std::filesystem;

namespace {

bool is_local_key(std::string_view key) {
  constexpr std::string_view local = "local";
  if (key.size() != local.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != local[i]) return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    if (at == std::string_view::npos) {
      parts.push_back(text);
      return parts;
    }
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
}

// A completed run, whatever its exit status; none when git did not start or
// did not finish.
std::optional<git::CommandRun> run_git(const fs::path& repo_root, std::vector<std::string> args) {
  git::GitCommand command = git::git_command();
  command.args.push_back("-C");
  command.args.push_back(repo_root.string());
  for (auto& a : args) command.args.push_back(std::move(a));
  auto run = git::run_git_bounded(std::move(command), "overlay history");
  if (!run) return std::nullopt;
  return std::move(*run);
}

// The decoded standard output of a successful run.
std::optional<std::string> git_output(const fs::path& repo_root, std::vector<std::string> args) {
  auto run = run_git(repo_root, std::move(args));
  if (!run || !run->succeeded()) return std::nullopt;
  return core::replace_invalid_utf8(run->out);
}

// git prints a changed path that holds a quotation mark, a backslash or a
// control character in C quotes ("a\"b.rs", octal escapes for bytes);
// the bundle holds the path itself. A path that begins with a quotation
// mark is always quoted by git, so every such line is one of these.
std::string unquote_git_path(std::string_view line) {
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::string(line);
  std::string out;
  const std::string_view body = line.substr(1, line.size() - 2);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out.push_back(body[i]);
      continue;
    }
    const char e = body[++i];
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'v': out.push_back('\v'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      default:
        if (e >= '0' && e <= '7') {
          unsigned value = 0;
          std::size_t digits = 0;
          for (; digits < 3 && i < body.size() && body[i] >= '0' && body[i] <= '7'; ++digits, ++i)
            value = value * 8 + static_cast<unsigned>(body[i] - '0');
          --i;
          out.push_back(static_cast<char>(value & 0xFF));
        } else {
          out.push_back(e);  // \" and \\ stand for themselves
        }
    }
  }
  return out;
}

}  // namespace

std::string sanitize_overlay_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    auto cp = core::decode_utf8(text, i, len);
    if (!cp) {  // not produced by our readers; kept byte for byte
      out.push_back(text[i]);
      i += 1;
      continue;
    }
    const std::uint32_t c = *cp;
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++len;
    } else if (c == '\n') {
      out.push_back('\n');
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out.push_back(' ');
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

GovernedCommit commit_record_from_log(const GovernedCommit& commit) {
  GovernedCommit out;
  out.short_hash = sanitize_overlay_text(commit.short_hash);
  out.subject = sanitize_overlay_text(commit.subject);
  for (const auto& id : commit.issue_ids) out.issue_ids.push_back(sanitize_overlay_text(id));
  return out;
}

PlanIndex plan_index_from_state(const services::plans::PlanState& state) {
  PlanIndex index;
  for (const auto& entry : state.entries)
    if (is_local_key(entry.project_key))
      index.insert_or_assign(entry.issue_id, PlanMembership{std::string(services::plans::kBacklogName), std::nullopt});
  for (const auto& named : state.named_plans)
    for (const auto& entry : named.entries)
      if (is_local_key(entry.project_key))
        index.insert_or_assign(entry.issue_id, PlanMembership{named.name, named.milestone_id});
  return index;
}

StoreRevisionInfo store_revision(const fs::path& repo_root) {
  StoreRevisionInfo info;
  info.plan_index = plan_index_from_state(services::plans::load_plan_state(repo_root));
  if (auto out = git_output(repo_root, {"rev-parse", "--verify", "--quiet", std::string(git::kStoreRef)})) {
    std::string_view trimmed = core::trim_unicode_whitespace(*out);
    if (!trimmed.empty()) info.revision = std::string(trimmed);
  }
  return info;
}

FileSubsystemIndex file_subsystem_index(const std::vector<LorvexSubsystem>& subsystems) {
  FileSubsystemIndex index;
  for (const auto& subsystem : subsystems)
    for (const auto& file : subsystem.files) index.insert_or_assign(file.path, subsystem.name);
  return index;
}

CommitIndex commit_index_from_log(std::string_view log, const FileSubsystemIndex& index) {
  CommitIndex commits;
  auto records = split(log, "\x01");
  for (std::size_t r = 1; r < records.size(); ++r) {
    std::vector<std::string_view> lines = split(records[r], "\n");
    for (auto& line : lines)
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A record ending in LF leaves one empty piece behind, which is no line.
    if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    auto header = split(lines.empty() ? std::string_view{} : lines.front(), "\x1f");
    auto piece = [&](std::size_t i) { return i < header.size() ? header[i] : std::string_view{}; };
    GovernedCommit commit;
    commit.short_hash = sanitize_overlay_text(core::trim_unicode_whitespace(piece(0)));
    commit.subject = sanitize_overlay_text(core::trim_unicode_whitespace(piece(1)));
    for (std::string_view part : split(piece(2), ",")) {
      part = core::trim_unicode_whitespace(part);
      if (!part.empty()) commit.issue_ids.push_back(sanitize_overlay_text(part));
    }
    if (commit.short_hash.empty()) continue;
    std::set<std::string> touched;
    for (std::size_t l = 1; l < lines.size(); ++l) {
      std::string_view line = core::trim_unicode_whitespace(lines[l]);
      if (line.empty()) continue;
      if (auto it = index.find(unquote_git_path(line)); it != index.end()) touched.insert(it->second);
    }
    for (const auto& name : touched) {
      auto& list = commits[name];
      if (list.size() < kCommitsPerSubsystem) list.push_back(commit);
    }
  }
  return commits;
}

std::optional<CommitIndex> recent_commits_by_subsystem(const fs::path& repo_root, const FileSubsystemIndex& index) {
  // core.quotepath off: a path with letters beyond ASCII is printed as it
  // is, not as octal escapes the bundle's paths would never match.
  auto out = git_output(repo_root, {"-c", "core.quotepath=off", "log", "--max-count", std::to_string(kCommitWindow), "--name-only",
                                    "--format=%x01%h%x1f%s%x1f%(trailers:key=Issue,valueonly,separator=%x2C%x20)"});
  if (out) return commit_index_from_log(*out, index);
  // `git log` also fails in a repository whose branch has no commit yet; its
  // history is known, and empty. `rev-parse --verify --quiet` tells the two
  // apart: status 1 for a missing HEAD commit, 128 outside a repository.
  auto head = run_git(repo_root, {"rev-parse", "--verify", "--quiet", "HEAD"});
  if (head && head->kind == git::CommandRun::Kind::Completed && head->exit_code == 1) return CommitIndex{};
  return std::nullopt;
}

}  // namespace model::architecture
