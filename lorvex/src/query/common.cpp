/*
 * Gives query code its way from a project root to index records, and the helpers that label, match
 * and format what those records hold. A typical call checks the index folder with require_index,
 * loads JSON from it through the strict or list loaders, and then compares the recorded text with
 * the project's present files to tell authored wording from proposed. Two pieces of state outlast
 * a call: a thread-local path that steers the reading of project.json and must be set before the
 * parse, and a process-wide, mutex-guarded cache of live file summaries. Several lookups return
 * views and pointers into the caller's data, which must therefore outlive them.
 */
#include "query/common.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/debug_text.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "lorvex_analysis/file_analysis.hpp"
#include "lorvex_index/describe.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/location.hpp"
#include "pipeline/purpose_sources.hpp"
#include "query/live_file.hpp"
#include "toml/parser.hpp"

template <>
struct core::JsonRecordTraits<lorvex::query::SubsystemMembers> {
  static constexpr std::string_view name = "SubsystemIndex";
  static const auto& fields() {
    using R = lorvex::query::SubsystemMembers;
    // Static because the function returns a reference to it; it is built once, on first use.
    static const auto f = std::make_tuple(core::json_required("name", &R::name),
                                          core::json_required("purpose", &R::purpose),
                                          core::json_required("files", &R::files));
    return f;
  }
};

namespace lorvex::query {

void print_banner(Output& out, const FileStaleness& staleness) {
  const std::string line = staleness_banner(staleness);
  if (!line.empty()) out(line);
}

// Works on the text of the path alone after making it absolute, so symbolic links are not
// followed.
fs::path absolute_folder(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  absolute = absolute.lexically_normal();
  // Normalizing "/a/b/" leaves an empty last component, which parent_path removes to give "/a/b".
  // The root "/" has no relative part and is kept.
  if (absolute.has_relative_path() && absolute.filename().empty()) absolute = absolute.parent_path();
  return absolute;
}

fs::path from_base(const fs::path& base, const fs::path& path) {
  return base.empty() || path.is_absolute() ? path : base / path;
}

core::Result<fs::path> require_index(const fs::path& root, std::string_view missing) {
  fs::path dir = index_dir(root);
  std::error_code ec;
  // project.json stands for the whole index here, and a failure to look it up counts as missing
  // too.
  if (!fs::exists(dir / "project.json", ec) || ec) return core::fail(std::string(missing));
  return dir;
}

std::string os_error_text(int code) {
  // This code is the project's own and not an errno value, so strerror has no text for it.
  if (code == core::kNotRegularFile) return core::error_text(code);
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

core::Result<std::string> read_text(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO.
  auto text = core::read_file_errno(path, O_NONBLOCK);
  if (!text) return core::fail(os_error_text(text.error()));
  return std::move(*text);
}

core::Result<ProjectIndex> load_project_index(const fs::path& dir) { return load_strict<ProjectIndex>(dir, "project.json"); }

}  // namespace lorvex::query

// project.json as the view of one file reads it: its entry points, and of
// file_hashes (each key and value read as a string, the last of two equal
// keys winning) only the entry of the path asked for.
namespace lorvex::query::project_facts {
// Stays empty when the path asked for is not among the keys, which is not a read error.
struct PickedHash {
  std::optional<std::string> hash;
};
struct Facts {
  std::vector<std::string> entry_points;
  PickedHash file_hashes;
};
// Carries the wanted path into the codec below, whose read takes nothing but the reader. Being per
// thread, it lets loads run side by side without mixing their paths. It is a view, so the text
// behind it must live until the parse ends.
thread_local std::string_view picked_path;
}  // namespace lorvex::query::project_facts

template <>
struct core::JsonCodec<lorvex::query::project_facts::PickedHash> {
  // Walks the whole object and checks every key and value, but keeps at most one string, so memory
  // does not grow with the number of hashes.
  static JsonResult<lorvex::query::project_facts::PickedHash> read(JsonReader& r) {
    auto c = r.peek_non_ws();
    if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (*c != '{') return std::unexpected(r.invalid_type("a map"));
    if (auto e = r.enter(); !e) return std::unexpected(std::move(e.error()));
    r.eat();
    lorvex::query::project_facts::PickedHash out;
    bool first = true;
    // Errors inside the loop are held here instead of returned at once, so that leave() is reached
    // and balances enter() on every way out of the loop.
    std::optional<JsonReadError> err;
    for (;;) {
      auto key = r.next_key(first);
      if (!key) {
        err = std::move(key.error());
        break;
      }
      // A successful read without a key marks the end of the object.
      if (!*key) break;
      if (auto colon = r.read_colon(); !colon) {
        err = std::move(colon.error());
        break;
      }
      auto v = r.read_string("a string");
      if (!v) {
        err = std::move(v.error());
        break;
      }
      // Each match overwrites the one before: for a key given twice with "1" and then "2", the
      // result is "2".
      if (**key == lorvex::query::project_facts::picked_path) out.hash = std::move(*v);
    }
    r.leave();
    if (err) return std::unexpected(std::move(*err));
    if (auto e = r.end_object(); !e) return std::unexpected(std::move(e.error()));
    return out;
  }
  static void write(JsonWriter&, const lorvex::query::project_facts::PickedHash&) {}
};

template <>
struct core::JsonRecordTraits<lorvex::query::project_facts::Facts> {
  static constexpr std::string_view name = "ProjectIndex";
  static const auto& fields() {
    using R = lorvex::query::project_facts::Facts;
    static const auto f = std::make_tuple(core::json_required("entry_points", &R::entry_points),
                                          core::json_required("file_hashes", &R::file_hashes));
    return f;
  }
};

namespace lorvex::query {

core::Result<ProjectFileFacts> load_project_file_facts(const fs::path& dir, std::string_view path) {
  // Must come before the load, since the codec compares keys with this path while it parses.
  project_facts::picked_path = path;
  CORE_TRY_ASSIGN(facts, load_strict<project_facts::Facts>(dir, "project.json"));
  return ProjectFileFacts{std::move(facts.entry_points), std::move(facts.file_hashes.hash)};
}

std::string_view provenance_label(Provenance p) {
  switch (p) {
    case Provenance::Authored: return "[authored]";
    case Provenance::Computed: return "[computed]";
    case Provenance::Proposed: return "[proposed]";
  }
  // Reached for a value outside the enumerators, which gets the label that claims least.
  return "[proposed]";
}

// A missing file, a parse error and a `subsystem` that is not a table all end in the empty set, so
// a caller cannot tell them apart.
std::set<std::string> declared_subsystem_names(const fs::path& root) {
  std::set<std::string> names;
  auto text = read_text(root / "lorvex.toml");
  if (!text) return names;
  auto doc = toml::parse_document(*text);
  if (!doc) return names;
  const toml::Value* table = doc->find("subsystem");
  if (!table || !table->is_table()) return names;
  for (const auto& e : table->entries) names.insert(e.key);
  return names;
}

Provenance purpose_provenance(const fs::path& root, std::string_view purpose) {
  auto want = core::trim_unicode_whitespace(purpose);
  for (const auto& candidate : pipeline::authored_purposes(root))
    if (core::trim_unicode_whitespace(candidate) == want) return Provenance::Authored;
  return Provenance::Proposed;
}

namespace {

// What the generator would write as the summary of one version of a live
// file: its language's description and its main function's (else main
// type's) doc text, the second only once it is asked for (it parses the
// file). Unreadable as UTF-8 gives neither.
struct LiveSummaries {
  bool utf8 = false;
  std::optional<std::string> by_language;
  // The outer optional tells whether the file was parsed for this yet, the inner one whether a doc
  // text was found. An empty inner value is thus a known answer and is not worked out again.
  std::optional<std::optional<std::string>> from_facts;
};

// The summaries of the files met lately, by the path asked, the file opened
// and its stamp; a replaced or edited file has another stamp, so it is read
// again.
class LiveSummaryCache {
 public:
  struct Key {
    std::string path;
    std::string real_path;
    core::FileStamp stamp;
    friend bool operator==(const Key&, const Key&) = default;
  };
  // Returns a copy, so the caller can read and extend it without holding the lock.
  std::optional<LiveSummaries> find(const Key& key) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : kept_)
      if (k == key) return v;
    return std::nullopt;
  }
  // Replaces the value of a known key in place, so a key has one entry even when two threads learn
  // the same file at once.
  void keep(Key key, LiveSummaries summaries) {
    std::lock_guard lock(mutex_);
    for (auto& [k, v] : kept_)
      if (k == key) {
        v = std::move(summaries);
        return;
      }
    // When 512 entries are held, the 256 added first are dropped together. The order is that of
    // insertion, so a lookup does not protect an entry.
    if (kept_.size() == kMost) kept_.erase(kept_.begin(), kept_.begin() + kMost / 2);
    kept_.emplace_back(std::move(key), std::move(summaries));
  }

 private:
  static constexpr std::size_t kMost = 512;
  std::mutex mutex_;
  std::vector<std::pair<Key, LiveSummaries>> kept_;
};

LiveSummaryCache& live_summary_cache() {
  static LiveSummaryCache cache;
  return cache;
}

}  // namespace

// Goes from the cheapest test to the dearest: the cached or freshly read description by language,
// then a plain text search, then a parse of the file. Since the answers start as proposed, each
// early return leaves that label on whatever was not proven authored.
std::vector<Provenance> summary_provenances(const fs::path& root, std::string_view path,
                                            const std::vector<std::string_view>& summaries) {
  std::vector<Provenance> answers(summaries.size(), Provenance::Proposed);
  // Taken before the file is looked at: a file whose times are not well
  // before it may still change within their tick.
  const std::int64_t began = file_clock_now_ns();
  auto file = open_live_file(root, std::string(path));
  if (!file || !file->inside_root) return answers;
  struct stat st {};
  // The stamp is taken from the open descriptor, not from the path, which may name another file by
  // now.
  if (::fstat(file->fd, &st) != 0) return answers;
  LiveSummaryCache::Key key{std::string(path), file->real_path.string(), core::file_stamp_of(st)};
  // The later of the two times decides. A file changed too recently is neither looked up nor
  // stored, because a second edit within the same tick could leave the stamp unchanged.
  const bool settled = std::max(key.stamp.mtime_ns, key.stamp.ctime_ns) < began - kStampGranularityNs;
  std::optional<LiveSummaries> kept = settled ? live_summary_cache().find(key) : std::nullopt;
  // Set when there is something new to store, so a plain cache hit does not write the entry back.
  bool learned = !kept;
  std::optional<std::string> text;
  // Reads on first need and keeps the text for later rounds; a cache hit that already holds both
  // kinds of summary never reads the file.
  auto read = [&]() -> bool {
    if (text) return true;
    auto bytes = file->read_all();
    if (!bytes) return false;
    text = std::move(*bytes);
    return true;
  };
  if (!kept) {
    if (!read()) return answers;
    kept.emplace();
    kept->utf8 = core::is_valid_utf8(*text);
    if (kept->utf8) kept->by_language = describe_file_by_language(path, *text);
  }
  LiveSummaries& live = *kept;
  // A file that is not valid UTF-8 skips the loop, yet that fact is still cached, so it need not
  // be read again to learn it.
  for (std::size_t i = 0; i < summaries.size() && live.utf8; ++i) {
    auto want = core::trim_unicode_whitespace(summaries[i]);
    auto same = [&](const std::optional<std::string>& c) { return c && core::trim_unicode_whitespace(*c) == want; };
    if (same(live.by_language)) {
      answers[i] = Provenance::Authored;
      continue;
    }
    if (!live.from_facts) {
      // The text can still be missing here after a cache hit that knew just the description by
      // language. If the read fails, the remaining summaries stay proposed.
      if (!read()) break;
      // A main function's or type's doc text is one line of a comment, so
      // it lies in the file as it is: a summary found nowhere in the file
      // cannot be it, and the file need not be parsed to tell.
      if (!want.empty() && text->find(want) == std::string::npos) continue;
      live.from_facts = describe_function_or_type_from_facts(path, *text);
      learned = true;
    }
    if (same(*live.from_facts)) answers[i] = Provenance::Authored;
  }
  if (settled && learned) live_summary_cache().keep(std::move(key), std::move(live));
  return answers;
}

Provenance summary_provenance(const fs::path& root, std::string_view path, std::string_view summary) {
  // The list has one element, so there is exactly one answer and front() is valid.
  return summary_provenances(root, path, {summary}).front();
}

std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string fixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

float display_risk(float stored) {
  // Written as a negation so that NaN, which fails every comparison, also gives 0 along with zero
  // and negative scores.
  if (!(stored > 0.0f)) return 0.0f;
  return stored / (1.0f + stored);
}

std::string_view risk_level(float shown) {
  // Expects the result of display_risk, not the stored sum: stored 3 shows as 0.75 and is high, 1
  // shows as 0.5 and is medium, 0.5 shows as about 0.33 and is low.
  if (shown >= 0.7f) return "high";
  if (shown >= 0.4f) return "medium";
  return "low";
}

std::unordered_map<std::uint64_t, std::size_t> lines_inside_long_strings(std::string_view path,
                                                                         std::string_view text) {
  std::unordered_map<std::uint64_t, std::size_t> out;
  if (!path.ends_with(".py") && !path.ends_with(".pyi") && !path.ends_with(".pyw")) return out;
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  std::uint64_t opened_on = 0;  // the line a long string began on
  auto newline = [&](std::size_t at) {
    ++line;
    line_start = at + 1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      newline(i);
      continue;
    }
    // A quote inside a comment must not open a string. The skip stops just before the line break
    // so that the main loop still counts it.
    if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    if (c != '"' && c != '\'') continue;
    // Tested before the short form, since three quotes would otherwise read as an empty string
    // followed by the opening of another.
    if (text.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''")) {
      const std::string_view close = text.substr(i, 3);
      opened_on = line;
      for (i += 3; i < text.size(); ++i) {
        // The escaped character is passed over so that an escaped quote cannot start the closing
        // mark. An escaped line break still has to be counted, or later line numbers would be off.
        if (text[i] == '\\') {
          if (i + 1 < text.size() && text[i + 1] == '\n') {
            newline(++i);
            out.try_emplace(line, std::string_view::npos);
          } else {
            ++i;
          }
        } else if (text[i] == '\n') {
          newline(i);
          // Holds npos until the closing quotes turn up on this line and the entry is overwritten.
          out.try_emplace(line, std::string_view::npos);
        } else if (text.substr(i, 3) == close) {
          if (line != opened_on) out[line] = i - line_start;
          // Two steps here and one from the outer loop pass the three closing quotes.
          i += 2;
          break;
        }
      }
      continue;
    }
    // A short string ends at its quote or at the end of the line.
    for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i)
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') ++i;
    // An unclosed short string leaves `i` on the line break, which the outer loop is about to step
    // over, so it is counted here.
    if (i < text.size() && text[i] == '\n') newline(i);
  }
  return out;
}

// The views point into `text`, which must outlive them. "a\n\nb" gives "a", "" and "b", while
// "a\n" gives just "a".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    auto line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t len = 1;
    auto cp = core::decode_utf8(s, i, len);
    // A length of zero would keep the loop on the same byte for ever. Bytes that do not decode
    // count as part of a piece, not as space.
    if (len == 0) len = 1;
    const bool space = cp && core::is_unicode_whitespace(*cp);
    if (space && start != std::string_view::npos) {
      pieces.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) pieces.push_back(s.substr(start));
  return pieces;
}

// The separator has to stand right before the name: "store.load" names "load", but "reload" does
// not. The size check comes first so that the substr position cannot wrap below zero.
bool names_export(std::string_view symbol, std::string_view exported) {
  if (symbol == exported) return true;
  auto ends_with_qualified = [&](std::string_view sep) {
    return symbol.size() >= exported.size() + sep.size() && symbol.ends_with(exported) &&
           symbol.substr(symbol.size() - exported.size() - sep.size(), sep.size()) == sep;
  };
  return ends_with_qualified("::") || ends_with_qualified(".");
}

// Keys and pointers refer into `files`, so the vector must outlive the map and must not be changed
// meanwhile. The same holds for the two maps built below.
std::unordered_map<std::string_view, const FileEntry*> index_files_by_path(const std::vector<FileEntry>& files) {
  std::unordered_map<std::string_view, const FileEntry*> m;
  for (const auto& f : files) m[f.path] = &f;
  return m;
}

std::unordered_map<std::string_view, const SymbolEntry*> index_symbols_by_id(const std::vector<SymbolEntry>& symbols) {
  std::unordered_map<std::string_view, const SymbolEntry*> m;
  for (const auto& s : symbols) m[s.stable_id] = &s;
  return m;
}

std::unordered_map<std::string_view, float> quality_scores(const std::vector<QualityEntry>& entries) {
  std::unordered_map<std::string_view, float> m;
  for (const auto& q : entries) m[q.file] = q.quality_score;
  return m;
}

std::set<std::string> indexed_paths(const std::vector<FileEntry>& files) {
  std::set<std::string> paths;
  for (const auto& f : files) paths.insert(f.path);
  return paths;
}

std::optional<std::string> resolve_indexed_path(const std::set<std::string>& paths, std::string_view query) {
  if (paths.contains(std::string(query))) return std::string(query);
  // The leading slash makes the match fall on whole path components: "a.cpp" finds "src/a.cpp" but
  // not "src/data.cpp".
  std::string pattern = !query.empty() && query.front() == '/' ? std::string(query) : "/" + std::string(query);
  std::optional<std::string> found;
  std::size_t count = 0;
  for (const auto& p : paths) {
    if (p.ends_with(pattern) || p == query) {
      ++count;
      found = p;
    }
  }
  // With both "src/a.cpp" and "lib/a.cpp" in the set, "a.cpp" counts two and gives nothing,
  // whereas the full "src/a.cpp" was already answered by the exact test.
  if (count == 1) return found;
  return std::nullopt;
}

bool plausible_revision(std::string_view rev) {
  // git would take a leading "-" for an option.
  if (rev.empty() || rev.front() == '-') return false;
  // Read as unsigned so that bytes from 0x80 up pass instead of comparing as negative; "main~1"
  // passes too, while "a b" fails on its space (0x20).
  for (unsigned char c : rev)
    if (c < 0x21 || c == 0x7F) return false;
  return true;
}

bool is_commit_id(std::string_view text) {
  // The lengths of full SHA-1 and SHA-256 ids in hexadecimal; a shortened id is refused.
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

core::Result<std::vector<SubsystemMembers>> load_subsystem_members(const fs::path& dir) {
  // Goes through load_list and not load_strict, so an index without subsystems.json yields an
  // empty list, where a missing project.json is an error.
  return load_list<SubsystemMembers>(dir, "subsystems.json");
}

}  // namespace lorvex::query
