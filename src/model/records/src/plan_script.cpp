/*
 * Reads and writes plan scripts, decides which issues an action's match selects, and generates two
 * kinds of plan from a list of issues. Document names are brought to one spelling by
 * normalize_export_path, which both the matching and the target check rely on. The generators only
 * build actions, which carry a match for picking out issues, and sort them before returning; they
 * move nothing themselves.
 */
#include "model/records/plan_script.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include "core/text.hpp"

namespace model::records::plan_script {

core::Result<Plan> deserialize_plan_script(std::string_view text) { return toml::parse_record<Plan>(text); }

toml::ReadResult<PlanAction> deserialize_plan_action(const toml::Value& value) {
  return toml::from_value<PlanAction>(value, toml::Path::Document);
}

toml::ReadResult<PlanMatch> deserialize_plan_match(const toml::Value& value) {
  return toml::from_value<PlanMatch>(value, toml::Path::Document);
}

std::string serialize_plan_script(const Plan& plan) { return toml::to_toml(plan, toml::Layout::Pretty); }

namespace {

}  // namespace

// Trims, fills in the default name, unifies the slashes and adds the suffix, so " docs\a " becomes
// "docs/a.md". Applying it to its own result changes nothing.
std::string normalize_export_path(std::string_view document) {
  std::string out(core::trim(document));
  if (out.empty()) out = "issues-active.md";
  for (char& c : out)
    if (c == '\\') c = '/';
  if (!out.ends_with(".md")) out += ".md";
  return out;
}

// Checks the normalized text, so a backslash path is judged by the same rules as a slash path. It
// looks at the text alone and does not touch the file system.
core::Result<std::string> checked_export_path(std::string_view document) {
  std::string path = normalize_export_path(document);
  bool ok = path.find('\0') == std::string::npos && !path.starts_with('/') &&
            !(path.size() >= 2 && path[1] == ':');  // a drive letter
  std::size_t start = 0;
  // Walks the segments between slashes; only a segment that is exactly ".." is refused, so
  // "a..b/c.md" passes. At the last segment end equals the size, and start = end + 1 then ends the
  // loop.
  while (ok && start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.substr(start, end - start) == "..") ok = false;
    start = end + 1;
  }
  if (!ok) return core::fail("Plan target '" + std::string(document) + "' must be a relative path inside the issues folder.");
  return path;
}

// Looks for word stems anywhere in the text, so "Descoped" counts as done. The order of the tests
// decides mixed texts: "done, superseded" is Done. Empty or unknown words count as Active.
StatusClass status_word_class(std::string_view word) {
  std::string upper(core::trim(word));
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto has = [&](std::string_view part) { return upper.find(part) != std::string::npos; };
  if (has("DONE") || has("DESCOP")) return StatusClass::Done;
  if (has("DECLIN") || has("SUPERSED")) return StatusClass::Declined;
  if (has("BACKLOG")) return StatusClass::Backlog;
  return StatusClass::Active;
}

namespace {

bool has_label(const std::vector<std::string>& labels, std::string_view wanted) {
  const std::string w = core::ascii_lower(wanted);
  for (const auto& label : labels)
    if (core::ascii_lower(label) == w) return true;
  return false;
}

}  // namespace

// The conditions that are set must all hold, and unset ones are skipped, so an empty match selects
// every issue. Within ids, statuses and labels_any one hit is enough, while labels_all needs each
// label present.
bool plan_match_selects(const PlanMatch& match, const MatchSubject& issue) {
  if (!match.ids.empty() && std::find(match.ids.begin(), match.ids.end(), issue.id) == match.ids.end()) return false;
  // Both sides are normalized, so "docs\a" in a match finds an issue stored under "docs/a.md".
  if (match.doc && normalize_export_path(*match.doc) != normalize_export_path(issue.document)) return false;
  if (!match.statuses.empty() && std::none_of(match.statuses.begin(), match.statuses.end(), [&](const std::string& w) {
        return status_word_class(w) == issue.status;
      }))
    return false;
  if (!match.labels_all.empty()) {
    if (issue.labels.empty()) return false;
    for (const auto& label : match.labels_all)
      if (!has_label(issue.labels, label)) return false;
  }
  if (!match.labels_any.empty() && std::none_of(match.labels_any.begin(), match.labels_any.end(), [&](const std::string& l) {
        return has_label(issue.labels, l);
      }))
    return false;
  if (match.text) {
    const std::string needle = core::ascii_lower(*match.text);
    // An empty needle is found in any string, so an empty text condition excludes nothing.
    auto in = [&](std::string_view hay) { return hay.find(needle) != std::string_view::npos; };
    bool found = in(core::ascii_lower(issue.id)) || in(core::ascii_lower(issue.title)) || in(core::ascii_lower(issue.description)) ||
                 in(core::ascii_lower(issue.resolution));
    for (const auto& f : issue.files) found = found || in(f);
    for (const auto& l : issue.labels) found = found || in(l);
    if (!found) return false;
  }
  return true;
}

namespace {

// Orders by action type and then by target, with a missing target counting as empty. The stable
// sort keeps actions that tie on both, such as several moves to one document, in the order they
// were generated.
void sort_actions(Plan& plan) {
  std::stable_sort(plan.action.begin(), plan.action.end(), [](const PlanAction& a, const PlanAction& b) {
    if (a.type != b.type) return a.type < b.type;
    return a.to.value_or("") < b.to.value_or("");
  });
}

}  // namespace

// Counts done and total issues per document. With 3 of 3 done the document gets "archive-doc";
// with 2 of 3 it gets "move" with a match limited to done issues, so the open one stays; with none
// done it is skipped.
Plan generate_archive_plan(const std::vector<MatchSubject>& issues) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> documents;  // done, total
  for (const auto& issue : issues) {
    auto& [done, total] = documents[issue.document];
    ++total;
    if (issue.status == StatusClass::Done) ++done;
  }
  Plan plan;
  for (const auto& [document, counts] : documents) {
    const auto [done, total] = counts;
    if (done == 0) continue;
    std::string target = normalize_export_path(document);
    // A document already under archive/ keeps its path instead of gaining a second prefix.
    if (!target.starts_with("archive/")) target = "archive/" + target;
    PlanMatch match;
    match.doc = document;
    // The status filter is needed only for a partly done document; without it the move would take
    // the open issues along.
    if (done < total) match.statuses = {"done"};
    plan.action.push_back(PlanAction{done == total ? "archive-doc" : "move", target, match});
  }
  sort_actions(plan);
  return plan;
}

// Brings unfinished issues back out of archive documents, one move per issue matched by id:
// backlog ones go to roadmap.md, others to workbench.md. Done issues are passed over and produce
// no action.
Plan generate_rebalance_plan(const std::vector<MatchSubject>& issues) {
  Plan plan;
  std::set<std::string> kept;
  for (const auto& issue : issues) {
    if (issue.status == StatusClass::Done) continue;
    const bool archived = issue.document.starts_with("archive/") || core::ascii_lower(issue.document) == "archive.md";
    if (!archived) {
      kept.insert(issue.document);
      continue;
    }
    PlanMatch match;
    match.ids = {issue.id};
    plan.action.push_back(
        PlanAction{"move", issue.status == StatusClass::Backlog ? "roadmap.md" : "workbench.md", match});
  }
  // The set holds each document once, so a document with many open issues still gets a single
  // "keep-doc" action.
  for (const auto& document : kept) {
    PlanMatch match;
    match.doc = document;
    match.statuses = {"active", "backlog"};
    plan.action.push_back(PlanAction{"keep-doc", document, match});
  }
  sort_actions(plan);
  return plan;
}

}  // namespace model::records::plan_script
