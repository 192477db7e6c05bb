/*
 * Turns issues, plans, decisions and version history into one list of feed items, newest first,
 * and renders that list as rows. build_activity_feed is the data half: it walks the sources in
 * turn, adds events with their time text, sorts them on that text and keeps the first ones up to a
 * limit. The view half works on finished FeedItem values, so feed_row and its callers need neither
 * a clock nor the source records. What a row looks like comes from tables indexed by FeedKind.
 */
#include "ui/home/feed.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <unordered_map>

#include "core/join.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/lifecycle/completion_evidence.hpp"
#include "model/services/lifecycle/verification.hpp"
#include "ui/view/host.hpp"

namespace ui::home {

using model::records::IssueStatus;
using model::records::WorkspaceIssue;
using view::el;
using view::Element;
using view::Event;

namespace {

// Indexed by the numeric value of FeedKind, so the order must match the enum. The empty entry
// belongs to the release kind, for which feed_row writes its own heading and never asks for a
// verb.
constexpr std::string_view kVerbs[] = {"Landed", "Recorded", "Filed", "Started", "Plan", "", "Split"};
// A new kind needs an entry at the same position in all four tables, since the lookup functions
// index them directly.
constexpr std::string_view kKindClasses[] = {"k-land", "k-decision", "k-file", "k-start",
                                             "k-plan", "k-release",  "k-split"};
constexpr std::string_view kGlyphClasses[] = {"eglyph land", "eglyph decision", "eglyph file",  "eglyph start",
                                              "eglyph plan", "eglyph release",  "eglyph split"};
// Spelled as UTF-8 byte escapes, which keeps the glyphs independent of the encoding the source is
// read in.
constexpr std::string_view kGlyphs[] = {"\xe2\x9c\x93", "\xc2\xa7",     "+", "\xe2\x96\xb6",
                                        "\xe2\x97\x88", "\xe2\x97\x86", "\xe2\x91\x82"};

// An absent field and one holding only whitespace count the same. A false result also tells
// callers that the optional may be dereferenced.
bool blank(const std::optional<std::string>& text) { return !text || core::trim(*text).empty(); }

// Signed difference in whole seconds, negative when `to` lies before `from`. A text that does not
// parse gives no value, so callers can tell a bad time from a gap of zero.
std::optional<std::int64_t> seconds_between(std::string_view from, std::string_view to) {
  auto a = core::parse_rfc3339(core::trim(from));
  auto b = core::parse_rfc3339(core::trim(to));
  if (!a || !b) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(*b - *a).count();
}

// Gives the largest whole unit and drops the rest: 3599 gives "59m", 7200 gives "2h" and 90000
// gives "1d". Negative values also pass the first test, so an event dated after the current time
// reads "now".
std::string age_of_seconds(std::int64_t d) {
  if (d < 60) return "now";
  if (d < 3600) return std::to_string(d / 60) + "m";
  // Days are tested before hours, which leaves 3600 to 86399 seconds for the last return, "1h" to
  // "23h".
  if (d >= 86400) return std::to_string(d / 86400) + "d";
  return std::to_string(d / 3600) + "h";
}

// Views a string literal, so kDot.data() is null-terminated and can be appended as a C string, as
// the running detail of a started issue does.
constexpr std::string_view kDot = " \xc2\xb7 ";

// A count fact from a land field: "{value} {noun}", singular only for "1".
std::optional<FeedFact> count_fact(const WorkspaceIssue& issue, std::string_view field, std::string_view one,
                                   std::string_view many) {
  auto value = model::services::issues::land_field(issue, field);
  if (blank(value)) return std::nullopt;
  // The value stays text and is not parsed as a number: "1" gives "1 file" and "12" gives "12
  // files".
  std::string v(core::trim(*value));
  return FeedFact{v + " " + std::string(v == "1" ? one : many), FeedFactTone::Plain};
}

// Collects the facts of a landed issue in the order they appear on the row; a part whose source is
// missing is left out. `verified` is written only when the evidence field exists, so the caller
// must set it to false first.
std::vector<FeedFact> land_facts(const WorkspaceIssue& issue, const std::string& landed_at, bool& verified) {
  namespace lc = model::services::lifecycle;
  std::vector<FeedFact> facts;
  if (!blank(issue.started_at))
    if (auto e = elapsed_between(*issue.started_at, landed_at)) facts.push_back({"took " + *e, FeedFactTone::Plain});
  auto results = lc::read_verification_results(issue);
  // No results give no fact, because "0 checks passed" would read like a pass.
  if (!results.empty()) {
    std::size_t failed = 0;
    for (const auto& r : results) failed += r.passed ? 0 : 1;
    const std::string total = std::to_string(results.size());
    // The noun follows the total, not the number of failures: one failure among five reads "1 of 5
    // checks failed".
    const std::string noun = results.size() == 1 ? "check" : "checks";
    if (failed > 0)
      facts.push_back({std::to_string(failed) + " of " + total + " " + noun + " failed", FeedFactTone::Bad});
    else
      facts.push_back({total + " " + noun + " passed", FeedFactTone::Ok});
  }
  if (auto f = count_fact(issue, "files", "file", "files")) facts.push_back(std::move(*f));
  if (auto scope = model::services::issues::land_field(issue, "scope"); !blank(scope)) {
    // PASS adds nothing to the row, BLOCK is the one value shown in the bad tone, and other values
    // appear in lower case, such as "scope partial" for "Partial".
    if (*scope == "BLOCK")
      facts.push_back({"scope block", FeedFactTone::Bad});
    else if (*scope != "PASS")
      facts.push_back({"scope " + core::ascii_lower(core::trim(*scope)), FeedFactTone::Plain});
  }
  if (auto f = count_fact(issue, "tests", "test", "tests")) facts.push_back(std::move(*f));
  if (auto evidence = model::services::issues::land_field(issue, "pellisk_verification")) {
    auto verdict = lc::parse_completion_evidence(*evidence);
    // Needs both a recorded state and a cleared stamp. A verdict that misses either still adds its
    // line, but in the plain tone.
    verified = verdict.state == lc::PelliskVerification::State::Recorded && verdict.stamp == lc::PelliskStamp::Cleared;
    facts.push_back({lc::completion_evidence_line(verdict), verified ? FeedFactTone::Ok : FeedFactTone::Plain});
  }
  // An impact of None is spelled out, while an issue without the field adds no fact, so the two
  // cases stay distinct on the row.
  if (issue.version_impact) {
    const auto level = issue.version_impact->impact;
    facts.push_back({level == model::records::VersionImpact::None
                         ? std::string("no version impact")
                         : std::string(model::records::version_impact_name(level)) + " version",
                     FeedFactTone::Plain});
  }
  return facts;
}

// The creation time encoded at the end of "plan-{slug}-{millis}".
std::optional<std::string> plan_time(std::string_view plan_id) {
  // Takes the text after the last dash, so dashes in the slug do no harm:
  // "plan-my-app-1700000000000" leaves 1700000000000 milliseconds, which is 1700000000 seconds. An
  // id without a dash is tried whole.
  auto dash = plan_id.rfind('-');
  std::string_view digits = dash == std::string_view::npos ? plan_id : plan_id.substr(dash + 1);
  bool negative = false;
  // std::from_chars does not accept a leading plus, so the sign is taken off first.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t millis = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), millis);
  // The whole tail must be a number that fits 64 bits. An id such as "plan-demo" gives no time,
  // and build_activity_feed then skips the plan.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  std::int64_t seconds = (negative ? -millis : millis) / 1000;
  // The years a Timestamp holds (about 1678 to 2261).
  constexpr std::int64_t kLimit = 9'000'000'000;
  // Must come before the Timestamp is built, because converting seconds outside this range would
  // overflow it.
  if (seconds <= -kLimit || seconds >= kLimit) return std::nullopt;
  return core::format_rfc3339(core::Timestamp(std::chrono::seconds(seconds)));
}

std::string_view decision_word(model::records::DecisionStatus status) {
  switch (status) {
    case model::records::DecisionStatus::Proposed: return "proposed";
    case model::records::DecisionStatus::Accepted: return "accepted";
    case model::records::DecisionStatus::Superseded: return "superseded";
  }
  // Reached only for a value outside the cases above, which then reads as "proposed".
  return "proposed";
}

// Carries the raw time text next to the item for sorting. The text is dropped when the items are
// moved out, as a row shows the relative age instead.
struct Timed {
  std::string time;
  FeedItem item;
};

}  // namespace

std::string_view feed_verb(FeedKind kind) { return kVerbs[unsigned(kind)]; }
std::string_view feed_kind_class(FeedKind kind) { return kKindClasses[unsigned(kind)]; }
std::string_view feed_glyph_class(FeedKind kind) { return kGlyphClasses[unsigned(kind)]; }
std::string_view feed_glyph(FeedKind kind) { return kGlyphs[unsigned(kind)]; }

// Gives empty text when either time does not parse, so the row still appears, only without an age.
// An event 9000 seconds old gives "2h".
std::string relative_age(std::string_view event_time, std::string_view now) {
  auto d = seconds_between(event_time, now);
  return d ? age_of_seconds(*d) : std::string();
}

// Unlike relative_age, short spans are given in seconds: 42 gives "42s" and 60 gives "1m". An end
// before the start gives no value, so callers leave the text out instead of showing a negative
// time.
std::optional<std::string> elapsed_between(std::string_view start, std::string_view end) {
  auto d = seconds_between(start, end);
  if (!d || *d < 0) return std::nullopt;
  if (*d <= 59) return std::to_string(*d) + "s";
  return age_of_seconds(*d);
}

// One issue can add up to three events: filed, split, and either landed or started. `now` serves
// for ages and running times and filters nothing, so an event dated later is still listed. `limit`
// is applied after the sort, so the newest events win whichever source they come from.
std::vector<FeedItem> build_activity_feed(const std::vector<WorkspaceIssue>& issues,
                                          const std::vector<model::workspace::Decision>& decisions,
                                          const std::vector<NamedPlanSummary>& plans,
                                          const std::vector<model::records::VersionHistoryEntry>& versions,
                                          std::size_t limit, std::string_view now) {
  // Keys are views into the ids and values point at the issues, so the map holds only while
  // `issues` is unchanged. If an id occurs twice, the later issue replaces the earlier one.
  std::unordered_map<std::string_view, const WorkspaceIssue*> by_id;
  by_id.reserve(issues.size());
  for (const auto& issue : issues) by_id[issue.id] = &issue;
  std::vector<Timed> events;
  // A first estimate, not a bound: with several events for one issue the vector may still grow.
  events.reserve(issues.size() + plans.size() + decisions.size() + versions.size());
  // Appends one event and returns its item so that the split and land branches can add children or
  // facts. The reference points into `events` and must not be used after the next emit, which may
  // move the storage.
  auto emit = [&](std::string time, FeedKind kind, const std::string& ref, const std::string& title,
                  std::string detail) -> FeedItem& {
    FeedItem item;
    item.kind = kind;
    item.ref = ref;
    item.title = title;
    item.detail = std::move(detail);
    // The age has to be worked out before `time` is moved into the list.
    item.age = relative_age(time, now);
    events.push_back({std::move(time), std::move(item)});
    return events.back().item;
  };
  for (const auto& issue : issues) {
    // A child whose parent is loaded gets no filed event, since the parent's split event stands
    // for it. A child whose parent is not in `issues` is still announced on its own.
    const bool child_of_loaded = issue.decomposed_from && by_id.contains(*issue.decomposed_from);
    if (!child_of_loaded && !blank(issue.recorded_at))
      emit(*issue.recorded_at, FeedKind::File, issue.id, issue.title,
           issue.labels.empty() ? std::string("filed") : core::join(issue.labels | core::skip_leading_empty, kDot));
    if (!issue.decomposed_into.empty()) {
      std::vector<SplitChild> children;
      // A split takes the latest recorded time among its loaded children. If none has one, the
      // parent's recorded time is used, and if that is blank too, no split event is added.
      std::optional<std::string> latest;
      for (const auto& id : issue.decomposed_into) {
        auto found = by_id.find(id);
        if (found == by_id.end()) {
          // An id that is not among the loaded issues is still listed, with "backlog" as its
          // status; feed_row uses that text as a class on the chip's dot.
          children.push_back({id, "backlog"});
          continue;
        }
        children.push_back({id, std::string(model::records::issue_status_name(found->second->status))});
        if (!blank(found->second->recorded_at) && (!latest || *found->second->recorded_at > *latest))
          latest = found->second->recorded_at;
      }
      if (!latest) latest = issue.recorded_at;
      if (!blank(latest)) {
        // Counts the listed ids, loaded or not, so the number agrees with the chips on the row.
        const std::size_t n = issue.decomposed_into.size();
        auto& item = emit(*latest, FeedKind::Split, issue.id, issue.title,
                          "into " + std::to_string(n) + (n == 1 ? " child" : " children"));
        item.children = std::move(children);
      }
    }
    std::optional<std::string> landed_at;
    if (issue.status == IssueStatus::Done) {
      // recorded_at stands in when closed_at is absent. A done issue left without a usable time is
      // not shown as landed and falls to the started branch below.
      const auto& chosen = issue.closed_at ? issue.closed_at : issue.recorded_at;
      if (!blank(chosen)) landed_at = chosen;
    }
    if (landed_at) {
      bool verified = false;
      auto facts = land_facts(issue, *landed_at, verified);
      auto& item =
          emit(*landed_at, FeedKind::Land, issue.id, issue.title,
               issue.labels.empty() ? std::string("done") : core::join(issue.labels | core::skip_leading_empty, kDot));
      item.facts = std::move(facts);
      item.verified = verified;
    } else if (!blank(issue.started_at)) {
      std::string who = blank(issue.owner_id) ? std::string("started") : *issue.owner_id;
      std::string detail = who;
      // Only an active issue gets a running time: one started by "agent-1" three hours ago reads
      // "agent-1", the dot, then "running 3h". Otherwise the detail is just the owner, or
      // "started" when there is none.
      if (issue.status == IssueStatus::Active)
        if (auto e = elapsed_between(*issue.started_at, now)) detail = who + kDot.data() + std::string("running ") + *e;
      emit(*issue.started_at, FeedKind::Start, issue.id, issue.title, std::move(detail));
    }
  }
  for (const auto& plan : plans) {
    auto time = plan_time(plan.plan_id);
    if (!time) continue;
    // The plan's name fills the ref slot and its size the title slot, so the row reads like "Plan
    // Launch" followed by "4 items". A click hands that name to the open handler.
    emit(*time, FeedKind::Plan, plan.name,
         std::to_string(plan.entry_count) + (plan.entry_count == 1 ? " item" : " items"), "plan filed");
  }
  for (const auto& decision : decisions) {
    if (core::trim(decision.recorded_at).empty()) continue;
    std::string detail(decision_word(decision.status));
    if (!decision.tags.empty())
      detail += std::string(kDot) + core::join(decision.tags | core::skip_leading_empty, kDot);
    emit(decision.recorded_at, FeedKind::Decision, decision.decision_id, decision.title, std::move(detail));
  }
  // Sorting pointers leaves `versions` in its own order and copies no entries. Oldest first is
  // needed because a release is described relative to the one before it.
  std::vector<const model::records::VersionHistoryEntry*> releases;
  for (const auto& v : versions) releases.push_back(&v);
  std::stable_sort(releases.begin(), releases.end(),
                   [](const auto* a, const auto* b) { return a->recorded_at < b->recorded_at; });
  // Sorted closing times let a release count its landings with two binary searches instead of a
  // scan over the issues.
  std::vector<core::Timestamp> closed;
  for (const auto& issue : issues)
    if (issue.closed_at)
      if (auto t = core::parse_rfc3339(core::trim(*issue.closed_at))) closed.push_back(*t);
  std::sort(closed.begin(), closed.end());
  for (std::size_t i = 0; i < releases.size(); ++i) {
    const auto& entry = *releases[i];
    auto at = core::parse_rfc3339(core::trim(entry.recorded_at));
    // An unreadable entry gets no row but keeps its place in `releases`, so the entry after it
    // finds no earlier time and goes without the "since" text.
    if (!at) continue;
    std::string prefix;
    if (i > 0)
      if (auto before = core::parse_rfc3339(core::trim(releases[i - 1]->recorded_at))) {
        // Counts closings from the previous release's time up to, but not including, this one's.
        // With closings at 9:00, 10:00 and 11:00 and releases at 10:00 and 12:00, the second
        // release counts 2.
        auto n = std::size_t(std::lower_bound(closed.begin(), closed.end(), *at) -
                             std::lower_bound(closed.begin(), closed.end(), *before));
        // `releases` is ordered by text, so two entries with different offsets can be reversed in
        // real time. The unsigned difference would then wrap to a huge number, hence the 0.
        if (*at < *before) n = 0;
        prefix = std::to_string(n) + (n == 1 ? " landing" : " landings") + " since v" + releases[i - 1]->version +
                 std::string(kDot);
      }
    const std::string& subject = core::trim(entry.subject_id).empty() ? entry.subject_name : entry.subject_id;
    emit(std::string(core::trim(entry.recorded_at)), FeedKind::Release, entry.subject_id,
         "v" + entry.version + std::string(kDot) + prefix + "triggered by " + subject, entry.subject_name);
  }
  // Compares times as text, which matches real order only while the sources share one timestamp
  // format and offset. The stable sort leaves events with equal times in the order they were
  // added: issues, plans, decisions, releases.
  std::stable_sort(events.begin(), events.end(), [](const Timed& a, const Timed& b) { return a.time > b.time; });
  std::vector<FeedItem> out;
  // The min keeps a very large limit from reserving more than there are events.
  out.reserve(std::min(limit, events.size()));
  for (auto& e : events) {
    if (out.size() >= limit) break;
    out.push_back(std::move(e.item));
  }
  return out;
}

// Leaves out archived plans and keeps the order of the rest. The plan id is carried along because
// build_activity_feed reads the filing time from it.
std::vector<NamedPlanSummary> named_plan_summaries(const model::workspace::WorkspacePlan& plan) {
  std::vector<NamedPlanSummary> out;
  for (const auto& p : plan.named_plans.plans)
    if (!p.archived) out.push_back({p.plan_id, p.name, p.entries.size()});
  return out;
}

// ---- views ----

std::string feed_row_key(const FeedItem& item) {
  // Leaves out age and detail, so a row keeps its key while its age advances. One issue can have
  // several rows, and the glyph class, which differs by kind, keeps their keys apart.
  return std::string(feed_glyph_class(item.kind)) + "|" + item.ref + "|" + item.title;
}

unsigned home_feed_tier(std::size_t i) {
  if (i == 0) return 3;
  if (i == 1) return 2;
  if (i <= 3) return 1;
  return 0;
}

// An absent tier adds no class, which is how the timeline rows are drawn, while tier 0 still adds
// "t0".
Element feed_row(const FeedItem& item, const OpenHandler& on_open, std::optional<unsigned> tier) {
  std::string cls = "ev " + std::string(feed_kind_class(item.kind));
  if (tier) cls += " t" + std::to_string(*tier);
  auto row = el("div").cls(std::move(cls)).key(feed_row_key(item));
  // The handler runs after this call has returned, so it holds copies of the callback and the ref
  // instead of references to the parameters.
  view::on(row, "click", [on_open, ref = item.ref](const Event&) { on_open(ref); });
  row.child(el("span").cls(std::string(feed_glyph_class(item.kind))).text(std::string(feed_glyph(item.kind))));
  auto body = el("div").cls("ebody");
  auto head = el("div").cls("eh");
  // A release title already holds the version and the trigger, so the ref is not printed here,
  // though a click still passes it on.
  if (item.kind == FeedKind::Release) {
    head.child(el("b").text("Release "));
    head.text(item.title);
  } else {
    head.child(el("b").text(std::string(feed_verb(item.kind)) + " "));
    head.child(el("span").cls("ref").text(item.ref));
    head.text(" \xe2\x80\x94 " + item.title);
  }
  body.child(std::move(head));
  auto detail = el("div").cls("ed").child(el("span").cls("efact").text(item.detail));
  // Indexed by FeedFactTone, so the order must stay plain, ok, bad.
  static constexpr std::string_view kToneClasses[] = {"efact", "efact ok", "efact bad"};
  for (const auto& fact : item.facts) {
    detail.child(el("span").cls("esep").text("\xc2\xb7"));
    detail.child(el("span").cls(std::string(kToneClasses[unsigned(fact.tone)])).text(fact.text));
  }
  body.child(std::move(detail));
  if (!item.children.empty()) {
    auto split = el("div").cls("esplit");
    for (const auto& child : item.children) {
      // The chip lies inside a row that has its own click handler; a click that also reached the
      // row would open the parent issue as well as the child.
      auto chip = el("span").cls("pill child clickable").attr("data-stop-click", "1");
      chip.child(el("span").cls("sdot " + child.status));
      chip.text(child.id);
      view::on(chip, "click", [on_open, id = child.id](const Event&) { on_open(id); });
      split.child(std::move(chip));
    }
    body.child(std::move(split));
  }
  row.child(std::move(body));
  row.child(el("span").cls("ewhen").text(item.age));
  return row;
}

std::vector<Element> home_feed_rows(const std::vector<FeedItem>& items, const OpenHandler& on_open) {
  std::vector<Element> rows;
  rows.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) rows.push_back(feed_row(items[i], on_open, home_feed_tier(i)));
  return rows;
}

// A pointer and a count let a caller draw part of a list without copying it. The caller must make
// sure that `count` items are there.
std::vector<Element> timeline_feed_rows(const FeedItem* items, std::size_t count, const OpenHandler& on_open) {
  std::vector<Element> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) rows.push_back(feed_row(items[i], on_open, std::nullopt));
  return rows;
}

Element activity_feed(const std::vector<FeedItem>& items, const OpenHandler& on_open,
                      const VoidHandler& on_open_timeline, std::optional<std::size_t> browsed) {
  // The page brings the panel into view once, when it first appears.
  auto panel = el("div").cls("fhome").attr("data-scroll-into-view", "1");
  auto head = el("div").cls("phead");
  head.child(el("span").cls("lbl").text("Recent work"));
  head.child(el("span").cls("meta").text("the project remembers"));
  head.child(el("span").cls("grow"));
  auto open = el("button").cls("feed-tl-open");
  view::on(open, "click", [on_open_timeline](const Event&) { on_open_timeline(); });
  auto clock = el("svg")
                   .cls("tl-clock")
                   .attr("viewBox", "0 0 24 24")
                   .attr("width", "15")
                   .attr("height", "15")
                   .attr("fill", "none")
                   .attr("stroke", "currentColor")
                   .attr("stroke-width", "1.7")
                   .attr("stroke-linecap", "round");
  clock.child(el("circle").attr("cx", "12").attr("cy", "12").attr("r", "9"));
  clock.child(el("path").attr("d", "M12 7.2V12l3.2 2.1"));
  open.child(std::move(clock));
  open.child(el("span").cls("tl-label").text("Full history"));
  open.child(el("span").cls("tl-chev").text("\xe2\x80\xba"));
  head.child(std::move(open));
  panel.child(std::move(head));
  // Returns only after the head is in place, so the history button is there even for an empty
  // feed.
  if (items.empty()) {
    panel.child(el("div").cls("feed-empty").text(
        "Your project starts here. Ask your connected agent to make a plan; its tasks and results will appear here."));
    return panel;
  }
  auto feed = el("div").cls("feed tline");
  auto rows = home_feed_rows(items, on_open);
  // `browsed` counts rows from the top. A position past the end, as after the list has shrunk,
  // marks nothing.
  if (browsed && *browsed < rows.size()) rows[*browsed].cls("is-browsed").attr("aria-selected", "true");
  for (auto& row : rows) feed.child(std::move(row));
  panel.child(std::move(feed));
  return panel;
}

}  // namespace ui::home
