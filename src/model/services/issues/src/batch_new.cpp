/*
 * Turns one `new` command of a batch into a checked issue and later adds it to an issue list. The
 * checks come in two steps: check_batch_new looks at the command's own fields, builds the issue
 * and enters it and its key in the shared BatchValidation, then check_batch_refs replaces the @
 * references with ids and validates them against that state. The second step has to wait until the
 * first has run for the batch's `new` commands, or a reference to a key declared further down
 * would be unknown. apply_batch_new uses no validation state; it works on the list it is handed.
 */
#include "model/services/issues/batch_new.hpp"

#include <algorithm>
#include <ostream>

#include "core/debug_text.hpp"
#include "core/join.hpp"
#include "core/time.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/issues/issue_create.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/services/issues/issue_edit_refs.hpp"
#include "model/services/people/ownership.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/records/service_text.hpp"
#include "model/store/store_io.hpp"

namespace model::services::issues {

using namespace records;

namespace {

// Explicit ASCII ranges keep the answer independent of the locale; a byte of a multi-byte UTF-8
// character is refused.
bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string prefix(std::size_t index) { return "command[" + num(index) + "]"; }

}  // namespace

// Absent text and the lone word "none", in any case and with blanks around it, both give an empty
// list. The word counts only when it is the whole text: "none,FIX-01" is split like any other
// list.
std::vector<std::string> parse_list_or_none(const std::optional<std::string>& text) {
  if (!text || ascii_lower(trim_text(*text)) == "none") return {};
  return split_comma_list(*text);
}

// Puts the command's position and shortened title before a message, for example "command[2] op=new
// 'Fix login': ...". Checks that fail before a title is known build their text from prefix()
// instead.
std::string batch_new_error(std::size_t index, std::string_view title, std::string_view message) {
  return fill("command[{}] op=new '{}': {}", {num(index), core::shorten_for_message(title), message});
}

// Success has two forms: an empty optional for an absent or blank key, and the trimmed key
// otherwise, so " a1 " gives "a1". The @ belongs to references only; it gets its own message ahead
// of the general character check, which would refuse it too.
core::Result<std::optional<std::string>> check_batch_key(const std::optional<std::string>& key) {
  if (!key || is_blank(*key)) return std::optional<std::string>();
  const std::string k(trim_text(*key));
  if (k.starts_with('@')) return core::fail("batch key must be declared without the @ prefix");
  if (!std::all_of(k.begin(), k.end(), key_char))
    return core::fail("invalid batch key '" + core::shorten_for_message(k) + "'; use letters, digits, hyphens, or underscores");
  return std::optional<std::string>(k);
}

// Text without a leading @ is returned as it stands, so plain ids and references can share a list.
// With keys {a1: FIX-01}, "@a1" gives "FIX-01", "@b" is unknown, and "@" alone is invalid because
// nothing follows the sign. The index and field serve only the error text.
core::Result<std::string> resolve_symbolic_ref(const std::map<std::string, std::string>& keys, std::size_t index,
                                               std::string_view field, std::string_view ref) {
  if (!ref.starts_with('@')) return std::string(ref);
  const std::string_view key = ref.substr(1);
  if (key.empty() || !std::all_of(key.begin(), key.end(), key_char))
    return core::fail(fill("{} {}: invalid symbolic ref '{}'", {prefix(index), field, core::shorten_for_message(ref)}));
  const auto it = keys.find(std::string(key));
  if (it == keys.end())
    return core::fail(fill("{} {}: unknown symbolic ref '{}'", {prefix(index), field, core::shorten_for_message(ref)}));
  return it->second;
}

// Rewrites both lists in place and stops at the first reference that fails. Entries before that
// one have already been replaced, so a caller should drop the lists on failure.
core::Status batch_ref_fields(const std::map<std::string, std::string>& keys, std::size_t index,
                              std::vector<std::string>& links, std::vector<std::string>& depends_on) {
  const auto resolve = [&](std::vector<std::string>& list, std::string_view field) -> core::Status {
    for (auto& ref : list) {
      CORE_TRY_ASSIGN(resolved, resolve_symbolic_ref(keys, index, field, ref));
      ref = std::move(resolved);
    }
    return {};
  };
  CORE_TRY(resolve(links, "links"));
  return resolve(depends_on, "depends_on");
}

// Checks run from the title onwards and the first failure ends them. The shared state is changed
// only near the end, after the fields, the key and the new record have all passed, so a refused
// command leaves no key or issue behind in `v`.
core::Result<PendingBatchNew> check_batch_new(BatchValidation& v, std::size_t index, const BatchCommandEntry& entry,
                                              std::ostream& notes) {
  const std::string title = entry.title ? std::string(trim_text(*entry.title)) : std::string();
  if (title.empty()) return core::fail(prefix(index) + " op=new: missing required field 'title'");
  // Too many labels refuse the command, while unknown ones are only stripped and reported on
  // `notes`.
  const auto labels = settle_issue_labels(v.labels, split_comma_list(entry.labels.value_or("")));
  if (!labels) return core::fail(batch_new_error(index, title, labels.error().message));
  if (!labels->unknown.empty())
    notes << "Note: " << prefix(index) << " op=new '" << core::shorten_for_message(title)
          << "': unknown label(s) stripped: " << core::join(labels->unknown, ", ") << "\n";
  const std::string description = entry.description ? std::string(trim_text(*entry.description)) : std::string();
  if (description.empty())
    return core::fail(batch_new_error(index, title, "'description' is required for batch new commands"));
  if (const auto missing = missing_scope_fields(description); !missing.empty())
    return core::fail(batch_new_error(index, title, "incomplete Scope Contract. Missing fields:\n" +
                                                        missing_field_lines(description, missing)));
  // A command without a status files the issue in the backlog; `done` is refused below even though
  // parse_issue_status accepts the word.
  IssueStatus status = IssueStatus::Backlog;
  if (entry.status) {
    const auto parsed = parse_issue_status(*entry.status);
    if (!parsed) return core::fail(prefix(index) + " op=new: " + parsed.error().message);
    status = *parsed;
  }
  if (status == IssueStatus::Done)
    return core::fail(batch_new_error(index, title,
                                      "status done is not accepted for a new issue; file it, then use `kavel land "
                                      "<id>` once it is accepted into the main branch"));
  const std::string document = entry.file.value_or("issues-active.md");
  std::optional<std::string> owner;
  // A blank owner counts as no owner. Any other must match the user_id of a registered person
  // exactly once trimmed, with no case folding.
  if (entry.owner && !is_blank(*entry.owner)) {
    owner = std::string(trim_text(*entry.owner));
    const bool known = std::any_of(v.workspace.people.begin(), v.workspace.people.end(),
                                   [&](const PersonRecord& p) { return p.user_id == *owner; });
    if (!known)
      return core::fail(batch_new_error(
          index, title, "Person '" + core::shorten_for_message(*owner) + "' not found \u2014 register with `kavel people add` first"));
  }
  const NewIssueRequest request{title, entry.category, labels->registered, description, document, status};
  if (auto checked = check_issue_input(request.title, request.document); !checked)
    return core::fail(batch_new_error(index, title, checked.error().message));
  const auto key = check_batch_key(entry.key);
  if (!key) return core::fail(batch_new_error(index, title, key.error().message));
  auto issue = new_issue_record(v.workspace, request);
  if (!issue) return core::fail(batch_new_error(index, title, issue.error().message));
  // `key` is a result around an optional: the test above asks whether the check passed, this one
  // whether a key was given, and `**key` is the text itself.
  if (*key) {
    if (const auto it = v.keys.find(**key); it != v.keys.end())
      return core::fail(fill("{} op=new '{}': duplicate batch key '{}' already maps to {}",
                             {prefix(index), core::shorten_for_message(title), core::shorten_for_message(**key),
                              it->second}));
    // From here on "@key" stands for this issue's id. A second command declaring the same key is
    // refused with the id the first one got.
    v.keys[**key] = issue->id;
  }
  // Keeps one active issue in the validation state. This must come before the push below, or the
  // new issue would be demoted along with the others.
  if (status == IssueStatus::Active)
    for (auto& other : v.workspace.issues)
      if (other.status == IssueStatus::Active) other.status = IssueStatus::Backlog;
  // A copy goes into the state so that later checks can find the issue by id; the original moves
  // into the returned value.
  v.workspace.issues.push_back(*issue);
  // The lists are still as written, @ references included, because keys of later commands may not
  // be known yet. Only depends_on and decisions accept the word "none".
  return PendingBatchNew{split_comma_list(entry.files.value_or("")),
                         split_comma_list(entry.links.value_or("")),
                         parse_list_or_none(entry.depends_on),
                         parse_list_or_none(entry.decisions),
                         owner,
                         *key,
                         std::move(*issue)};
}

// Expects the pending value that check_batch_new made for this same command. References are
// resolved first, since validation looks for real issue ids. An empty list skips its validation.
core::Result<BatchNewOp> check_batch_refs(BatchValidation& v, std::size_t index, const BatchCommandEntry& entry,
                                          PendingBatchNew pending) {
  CORE_TRY(batch_ref_fields(v.keys, index, pending.links, pending.depends_on));
  const std::string title = entry.title.value_or("");
  const auto wrap = [&](const core::Status& s) -> core::Status {
    if (!s) return core::fail(fill("{} op=new '{}': {}", {prefix(index), title, s.error().message}));
    return {};
  };
  if (!pending.links.empty()) CORE_TRY(wrap(validate_issue_refs(v.workspace, pending.issue.id, "links", pending.links)));
  if (!pending.depends_on.empty())
    CORE_TRY(wrap(validate_issue_refs(v.workspace, pending.issue.id, "depends_on", pending.depends_on)));
  if (!pending.decision_refs.empty()) CORE_TRY(wrap(validate_decision_refs(v.workspace, pending.decision_refs)));
  // Copies the settled lists and owner into the issue itself, because the dry-run summary is built
  // from the issue and its key alone.
  batch_new_owner(pending.issue, pending, core::now_rfc3339());
  return pending;
}

// `issue` may be the op's own member, as in both calls here: the lists are read from the op's
// separate fields, so nothing is overwritten while it is being read. `now` is used only when there
// is an owner.
void batch_new_owner(WorkspaceIssue& issue, const BatchNewOp& op, std::string_view now) {
  issue.files = op.files;
  issue.links = op.links;
  issue.depends_on = op.depends_on;
  issue.decision_refs = op.decision_refs;
  if (op.owner) (void)people::assign_owner_directly(issue, op.owner, *op.owner, now);
}

// Fills the issue again so that ownership carries the time of applying rather than of checking. An
// id already in the list gives a failed line and leaves the list as it was.
BatchApplyLine apply_batch_new(std::vector<WorkspaceIssue>& issues, BatchNewOp op) {
  batch_new_owner(op.issue, op, core::now_rfc3339());
  const bool exists = std::any_of(issues.begin(), issues.end(),
                                  [&](const WorkspaceIssue& i) { return i.id == op.issue.id; });
  if (exists) return {"[FAIL] new     : issue id " + op.issue.id + " already exists", false};
  // The report line has to be built before the push, which moves the issue out of the op.
  std::string line = "[OK]   new      " + batch_new_fields_text(op.issue, op.key);
  issues.push_back(std::move(op.issue));
  return {std::move(line), true};
}

}  // namespace model::services::issues
