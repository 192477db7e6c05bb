// Parse, map and write one issue-sized record: the per-shard cost of loading
// and saving a store.
#include <benchmark/benchmark.h>

#include "toml/checksum.hpp"
#include "toml/record.hpp"

namespace {

// Measures the conversion of one sample record between TOML text, value tree and C++ struct, in
// each direction and as a full round trip. The structs know nothing of TOML: the template
// specialisations below tie their members and enum values to text names, and the toml functions
// find them by type. Every benchmark builds its sample before the timed loop.
enum class Status { Active, Backlog, Done, Declined };

struct Comment {
  std::string author, at, text;
};

struct Issue {
  std::string issue_id, title, description, resolution;
  Status status = Status::Backlog;
  std::vector<std::string> labels, files, links, depends_on, decision_refs;
  std::optional<std::string> owner, recorded_at, started_at, closed_at, superseded_by;
  std::uint64_t ownership_epoch = 0;
  std::vector<Comment> comments;
};

}  // namespace

// The unnamed namespace is closed for these specialisations because they must be declared in a
// scope that encloses namespace toml. They also have to precede the code that instantiates them.
template <>
struct toml::EnumNames<Status> {
  // The array's type and length are deduced from the pairs, so each name is spelled as a
  // string_view to give them one type. A new Status value needs its own pair here.
  static constexpr std::array values{std::pair{Status::Active, std::string_view{"active"}},
                                     std::pair{Status::Backlog, std::string_view{"backlog"}},
                                     std::pair{Status::Done, std::string_view{"done"}},
                                     std::pair{Status::Declined, std::string_view{"declined"}}};
};

template <>
struct toml::RecordTraits<Comment> {
  static constexpr std::string_view name = "Comment";
  static const auto& fields() {
    // Built on the first call and returned by reference afterwards, so repeated mapping does not
    // rebuild the tuple.
    static const auto f = std::make_tuple(toml::required("author", &Comment::author),
                                          toml::required("at", &Comment::at), toml::required("text", &Comment::text));
    return f;
  }
};

template <>
struct toml::RecordTraits<Issue> {
  static constexpr std::string_view name = "IssueRecord";
  static const auto& fields() {
    // Each entry ties a key to a member pointer, so a member can be renamed without changing the
    // written key. The comments entry relies on the traits of Comment above.
    static const auto f = std::make_tuple(
        toml::required("issue_id", &Issue::issue_id), toml::required("title", &Issue::title),
        toml::defaulted("description", &Issue::description).skip_empty(),
        toml::defaulted("resolution", &Issue::resolution).skip_empty(), toml::required("status", &Issue::status),
        toml::defaulted("labels", &Issue::labels).skip_empty(), toml::defaulted("files", &Issue::files).skip_empty(),
        toml::defaulted("links", &Issue::links).skip_empty(),
        toml::defaulted("depends_on", &Issue::depends_on).skip_empty(),
        toml::defaulted("decision_refs", &Issue::decision_refs).skip_empty(), toml::optional("owner", &Issue::owner),
        toml::optional("recorded_at", &Issue::recorded_at), toml::optional("started_at", &Issue::started_at),
        toml::optional("closed_at", &Issue::closed_at), toml::optional("superseded_by", &Issue::superseded_by),
        toml::defaulted("ownership_epoch", &Issue::ownership_epoch).skip_default(),
        toml::defaulted("comments", &Issue::comments).skip_empty());
    return f;
  }
};

namespace {

// Fills some members and leaves others at their defaults, among them resolution, links and
// closed_at, so both cases are part of the measured work.
Issue sample() {
  Issue issue;
  issue.issue_id = "FIX-0042";
  issue.title = "Store load refuses a shard written on another machine";
  issue.description =
      "**Concrete change:** Accept format 3 shards with unknown keys.\n**Main surface:** store loader\n"
      "**Proof of done:** a shard with an extra key loads and verifies.\n**Out of scope:** migration.\n";
  issue.status = Status::Active;
  issue.labels = {"bug", "store", "sync"};
  issue.files = {"src/model/store.cpp", "src/model/shard.cpp", "src/model/envelope.cpp"};
  issue.depends_on = {"FIX-0040"};
  issue.owner = "ana";
  issue.recorded_at = "2026-04-01T12:00:00Z";
  issue.started_at = "2026-04-02T08:30:00.25Z";
  issue.ownership_epoch = 3;
  // The text holds a backslash and a line break, so the writer and the parser also have to deal
  // with characters that are special in TOML strings.
  for (int i = 0; i < 3; ++i)
    issue.comments.push_back({"bo", "2026-04-03T10:00:00Z", "Checked on the C:\\ drive too; works.\nSecond line."});
  return issue;
}

void BM_ParseMapIssue(benchmark::State& state) {
  std::string text = toml::to_toml(sample(), toml::Layout::Pretty);
  for (auto _ : state) {
    auto doc = toml::parse_document(text);
    // Moving out of the document uses it up, which is why every round parses the text again.
    auto tree = toml::to_value_tree(std::move(*doc));
    auto issue = toml::from_value<Issue>(tree, toml::Path::ValueTree);
    benchmark::DoNotOptimize(issue);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseMapIssue);

void BM_WriteIssueWithChecksum(benchmark::State& state) {
  Issue issue = sample();
  for (auto _ : state) {
    toml::Value tree = toml::to_tree(issue);
    // The checksum and the text come from the same tree, so mapping the struct is paid for once
    // per round.
    std::string sum = toml::record_checksum(tree);
    std::string file = toml::emit_document(tree, toml::Layout::Pretty);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(file);
  }
}
BENCHMARK(BM_WriteIssueWithChecksum);

void BM_RoundTripIssue(benchmark::State& state) {
  std::string text = toml::to_toml(sample(), toml::Layout::Pretty);
  for (auto _ : state) {
    auto doc = toml::parse_document(text);
    auto issue = toml::from_value<Issue>(toml::to_value_tree(std::move(*doc)), toml::Path::ValueTree);
    std::string out = toml::emit_document(toml::to_tree(*issue), toml::Layout::Pretty);
    // The final text depends on every earlier step, so keeping it alive is enough to keep the
    // whole chain from being optimised away.
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RoundTripIssue);

}  // namespace
