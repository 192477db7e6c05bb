/*
 * Edits the ordered issue lists inside plans, mostly that of the active plan. Refs are normalised
 * to project_key/issue_id, split into a PlanEntry and, when they are to be added, checked against
 * the workspace's issues. List helpers then change the entries in memory, and the plan_ functions
 * load the state before them and save it after. Adding, setting and populating also take the
 * issues out of other plans, so that an issue sits in one plan at a time.
 */
#include "model/services/plans/plan_service_entries.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "model/services/plans/plan_next.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::plans {

using namespace records;
using namespace workspace;

namespace fs = std::filesystem;

namespace {

// Compares ASCII letters without case and other bytes exactly; keys of different length never
// match.
bool key_matches(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    auto f = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
    return f(x) == f(y);
  });
}

// Finds the first entry for an issue, or end(). The project key ignores ASCII case but the issue
// id must match exactly, so "LOCAL/x1" finds "local/x1" and "local/X1" does not.
auto find_entry(std::vector<PlanEntry>& list, const PlanEntry& e) {
  return std::ranges::find_if(list, [&](const PlanEntry& x) {
    return key_matches(x.project_key, e.project_key) && x.issue_id == e.issue_id;
  });
}

// The original text, not the normalised one, goes into the error, and what names the role of the
// ref ("plan" or "anchor").
core::Result<PlanEntry> parse_ref_or_fail(std::string_view text, std::string_view what) {
  if (auto e = parse_plan_ref(plan_ref_text(text))) return *e;
  return core::fail("Invalid " + std::string(what) + " ref '" + std::string(text) +
                    "': expected issue_id or project_key/issue_id");
}

std::string pair_text(std::string_view key, std::string_view id) { return std::string(key) + "/" + std::string(id); }

}  // namespace

// Gives a bare id the local key: " x1 " becomes "local/x1", while "other/x1" is only trimmed.
// Blank input becomes "local/", which parse_plan_ref then refuses.
std::string plan_ref_text(std::string_view text) {
  auto t = core::trim_unicode_whitespace(text);
  if (t.find('/') != std::string_view::npos) return std::string(t);
  return "local/" + std::string(t);
}

// Splits at the first slash and needs text on both sides. A second slash stays in the id, so
// "a/b/c" gives key "a" and id "b/c"; no further check of either part happens here.
std::optional<PlanEntry> parse_plan_ref(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
  return PlanEntry{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

// Decides whether an issue may enter a plan. The form of key and id and the local key are tested
// before the issue index is built, so malformed or foreign refs fail without that work. With
// allow_closed, done and declined issues pass too, but the issue must still exist.
core::Status check_plan_ref(const fs::path& root, std::string_view key, std::string_view id, bool allow_closed) {
  auto k = core::trim_unicode_whitespace(key);
  bool key_ok = !k.empty() && std::ranges::all_of(k, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!key_ok) return core::fail("Invalid plan ref '" + pair_text(key, id) + "': project key is malformed");
  if (!is_issue_ref(id)) return core::fail("Invalid plan ref '" + pair_text(key, id) + "': issue id is malformed");
  if (!is_local_key(key))
    return core::fail("Cannot add " + pair_text(key, id) +
                      " to plan: plan ownership is local; express linked blockers with canonical cross-project "
                      "depends_on refs instead");
  // A key spelling "local" in another case names this workspace too.
  auto summary = lookup_plan_issue(build_plan_issue_index(root), "local", id);
  if (!summary) return core::fail("Cannot add " + pair_text(key, id) + " to plan: local issue not found");
  if (!allow_closed && summary->status == IssueStatus::Done)
    return core::fail("Cannot add " + pair_text(key, id) + " to plan: done issues do not belong in the live sequence");
  if (!allow_closed && summary->status == IssueStatus::Declined)
    return core::fail("Cannot add " + pair_text(key, id) +
                      " to plan: retired issues do not belong in the live sequence");
  return {};
}

// Returns true when the entry was added and false when the issue is already listed, in which case
// its position stays as it is. The duplicate test comes before the anchor lookup, so a listed
// issue gives false even if the anchor is unknown.
core::Result<bool> insert_plan_entry(std::vector<PlanEntry>& list, std::string_view key, std::string_view id,
                                     const PlanEntry& anchor, AnchorSide side) {
  if (!is_local_key(key)) return core::fail("Only local issues can be planned; got '" + std::string(key) + "'.");
  if (std::ranges::any_of(list, [&](const PlanEntry& e) { return e.project_key == "local" && e.issue_id == id; }))
    return false;
  auto it = find_entry(list, anchor);
  if (it == list.end())
    return core::fail("Anchor " + pair_text(anchor.project_key, anchor.issue_id) + " is not in the plan.");
  // The anchor was found, so it + 1 is at most end() and inserting after the last entry is valid.
  list.insert(side == AnchorSide::Before ? it : it + 1, PlanEntry{"local", std::string(id)});
  return true;
}

// Moves an entry next to an anchor in the same list. Both are looked up before anything is erased,
// so a failure leaves the list unchanged.
core::Status move_plan_entry(std::vector<PlanEntry>& list, const PlanEntry& entry, const PlanEntry& anchor,
                             AnchorSide side) {
  if (key_matches(entry.project_key, anchor.project_key) && entry.issue_id == anchor.issue_id)
    return core::fail("Cannot move an entry relative to itself.");
  auto it = find_entry(list, entry);
  if (it == list.end()) return core::fail(pair_text(entry.project_key, entry.issue_id) + " is not in the plan.");
  if (find_entry(list, anchor) == list.end())
    return core::fail("Anchor " + pair_text(anchor.project_key, anchor.issue_id) + " is not in the plan.");
  // The entry is copied out first because the erase destroys it and invalidates the iterator.
  auto moved = *it;
  list.erase(it);
  // The anchor is searched again since the erase may have shifted it. Moving A after C in [A, B,
  // C] leaves [B, C], finds C at index 1 and inserts at 2, giving [B, C, A].
  auto at = find_entry(list, anchor);
  list.insert(side == AnchorSide::Before ? at : at + 1, std::move(moved));
  return {};
}

// Puts the fresh entries first, in their own order, followed by the old ones that are not among
// them. With local entries, [A, B, C] and fresh [C, D] give [C, D, A, B]. An empty fresh list
// returns early and leaves the old one untouched.
void prepend_plan_entries(std::vector<PlanEntry>& list, const std::vector<PlanEntry>& fresh) {
  if (fresh.empty()) return;
  auto head = local_filter(fresh);
  auto rest = local_filter(list);
  std::erase_if(rest, [&](const PlanEntry& e) { return std::ranges::find(head, e) != head.end(); });
  head.insert(head.end(), rest.begin(), rest.end());
  list = std::move(head);
}

// Adds an open local issue to the active plan, at an anchor if one is given. The removal from
// other plans happens in memory first, so a bad anchor returns before the save and the stored
// plans keep the issue.
core::Result<PlanEditResult> plan_add(const fs::path& root, std::string_view ref, const std::optional<PlanAnchor>& anchor) {
  CORE_TRY_ASSIGN(entry, parse_ref_or_fail(ref, "plan"));
  CORE_TRY(check_plan_ref(root, entry.project_key, entry.issue_id, false));
  // Checked as this workspace's key in any case: from here on it is "local",
  // so the other plans holding it are cleaned as well.
  entry.project_key = "local";
  auto state = load_plan_state(root);
  remove_from_other_plans(state, entry.project_key, entry.issue_id);
  auto& list = active_plan_entries(state);
  bool inserted = true;
  if (!anchor) {
    append_to_plan(list, "local", entry.issue_id);
  } else {
    CORE_TRY_ASSIGN(anchor_entry, parse_ref_or_fail(anchor->ref, "anchor"));
    CORE_TRY_ASSIGN(done, insert_plan_entry(list, entry.project_key, entry.issue_id, anchor_entry, anchor->side));
    inserted = done;
  }
  // A false result from insert_plan_entry skips the save and is passed on to the caller in the
  // result.
  if (inserted) CORE_TRY(save_plan_state(state, root));
  return PlanEditResult{entry, active_plan_name(state), inserted};
}

// Reorders within the active plan. The refs are not checked against the workspace's issues, so an
// entry can be moved whatever the status of its issue.
core::Result<PlanEditResult> plan_move(const fs::path& root, std::string_view ref, const PlanAnchor& anchor) {
  CORE_TRY_ASSIGN(entry, parse_ref_or_fail(ref, "plan"));
  CORE_TRY_ASSIGN(anchor_entry, parse_ref_or_fail(anchor.ref, "anchor"));
  auto state = load_plan_state(root);
  CORE_TRY(move_plan_entry(active_plan_entries(state), entry, anchor_entry, anchor.side));
  CORE_TRY(save_plan_state(state, root));
  return PlanEditResult{entry, active_plan_name(state), true};
}

// Takes an entry out of the active plan. The issue itself is not looked up, so an entry can go
// even if its issue no longer exists.
core::Result<PlanEditResult> plan_remove(const fs::path& root, std::string_view ref) {
  CORE_TRY_ASSIGN(entry, parse_ref_or_fail(ref, "plan"));
  auto state = load_plan_state(root);
  auto& list = active_plan_entries(state);
  auto before = list.size();
  remove_plan_entry(list, entry.project_key, entry.issue_id);
  // The change in list size tells whether an entry was found; if not, the call still succeeds,
  // reports false and writes nothing.
  bool removed = list.size() < before;
  if (removed) CORE_TRY(save_plan_state(state, root));
  return PlanEditResult{entry, active_plan_name(state), removed};
}

// Replaces the active plan's list, all or nothing: one bad ref rejects the whole call, and the
// refusals are collected so the user sees them together. Closed issues are allowed here, unlike in
// plan_add. An empty refs list empties the plan.
core::Result<PlanSetResult> plan_set(const fs::path& root, const std::vector<std::string>& refs) {
  std::vector<PlanEntry> accepted;
  std::vector<std::string> rejected;
  for (const auto& text : refs) {
    auto entry = parse_plan_ref(plan_ref_text(text));
    if (!entry) {
      rejected.push_back("'" + text + "': expected issue_id or project_key/issue_id");
      continue;
    }
    if (auto ok = check_plan_ref(root, entry->project_key, entry->issue_id, true); !ok) {
      rejected.push_back("'" + text + "': " + ok.error().message);
      continue;
    }
    // The key is normalised before the duplicate test, so "LOCAL/x1" and "x1" count as one entry,
    // kept at its first position.
    entry->project_key = "local";
    if (std::ranges::find(accepted, *entry) == accepted.end()) accepted.push_back(std::move(*entry));
  }
  if (!rejected.empty()) {
    std::string lines;
    for (const auto& r : rejected) lines += (lines.empty() ? "" : "\n  ") + r;
    return core::fail("plan set rejected " + std::to_string(rejected.size()) + " of " + std::to_string(refs.size()) +
                      " id(s); plan unchanged:\n  " + lines);
  }
  auto state = load_plan_state(root);
  const auto* active = active_named_plan(state);
  // Must be worked out before the list is overwritten below. It is true when both lists have
  // entries and share none: [A, B] set to [C] gives true, set to [B, C] gives false.
  bool replaced_all = active && !active->entries.empty() && !accepted.empty() &&
                      std::ranges::none_of(accepted, [&](const PlanEntry& e) {
                        return std::ranges::find(active->entries, e) != active->entries.end();
                      });
  active_plan_entries(state) = accepted;
  for (const auto& e : accepted) remove_from_other_plans(state, e.project_key, e.issue_id);
  CORE_TRY(save_plan_state(state, root));
  return PlanSetResult{active_plan_name(state), replaced_all};
}

// Empties the active plan's list but keeps the plan itself, and returns its name.
core::Result<std::string> plan_clear(const fs::path& root) {
  auto state = load_plan_state(root);
  active_plan_entries(state).clear();
  CORE_TRY(save_plan_state(state, root));
  return active_plan_name(state);
}

// Puts the active and backlog issues that carry the wanted labels at the front of the active plan,
// in the order plan_entry_order gives.
core::Result<std::pair<std::string, std::size_t>> plan_populate(const fs::path& root,
                                                                const std::optional<std::string>& labels) {
  CORE_TRY_ASSIGN(ws, open_workspace(root));
  std::vector<std::string> wanted;
  if (labels) {
    std::string_view rest = *labels;
    while (true) {
      auto comma = rest.find(',');
      auto piece = core::trim_unicode_whitespace(rest.substr(0, comma));
      // Blank pieces are dropped, so "bug, ui," gives "bug" and "ui", and a blank string gives the
      // same empty list as no labels.
      if (!piece.empty()) wanted.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::vector<WorkspaceIssue> live;
  for (const auto& issue : ws.issues)
    if ((issue.status == IssueStatus::Active || issue.status == IssueStatus::Backlog) &&
        issue_has_all_labels(wanted, issue))
      live.push_back(issue);
  auto ordered = plan_entry_order("local", live);
  auto state = load_plan_state(root);
  prepend_plan_entries(active_plan_entries(state), ordered);
  for (const auto& e : ordered) remove_from_other_plans(state, e.project_key, e.issue_id);
  CORE_TRY(save_plan_state(state, root));
  // The count covers the issues selected, including those that were already in the plan and merely
  // moved to the front.
  return std::pair{active_plan_name(state), ordered.size()};
}

}  // namespace model::services::plans
