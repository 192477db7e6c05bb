// `kavel new`: the filing discipline (a named plan home, an explicit ADR
// linkage and blocker declaration, a complete Scope Contract, at most five
// known labels), then the issue, its save and its plan enrolment.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "core/join.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "handlers.hpp"
#include "handlers_issues.hpp"
#include "main_dispatch/dispatch.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/issues/issue_create.hpp"
#include "model/services/issues/issue_edit_refs.hpp"
#include "model/services/issues/service_decompose.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/services/plans/plan_service.hpp"
#include "model/services/plans/plan_state.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace_owner.hpp"
#include "main_dispatch/output.hpp"
#include "model/store/store_sync.hpp"
#include "workspace_open.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

std::expected<std::vector<std::string>, std::string> parse_explicit_list(const std::optional<std::string>& value,
                                                                         std::string_view missing,
                                                                         std::string_view empty) {
  if (!value) return std::unexpected(std::string(missing));
  std::string trimmed(core::trim(*value));
  if (core::ascii_lower(trimmed) == "none") return std::vector<std::string>{};
  auto ids = core::split_commas(trimmed);
  if (ids.empty()) return std::unexpected(std::string(empty));
  return ids;
}

constexpr std::string_view kDecisionsMissing =
    "Error: issue creation requires an explicit ADR linkage.\n\nLink the governing decision(s):  --decisions "
    "DEC-31,DEC-30\nOr assert none constrains it:    --decisions none\n\n(presence required, not correctness "
    "\xe2\x80\x94 ADR-02 / DEC-12)";
constexpr std::string_view kDecisionsEmpty =
    "Error: --decisions was empty. Use `--decisions none` to assert no ADR constrains this issue.";
constexpr std::string_view kDependsMissing =
    "Error: issue creation requires an explicit blocker declaration.\n\nDeclare the blocking issue(s):   "
    "--depends-on CLI-31,STOR-09\nOr assert none blocks it:        --depends-on none\n\n(presence required, not "
    "correctness \xe2\x80\x94 DEC-43)";
constexpr std::string_view kDependsEmpty =
    "Error: --depends-on was empty. Use `--depends-on none` to assert no issue blocks this one.";

std::expected<std::string, std::string> read_description(const std::optional<std::string>& description,
                                                         const std::optional<fs::path>& file) {
  if (description && file)
    return std::unexpected("Use either --description or --description-file, not both (got " + file->string() + ")");
  if (description) return *description;
  if (!file) return std::string();
  auto text = core::read_input_text_file(*file, "--description-file", "Failed to read description from " + file->string());
  if (!text) return std::unexpected(text.error().message);
  return std::move(*text);
}

bool has_priority_label(const std::vector<std::string>& labels) {
  return std::any_of(labels.begin(), labels.end(), [](const std::string& key) {
    return key == "urgent" || key == "important" || key == "mid" || key == "later" || key == "shelved";
  });
}

// What one filing saved, so that it can be taken back when it cannot be
// kept: a retry of the same command then files it once.
struct Filing {
  std::vector<std::string> created;  // the new issues
  // The other issues it changed: before, and as saved.
  std::vector<std::pair<model::records::WorkspaceIssue, model::records::WorkspaceIssue>> changed;
  std::optional<model::services::plans::PlanState> plan_before, plan_saved;
};

void note_changed_issues(Filing& filing, const std::vector<model::records::WorkspaceIssue>& before,
                         const std::vector<model::records::WorkspaceIssue>& saved) {
  filing.changed.clear();
  std::unordered_map<std::string_view, const model::records::WorkspaceIssue*> by_id;
  by_id.reserve(before.size());
  for (const auto& issue : before) by_id.emplace(issue.id, &issue);  // the first of an id, as a search finds it
  for (const auto& issue : saved) {
    const auto was = by_id.find(issue.id);
    if (was != by_id.end() && !(*was->second == issue)) filing.changed.emplace_back(*was->second, issue);
  }
}

// The store's label registry when it has one (with the built-in labels it
// lacks filled in, as a load does), else the built-in catalogue.
model::records::LabelRegistry store_label_catalog(const fs::path& root) {
  model::records::LabelRegistry catalog;
  if (auto meta = model::store::load_store_meta(root)) {
    catalog = std::move(meta->labels);
    model::store::backfill_label_entries(catalog.entries);
  }
  if (catalog.entries.empty()) catalog = model::records::catalog_label_registry();
  return catalog;
}

// Whether the store holds the record of `id` as this workspace filed it:
// after a failed save, whether the save got as far as writing it.
bool filed_record_on_disk(const fs::path& root, const model::workspace::Workspace& workspace, std::string_view id) {
  const auto issue = std::ranges::find(workspace.issues, id, &model::records::WorkspaceIssue::id);
  if (issue == workspace.issues.end()) return false;
  auto record = model::store::read_issue_shard(root, id);
  if (!record || !*record) return false;
  const model::records::IssueRecord& stored = **record;
  return stored.issue_id == issue->id && stored.title == issue->title && stored.description_md == issue->description &&
         stored.recorded_at == issue->recorded_at;
}

// Takes a filing back the way it was saved, through the same store writes:
// its new issues go, and each issue or plan it changed gets its earlier form
// again unless another writer has changed it since (a plan changed since
// only loses the new issues' entries).
core::Status withdraw_filing(const fs::path& root, const Filing& filing) {
  CORE_TRY(model::workspace::retry_lost_save_race([&]() -> core::Status {
    model::workspace::Workspace workspace = open_workspace_or_exit(root);
    std::erase_if(workspace.issues, [&](const model::records::WorkspaceIssue& issue) {
      return std::find(filing.created.begin(), filing.created.end(), issue.id) != filing.created.end();
    });
    for (auto& issue : workspace.issues)
      for (const auto& [before, saved] : filing.changed)
        if (issue.id == saved.id && issue == saved) issue = before;
    return model::workspace::save_workspace(workspace);
  }));
  if (!filing.plan_saved) return {};
  return model::workspace::retry_lost_save_race([&]() -> core::Status {
    CORE_TRY_ASSIGN(plan, model::services::plans::load_plan_state_checked(root));
    const model::services::plans::PlanState& saved = *filing.plan_saved;
    if (filing.plan_before && plan.entries == saved.entries && plan.named_plans == saved.named_plans &&
        plan.active_plan_id == saved.active_plan_id) {
      plan.entries = filing.plan_before->entries;
      plan.named_plans = filing.plan_before->named_plans;
      plan.active_plan_id = filing.plan_before->active_plan_id;
    } else {
      for (const auto& id : filing.created) {
        model::services::plans::remove_plan_entry(plan.entries, "local", id);
        for (auto& named : plan.named_plans) model::services::plans::remove_plan_entry(named.entries, "local", id);
      }
    }
    return model::services::plans::save_plan_state(plan, root);
  });
}

}  // namespace

int handle_new(const fs::path& root, const cli::cmd::New& args) {
  // One load and one save, then the process ends: the loaded records are
  // the workspace's alone, not also this process's.
  model::store::keep_decoded_records(false);
  std::vector<std::string> labels = args.labels ? core::split_commas(*args.labels) : std::vector<std::string>{};

  // A store whose store-wide record cannot be read is named as such, not
  // taken for a store without plans.
  auto stored_plans = model::services::plans::load_plan_state_checked(root);
  if (!stored_plans && model::store::store_exists(root)) {
    error_line(stored_plans.error().text());
    return kExitFailure;
  }
  auto target = model::services::plans::validate_plan_target(
      stored_plans ? *stored_plans : model::services::plans::load_plan_state(root), args.plan);
  if (!target) {
    err_line(target.error().text());  // already a complete "Error: ..." refusal
    return kExitFailure;
  }
  auto description = read_description(args.description, args.description_file);
  if (!description) {
    error_line(description.error());
    return kExitFailure;
  }

  // The store's label registry when it has one, else the built-in catalogue.
  // The registry is part of store.meta: no record is read for it.
  const model::records::LabelRegistry catalog = store_label_catalog(root);
  auto split = model::services::issues::check_labels(catalog, labels);
  if (!split) {
    error_line(split.error().text());
    return kExitFailure;
  }
  if (!split->unknown.empty())
    err_line("Note: unknown label(s) stripped: " + core::join(split->unknown | core::skip_leading_empty, ", ") +
             ". Valid: " + model::services::issues::join_label_keys(catalog));

  const std::string use_line = "\n\nUse: kavel new \"<title>\" --description-file <file>";
  const std::string syntax =
      "\n\nA valid Scope Contract uses this exact syntax:\n\n" + model::services::issues::scope_contract_template();
  if (core::trim(*description).empty()) {
    error_line("description is required and must contain a complete Scope Contract." + syntax + use_line);
    return kExitFailure;
  }
  if (auto missing = model::services::issues::missing_scope_fields(*description); !missing.empty()) {
    error_line("incomplete Scope Contract. Missing fields:\n" +
               model::services::issues::missing_field_lines(*description, missing) + syntax + use_line);
    return kExitFailure;
  }

  auto decisions = parse_explicit_list(args.decisions, kDecisionsMissing, kDecisionsEmpty);
  if (!decisions) {
    err_line(decisions.error());
    return kExitFailure;
  }
  auto blockers = parse_explicit_list(args.depends_on, kDependsMissing, kDependsEmpty);
  if (!blockers) {
    err_line(blockers.error());
    return kExitFailure;
  }

  model::records::IssueStatus status = model::records::IssueStatus::Active;
  if (!args.active) {
    auto parsed = model::services::issues::parse_issue_status(args.status);
    if (!parsed) {
      error_line(parsed.error().text());
      return kExitFailure;
    }
    status = *parsed;
  }
  bool prioritised = has_priority_label(split->registered);

  model::services::issues::NewIssueRequest request;
  request.title = args.title;
  request.category = args.category;
  request.status = status;
  request.labels = split->registered;
  request.description = *description;
  request.document = args.file.value_or("issues-active.md");

  // The issues a filing reads or changes: the blockers it names, the
  // declined ones its title is compared with, one numbered last (the new
  // one goes after it) and, when it starts active, the active ones it sends
  // back to the backlog.
  model::store::IssueSelection selection;
  selection.ids = *blockers;
  selection.statuses = {model::records::IssueStatus::Declined};
  if (status == model::records::IssueStatus::Active) selection.statuses.push_back(model::records::IssueStatus::Active);
  selection.largest_sort_order = true;

  // Load, file, enrol and save as one attempt, in one store write: a writer
  // that took the chosen id first, or changed the plans in a way this
  // enrolment cannot merge with, makes it start again on a fresh load with
  // the next free id. The record shards are written before store.meta, so
  // a crash between them leaves the issue filed and not yet enrolled, and
  // one after them both.
  Filing filing;
  std::optional<core::Beside> freeing;
  // Set when the plans refuse the enrolment: nothing was saved then.
  std::optional<core::Error> unenrolled;
  // The new issue when the save failed after it wrote its record.
  std::optional<model::services::issues::CreatedIssue> written;
  auto filed = model::workspace::retry_lost_save_race([&]() -> core::Result<model::services::issues::CreatedIssue> {
    unenrolled.reset();
    model::workspace::Workspace& workspace = open_workspace_for_write_until_exit(root, selection);
    if (auto checked = model::services::issues::validate_decision_refs(workspace, *decisions); !checked) {
      return std::unexpected(checked.error());
    }
    if (auto checked = model::services::issues::validate_issue_refs(workspace, "", "depends_on", *blockers); !checked) {
      return std::unexpected(checked.error());
    }
    CORE_TRY_ASSIGN(created, model::services::issues::create_issue(workspace, request, *decisions, *blockers));
    // The enrolment against the plans as they are now.
    auto plan = model::services::plans::load_plan_state_checked(root);
    if (plan) {
      filing.plan_before = *plan;
      if (auto resolved = model::services::plans::resolve_new_issue_plan(*plan, *target, created.id,
                                                                         model::services::plans::now_millis());
          !resolved)
        plan = std::unexpected(resolved.error());
    }
    if (!plan) {
      unenrolled = plan.error();
      return created;
    }
    // The base is the store as it was opened until the save moves it on.
    Filing noted;
    note_changed_issues(noted, workspace.base.issues, workspace.issues);
    if (auto saved = model::services::plans::save_workspace_and_plan_state(workspace, *plan); !saved) {
      // A lost race wrote nothing; any other failure may have come after
      // the record shards were written.
      if (!model::workspace::lost_save_race(saved.error()) && filed_record_on_disk(root, workspace, created.id)) {
        written = created;
        filing.changed = std::move(noted.changed);
      }
      return std::unexpected(saved.error());
    }
    // Saved: the issues as they were loaded are not looked at again. They
    // are freed on a helper thread while the commit goes on, so that the
    // commit's walk of the store reuses their memory.
    freeing.emplace([issues = std::move(workspace.base.issues)]() mutable { issues = {}; });
    filing.changed = std::move(noted.changed);
    filing.plan_saved = std::move(*plan);
    return created;
  });
  if (!filed) {
    // A save that failed after writing the new issue's record takes it
    // out again, so that running the same command once more files it once.
    if (written) {
      filing.created = {written->id};
      filing.plan_saved.reset();
      if (auto withdrawn = withdraw_filing(root, filing); !withdrawn) {
        error_line("[" + written->id + "] " + written->title + " is saved in the working store but not enrolled in " +
                   "its plan: " + filed.error().text() + "; it could not be taken out again either: " +
                   withdrawn.error().text());
        return kExitFailure;
      }
    }
    error_line(filed.error().text());
    return kExitFailure;
  }
  const model::services::issues::CreatedIssue& created = *filed;
  if (unenrolled) {
    error_line("plan enrollment failed, so [" + created.id + "] was not kept: " + unenrolled->text());
    return kExitFailure;
  }
  filing.created = {created.id};
  // Committed before it is reported: an issue that cannot be committed is
  // taken out again, so the same command run once more files it once.
  auto committed = commit_store_mutation(root);
  if (!committed) {
    auto withdrawn = withdraw_filing(root, filing);
    if (withdrawn)
      error_line("nothing was filed, because [" + created.id + "] " + created.title +
                 " could not be committed to refs/kavel/store: " + committed.error().text());
    else
      error_line("[" + created.id + "] " + created.title +
                 " is saved in the working store but not committed to refs/kavel/store: " + committed.error().text() +
                 "; it could not be taken out again either: " + withdrawn.error().text());
    return kExitFailure;
  }
  // Another clone filed the same id first: the id this issue ended with.
  out_line("Created [" + model::store::final_issue_id(*committed, created.id) + "] " + created.title);
  report_store_publish(*committed);
  if (!created.similar_retired.empty()) {
    err_line("Note: similar retired (declined/superseded) issues already exist \xe2\x80\x94 review before proceeding:");
    for (const auto& similar : created.similar_retired) err_line("  [" + similar.id + "] " + similar.title);
  }
  if (!prioritised)
    err_line("Note: assess urgency at creation with --labels: urgent=cross-plan interrupt, important=high-value "
             "active-plan work, mid=normal, later=deferred, shelved=retained/excluded; or intentionally leave it "
             "unlabeled (DEC-90).");
  return kExitOk;
}

int handle_decompose(const fs::path& root, const cli::cmd::Decompose& args) {
  if (!args.title && args.link.empty()) {
    error_line("decompose needs a child title (to file a new issue) and/or --link <id> (to attach existing issues "
               "under the parent).");
    return kExitFailure;
  }
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  const std::vector<model::records::WorkspaceIssue> before = workspace.issues;
  std::vector<model::services::issues::CreatedIssue> filed;
  std::optional<std::string> parent_plan;
  std::string linked_line;
  if (args.title) {
    auto description = read_description(args.description, args.description_file);
    if (!description) {
      error_line(description.error());
      return kExitFailure;
    }
    const std::string syntax =
        "\n\nA valid Scope Contract uses this exact syntax:\n\n" + model::services::issues::scope_contract_template();
    if (core::trim(*description).empty()) {
      error_line("the child needs a complete Scope Contract." + syntax +
                 "\n\nUse: kavel decompose <parent> \"<title>\" --description-file <file>");
      return kExitFailure;
    }
    if (auto missing = model::services::issues::missing_scope_fields(*description); !missing.empty()) {
      error_line("incomplete Scope Contract. Missing fields:\n" +
                 model::services::issues::missing_field_lines(*description, missing) + syntax);
      return kExitFailure;
    }
    auto decisions = parse_explicit_list(args.decisions, kDecisionsMissing, kDecisionsEmpty);
    if (!decisions) {
      err_line(decisions.error());
      return kExitFailure;
    }
    auto blockers = parse_explicit_list(args.depends_on, kDependsMissing, kDependsEmpty);
    if (!blockers) {
      err_line(blockers.error());
      return kExitFailure;
    }
    if (auto checked = model::services::issues::validate_decision_refs(workspace, *decisions); !checked) {
      error_line(checked.error().text());
      return kExitFailure;
    }
    if (auto checked = model::services::issues::validate_issue_refs(workspace, "", "depends_on", *blockers); !checked) {
      error_line(checked.error().text());
      return kExitFailure;
    }
    std::vector<std::string> labels = args.labels ? core::split_commas(*args.labels) : std::vector<std::string>{};
    const model::records::LabelRegistry catalog = store_label_catalog(root);
    auto split = model::services::issues::check_labels(catalog, labels);
    if (!split) {
      error_line(split.error().text());
      return kExitFailure;
    }
    if (!split->unknown.empty())
      err_line("Note: stripped unknown labels: " + core::join(split->unknown | core::skip_leading_empty, ", "));

    model::services::issues::ChildRequest child;
    child.request.title = *args.title;
    child.request.category = args.category;
    child.request.labels = split->registered;
    child.request.description = *description;
    child.request.document = "issues-active.md";
    child.request.status = model::records::IssueStatus::Backlog;
    child.decision_refs = *decisions;
    child.depends_on = *blockers;
    auto result = model::services::issues::decompose(
        workspace, model::workspace::load_plan_state(root).named_plans.plans, args.parent, {child});
    if (!result) {
      error_line(result.error().text());
      return kExitFailure;
    }
    filed = result->children;
    parent_plan = result->inherited_plan_id;
  }
  if (!args.link.empty()) {
    auto linked = model::services::issues::link_decomposition(workspace.issues, args.parent, args.link);
    if (!linked) {
      error_line(linked.error().text());
      return kExitFailure;
    }
    linked_line = "Linked under [" + linked->parent_id + "]: " + core::join(linked->linked, ", ");
  }
  if (auto saved = model::workspace::save_workspace(workspace); !saved) {
    error_line(saved.error().text());
    return kExitFailure;
  }
  Filing filing;
  for (const auto& created : filed) filing.created.push_back(created.id);
  note_changed_issues(filing, before, workspace.issues);
  // Reported once saved and committed, so a failed save never claims a child.
  auto report = [&] {
    for (const auto& created : filed) out_line("Created child [" + created.id + "] " + created.title);
    if (!linked_line.empty()) out_line(linked_line);
  };
  if (!filed.empty() && parent_plan) {
    model::services::plans::PlanState plan = model::services::plans::load_plan_state(root);
    filing.plan_before = plan;
    for (const auto& created : filed)
      if (auto enrolled = model::services::plans::resolve_new_issue_plan(
              plan, model::services::plans::ExistingPlanTarget{*parent_plan}, created.id,
              model::services::plans::now_millis());
          !enrolled) {
        report();
        err_line("Warning: child created but plan enrollment failed: " + enrolled.error().text());
        return kExitFailure;
      }
    if (auto saved = model::services::plans::save_plan_state(plan, root); !saved) {
      report();
      err_line("Warning: child created but plan enrollment failed: " + saved.error().text());
      return kExitFailure;
    }
    filing.plan_saved = std::move(plan);
  }
  if (filed.empty()) {
    report();
    return kExitOk;
  }
  // A child that cannot be committed is taken out again with the links made
  // for it, so the same command run once more files it once.
  auto committed = commit_store_mutation(root);
  if (!committed) {
    std::string ids;
    for (const auto& created : filed) ids += (ids.empty() ? "[" : ", [") + created.id + "]";
    auto withdrawn = withdraw_filing(root, filing);
    if (withdrawn)
      error_line("nothing was filed, because " + ids + " could not be committed to refs/kavel/store: " +
                 committed.error().text());
    else
      error_line(ids + (filed.size() == 1 ? " is" : " are") +
                 " saved in the working store but not committed to refs/kavel/store: " + committed.error().text() +
                 "; it could not be taken out again either: " + withdrawn.error().text());
    return kExitFailure;
  }
  report();
  report_store_publish(*committed);
  return kExitOk;
}

}  // namespace main_dispatch
