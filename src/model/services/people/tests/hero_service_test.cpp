// Activity signals recorded into a real temporary workspace's store.
#include "model/services/people/hero_service.hpp"

#include <gtest/gtest.h>

#include "model/store/store_io.hpp"
#include "service_fixture.hpp"

namespace {
using namespace model::records;
using namespace model::store;
using namespace model::services::people;

// Flattens a result to one string, so a single table column can hold either "ok" or the exact
// error message.
std::string err(const core::Result<HomeHeroActivitySignalOutcome>& r) { return r ? "ok" : r.error().message; }

TEST(HeroSignal, InputChecks) {
  service_test::TempWorkspace ws;
  // The input lists operation id, kind, source and ttl in that order; an empty ttl leaves the
  // lifetime unset, which is different from 0, a value the call refuses.
  struct C { HeroSignalInput input; const char* expected; };
  std::vector<C> cases = {
      {{" ", "working", "agent", {}}, "operation_id must not be empty"},
      {{"op", "working", " ", {}}, "source must not be empty"},
      {{"op", "Working", "agent", {}},
       "invalid signal kind 'Working'; expected one of: working, running_checks, preparing_resolution, waiting_on_tool, handoff_ready"},
      {{"op", "working", "agent", 0}, "ttl_secs must be between 1 and 3600 seconds"},
      {{"op", "working", "agent", 3601}, "ttl_secs must be between 1 and 3600 seconds"},
      {{"op", " handoff_ready ", "agent", 3600}, "ok"},
  };
  // Only the last case is accepted: " handoff_ready " is trimmed before the kind is looked up, and
  // 3600 is still inside the range, while 0 and 3601 fall just outside it.
  for (const auto& c : cases) EXPECT_EQ(err(record_home_hero_activity_signal(ws.root(), c.input)), c.expected);
}

TEST(HeroSignal, ReplacesAndPrunes) {
  HomeHeroActivityRegistry registry;
  auto now = *core::parse_rfc3339("2026-05-01T12:00:00Z");
  auto signal = [](std::string op, std::string recorded, std::string expires) {
    HomeHeroActivitySignalRecord r;
    r.operation_id = op;
    r.kind = HomeHeroActivitySignalKind::Working;
    r.source = "agent";
    r.recorded_at = recorded;
    r.expires_at = expires;
    return r;
  };
  // Entry a expires exactly at now and already counts as expired, c has an expiry that does not
  // parse, and b would stay active until 12:04 if it were not replaced.
  registry.entries = {signal("a", "2026-05-01T11:00:00Z", "2026-05-01T12:00:00Z"),
                      signal("b", "2026-05-01T11:59:00Z", "2026-05-01T12:04:00Z"),
                      signal("c", "2026-05-01T11:58:00Z", "garbage")};
  auto outcome = apply_home_hero_signal(registry, signal("b", "2026-05-01T12:00:00Z", "2026-05-01T12:05:00Z"), now);
  // The two pruned entries are a and c; b is reported through the replaced flag and not counted
  // here.
  EXPECT_EQ(outcome.pruned_expired, 2u);
  EXPECT_TRUE(outcome.replaced);
  ASSERT_EQ(outcome.active_signals.size(), 1u);
  EXPECT_EQ(outcome.active_signals[0].recorded_at, "2026-05-01T12:00:00Z");
}

TEST(HeroSignal, StoredThroughTheOwner) {
  service_test::TempWorkspace ws;
  ASSERT_TRUE(record_home_hero_activity_signal(ws.root(), {"op-1", "working", "agent", {}}));
  // Same operation id and source with another kind: the kind is not part of what identifies a
  // signal, so this overwrites the first one.
  auto second = record_home_hero_activity_signal(ws.root(), {"op-1", "running_checks", "agent", 60});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->replaced);
  // Reads the store back from disk, so the checks below cover what was persisted and not just the
  // returned outcome.
  auto store = load_store_meta(ws.root());
  ASSERT_TRUE(store);
  ASSERT_EQ(store->home_hero_activity.entries.size(), 1u);
  EXPECT_EQ(store->home_hero_activity.entries[0].kind, HomeHeroActivitySignalKind::RunningChecks);
  EXPECT_EQ(hero_outcome_to_json(*second)["contributes_state"], "active");
}

}  // namespace
