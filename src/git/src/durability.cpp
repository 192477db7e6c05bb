/*
 * Keeps a bounded log of synchronisation steps as one JSON object per line. A DurabilityRecorder
 * carries the cycle id and the next sequence number; append_durability_event stamps an event with
 * them, adds it to what read_all_durability_events finds and rewrites the file. Reading is
 * tolerant, since a line that does not parse is skipped, and writing is best effort, since a
 * failure to store is not reported. store_step_closing turns the outcome of a store sync into the
 * state and detail text for a closing event.
 */
#include "git/durability.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

// The position of each word must equal the value of its enumerator: writing indexes these arrays
// by the enum, and word_to casts the index back. The words are also the stored format, so changing
// one makes lines already logged with it unreadable.
constexpr std::array<std::string_view, 4> kSteps = {"fetch", "fast_forward_main", "reconcile_store", "atomic_push"};
constexpr std::array<std::string_view, 5> kStates = {"started", "ok", "skipped", "refused", "failed"};

template <class E, std::size_t N>
std::optional<E> word_to(const std::array<std::string_view, N>& words, const core::Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i)
    if (words[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

// The cycle id is the wall clock in milliseconds since the epoch, with a clock set before it
// clamped to 0 because the field is unsigned. Numbering within the cycle starts at 0.
DurabilityRecorder DurabilityRecorder::start(fs::path root) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return {std::move(root), ms < 0 ? 0 : static_cast<std::uint64_t>(ms), 0};
}

fs::path durability_log_path(const fs::path& root) { return root / ".kavel" / "durability-events.local.jsonl"; }

// Keys in the record's field order, which nlohmann's sorted objects would lose.
std::string durability_event_line(const DurabilityEvent& e) {
  std::string out = "{\"cycle_id\":" + std::to_string(e.cycle_id) + ",\"seq\":" + std::to_string(e.seq) +
                    ",\"step\":" + core::json_quoted(kSteps[static_cast<std::size_t>(e.step)]) +
                    ",\"state\":" + core::json_quoted(kStates[static_cast<std::size_t>(e.state)]) +
                    ",\"at\":" + core::json_quoted(e.at);
  // An absent text leaves its key out altogether; parse_durability_event accepts both a missing
  // key and null.
  auto optional = [&](const char* key, const std::optional<std::string>& v) {
    if (v) out += std::string(",\"") + key + "\":" + core::json_quoted(*v);
  };
  optional("ref_name", e.ref_name);
  optional("from_sha", e.from_sha);
  optional("to_sha", e.to_sha);
  optional("detail", e.detail);
  return out + "}";
}

// Strict about the fields it knows and silent about extra ones: a missing required key, a wrong
// type or an unknown step or state word rejects the whole line.
std::optional<DurabilityEvent> parse_durability_event(std::string_view line) {
  auto parsed = core::parse_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const core::Json& j = *parsed;
  // This must come before the lookups below, because operator[] on a const JSON object requires
  // the key to exist.
  for (const char* key : {"cycle_id", "seq", "step", "state", "at"})
    if (!j.contains(key)) return std::nullopt;
  DurabilityEvent e;
  if (!j["cycle_id"].is_number_unsigned()) return std::nullopt;
  e.cycle_id = j["cycle_id"].get<std::uint64_t>();
  // The range is checked before narrowing to 32 bits; 4294967296 would otherwise turn into 0.
  if (!j["seq"].is_number_unsigned() || j["seq"].get<std::uint64_t>() > 0xffffffffULL) return std::nullopt;
  e.seq = static_cast<std::uint32_t>(j["seq"].get<std::uint64_t>());
  auto step = word_to<DurabilityStep>(kSteps, j["step"]);
  auto state = word_to<DurabilityState>(kStates, j["state"]);
  if (!step || !state || !j["at"].is_string()) return std::nullopt;
  e.step = *step;
  e.state = *state;
  e.at = j["at"].get<std::string>();
  auto optional = [&](const char* key, std::optional<std::string>& out) {
    if (!j.contains(key) || j[key].is_null()) return true;
    if (!j[key].is_string()) return false;
    out = j[key].get<std::string>();
    return true;
  };
  if (!optional("ref_name", e.ref_name) || !optional("from_sha", e.from_sha) || !optional("to_sha", e.to_sha) ||
      !optional("detail", e.detail))
    return std::nullopt;
  return e;
}

// Events come oldest first, in file order. A log that cannot be read gives an empty list, the same
// as one that has no events yet.
std::vector<DurabilityEvent> read_all_durability_events(const fs::path& root) {
  std::vector<DurabilityEvent> events;
  auto text = core::read_file(durability_log_path(root));
  if (!text) return events;
  std::istringstream in(*text);
  std::string line;
  // A line that is not UTF-8 is unreadable like any other and skipped alone.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t\r\n") == std::string::npos || !core::is_valid_utf8(line)) continue;
    if (auto e = parse_durability_event(line)) events.push_back(std::move(*e));
  }
  return events;
}

std::vector<DurabilityEvent> read_durability_events(const fs::path& root, std::size_t limit) {
  // The file is read backwards, a block at a time, and only as far as the
  // newest `limit` readable lines reach.
  std::vector<DurabilityEvent> newest;
  if (limit == 0) return newest;
  std::ifstream in(durability_log_path(root), std::ios::binary | std::ios::ate);
  if (!in) return newest;
  // The stream was opened at its end, so the position is the file size; an empty file or a failed
  // query stops here.
  std::streamoff at = in.tellg();
  if (at <= 0) return newest;
  // Sees whole lines only, so a character split between two blocks is rejoined before the UTF-8
  // check. Lines it skips do not count towards `limit`.
  auto take = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos || !core::is_valid_utf8(line)) return;
    if (auto e = parse_durability_event(line)) newest.push_back(std::move(*e));
  };
  constexpr std::streamoff kBlock = 64 * 1024;
  std::string carry;  // the end part of a line that starts further back
  while (at > 0 && newest.size() < limit) {
    const std::streamoff n = std::min(kBlock, at);
    at -= n;
    std::string block(static_cast<std::size_t>(n), '\0');
    in.seekg(at);
    // A failed read discards what was gathered, so a caller gets no list with a hole in it.
    if (!in.read(block.data(), n)) return {};
    // This block lies before the carried text in the file, so the carry goes behind it.
    block += carry;
    std::size_t end = block.size();
    for (;;) {
      // Searching from end - 1 finds the newline before the current line; the test for 0 keeps
      // that subtraction from wrapping. With "A\nB\nC\n" and a limit of 2, the newlines at 5, 3
      // and 1 yield a blank, "C" and "B", and the final reverse returns B, C.
      const std::size_t nl = end == 0 ? std::string::npos : block.rfind('\n', end - 1);
      if (nl == std::string::npos) break;
      take(std::string_view(block).substr(nl + 1, end - nl - 1));
      end = nl;
      if (newest.size() == limit) break;
    }
    carry = block.substr(0, end);
  }
  // The first line has no newline before it, so the loop never takes it. When `at` is above 0 the
  // carry may be only part of a line and must not be parsed.
  if (at == 0 && newest.size() < limit) take(carry);  // the file's first line
  std::reverse(newest.begin(), newest.end());
  return newest;
}

void append_durability_event(DurabilityRecorder& recorder, DurabilityStep step, DurabilityState state,
                             DurabilityEventTexts texts) {
  DurabilityEvent e{recorder.cycle_id, recorder.seq, step, state, core::now_rfc3339(),
                    std::move(texts.ref_name), std::move(texts.from_sha), std::move(texts.to_sha),
                    std::move(texts.detail)};
  // The counter stays at its maximum instead of wrapping to 0, which would make late events look
  // like the first of the cycle. It advances even when the write below fails.
  if (recorder.seq != 0xffffffffu) ++recorder.seq;
  auto events = read_all_durability_events(recorder.root);
  events.push_back(std::move(e));
  // Trimming takes the oldest events from the front. Since the file is rebuilt from parsed events,
  // lines that could not be read are not carried over.
  if (events.size() > kDurabilityLogLimit)
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(kDurabilityLogLimit));
  fs::path log = durability_log_path(recorder.root);
  std::error_code ec;
  fs::create_directories(log.parent_path(), ec);
  if (ec) return;
  std::string text;
  for (const auto& event : events) text += durability_event_line(event) + "\n";
  (void)core::write_file_atomic(log, text);
}

// A deferred sync closes as Failed with its reason, whereas a conflict closes as Refused and names
// the paths: "a" and "b" give "conflict: a, b".
std::pair<DurabilityState, std::string> store_step_closing(const core::Result<StoreSyncOutcome>& outcome) {
  if (!outcome) return {DurabilityState::Failed, outcome.error().message};
  using K = StoreSyncOutcome::Kind;
  switch (outcome->kind) {
    case K::NoRemote: return {DurabilityState::Skipped, "no coordination remote"};
    case K::UpToDate: return {DurabilityState::Ok, "already in step"};
    case K::Pushed: return {DurabilityState::Ok, "published to the remote"};
    case K::Queued: return {DurabilityState::Ok, "recorded; push backgrounded"};
    case K::Pulled: return {DurabilityState::Ok, "fast-forwarded from the remote"};
    case K::Deferred: return {DurabilityState::Failed, outcome->reason};
    case K::Conflict: {
      std::string joined;
      for (const auto& p : outcome->paths) joined += (joined.empty() ? "" : ", ") + p;
      return {DurabilityState::Refused, "conflict: " + joined};
    }
  }
  // Reached only by a kind outside the cases above, since each of them returns.
  return {DurabilityState::Ok, ""};
}

}  // namespace git
