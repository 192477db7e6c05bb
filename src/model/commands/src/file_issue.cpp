#include "model/commands/file_issue.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "core/text.hpp"
#include "git/store_merge.hpp"
#include "model/services/issues/issue_edit_refs.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"
#include "model/workspace/workspace_owner.hpp"

namespace model::commands {

namespace {

namespace issues = services::issues;
namespace plans = services::plans;

FilingViolation violation_of(FilingCheck check, const core::Error& error, std::string_view field) {
  FilingViolation v;
  v.check = check;
  v.error = error;
  v.violation.field = std::string(field);
  v.violation.message = error.text();
  return v;
}

FilingRefusal refused(FilingViolation violation, std::vector<std::string> stripped) {
  FilingRefusal refusal;
  refusal.violations.push_back(std::move(violation));
  refusal.stripped = std::move(stripped);
  return refusal;
}

FilingRefusal failed(FilingFailure failure, core::Error error) {
  FilingRefusal refusal;
  refusal.failure = failure;
  refusal.error = std::move(error);
  return refusal;
}

struct SettledLabels {
  std::vector<std::string> known;
  std::vector<std::string> stripped;
};

// The checks that need no record: what the front could not read of the
// description, the labels against the catalogue, the Scope Contract, what
// the front could not read of the declarations.
FilingViolation unread(const core::Error& error) {
  FilingViolation v;
  v.check = FilingCheck::Unread;
  v.error = error;
  v.violation.message = error.message;
  return v;
}

FilingResult<SettledLabels> check_before_load(const records::LabelRegistry& catalog, const IssueFiling& filing,
                                              bool contract_required = true) {
  if (filing.unread_description) return std::unexpected(refused(unread(*filing.unread_description), {}));
  auto split = issues::settle_issue_labels(catalog, filing.labels);
  if (!split) return std::unexpected(refused(violation_of(FilingCheck::Labels, split.error(), "labels"), {}));
  SettledLabels labels{std::move(split->registered), std::move(split->unknown)};
  if (filing.settle_labels) filing.settle_labels(labels.known, labels.stripped);
  // Without a required contract the description is held only to the size
  // limits, which the record's own checks apply.
  if (contract_required && core::trim(filing.description).empty()) {
    FilingViolation v;
    v.check = FilingCheck::EmptyContract;
    v.missing_fields.assign(issues::SCOPE_FIELDS.begin(), issues::SCOPE_FIELDS.end());
    return std::unexpected(refused(std::move(v), std::move(labels.stripped)));
  }
  if (auto missing = contract_required ? issues::missing_scope_fields(filing.description) : std::vector<std::string>{};
      !missing.empty()) {
    FilingViolation v;
    v.check = FilingCheck::IncompleteContract;
    v.missing_fields = std::move(missing);
    return std::unexpected(refused(std::move(v), std::move(labels.stripped)));
  }
  if (filing.unread_declarations)
    return std::unexpected(refused(unread(*filing.unread_declarations), std::move(labels.stripped)));
  return labels;
}

// The references a filing makes, checked against the store: each one when
// every violation is asked for, else up to the first that fails.
void check_refs(const workspace::Workspace& workspace, const IssueFiling& filing, bool every,
                std::vector<FilingViolation>& found) {
  if (!every) {
    if (!found.empty()) return;
    if (auto r = issues::validate_decision_refs(workspace, filing.decision_refs); !r)
      found.push_back(violation_of(FilingCheck::DecisionRef, r.error(), "decisions"));
    else if (auto b = issues::validate_issue_refs(workspace, "", "depends_on", filing.depends_on); !b)
      found.push_back(violation_of(FilingCheck::BlockerRef, b.error(), "depends_on"));
    return;
  }
  for (const auto& ref : filing.decision_refs)
    if (auto r = issues::validate_decision_refs(workspace, {ref}); !r)
      found.push_back(violation_of(FilingCheck::DecisionRef, r.error(), "decisions"));
  for (const auto& ref : filing.depends_on)
    if (auto r = issues::validate_issue_refs(workspace, "", "depends_on", {ref}); !r)
      found.push_back(violation_of(FilingCheck::BlockerRef, r.error(), "depends_on"));
}

issues::NewIssueRequest new_issue_request(const IssueFiling& filing, std::vector<std::string> labels) {
  issues::NewIssueRequest request;
  request.title = filing.title;
  request.category = filing.category;
  request.status = filing.status;
  request.labels = std::move(labels);
  request.description = filing.description;
  request.document = filing.document;
  return request;
}

void note_changed_issues(FilingRecord& record, const std::vector<records::WorkspaceIssue>& before,
                         const std::vector<records::WorkspaceIssue>& saved) {
  record.changed.clear();
  std::unordered_map<std::string_view, const records::WorkspaceIssue*> by_id;
  by_id.reserve(before.size());
  for (const auto& issue : before) by_id.emplace(issue.id, &issue);  // the first of an id, as a search finds it
  for (const auto& issue : saved) {
    const auto was = by_id.find(issue.id);
    if (was != by_id.end() && !(*was->second == issue)) record.changed.emplace_back(*was->second, issue);
  }
}

// Whether the store holds the record of `id` as this workspace filed it:
// after a failed save, whether the save got as far as writing it.
bool filed_record_on_disk(const std::filesystem::path& root, const workspace::Workspace& workspace,
                          std::string_view id) {
  const auto issue = std::ranges::find(workspace.issues, id, &records::WorkspaceIssue::id);
  if (issue == workspace.issues.end()) return false;
  // The shard alone: a save that failed may have left store.meta unreadable,
  // and the record is there all the same.
  auto opened = workspace::open_workspace(root, workspace::OpenOptions::issue_shard(std::string(id)));
  if (!opened || opened->issues.empty()) return false;
  const records::WorkspaceIssue& stored = opened->issues.front();
  return stored.id == issue->id && stored.title == issue->title && stored.description == issue->description &&
         stored.recorded_at == issue->recorded_at;
}

// Adds the issue to the plan `target` gives (a no-op when it is there), once
// more on a fresh load when another writer changed the plans meanwhile.
core::Status enrol_after_save(
    const std::filesystem::path& root, std::string_view issue_id,
    const std::function<core::Result<plans::PlanTarget>(const plans::PlanState&)>& target) {
  return workspace::retry_lost_save_race([&]() -> core::Status {
    CORE_TRY_ASSIGN(state, plans::load_plan_state_checked(root));
    CORE_TRY_ASSIGN(chosen, target(state));
    CORE_TRY(plans::resolve_new_issue_plan(state, chosen, issue_id, plans::now_millis()));
    return plans::save_plan_state(state, root);
  });
}

}  // namespace

records::LabelRegistry filing_label_catalog(const std::filesystem::path& root) {
  records::LabelRegistry catalog;
  // The registry lives in store.meta: no record shard is read for it.
  if (auto meta = workspace::open_store_meta(root)) {
    catalog = std::move(meta->labels);
    store::backfill_label_entries(catalog.entries);
  }
  if (catalog.entries.empty()) catalog = records::catalog_label_registry();
  return catalog;
}

FilingResult<FiledIssue> file_issue(const std::filesystem::path& root, const IssueFiling& filing,
                                    const std::optional<std::string>& plan, const FileIssueOptions& options) {
  // A store whose store-wide record cannot be read is named as such, not
  // taken for a store without plans.
  std::optional<plans::PlanTarget> target;
  // A clone without a store of its own takes its remote's first, as a
  // command's first load does, so that the plans checked are the remote's
  // rather than none at all.
  if (!store::store_exists(root))
    if (auto obtained = git::configure_store_fetch_refspec(root); !obtained)
      return std::unexpected(failed(FilingFailure::Unreadable, obtained.error()));
  if (options.store_record_first || !options.replay) {
    auto stored = plans::load_plan_state_checked(root);
    if (!stored && store::store_exists(root))
      return std::unexpected(failed(FilingFailure::Unreadable, stored.error()));
    // A filing that cannot be a replay of an earlier one has its plan target
    // checked first, before anything is read for it.
    if (!options.replay && !options.into_active_plan) {
      auto checked = plans::validate_plan_target(stored ? *stored : plans::load_plan_state(root), plan);
      if (!checked) return std::unexpected(refused(violation_of(FilingCheck::PlanTarget, checked.error(), "plan"), {}));
      target = std::move(*checked);
    }
  }

  auto labels = check_before_load(filing_label_catalog(root), filing, options.scope_contract_required);
  if (!labels) return std::unexpected(std::move(labels.error()));

  // The issues a filing reads or changes: the blockers it names, the
  // declined ones its title is compared with, one numbered last (the new
  // one goes after it) and, when it starts active, the active ones it sends
  // back to the backlog.
  store::IssueSelection selection;
  selection.ids = filing.depends_on;
  selection.statuses = {records::IssueStatus::Declined};
  if (filing.status == records::IssueStatus::Active) selection.statuses.push_back(records::IssueStatus::Active);
  selection.largest_sort_order = true;

  // Load, check, file, enrol and save as one attempt: a writer that took the
  // chosen id first, or changed the plans in a way this enrolment cannot
  // merge with, makes it start again on a fresh load with the next free id.
  FiledIssue filed;
  filed.labels = labels->known;
  filed.stripped = labels->stripped;
  std::optional<FilingRefusal> refusal;
  std::optional<issues::CreatedIssue> written;  // the new issue when a failed save wrote its record
  bool enrolled_in_save = false;
  auto attempt = workspace::retry_lost_save_race([&]() -> core::Status {
    refusal.reset();
    written.reset();
    enrolled_in_save = false;
    auto opened = options.open(selection);
    if (!opened) {
      refusal = failed(FilingFailure::LoadFailed, opened.error());
      return core::fail(refusal->error.message);
    }
    workspace::Workspace& workspace = *opened;
    if (options.replay) {
      if (auto existing = options.replay(workspace)) {
        filed.created = std::move(*existing);
        filed.replayed = true;
        return {};
      }
    }
    auto state = plans::load_plan_state_checked(root);
    if (!state && store::store_exists(root)) {
      refusal = failed(FilingFailure::Unreadable, state.error());
      return core::fail(refusal->error.message);
    }
    plans::PlanState plan_state = state ? std::move(*state) : plans::load_plan_state(root);

    std::vector<FilingViolation> found;
    if (options.check_sizes) {
      if (auto v = issues::check_title_length(filing.title)) found.push_back({FilingCheck::Size, {}, *v, {}});
      for (auto& v : issues::check_contract_sizes(filing.description, issues::SCOPE_FIELDS))
        found.push_back({FilingCheck::Size, {}, std::move(v), {}});
      if (!options.every_violation && !found.empty()) found.resize(1);
    }
    if (options.replay && !options.into_active_plan && (options.every_violation || found.empty())) {
      auto checked = plans::validate_plan_target(plan_state, plan);
      if (!checked)
        found.push_back(violation_of(FilingCheck::PlanTarget, checked.error(), "plan"));
      else
        target = std::move(*checked);
    }
    check_refs(workspace, filing, options.every_violation, found);
    if (!found.empty()) {
      refusal = FilingRefusal{};
      refusal->violations = std::move(found);
      refusal->stripped = filed.stripped;
      return core::fail(refusal->violations.front().violation.message);
    }

    auto created =
        issues::create_issue(workspace, new_issue_request(filing, labels->known), filing.decision_refs, filing.depends_on);
    if (!created) {
      refusal = failed(FilingFailure::NotFiled, created.error());
      return std::unexpected(created.error());
    }
    if (filing.annotate)
      if (auto* issue = records::find_issue(workspace.issues, created->id)) filing.annotate(*issue);

    enrolled_in_save = options.enrol_in_save && !(options.new_plan_after_save && target &&
                                                  std::holds_alternative<plans::NewPlanTarget>(*target));
    if (!enrolled_in_save) {
      if (auto saved = workspace::save_workspace(workspace); !saved) {
        if (workspace::lost_save_race(saved.error())) return saved;
        refusal = failed(FilingFailure::SaveFailed, saved.error());
        return saved;
      }
      filed.created = std::move(*created);
      return {};
    }

    // The enrolment against the plans as they are now; the plans refusing
    // it saves nothing.
    filed.record.plan_before = plan_state;
    if (options.into_active_plan) {
      plans::append_to_plan(plans::active_plan_entries(plan_state), "local", created->id);
    } else if (auto resolved = plans::resolve_new_issue_plan(plan_state, *target, created->id, plans::now_millis());
               !resolved) {
      refusal = failed(FilingFailure::Unenrolled, resolved.error());
      refusal->kept.push_back(*created);
      return core::fail(refusal->error.message);
    }
    // The base is the store as it was opened until the save moves it on.
    FilingRecord noted;
    note_changed_issues(noted, workspace.base.issues, workspace.issues);
    if (auto saved = plans::save_workspace_and_plan_state(workspace, plan_state); !saved) {
      if (workspace::lost_save_race(saved.error())) return saved;
      refusal = failed(FilingFailure::SaveFailed, saved.error());
      // Any failure but a lost race may have come after the record shards
      // were written.
      if (filed_record_on_disk(root, workspace, created->id)) {
        written = *created;
        filed.record.changed = std::move(noted.changed);
      }
      return saved;
    }
    filed.record.changed = std::move(noted.changed);
    filed.record.plan_saved = std::move(plan_state);
    filed.record.created = {created->id};
    filed.created = std::move(*created);
    return {};
  });
  if (!attempt) {
    FilingRefusal refusal_out = refusal ? std::move(*refusal) : failed(FilingFailure::NotFiled, attempt.error());
    refusal_out.stripped = filed.stripped;
    if (refusal_out.failure == FilingFailure::Unenrolled) return std::unexpected(std::move(refusal_out));
    // A save that failed after writing the new issue's record takes it out
    // again, so that the same filing run once more files it once.
    if (written) {
      filed.record.created = {written->id};
      filed.record.plan_saved.reset();
      if (auto withdrawn = withdraw_filing(root, filed.record); !withdrawn) {
        refusal_out.kept.push_back(*written);
        refusal_out.withdraw_error = withdrawn.error();
      }
    }
    return std::unexpected(std::move(refusal_out));
  }
  if (enrolled_in_save && !filed.replayed) return filed;

  // Enrolled after the save: the target as the plans stand now (a replay's
  // plan may have been made meanwhile).
  auto enrolled = enrol_after_save(root, filed.created.id, [&](const plans::PlanState& state) {
    const std::optional<plans::PlanTarget> checked = filed.replayed ? std::nullopt : target;
    if (options.enrol_target) return options.enrol_target(state, checked);
    if (checked) return core::Result<plans::PlanTarget>(*checked);
    return plans::validate_plan_target(state, plan);
  });
  if (!enrolled) {
    FilingRefusal refusal_out = failed(FilingFailure::EnrolFailed, enrolled.error());
    refusal_out.kept.push_back(filed.created);
    refusal_out.replayed = filed.replayed;
    return std::unexpected(std::move(refusal_out));
  }
  filed.record.created = {filed.created.id};
  return filed;
}

FilingResult<DecomposedIssue> decompose_issue(const std::filesystem::path& root, const DecomposeRequest& request,
                                              const DecomposeOptions& options) {
  auto opened = options.open();
  if (!opened) return std::unexpected(failed(FilingFailure::LoadFailed, opened.error()));
  workspace::Workspace& workspace = *opened;
  const std::vector<records::WorkspaceIssue> before = workspace.issues;

  DecomposedIssue out;
  std::vector<issues::ChildRequest> children;
  if (!request.children.empty()) {
    const records::LabelRegistry catalog = filing_label_catalog(root);
    for (const IssueFiling& child : request.children) {
      auto labels = check_before_load(catalog, child);
      if (!labels) {
        FilingRefusal refusal = std::move(labels.error());
        refusal.child = children.size();
        refusal.stripped.insert(refusal.stripped.begin(), out.stripped.begin(), out.stripped.end());
        return std::unexpected(std::move(refusal));
      }
      out.stripped.insert(out.stripped.end(), labels->stripped.begin(), labels->stripped.end());
      std::vector<FilingViolation> found;
      check_refs(workspace, child, false, found);
      if (!found.empty()) {
        FilingRefusal refusal = refused(std::move(found.front()), out.stripped);
        refusal.child = children.size();
        return std::unexpected(std::move(refusal));
      }
      issues::ChildRequest child_request;
      child_request.request = new_issue_request(child, std::move(labels->known));
      child_request.decision_refs = child.decision_refs;
      child_request.depends_on = child.depends_on;
      children.push_back(std::move(child_request));
    }
    auto decomposed =
        issues::decompose(workspace, workspace::load_plan_state(root).named_plans.plans, request.parent, children);
    if (!decomposed) {
      FilingRefusal refusal = failed(FilingFailure::NotFiled, decomposed.error());
      refusal.stripped = out.stripped;
      return std::unexpected(std::move(refusal));
    }
    for (std::size_t i = 0; i < decomposed->children.size() && i < request.children.size(); ++i)
      if (request.children[i].annotate)
        if (auto* issue = records::find_issue(workspace.issues, decomposed->children[i].id))
          request.children[i].annotate(*issue);
    out.decomposed = std::move(*decomposed);
  }
  if (!request.links.empty()) {
    auto linked = issues::link_decomposition(workspace.issues, request.parent, request.links);
    if (!linked) {
      FilingRefusal refusal = failed(FilingFailure::NotFiled, linked.error());
      refusal.stripped = out.stripped;
      return std::unexpected(std::move(refusal));
    }
    out.linked = std::move(*linked);
  }
  if (auto saved = workspace::save_workspace(workspace); !saved) {
    FilingRefusal refusal = failed(FilingFailure::SaveFailed, saved.error());
    refusal.stripped = out.stripped;
    return std::unexpected(std::move(refusal));
  }
  if (out.decomposed)
    for (const auto& created : out.decomposed->children) out.record.created.push_back(created.id);
  note_changed_issues(out.record, before, workspace.issues);

  if (out.decomposed && !out.decomposed->children.empty() && out.decomposed->inherited_plan_id) {
    const plans::PlanTarget target{plans::ExistingPlanTarget{*out.decomposed->inherited_plan_id}};
    std::optional<plans::PlanState> plan_before;
    auto enrolled = workspace::retry_lost_save_race([&]() -> core::Result<plans::PlanState> {
      plans::PlanState state = plans::load_plan_state(root);
      plan_before = state;
      for (const auto& child : out.decomposed->children)
        CORE_TRY(plans::resolve_new_issue_plan(state, target, child.id, plans::now_millis()));
      CORE_TRY(plans::save_plan_state(state, root));
      return state;
    });
    if (!enrolled) {
      out.unenrolled = enrolled.error();
      return out;
    }
    out.record.plan_before = std::move(plan_before);
    out.record.plan_saved = std::move(*enrolled);
  }
  return out;
}

core::Status withdraw_filing(const std::filesystem::path& root, const FilingRecord& record) {
  CORE_TRY(workspace::retry_lost_save_race([&]() -> core::Status {
    CORE_TRY_ASSIGN(workspace, workspace::open_workspace(root, workspace::OpenOptions::as_stored()));
    std::erase_if(workspace.issues, [&](const records::WorkspaceIssue& issue) {
      return std::find(record.created.begin(), record.created.end(), issue.id) != record.created.end();
    });
    for (auto& issue : workspace.issues)
      for (const auto& [before, saved] : record.changed)
        if (issue.id == saved.id && issue == saved) issue = before;
    return workspace::save_workspace(workspace);
  }));
  if (!record.plan_saved) return {};
  return workspace::retry_lost_save_race([&]() -> core::Status {
    CORE_TRY_ASSIGN(plan, plans::load_plan_state_checked(root));
    const plans::PlanState& saved = *record.plan_saved;
    if (record.plan_before && plan.entries == saved.entries && plan.named_plans == saved.named_plans &&
        plan.active_plan_id == saved.active_plan_id) {
      plan.entries = record.plan_before->entries;
      plan.named_plans = record.plan_before->named_plans;
      plan.active_plan_id = record.plan_before->active_plan_id;
    } else {
      for (const auto& id : record.created) {
        plans::remove_plan_entry(plan.entries, "local", id);
        for (auto& named : plan.named_plans) plans::remove_plan_entry(named.entries, "local", id);
      }
    }
    return plans::save_plan_state(plan, root);
  });
}

}  // namespace model::commands
