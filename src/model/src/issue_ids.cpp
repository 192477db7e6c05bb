#include "model/issue_ids.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>

#include "model/store_files.hpp"
#include "model/workspace.hpp"
#include "model/workspace_owner.hpp"

namespace fs = std::filesystem;

namespace model {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct CounterKey {
  fs::path root;
  std::string prefix;
  friend bool operator<(const CounterKey& a, const CounterKey& b) {
    if (a.root != b.root) return a.root < b.root;  // component-wise comparison
    return a.prefix < b.prefix;
  }
};

std::mutex& counters_mutex() {
  static std::mutex m;
  return m;
}
std::map<CounterKey, std::uint64_t>& session_id_counters() {
  static std::map<CounterKey, std::uint64_t> table;
  return table;
}

constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();

void count_id(std::string_view id, std::string_view prefix, std::uint64_t& next) {
  if (auto parsed = parse_issue_id(id); parsed && parsed->first == prefix)
    next = std::max<std::uint64_t>(next, std::uint64_t(parsed->second) + 1);
}

// Issue shards are named by their id when the id is a plain one, so the
// folder listing shows ids stored by other processes since this workspace
// was loaded.
void count_stored_ids(const fs::path& root, std::string_view prefix, std::uint64_t& next) {
  std::error_code ec;
  const fs::path dir = root / ".kavel" / "records" / std::string(record_kind_dir(RecordKind::Issues));
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name.extension() != ".rec") continue;
    count_id(name.stem().string(), prefix, next);
  }
}

}  // namespace

std::string default_issue_category(std::string_view category) {
  std::string out;
  for (char c : category) {
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') out += c;
    if (out.size() == 4) break;
  }
  return out.empty() ? std::string("ISS") : out;
}

std::optional<std::pair<std::string, std::uint32_t>> parse_issue_id(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = text.substr(0, dash);
  const std::string_view digits = text.substr(dash + 1);
  if (prefix.empty() || prefix.size() > 4) return std::nullopt;
  for (char c : prefix)
    if (c < 'A' || c > 'Z') return std::nullopt;
  // Only plain ASCII digits: no sign, no space, no second hyphen.
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::pair{std::string(prefix), number};
}

std::string format_issue_id(std::string_view prefix, std::uint32_t number) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02u", number);
  return std::string(prefix) + "-" + buffer;
}

core::Result<std::string> next_issue_id(const Workspace& workspace, std::string_view category) {
  const std::string prefix = default_issue_category(category);
  std::uint64_t computed = 1;
  for (const auto& issue : workspace.issues) count_id(issue.id, prefix, computed);
  {
    // Other processes meet this one at the store: count what they stored,
    // under the lock their saves hold.
    auto lock = WorkspaceSaveLock::acquire(workspace.root);
    if (lock) count_stored_ids(workspace.root, prefix, computed);
  }
  std::lock_guard lock(counters_mutex());
  auto& table = session_id_counters();
  CounterKey key{workspace.root.lexically_normal(), prefix};
  std::uint64_t number = computed;
  if (auto it = table.find(key); it != table.end()) number = std::max(number, it->second);
  if (number > kLimit) return core::fail("No issue number left for prefix " + prefix);
  table[key] = number + 1;
  return format_issue_id(prefix, static_cast<std::uint32_t>(number));
}

std::string next_decision_id(const Workspace& workspace) {
  std::uint64_t computed = 1;
  for (const auto& decision : workspace.decisions) count_id(decision.decision_id, "DEC", computed);
  // Beyond the last 32-bit number the largest one is repeated; the save
  // then refuses it as an existing record instead of overwriting it.
  return format_issue_id("DEC", static_cast<std::uint32_t>(std::min(computed, kLimit)));
}

}  // namespace model
