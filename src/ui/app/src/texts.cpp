/*
 * Turns records, names and results into the text the dashboard shows: titles, field values, chip
 * help, summaries and outcome messages. Most functions depend on their arguments alone; the
 * project title also looks at the file system to find the enclosing repository. Labels and
 * category prefixes are compared without regard to ASCII case, while the text shown for a label
 * keeps a spelling found in the issues. Where several sources or messages could apply, the
 * functions test them in a fixed order and the first match wins.
 */
#include "ui/app/texts.hpp"

#include <algorithm>
#include <map>

#include "core/join.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "ui/app/dashboard_state.hpp"
#include "ui/app/records_watch.hpp"
#include "ui/app/window_state.hpp"

namespace fs = std::filesystem;

namespace ui::app {

namespace {

// Touches only a to z, so the bytes of multi-byte UTF-8 characters pass through unchanged and
// callers can work byte by byte.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// The last component of a path that has a name ("a/b/" gives "b").
std::optional<std::string> last_name(const fs::path& path) {
  fs::path p = path;
  // A bare root such as "/" has no relative part, so it is not shortened and ends up without a
  // name.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  if (!p.has_filename()) return std::nullopt;
  std::string name = p.filename().string();
  // Text that is not valid UTF-8 is treated as no name, so it cannot reach a title.
  if (name.empty() || !core::is_valid_utf8(name)) return std::nullopt;
  return name;
}

// Climbs from the folder to the nearest directory holding a ".git" entry, whether file or
// directory, and returns that directory's name. The path is made canonical first so that a
// relative path or a link climbs its real parents; if that fails, the path is used as given.
std::optional<std::string> repository_folder_name(const fs::path& root) {
  std::error_code ec;
  fs::path start = fs::canonical(root, ec);
  if (ec) start = root;
  for (fs::path dir = start;; dir = dir.parent_path()) {
    if (fs::exists(dir / ".git", ec)) return last_name(dir);
    // Tested after the ".git" check, so the topmost directory is looked at too before the climb
    // ends.
    if (!dir.has_relative_path() || dir == dir.parent_path()) return std::nullopt;
  }
}

}  // namespace

// Appends to title and does not replace it. Longer words have the rest lowered, so "API" becomes
// "Api". Length is counted in bytes.
void title_case_word(std::string& title, std::string_view word) {
  if (word.empty()) return;
  // Deliberately 3 bytes, not 4: "my_app" reads "MY App" and "web ui" reads
  // "Web UI", so a three-letter word is a word and only shorter ones are
  // acronyms.
  if (word.size() < 3) {
    for (char c : word) title += ascii_upper(c);
    return;
  }
  bool first = true;
  for (char c : word) {
    if (first)
      title += ascii_upper(c);
    else
      title += core::ascii_lower(c);
    first = false;
  }
}

// A linked project's label is used as written. Otherwise the name comes from the repository
// folder, then the folder itself, then "Project". For example, "web-ui_tool" gives "Web-UI Tool
// Issues": the hyphen is kept and the underscore becomes a space.
std::string project_issues_title(const fs::path& root, const LinkedProjectView* linked) {
  if (linked) return linked->label + " Issues";
  std::string name = repository_folder_name(root).value_or(last_name(root).value_or("Project"));
  std::string title;
  std::string word;
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_') {
      title_case_word(title, word);
      word.clear();
      title += c == '-' ? '-' : ' ';
      continue;
    }
    word += c;
  }
  // The last word has no separator after it, so it is added here.
  title_case_word(title, word);
  return title + " Issues";
}

// Reads one bold-labelled field out of a text. With "**Scope:** one file\n**Risk:** low" and the
// label "Scope" it returns "one file". The label is matched exactly, including case, and a missing
// field looks the same as an empty one.
std::string contract_field_text(std::string_view text, std::string_view label) {
  const std::string marker = "**" + std::string(label) + ":**";
  auto at = text.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + marker.size());
  // A value may run over several lines; it ends at the next line that opens with "**", or at the
  // end of the text when there is none.
  auto end = rest.find("\n**");
  return std::string(core::trim(rest.substr(0, end)));
}

std::string issue_field_display(const model::records::WorkspaceIssue& issue, std::string_view field) {
  if (field == "title") return issue.title;
  if (field == "status") return model::services::issues::status_word_upper(issue.status);
  if (field == "description") return issue.description;
  if (field == "resolution") return issue.resolution;
  if (field == "labels") return core::join(issue.labels, ", ");
  if (field == "files") return core::join(issue.files, ", ");
  if (field == "links") return core::join(issue.links, ", ");
  if (field == "depends_on") return core::join(issue.depends_on, ", ");
  if (field == "decision_refs") return core::join(issue.decision_refs, ", ");
  if (field == "comments") return std::to_string(issue.comments.size()) + " comment(s)";
  if (field == "milestone") return issue.milestone.value_or("");
  if (field == "owner_id") return issue.owner_id.value_or("");
  if (field == "source_file") return issue.source_file;
  // A field without its own branch is still named, so a change to it does not show up as blank.
  return "(changed: " + std::string(field) + ")";
}

// "UI-12" gives "UI", and an id without a hyphen is returned whole. The result points into the
// argument, which must outlive it.
std::string_view category_prefix(std::string_view issue_id) { return issue_id.substr(0, issue_id.find('-')); }

// Counts how often each label occurs among the issues that pass the filters. An empty category
// list, status or key list means no filter. The entries of allowed_keys must be lower case, as
// they are compared with the lowered label.
std::vector<std::pair<std::string, std::size_t>> label_tallies(
    const std::vector<model::records::WorkspaceIssue>& issues, const std::vector<std::string>& categories,
    std::optional<model::records::IssueStatus> status, const std::vector<std::string>& allowed_keys) {
  struct Tally {
    std::string shown;
    std::size_t count = 0;
  };
  std::vector<std::pair<std::string, Tally>> tallies;  // by key, in the order first met
  for (const auto& issue : issues) {
    if (status && issue.status != *status) continue;
    if (!categories.empty()) {
      std::string_view prefix = category_prefix(issue.id);
      if (std::none_of(categories.begin(), categories.end(),
                       [&](const std::string& c) { return core::ascii_iequals(c, prefix); }))
        continue;
    }
    for (const auto& label : issue.labels) {
      std::string key = core::ascii_lower(label);
      if (!allowed_keys.empty() && std::find(allowed_keys.begin(), allowed_keys.end(), key) == allowed_keys.end())
        continue;
      auto it = std::find_if(tallies.begin(), tallies.end(), [&](const auto& t) { return t.first == key; });
      if (it == tallies.end()) {
        // The first spelling met is the one shown: "Bug" followed by "bug" gives one entry, "Bug"
        // with a count of 2.
        tallies.push_back({std::move(key), Tally{label, 0}});
        it = std::prev(tallies.end());
      }
      ++it->second.count;
    }
  }
  std::vector<std::pair<std::string, std::size_t>> out;
  for (auto& [key, t] : tallies) out.emplace_back(std::move(t.shown), t.count);
  // Highest count first. Ties are ordered by the shown text byte by byte, which puts "Zeta" before
  // "alpha".
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  return out;
}

// Prefixes are raised to upper case before counting, so "ui-1" and "UI-2" add up to 2 for "UI". An
// id that is empty or starts with a hyphen has no prefix and is left out.
std::vector<std::string> category_prefixes_by_use(const std::vector<model::records::WorkspaceIssue>& issues) {
  std::map<std::string, std::size_t> counts;
  for (const auto& issue : issues) {
    std::string_view prefix = category_prefix(issue.id);
    if (prefix.empty()) continue;
    ++counts[upper(prefix)];
  }
  std::vector<std::pair<std::string, std::size_t>> sorted(counts.begin(), counts.end());
  // The map hands over its entries in alphabetical order and the stable sort keeps that order
  // among equal counts.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (auto& [prefix, n] : sorted) out.push_back(std::move(prefix));
  return out;
}

void drop_ignored_watch_paths(std::vector<fs::path>& paths) { std::erase_if(paths, is_ignored_watch_path); }

std::string status_chip_help(std::string_view label, bool active) {
  if (active) return std::string(label) + " is active. Click to clear it.";
  return "Filter the issue list to " + std::string(label) + " items.";
}

// Ignores case, as label_tallies does when it filters by category, so the help agrees with the
// filter.
std::string category_chip_help(std::string_view prefix, const std::vector<std::string>& selected) {
  bool active = std::any_of(selected.begin(), selected.end(), [&](const std::string& s) {
    return core::ascii_iequals(s, prefix);
  });
  if (active) return "Category " + std::string(prefix) + " is active. Click to clear it.";
  return "Filter the issue list to category " + std::string(prefix) + ".";
}

std::string label_chip_help(std::string_view label, bool multi_select) {
  if (multi_select) return "Add or remove label " + std::string(label) + " from the multi-label filter.";
  return "Filter the issue list to label " + std::string(label) + ".";
}

std::string_view multi_select_help(bool on) {
  return on ? "Multiple label selection is on. Click to return to single-label filtering."
            : "Allow selecting more than one label at a time.";
}

std::string_view linked_banner_help(bool synced) {
  return synced ? "You are viewing a linked project synced from git. Use Home in the sidebar to return."
                : "You are viewing a linked local project. Use Home in the sidebar to return.";
}

namespace {

// Expects a trimmed line. Drops blank lines, headings and rules such as "---" or "==="; "- item"
// stays because it holds other characters.
bool skipped_line(std::string_view line) {
  if (line.empty() || line.starts_with('#')) return true;
  return line.find_first_not_of("-=_") == std::string_view::npos;
}

// Strips spaces, then asterisks, then spaces again, so "** Concrete change" matches as well as the
// plain words.
bool is_concrete_change_label(std::string_view before_colon) {
  std::string_view label = core::trim(core::trim(core::trim(before_colon), "*"));
  return core::ascii_iequals(label, "concrete change");
}

}  // namespace

// Picks one line to stand for a description: the value of the "concrete change" label if there is
// one, otherwise the first ordinary line. "**Concrete change:** Add retry" gives "Add retry". An
// empty description, or one with only skipped lines, gives no result.
std::optional<std::string> issue_summary_line(std::string_view description) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    auto end = description.find('\n', start);
    std::string_view line = core::trim(description.substr(start, end == std::string_view::npos ? end : end - start));
    if (!skipped_line(line)) lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::optional<std::string> fallback;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    auto colon = line.find(':');
    if (colon != std::string_view::npos && is_concrete_change_label(line.substr(0, colon))) {
      std::string_view value = core::trim(core::trim_start(core::trim(line.substr(colon + 1)), "*"));
      if (!value.empty()) return std::string(value);
      // The label stands alone on its line, so the value is looked for below it, with any list
      // marker removed: "- Add retry" gives "Add retry". A line opening with an asterisk ends the
      // search.
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        if (lines[j].starts_with('*')) break;
        std::string_view rest = core::trim(core::trim_start(lines[j], "-*+"));
        if (!rest.empty()) return std::string(rest);
      }
      // Skips the fallback below, so a label without a value is not itself taken as the summary.
      continue;
    }
    // Only remembered, not returned, because a labelled line further down still takes precedence.
    if (!fallback && !line.starts_with('*')) fallback = std::string(line);
  }
  return fallback;
}

// Reports only the most serious outcome: a server that did not start hides a failed registration,
// which in turn hides a service that may not come back after a restart.
std::string setup_result_text(const SetupSummary& summary) {
  std::vector<std::string> not_started;
  for (const auto& probe : summary.probes)
    if (probe.error) not_started.push_back(probe.name);
  if (!not_started.empty())
    return "Setup did not finish: " + core::join(not_started, " and ") +
           " did not start, so your agent cannot reach it yet.";
  // Zero registrations count as a failure even when none was reported, since no agent tool was
  // told about the servers.
  if (summary.registration_failed || summary.registrations == 0)
    return "Your servers are running, but your agent tools were not told about them. Open Settings to see what failed.";
  std::vector<std::string> unsupervised;
  for (const auto& service : summary.services)
    if (service.status != 0) unsupervised.push_back(service.name);
  if (!unsupervised.empty())
    return "Kavel is ready to use now, but " + core::join(unsupervised, " and ") +
           " may not start again after a restart.";
  return "Setup finished. Kavel and LORVEX are running, and your agent tools can reach them.";
}

std::string backup_result_text(const core::Result<model::store::BackupReport>& result) {
  if (!result) return result.error().text();
  const std::string file = display_path(result->path);
  // Both conditions are needed before the backup is called complete; a file that lacks the store
  // or was not verified gets the warning instead.
  if (result->includes_store && result->verified)
    return "Backed up to " + file + " \xe2\x80\x94 code history and issues, in one file.";
  return file + " was written, but it is NOT a complete backup of this project.";
}

}  // namespace ui::app
