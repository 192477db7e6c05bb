/*
 * Records one activity signal in the workspace store and reports what that did to the signals
 * already there. Input is checked and turned into a record first, then the store is opened, the
 * registry changed in memory and the result saved, so a bad request never touches the store. One
 * `now` serves for the stamps, the expiry test and the pruning, which keeps them consistent with
 * each other.
 */
#include "model/services/people/hero_service.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::people {

using namespace records;
using namespace store;
using namespace workspace;

// Matches the exact lower-case names after trimming; "Working" gives none.
std::optional<HomeHeroActivitySignalKind> parse_signal_kind(std::string_view text) {
  auto t = core::trim_unicode_whitespace(text);
  for (auto kind : {HomeHeroActivitySignalKind::Working, HomeHeroActivitySignalKind::RunningChecks,
                    HomeHeroActivitySignalKind::PreparingResolution, HomeHeroActivitySignalKind::WaitingOnTool,
                    HomeHeroActivitySignalKind::HandoffReady})
    if (hero_signal_kind_name(kind) == t) return kind;
  return std::nullopt;
}

HomeHeroActivitySignalOutcome apply_home_hero_signal(HomeHeroActivityRegistry& registry,
                                                     HomeHeroActivitySignalRecord record, const core::Timestamp& now) {
  HomeHeroActivitySignalOutcome outcome;
  // This count must run before add_hero_signal changes the registry, or the old entries could no
  // longer be told apart. Expiry is tested first, so an expired signal of the same operation
  // counts as pruned and not as replaced. An unreadable expiry counts as expired, and so does one
  // equal to `now`.
  for (const auto& s : registry.entries) {
    auto expires = core::parse_rfc3339(core::trim_unicode_whitespace(s.expires_at));
    if (!expires || *expires <= now)
      ++outcome.pruned_expired;
    else if (s.operation_id == record.operation_id)
      outcome.replaced = true;
  }
  outcome.recorded = record;
  add_hero_signal(registry, std::move(record), now);
  outcome.active_signals = registry.entries;
  return outcome;
}

core::Result<HomeHeroActivitySignalOutcome> record_home_hero_activity_signal(const std::filesystem::path& root,
                                                                             const HeroSignalInput& input) {
  auto op = core::trim_unicode_whitespace(input.operation_id);
  if (op.empty()) return core::fail("operation_id must not be empty");
  auto source = core::trim_unicode_whitespace(input.source);
  if (source.empty()) return core::fail("source must not be empty");
  auto kind = parse_signal_kind(input.kind);
  if (!kind)
    return core::fail("invalid signal kind '" + input.kind +
                      "'; expected one of: working, running_checks, preparing_resolution, waiting_on_tool, "
                      "handoff_ready");
  auto ttl = input.ttl_secs.value_or(kDefaultHeroSignalTtl);
  // The range check also keeps the later conversion to signed seconds from overflowing. A ttl of 0
  // would give a signal that is expired at the moment it is recorded.
  if (ttl < 1 || ttl > 3600) return core::fail("ttl_secs must be between 1 and 3600 seconds");
  // Signal stamps are whole seconds, the shared form of every stored time.
  const core::Timestamp now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  HomeHeroActivitySignalRecord record;
  record.operation_id = std::string(op);
  record.kind = *kind;
  record.source = std::string(source);
  record.recorded_at = core::format_rfc3339(now);
  record.expires_at = core::format_rfc3339(now + std::chrono::seconds(ttl));

  ProjectStore next;
  CORE_TRY_ASSIGN(workspace, open_workspace(root, OpenOptions::unsettled(&next)));
  CORE_TRY(check_store_writable(next));
  // The copy must be taken before the registry changes, because the save is given both the store
  // as it was opened and the edited one.
  const ProjectStore base = next;
  auto outcome = apply_home_hero_signal(next.home_hero_activity, std::move(record), now);
  CORE_TRY(save_workspace(workspace, SaveOptions::with_store_edit({&base, &next})));
  return outcome;
}

core::Json hero_outcome_to_json(const HomeHeroActivitySignalOutcome& outcome) {
  core::Json j;
  j["recorded"] = hero_signal_to_json(outcome.recorded);
  j["active_signals"] = core::Json::array();
  for (const auto& s : outcome.active_signals) j["active_signals"].push_back(hero_signal_to_json(s));
  j["contributes_state"] = outcome.contributes_state;
  j["pruned_expired"] = outcome.pruned_expired;
  j["replaced"] = outcome.replaced;
  return j;
}

}  // namespace model::services::people
