// The activity feed: the project's filed, split, started and landed issues,
// plans, decisions and releases as one newest-first list of rows that carry
// every text they show, and the views that put it on screen (the "Recent
// work" panel of the Home page and the rows the full timeline reuses).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records/version_records.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/workspace/workspace.hpp"
#include "ui/view/element.hpp"

namespace ui::home {

// The order indexes every table of the views.
enum class FeedKind : std::uint8_t { Land, Decision, File, Start, Plan, Release, Split };
inline constexpr std::size_t kFeedKinds = 7;
[[nodiscard]] std::string_view feed_verb(FeedKind kind);         // "Landed", "" for Release
[[nodiscard]] std::string_view feed_kind_class(FeedKind kind);   // "k-land"
[[nodiscard]] std::string_view feed_glyph_class(FeedKind kind);  // "eglyph land"
[[nodiscard]] std::string_view feed_glyph(FeedKind kind);        // "✓"

enum class FeedFactTone : std::uint8_t { Plain, Ok, Bad };
struct FeedFact {
  std::string text;
  FeedFactTone tone = FeedFactTone::Plain;
  friend bool operator==(const FeedFact&, const FeedFact&) = default;
};
struct SplitChild {
  std::string id;
  std::string status;  // active, backlog, done, declined
  friend bool operator==(const SplitChild&, const SplitChild&) = default;
};
struct FeedItem {
  bool verified = false;  // a landing with cleared completion evidence
  FeedKind kind = FeedKind::File;
  std::string ref;
  std::string title;
  std::string detail;
  std::string age;
  std::vector<FeedFact> facts;
  std::vector<SplitChild> children;
  friend bool operator==(const FeedItem&, const FeedItem&) = default;
};
struct NamedPlanSummary {
  std::string plan_id;
  std::string name;
  std::size_t entry_count = 0;
};

// "now", "{m}m", "{h}h", "{d}d"; empty when either text does not read.
[[nodiscard]] std::string relative_age(std::string_view event_time, std::string_view now);
// "{s}s", "{m}m", "{h}h", "{d}d"; none when either does not read or end < start.
[[nodiscard]] std::optional<std::string> elapsed_between(std::string_view start, std::string_view end);

// Pure over its inputs and `now` (an RFC 3339 text, read once per build).
[[nodiscard]] std::vector<FeedItem> build_activity_feed(const std::vector<model::records::WorkspaceIssue>& issues,
                                                        const std::vector<model::workspace::Decision>& decisions,
                                                        const std::vector<NamedPlanSummary>& plans,
                                                        const std::vector<model::records::VersionHistoryEntry>& versions,
                                                        std::size_t limit, std::string_view now);
// One summary for every named plan that is not archived, in stored order.
[[nodiscard]] std::vector<NamedPlanSummary> named_plan_summaries(const model::workspace::WorkspacePlan& plan);

// ---- views ----

using OpenHandler = std::function<void(const std::string&)>;
using VoidHandler = std::function<void()>;

// "{glyph class}|{ref}|{title}"
[[nodiscard]] std::string feed_row_key(const FeedItem& item);
// The Home feed's recency tier of row i: 3, 2, 1, 1, then 0.
[[nodiscard]] unsigned home_feed_tier(std::size_t i);
[[nodiscard]] view::Element feed_row(const FeedItem& item, const OpenHandler& on_open, std::optional<unsigned> tier);
[[nodiscard]] std::vector<view::Element> home_feed_rows(const std::vector<FeedItem>& items, const OpenHandler& on_open);
[[nodiscard]] std::vector<view::Element> timeline_feed_rows(const FeedItem* items, std::size_t count,
                                                            const OpenHandler& on_open);
// The "Recent work" panel (HomeView shows exactly this). `browsed` marks the
// row the arrow keys stand on.
[[nodiscard]] view::Element activity_feed(const std::vector<FeedItem>& items, const OpenHandler& on_open,
                                          const VoidHandler& on_open_timeline,
                                          std::optional<std::size_t> browsed = std::nullopt);

}  // namespace ui::home
