// The status card's JSON form, its text form and the pure rules behind
// them: the store sync verdict, the binary remedy and the publish line.
#include <gtest/gtest.h>

#include "core/time.hpp"
#include "main_dispatch/status_report.hpp"

namespace {
namespace md = main_dispatch;
using core::Json;

// Turns an RFC 3339 text into a system clock time, so that tests can pass a fixed "now" and ages
// don't depend on when they run. The cast is there because the parsed time may have another
// precision than the clock.
std::chrono::system_clock::time_point at(std::string_view text) {
  auto parsed = core::parse_rfc3339(text);
  EXPECT_TRUE(parsed) << text;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*parsed);
}

// A card as the builder gives it for a plain workspace outside git.
md::StatusCard plain_card() {
  // Tests start from this card and change only the fields they are about. A change here therefore
  // alters the expected text and JSON of many tests at once.
  md::StatusCard card;
  card.root = "/w";
  // The arguments are the build commit, the program's path and the reason, followed by one more
  // optional value. Without a path or a remedy, the text form has only the reason to show.
  card.binary_currency = md::unknown_binary_currency("abc", std::nullopt, "why", std::nullopt);
  card.owner = {"running", "/w", 5, 2, 3, std::nullopt};
  card.active_plan = "Backlog";
  // No origin and no publish line give the state no_remote. The time has no effect here, because
  // there is no push whose age could be measured.
  card.store_sync = md::store_sync_verdict(false, 0, std::nullopt, 10, at("2026-01-01T00:00:00Z"));
  card.recommended_next = "kavel plan next";
  // Only the summary is set. The state keeps its default, which the JSON test below expects to be
  // written as "no_repository".
  card.durability.summary = md::backup_status_text(md::DurabilityState::NoRepository, "origin");
  return card;
}

// Collects the keys in the order the object yields them, so a comparison with a list checks both
// which keys exist and how they are ordered.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST(StatusCardJson, CardWithoutFocusWritesNullsAndOmitsEmptyLists) {
  auto json = md::status_card_json(plain_card());
  ASSERT_TRUE(json);
  // The complete list is compared, so an extra key fails as well as a missing one. Empty
  // quarantined_records, leaked_worktrees, nag and publish lists must leave no key behind, and
  // neither must an absent lifecycle_alert.
  EXPECT_EQ(keys(*json), (std::vector<std::string>{"active_plan", "binary_currency", "blocked", "code_branch",
                                                   "durability", "focus", "governing_decisions", "host_readiness",
                                                   "owner", "publish", "publish_health", "recommended_next", "root",
                                                   "store_ok", "store_sync", "urgent_review"}));
  // focus and blocked are the exceptions to leaving things out: they stay in the object as null
  // when they have no value.
  EXPECT_TRUE((*json)["focus"].is_null());
  EXPECT_TRUE((*json)["blocked"].is_null());
  EXPECT_EQ((*json)["code_branch"], Json::parse(R"({"agent_action":"none","clean":true,"dirty":false,
      "diverged":false,"fast_forward_possible":false})"));
  // Having no remote is not a problem to act on: attention is "synced" and system_action is
  // "none", while remote_unknown stays true.
  EXPECT_EQ((*json)["store_sync"], Json::parse(R"({"ahead_by":0,"attention":"synced","currency":"local_only",
      "remote_unknown":true,"state":"no_remote","store_ref":"refs/kavel/store","system_action":"none"})"));
  // A healthy state is written alone, without the failure count or the reason that the deferred
  // form carries.
  EXPECT_EQ((*json)["publish_health"], Json::parse(R"({"state":"healthy"})"));
  EXPECT_EQ((*json)["owner"], Json::parse(R"({"completed_mutations":2,"full_loads":3,"started_at_unix_secs":5,
      "state":"running","workspace_root":"/w"})"));
  EXPECT_EQ((*json)["durability"]["state"], "no_repository");
  EXPECT_FALSE((*json)["durability"].contains("remote"));
}

TEST(StatusCardJson, BlocksWriteTheirWordsAndOmitAbsentFields) {
  md::StatusCard card = plain_card();
  card.quarantined_records = {{"issues", ".kavel/issues/X.toml", "bad"}};
  card.leaked_worktrees = {"OLD-01"};
  card.nag = {md::NagKind::Frequency};
  // The two contracts come in the order scope, then resolution. Scope is complete and must still
  // write an empty "missing" list, whereas empty lists at the top level of the card are dropped.
  card.focus = md::FocusStatus{"FIX-01", "T", "ACTIVE", md::WorktreePresent{"/r/.kavel/worktrees/FIX-01"},
                               {true, {}}, {false, {"Why"}}, false};
  card.blocked = md::BlockedStep{{"kavel land FIX-01"}, "resolution contract incomplete: missing Why"};
  card.lifecycle_alert = md::LifecycleAlert{"FIX-01", "unstarted_focus", "d", "kavel start FIX-01"};
  card.publish_health = md::PublishHealth{md::PublishHealth::Kind::Deferred, "r", 2, true, {}};
  // The fields after the label are ahead_by, remote_unknown, watermark_matches_tip and the last
  // push time. The second line has no push time, so its object must lack last_pushed_at.
  card.publish = {{"store", 1, false, false, "2026-01-01T00:00:00Z", std::nullopt}, {"main", 0, true, false, std::nullopt, std::nullopt}};
  // A behind_by of 0 is a known value and is written, unlike the three empty fields after it.
  card.binary_currency = md::BinaryCurrency{"current", "abc", "abc", 0, std::nullopt, std::nullopt, std::nullopt};
  card.governing_decisions = {{"DEC-1", "Use flock."}};
  auto json = md::status_card_json(card);
  ASSERT_TRUE(json);
  // The order checks at the end need the written text. They search for keys together with their
  // values, since "reason", "state", "kind" and "path" also occur in other blocks: "reason":"r"
  // with its closing quote can't match the reason of the blocked step.
  const std::string text = json->dump();
  struct Case {
    const char* key;
    const char* expected;
  };
  // The expected texts are parsed before they are compared, so their spacing and line breaks don't
  // matter. urgent_review was not set above, yet it is written with zero counts and an empty list.
  const Case cases[] = {
      {"quarantined_records", R"([{"error":"bad","kind":"issues","path":".kavel/issues/X.toml"}])"},
      {"leaked_worktrees", R"(["OLD-01"])"},
      {"nag", R"(["FREQUENCY"])"},
      {"focus", R"({"id":"FIX-01","resolution":{"complete":false,"missing":["Why"]},"scope":{"complete":true,
        "missing":[]},"status_label":"ACTIVE","title":"T","umbrella_ready":false,
        "worktree":{"kind":"present","path":"/r/.kavel/worktrees/FIX-01"}})"},
      {"blocked", R"({"commands":["kavel land FIX-01"],"reason":"resolution contract incomplete: missing Why"})"},
      {"lifecycle_alert", R"({"detail":"d","issue_id":"FIX-01","recovery":"kavel start FIX-01","state":"unstarted_focus"})"},
      {"publish_health", R"({"consecutive_failures":2,"escalated":true,"reason":"r","state":"deferred"})"},
      {"publish", R"([{"ahead_by":1,"label":"store","last_pushed_at":"2026-01-01T00:00:00Z","remote_unknown":false,
        "watermark_matches_tip":false},{"ahead_by":0,"label":"main","remote_unknown":true,"watermark_matches_tip":false}])"},
      {"binary_currency", R"({"behind_by":0,"build_commit":"abc","source_tip":"abc","state":"current"})"},
      {"governing_decisions", R"([{"decision_id":"DEC-1","headline":"Use flock."}])"},
      {"urgent_review", R"({"blocked_count":0,"ready_count":0,"top_ready":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ((*json)[c.key], Json::parse(c.expected)) << c.key;
  // Written order is byte order at every level.
  EXPECT_LT(text.find("\"reason\":\"r\""), text.find("\"state\":\"deferred\""));
  EXPECT_LT(text.find("\"kind\":\"present\""), text.find("\"path\":\"/r/.kavel"));
}

TEST(StatusCardJson, UnknownCurrencyWritesOnlyWhatWasKnown) {
  // The path and the reason are known and are written. The source tip, the distance and the remedy
  // are not, and they are left out instead of being written as null.
  auto unknown = md::binary_currency_json(md::unknown_binary_currency("abc", "/bin/k", "gone", std::nullopt));
  EXPECT_EQ(unknown, Json::parse(R"({"binary_path":"/bin/k","build_commit":"abc","reason":"gone","state":"unknown"})"));
}

TEST(StatusCardJson, InvalidTextIsAnErrorNotAPartialObject) {
  md::StatusCard card = plain_card();
  // The byte 0xFF can't occur in valid UTF-8, so this plan name has no JSON form. The caller must
  // get an error for the whole card and not an object with a damaged field.
  card.active_plan = "bad \xff plan";
  EXPECT_FALSE(md::status_card_json(card));
}

TEST(StoreSyncVerdict, FollowsPublishStateAgeAndOrigin) {
  // All ages below are measured from this noon with a limit of 10 minutes. A push at 11:57 is 3
  // minutes old and within the limit, one at 11:48 is 12 minutes old and over it.
  const auto now = at("2026-01-01T12:00:00Z");
  const md::PublishLine ahead3m{"store", 2, false, false, "2026-01-01T11:57:00Z", std::nullopt};
  const md::PublishLine ahead12m{"store", 2, false, false, "2026-01-01T11:48:00Z", std::nullopt};
  // This push is an hour old, far over the limit, but the watermark is at the tip. The verdict
  // must then be "synced" and carry no stale minutes.
  const md::PublishLine ahead_mark{"store", 2, false, true, "2026-01-01T11:00:00Z", std::nullopt};
  // Without a push time no age can be worked out, so commits that are ahead count as "unsynced"
  // and not as "not_syncing".
  const md::PublishLine ahead_no_time{"store", 2, true, false, std::nullopt, std::nullopt};
  const md::PublishLine clean{"store", 0, false, false, std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    bool origin;
    // The publish state as a number. In the cases with an origin, 1 goes with the currency
    // "verified", 2 with "behind" and 3 with "unverified". The cases without an origin pass 0 and
    // expect "local_only".
    int publish;
    std::optional<md::PublishLine> line;
    md::StoreSyncStatus expected;
  };
  // Commits that are ahead decide the state first: with an origin it is retry_publish whatever the
  // publish number is. The number picks the state only when nothing is ahead. Without an origin
  // the state is no_remote, with ahead_by 0 and no push time even if the line says 2 commits. Such
  // a line still supplies the age, so commits 12 minutes old are reported as not_syncing.
  const Case cases[] = {
      {"pending", true, 1, ahead3m,
       {"refs/kavel/store", "retry_publish", 2, false, "2026-01-01T11:57:00Z", "background_retry", "unsynced",
        std::nullopt, "verified"}},
      {"stale", true, 1, ahead12m,
       {"refs/kavel/store", "retry_publish", 2, false, "2026-01-01T11:48:00Z", "background_retry", "not_syncing", 12,
        "verified"}},
      {"watermark at tip", true, 1, ahead_mark,
       {"refs/kavel/store", "retry_publish", 2, false, "2026-01-01T11:00:00Z", "background_retry", "synced",
        std::nullopt, "verified"}},
      {"no push time", true, 3, ahead_no_time,
       {"refs/kavel/store", "retry_publish", 2, true, std::nullopt, "background_retry", "unsynced", std::nullopt,
        "unverified"}},
      {"verified", true, 1, clean,
       {"refs/kavel/store", "synced", 0, false, std::nullopt, "none", "synced", std::nullopt, "verified"}},
      {"unverified", true, 3, clean,
       {"refs/kavel/store", "unverified", 0, false, std::nullopt, "observe", "unverified", std::nullopt, "unverified"}},
      {"behind", true, 2, clean,
       {"refs/kavel/store", "behind", 0, false, std::nullopt, "observe", "behind", std::nullopt, "behind"}},
      {"origin, no store ref", true, 3, std::nullopt,
       {"refs/kavel/store", "unknown", 0, true, std::nullopt, "observe", "unverified", std::nullopt, "unverified"}},
      {"no origin, no store ref", false, 0, std::nullopt,
       {"refs/kavel/store", "no_remote", 0, true, std::nullopt, "none", "synced", std::nullopt, "local_only"}},
      {"no origin, stale commits", false, 0, ahead12m,
       {"refs/kavel/store", "no_remote", 0, true, std::nullopt, "none", "not_syncing", 12, "local_only"}},
      {"no origin, nothing ahead", false, 0, clean,
       {"refs/kavel/store", "no_remote", 0, true, std::nullopt, "none", "synced", std::nullopt, "local_only"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(md::store_sync_verdict(c.origin, c.publish, c.line, 10, now), c.expected) << c.name;
}

TEST(StoreSyncVerdict, StaleThresholdComesFromTheEnvironmentWithDefault) {
  struct Case {
    const char* value;
    std::uint64_t expected;
  };
  // Zero and text that isn't a number fall back to the default of 10, and a leading plus sign is
  // accepted. Zero is not taken as "stale at once".
  const Case cases[] = {{"0", 10}, {"soon", 10}, {"+25", 25}, {"3", 3}, {"", 10}};
  // The environment belongs to the whole process. Each round overwrites the variable, and it is
  // removed after the loop so that later tests see the default. EXPECT_EQ doesn't leave the
  // function, so the removal also happens after a failed case.
  for (const auto& c : cases) {
    ::setenv("KAVEL_STORE_STALE_MINUTES", c.value, 1);
    EXPECT_EQ(git::store_stale_minutes(), c.expected) << c.value;
  }
  ::unsetenv("KAVEL_STORE_STALE_MINUTES");
}

TEST(BinaryRemedy, ChosenByWhereTheProgramRuns) {
  struct Case {
    std::optional<std::filesystem::path> exe;
    std::string expected;
  };
  // The remedy depends only on the path, and none of these files has to exist. A target folder is
  // recognised whatever its letter case, and a debug build is also told to build a release. A path
  // that matches no known place is named in the advice, and without a path the advice stays
  // general.
  const Case cases[] = {
      {std::nullopt, "replace this binary with a build of the current source"},
      {"/home/a/.cargo/bin/kavel", "kavel reinstall"},
      {"/src/target/debug/kavel", "cargo build --release"},
      {"/src/Target/RELEASE/kavel", "cargo build --release"},
      {"C:/Users/a/AppData/Local/Programs/Kavel/kavel.exe",
       "install the current release over it (run the Kavel installer again)"},
      {"/usr/local/bin/kavel", "replace /usr/local/bin/kavel with a build of the current source"},
  };
  for (const auto& c : cases) EXPECT_EQ(md::binary_remedy(c.exe), c.expected);
}

TEST(StatusText, PublishLinesAndContractNotes) {
  const auto now = at("2026-01-01T12:00:00Z");
  struct Case {
    md::PublishLine line;
    std::string expected;
  };
  // Commits ahead are reported with the push age, here 11:55 to 12:00 or 5m. With nothing ahead, a
  // missing remote-tracking ref reads as "local only" unless the watermark is at the tip. The last
  // case shows that an unreadable push time does no harm on a line that is synced.
  const Case cases[] = {
      {{"store", 3, false, false, "2026-01-01T11:55:00Z", std::nullopt}, "publish store: AHEAD by 3 (unpublished), last pushed 5m ago"},
      {{"store", 0, true, false, std::nullopt, std::nullopt}, "publish store: local only (no remote-tracking ref)"},
      {{"store", 0, true, true, std::nullopt, std::nullopt}, "publish store: synced"},
      {{"main", 0, false, true, "not a time", std::nullopt}, "publish main: synced"},
  };
  for (const auto& c : cases) EXPECT_EQ(md::status_publish_line(c.line, now), c.expected);
  // The missing parts are joined in the order given, not sorted.
  EXPECT_EQ(md::status_incomplete_note({false, {"Main surface", "Proof of done"}}),
            "incomplete (Main surface, Proof of done)");
  EXPECT_EQ(md::status_incomplete_note({true, {}}), "complete");
}

TEST(StatusText, PlainCardHasWorkspaceFocusAndNextCommand) {
  md::StatusCard card = plain_card();
  // The whole text is compared, so a section that appears without content fails this test. The
  // store sync line is absent because attention is "synced". The history summary is taken from the
  // card, so its wording can change without an edit here. The text ends without a line break.
  EXPECT_EQ(md::status_card_text(card, at("2026-01-01T12:00:00Z")),
            "KAVEL STATUS\n\nWorkspace\n  root: /w\n  store: ok\n  owner: running (mutations: 2, full loads: 3)\n"
            "  binary: currency unknown (why)\n  history: No history — " + card.durability.summary +
            "\n  plan: Backlog\n\nCurrent Focus\n  issue: none\n\nRecommended Next Command\n  kavel plan next");
}

TEST(StatusText, WorkspaceLinesFollowTheCard) {
  const auto now = at("2026-01-01T12:00:00Z");
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. A case that needs a
    // captured value would not convert to this type.
    void (*change)(md::StatusCard&);
    std::string line;
  };
  // Several cases leave optional values empty to reach the fallback words: no path gives "running
  // image unknown", no reason gives "comparison unavailable", and no remedy gives the same general
  // advice that binary_remedy returns without a path. Behind and current cards name both the build
  // and the source commit, an unknown one names neither.
  const Case cases[] = {
      {"behind without remedy or path",
       [](md::StatusCard& c) { c.binary_currency = {"behind", "b1", "t1", 3, std::nullopt, std::nullopt, std::nullopt}; },
       "  binary: BEHIND by 3 commit(s) — running image unknown (build b1; source main t1) — replace this binary "
       "with a build of the current source\n"},
      {"current",
       [](md::StatusCard& c) { c.binary_currency = {"current", "b1", "b1", 0, std::nullopt, std::nullopt, "/x/kavel"}; },
       "  binary: current — /x/kavel (build b1 = source main b1)\n"},
      {"unknown without reason",
       [](md::StatusCard& c) { c.binary_currency = {"unknown", "b1", {}, {}, {}, {}, {}}; },
       "  binary: currency unknown (comparison unavailable)\n"},
      {"owner unavailable",
       [](md::StatusCard& c) { c.owner = {"unavailable", "/w", std::nullopt, 0, 0, "lock poisoned"}; },
       "  owner: unavailable (lock poisoned)\n"},
      {"not syncing without minutes",
       [](md::StatusCard& c) { c.store_sync.attention = "not_syncing"; },
       "  store sync: NOT SYNCING — work is staying local; check the remote\n"},
      {"not syncing with minutes",
       [](md::StatusCard& c) {
         // Attention alone brings out the warning, as the case before this one shows. The minutes
         // only add the part in brackets.
         c.store_sync.attention = "not_syncing";
         c.store_sync.minutes_stale = 12;
       },
       "  store sync: NOT SYNCING (unpublished for 12m) — work is staying local; check the remote\n"},
      {"local only hint",
       [](md::StatusCard& c) {
         // The "Not backed up" label and the advice to add a remote come from the LocalOnly state.
         // The summary "S." is placed between them unchanged.
         c.durability = {md::DurabilityState::LocalOnly, "S.", false, std::nullopt};
       },
       "  history: Not backed up — S. Add a remote to copy it off this computer: git remote add origin <url>\n"},
      {"urgent blocked only",
       [](md::StatusCard& c) { c.urgent_review.blocked_count = 2; },
       "Urgent Review\n  ready: 0   blocked: 2\n"},
      {"two nags",
       [](md::StatusCard& c) { c.nag = {md::NagKind::Consecutive, md::NagKind::Frequency}; },
       "Hotfix Usage\n  CONSECUTIVE, FREQUENCY — accepted, but use the normal lifecycle for planned work\n"},
      {"quarantine",
       [](md::StatusCard& c) { c.quarantined_records = {{"issues", "a.toml", "bad"}}; },
       "Store Quarantine\n  a.toml [issues] — bad\n"},
      {"blocked without focus is not shown",
       [](md::StatusCard& c) { c.blocked = md::BlockedStep{{"kavel land X"}, "r"}; },
       "Recommended Next Command\n  kavel plan next"},
  };
  // Each case changes a fresh plain card, so the changes don't add up and the order of the cases
  // doesn't matter.
  for (const auto& c : cases) {
    md::StatusCard card = plain_card();
    c.change(card);
    const std::string text = md::status_card_text(card, now);
    EXPECT_NE(text.find(c.line), std::string::npos) << c.name << "\n" << text;
    // The last case sets a blocked step without a focus. The text form must hide that step,
    // although the JSON form writes blocked whenever it is set.
    EXPECT_EQ(text.find("Do Not Run Yet"), std::string::npos) << c.name;
  }
}

TEST(StatusText, BlockedFocusEndsWithDoNotRun) {
  md::StatusCard card = plain_card();
  // Both contracts are incomplete and the final flag, umbrella_ready, is true, so the Contracts
  // and Decomposition sections appear together.
  card.focus = md::FocusStatus{"FIX-01", "Fix it", "ACTIVE", md::WorktreePresent{"/r/.kavel/worktrees/FIX-01"},
                               {false, {"Main surface", "Proof of done"}}, {false, {"Why"}}, true};
  card.recommended_next = "kavel edit FIX-01 --description-file <file>";
  // The renderer prints the commands and the reason as they stand on the card. It doesn't derive
  // them from the contracts above, so the test has to keep the two in agreement.
  card.blocked = md::BlockedStep{{"kavel land FIX-01"}, "scope contract incomplete: missing Main surface, Proof of done"};
  const std::string text = md::status_card_text(card, at("2026-01-01T12:00:00Z"));
  // Comparing the end of the text fixes the order of the sections, not just their presence. The
  // blocked step has to come last, right after the recommended command.
  const std::string tail =
      "Current Focus\n  issue: FIX-01\n  title: Fix it\n  status: ACTIVE\n  worktree: /r/.kavel/worktrees/FIX-01\n\n"
      "Contracts\n  scope: incomplete (Main surface, Proof of done)\n  resolution: incomplete (Why)\n\n"
      "Decomposition\n  all decomposed children are done — this umbrella is ready for its Resolution Contract; "
      "write it (kavel_resolve) then close it (kavel_done)\n\n"
      "Recommended Next Command\n  kavel edit FIX-01 --description-file <file>\n\n"
      "Do Not Run Yet\n  kavel land FIX-01\n  reason: scope contract incomplete: missing Main surface, Proof of done";
  EXPECT_TRUE(text.ends_with(tail)) << text;
}

TEST(StatusText, RenderSkipsEmptySections) {
  // Only the title is set. The section helper takes the card by value and returns it, so its
  // result must be assigned back or the new section is lost.
  md::TextCard card{"T", {}, {}, {}};
  card = md::push_card_section(std::move(card), "Empty", std::vector<std::string>{});
  card = md::push_card_section(std::move(card), "One", std::vector<std::string>{"a", "b"});
  // "Empty" leaves no heading and no blank line. Each section that is shown starts after one blank
  // line, and its lines are indented by two spaces.
  EXPECT_EQ(md::render_text_card(card), "T\n\nOne\n  a\n  b");
}

TEST(HostReadinessLine, ChosenByResult) {
  // One object serves all cases. The two states set here stay the same, and they show up only in
  // the final "setup required" case.
  md::HostReadiness h;
  h.host = "codex";
  h.user_registration.state = "missing";
  h.repository_adapter.state = "absent";
  struct Case {
    std::string result;
    std::optional<std::string> detail;
    std::string expected;
  };
  // A detail replaces the standard explanation in the brackets, as the two override cases show. A
  // result that isn't one of the known words falls through to "setup required", which prints both
  // states so that the reader can see what is lacking.
  const Case cases[] = {
      {"configured_globally", {}, "codex: Configured globally — No repository files required"},
      {"configured_repository", {}, "codex: Configured through repository setup"},
      {"configured_both", {}, "codex: Configured globally and through repository setup"},
      {"repository_override_blocks_global", {},
       "codex: repository override blocks global setup (repository adapter shadows user/global registration)"},
      {"repository_override_blocks_global", "x", "codex: repository override blocks global setup (x)"},
      {"other", {}, "codex: setup required (user: missing, repo: absent)"},
  };
  for (const auto& c : cases) {
    // Both fields are assigned in each round, even when the detail is empty. Otherwise the "x" of
    // one case would still be there in the next.
    h.result = c.result;
    h.repository_adapter.detail = c.detail;
    EXPECT_EQ(md::host_readiness_line(h), c.expected);
  }
}

}  // namespace
