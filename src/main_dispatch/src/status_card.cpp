/*
 * Turns a finished StatusCard into the JSON form of the status report. status_card_json is the
 * entry point: it walks the card section by section and hands each part to a small writer, which
 * returns a value and keeps no state. Two conventions for absence run through the writers: most
 * optional values leave their key out, while an absent focus or blocked step is written as an
 * explicit null. Enum states become fixed words, so readers depend on these strings and not on
 * enumerator numbers. An exception thrown while building or dumping the value comes back as a
 * failed Result.
 */
#include "main_dispatch/status_card.hpp"

#include "model/enable/adapters.hpp"

#include <exception>
#include "model/render/json_views.hpp"
#include "model/render/service_view.hpp"

namespace main_dispatch {

namespace {

using core::Json;

// An empty optional leaves the key out altogether, so a reader tells "not known" by the missing
// key and not by a null.
template <class T>
void put_if(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// Starting from Json::array() makes an empty vector come out as [] and not as null.
Json string_array(const std::vector<std::string>& values) {
  Json array = Json::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

// `write` may be a plain function or a lambda; it runs once per element, in order. As with
// string_array, no elements gives [].
template <class T, class Fn>
Json array_of(const std::vector<T>& values, Fn write) {
  Json array = Json::array();
  for (const auto& value : values) array.push_back(write(value));
  return array;
}


}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a new state
// without a word. The return after it covers a value outside the enumerators, which an integer
// cast can produce.
std::string_view durability_state_word(DurabilityState state) {
  switch (state) {
    case DurabilityState::NoRepository: return "no_repository";
    case DurabilityState::LocalOnly: return "local_only";
    case DurabilityState::RemoteNotReached: return "remote_not_reached";
    case DurabilityState::BackupUnconfirmed: return "backup_unconfirmed";
    case DurabilityState::BackedUp: return "backed_up";
  }
  return "no_repository";
}

// Anything that is not Consecutive reads as FREQUENCY, so a third NagKind would need its own
// branch here.
std::string_view nag_word(NagKind kind) { return kind == NagKind::Consecutive ? "CONSECUTIVE" : "FREQUENCY"; }

std::string host_readiness_line(const HostReadiness& e) { return model::enable::host_readiness_line(e); }

Json binary_currency_json(const BinaryCurrency& v) {
  Json o = Json::object();
  o["state"] = v.state;
  o["build_commit"] = v.build_commit;
  put_if(o, "source_tip", v.source_tip);
  put_if(o, "behind_by", v.behind_by);
  put_if(o, "remedy", v.remedy);
  put_if(o, "reason", v.reason);
  put_if(o, "binary_path", v.binary_path);
  return o;
}

Json owner_status_json(const OwnerStatus& v) {
  Json o = Json::object();
  o["state"] = v.state;
  o["workspace_root"] = v.workspace_root;
  put_if(o, "started_at_unix_secs", v.started_at_unix_secs);
  o["completed_mutations"] = v.completed_mutations;
  o["full_loads"] = v.full_loads;
  put_if(o, "error", v.error);
  return o;
}

// `ahead_by` is 0 both when nothing is waiting and when the count could not be told;
// `remote_unknown` is what separates the two, so both are written even when they are 0 and false.
Json store_sync_json(const StoreSyncStatus& v) {
  Json o = Json::object();
  o["store_ref"] = v.store_ref;
  o["state"] = v.state;
  o["ahead_by"] = v.ahead_by;
  o["remote_unknown"] = v.remote_unknown;
  put_if(o, "last_pushed_at", v.last_pushed_at);
  o["system_action"] = v.system_action;
  o["attention"] = v.attention;
  put_if(o, "minutes_stale", v.minutes_stale);
  o["currency"] = v.currency;
  return o;
}

Json sync_option_json(const git::SyncOption& v) {
  return Json{{"id", v.id}, {"label", v.label}, {"consequence", v.consequence}, {"git_steps", string_array(v.git_steps)}};
}

Json sync_question_json(const git::SyncDecision& v) {
  return Json{{"question", v.question},
              {"recommended", v.recommended},
              {"options", array_of(v.options, sync_option_json)}};
}

Json code_branch_json(const CodeBranchStatus& v) {
  Json o = Json::object();
  put_if(o, "branch", v.branch);
  put_if(o, "upstream", v.upstream);
  o["clean"] = v.clean;
  o["dirty"] = v.dirty;
  // The path list and its count travel together: a tree with no listed paths has neither key,
  // while `clean` and `dirty` are written in both cases.
  if (!v.dirty_paths.empty()) {
    o["dirty_paths"] = string_array(v.dirty_paths);
    o["dirty_count"] = v.dirty_count;
  }
  put_if(o, "ahead_by", v.ahead_by);
  put_if(o, "behind_by", v.behind_by);
  o["diverged"] = v.diverged;
  o["fast_forward_possible"] = v.fast_forward_possible;
  o["agent_action"] = v.agent_action;
  // The question with its options appears only when the branch needs a choice; otherwise the key
  // is missing.
  if (v.decision) o["decision"] = sync_question_json(*v.decision);
  return o;
}

// The last return takes whatever is not one of the two empty kinds to be WorktreePresent. A fourth
// alternative would make std::get throw, which status_card_json would report as a failure of the
// whole card.
Json worktree_state_json(const WorktreeState& v) {
  if (std::holds_alternative<WorktreeNotGitRepo>(v)) return Json{{"kind", "not_git_repo"}};
  if (std::holds_alternative<WorktreeNone>(v)) return Json{{"kind", "none"}};
  return Json{{"kind", "present"}, {"path", std::get<WorktreePresent>(v).path}};
}

Json contract_state_json(const ContractState& v) {
  return Json{{"complete", v.complete}, {"missing", string_array(v.missing)}};
}

Json focus_json(const FocusStatus& v) {
  return Json{{"id", v.id},
              {"title", v.title},
              {"status_label", v.status_label},
              {"worktree", worktree_state_json(v.worktree)},
              {"scope", contract_state_json(v.scope)},
              {"resolution", contract_state_json(v.resolution)},
              {"umbrella_ready", v.umbrella_ready}};
}

Json blocked_step_json(const BlockedStep& v) {
  return Json{{"commands", string_array(v.commands)}, {"reason", v.reason}};
}

Json durability_json(const DurabilityStatus& v) {
  Json o = Json::object();
  o["state"] = std::string(durability_state_word(v.state));
  o["summary"] = v.summary;
  o["on"] = v.on;
  put_if(o, "remote", v.remote);
  return o;
}

Json publish_line_json(const PublishLine& v) {
  Json o = Json::object();
  o["label"] = v.label;
  o["ahead_by"] = v.ahead_by;
  o["remote_unknown"] = v.remote_unknown;
  o["watermark_matches_tip"] = v.watermark_matches_tip;
  put_if(o, "last_pushed_at", v.last_pushed_at);
  put_if(o, "unconfirmed", v.unconfirmed);
  return o;
}

// Each kind writes just the fields that mean something for it: a deferral carries its reason and
// failure count, a conflict its paths. A `reason` set on a conflict is therefore not shown.
Json publish_health_json(const PublishHealth& v) {
  switch (v.kind) {
    case PublishHealth::Kind::None: return Json{{"state", "healthy"}};
    case PublishHealth::Kind::Deferred:
      return Json{{"state", "deferred"},
                  {"consecutive_failures", v.consecutive_failures},
                  {"escalated", v.escalated},
                  {"reason", v.reason}};
    case PublishHealth::Kind::Conflict: return Json{{"state", "conflict"}, {"paths", string_array(v.paths)}};
  }
  // Reached only by a value outside the enumerators, which reads as healthy like None.
  return Json{{"state", "healthy"}};
}

Json lifecycle_alert_json(const LifecycleAlert& v) {
  return Json{{"issue_id", v.issue_id}, {"state", v.state}, {"detail", v.detail}, {"recovery", v.recovery}};
}

Json urgent_review_json(const UrgentReview& v) {
  Json o = Json::object();
  o["ready_count"] = v.ready_count;
  o["blocked_count"] = v.blocked_count;
  o["top_ready"] = string_array(v.top_ready);
  put_if(o, "guidance", v.guidance);
  return o;
}

// Keeps the order of the vector. An empty one would give [], but status_card_json leaves the key
// out before calling this.
Json nag_list_json(const std::vector<NagKind>& v) {
  Json array = Json::array();
  for (NagKind kind : v) array.push_back(std::string(nag_word(kind)));
  return array;
}

Json host_readiness_json(const HostReadiness& v) { return model::enable::serialize_host_readiness(v); }

// The card is read and not changed. `store_uncommitted` gets no key here, which fits
// store_sections working it out for CardForm::Text alone.
core::Result<Json> status_card_json(const StatusCard& card) {
  try {
    Json o = Json::object();
    o["root"] = card.root;
    o["store_ok"] = card.store_ok;
    o["binary_currency"] = binary_currency_json(card.binary_currency);
    // Lists that report trouble are left out when empty, here and for leaked_worktrees and nag,
    // whereas publish, governing_decisions and host_readiness stay as [].
    if (!card.quarantined_records.empty())
      o["quarantined_records"] = array_of(card.quarantined_records, model::render::path_error_json);
    o["owner"] = owner_status_json(card.owner);
    o["active_plan"] = card.active_plan;
    o["store_sync"] = store_sync_json(card.store_sync);
    o["code_branch"] = code_branch_json(card.code_branch);
    // Written as null when there is no focus, so the key is present in every card; `blocked` below
    // follows the same rule.
    o["focus"] = card.focus ? focus_json(*card.focus) : Json(nullptr);
    o["recommended_next"] = card.recommended_next;
    o["blocked"] = card.blocked ? blocked_step_json(*card.blocked) : Json(nullptr);
    o["durability"] = durability_json(card.durability);
    o["publish"] = array_of(card.publish, publish_line_json);
    o["publish_health"] = publish_health_json(card.publish_health);
    if (!card.leaked_worktrees.empty()) o["leaked_worktrees"] = string_array(card.leaked_worktrees);
    if (card.lifecycle_alert) o["lifecycle_alert"] = lifecycle_alert_json(*card.lifecycle_alert);
    o["governing_decisions"] = array_of(card.governing_decisions, model::render::governing_decision_headline_json);
    o["urgent_review"] = urgent_review_json(card.urgent_review);
    if (!card.nag.empty()) o["nag"] = nag_list_json(card.nag);
    o["host_readiness"] = array_of(card.host_readiness, host_readiness_json);
    // Invalid UTF-8 in a stored text only shows up when the value is dumped.
    (void)o.dump();
    return o;
  } catch (const std::exception& e) {
    // Covers the trial dump as well as the building, so a caller gets an error with the
    // exception's text in place of a value that would throw later, at its own dump.
    return core::fail(e.what());
  }
}

}  // namespace main_dispatch
