// A project with what the Home page shows: issues filed, started and landed
// (with facts), a plan of twelve entries, a decision, and the durability
// log of two update cycles. Times are relative to now, so ages read well.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/time.hpp"
#include "git/durability.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/workspace/workspace_ops.hpp"

namespace ui_test {

inline std::string ago(std::chrono::seconds back) {
  // Cast to nanoseconds before subtracting, so the time point handed to the formatter has one
  // fixed precision whatever the system clock's own tick is.
  return core::format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
                              back);
}

// With fewer than five issues the active one is missing, and with fewer than four some of the done
// ones are too.
inline void fill_home_fixture(const std::filesystem::path& root, int plan_issues = 12) {
  using namespace std::chrono_literals;
  using model::records::IssueStatus;
  static const char* kTitles[] = {"Sign-in form",      "Sign-out button",  "Session expiry",    "Password reset",
                                  "Remember this device", "Audit log page", "Rate limit logins", "Two-step codes",
                                  "Account settings",  "Profile photo",    "Delete account",    "Export my data"};
  for (int i = 0; i < plan_issues; ++i) {
    model::records::WorkspaceIssue issue;
    char id[16];
    // Two digits keep the ids in text order up to FIX-99.
    std::snprintf(id, sizeof id, "FIX-%02d", i + 1);
    issue.id = id;
    // Titles repeat after twelve: FIX-13 is a "Sign-in form" again.
    issue.title = kTitles[i % 12];
    issue.labels = {i % 2 ? "ui" : "auth"};
    // Three hours apart, later entries newer: with twelve issues the first was recorded 66 hours
    // ago and the last 33. The newest is 33 hours old whatever the count, so an issue is recorded
    // before the earliest start below, 26 hours ago.
    issue.recorded_at = ago(std::chrono::hours(30 + 3 * (plan_issues - i)));
    if (i < 4) {
      issue.status = IssueStatus::Done;
      // Two hours of work for each done issue: FIX-01 ran from 26 to 24 hours ago, FIX-04 from 11
      // to 9, so FIX-04 landed last.
      issue.started_at = ago(std::chrono::hours(26 - 5 * i));
      issue.closed_at = ago(std::chrono::hours(24 - 5 * i));
      // The file count differs per issue, 1 to 4, so a page that mixes up the facts of two issues
      // is noticed.
      model::services::issues::set_land_field(issue, "files", std::to_string(i + 1));
      model::services::issues::set_land_field(issue, "tests", "12");
    } else if (i == 4) {
      // FIX-05 is the one issue in progress; those after it keep the record's default status.
      issue.status = IssueStatus::Active;
      issue.started_at = ago(25min);
      issue.owner_id = "ada";
    }
    (void)model::workspace::add_issue_to_workspace_plan(root, std::move(issue));
  }
  // Opened after the loop, so that the copy saved back below already holds the issues just added.
  if (auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored())) {
    model::workspace::Decision decision;
    decision.decision_id = "ADR-001";
    decision.title = "Sessions live in signed cookies";
    decision.status = model::records::DecisionStatus::Accepted;
    decision.tags = {"auth"};
    decision.recorded_at = ago(20h);
    ws->decisions.push_back(std::move(decision));
    (void)model::workspace::save_workspace(*ws);
  }
  for (int cycle = 0; cycle < 2; ++cycle) {
    auto rec = git::DurabilityRecorder::start(root);
    // The second cycle's id is moved on by one, so the two stay apart even if start() gave both
    // the same id.
    rec.cycle_id += std::uint64_t(cycle);
    using git::DurabilityState;
    using git::DurabilityStep;
    git::append_durability_event(rec, DurabilityStep::Fetch, DurabilityState::Started, {});
    git::append_durability_event(rec, DurabilityStep::Fetch, DurabilityState::Ok, git::DurabilityEventTexts{}.with_ref("origin"));
    git::append_durability_event(rec, DurabilityStep::FastForwardMain, DurabilityState::Skipped,
                                 git::DurabilityEventTexts{}.with_ref("main"));
    git::append_durability_event(rec, DurabilityStep::ReconcileStore, DurabilityState::Ok,
                                 git::DurabilityEventTexts{}.with_detail("issue records merged"));
    // The first cycle ends with a refused push and the second with a successful one, so the log
    // holds a failure followed by its recovery.
    git::append_durability_event(rec, DurabilityStep::AtomicPush, cycle ? DurabilityState::Ok : DurabilityState::Failed,
                                 git::DurabilityEventTexts{}.with_detail(cycle ? "pushed" : "remote refused"));
  }
}

}  // namespace ui_test
