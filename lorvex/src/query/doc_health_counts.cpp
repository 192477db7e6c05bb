#include "query/doc_health_counts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/bytes.hpp"
#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/json_read.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/lookup.hpp"
#include "lorvex_index/mapped_file.hpp"
#include "lorvex_index/store.hpp"

namespace lorvex::query {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSchema = "lorvex-doc-health-counts/1";
constexpr std::array<std::string_view, 3> kLists{"symbols.json", "files.json", "subsystems.json"};

// The identity of one list file as the counts were made from it.
struct ListStamp {
  std::string file;
  core::FileStamp stamp;
  friend bool operator==(const ListStamp&, const ListStamp&) = default;
};

struct CountsFile {
  std::string schema;
  std::vector<ListStamp> lists;
  DocHealthCounts counts;
  std::vector<SymbolEntry> documented;
};

// The stamps of the three lists now; none when one is not a regular file.
// With `symbols_given`, the first (symbols.json's) is left for the caller.
std::optional<std::vector<ListStamp>> list_stamps(const fs::path& dir, bool symbols_given = false) {
  std::vector<ListStamp> out;
  for (auto name : kLists) {
    struct stat st {};
    if (symbols_given && out.empty()) {
      out.push_back({std::string(name), {}});
      continue;
    }
    if (::stat((dir / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    out.push_back({std::string(name), core::file_stamp_of(st)});
  }
  return out;
}

void remove_counts(const fs::path& dir) {
  std::error_code ec;
  fs::remove(dir / kDocHealthCountsFileName, ec);
  fs::remove(dir / kDocTableFileName, ec);
}

// The binary table. Layout: the header line, the check sum of everything
// after it, then (numbers in this machine's order, texts as a 32-bit
// length and their bytes, a missing optional as a 0 byte and a present one
// as a 1 byte before it): the lists' stamps (their count, then each
// file name and its dev, ino, size, mtime and ctime); the counts (the four
// ratios, each its count and then language, hits and total; too short,
// restating, exclusions and excluded non-production; the four name counts,
// each its count and then name and count); the documented symbols (their
// count, then each its stable id, name, kind, file, lines, visibility,
// comment and trait flag); whether the entries of files.json follow, and
// then their count and each one's path, kind, subsystem, description,
// authored flag, weighted fan-in and fan-in.
constexpr std::string_view kTableHeader = "lorvex doc table 1\n";

void put_text(std::string& out, std::string_view text) { core::put_text<std::uint32_t>(out, text); }

void put_optional_text(std::string& out, const std::optional<std::string>& text) {
  core::put_bytes(out, static_cast<std::uint8_t>(text ? 1 : 0));
  if (text) put_text(out, *text);
}

void put_ratios(std::string& out, const DocHealthCounts::Ratios& ratios) {
  core::put_bytes(out, static_cast<std::uint32_t>(ratios.size()));
  for (const auto& [language, counts] : ratios) {
    put_text(out, language);
    core::put_bytes(out, counts.first);
    core::put_bytes(out, counts.second);
  }
}

void put_name_counts(std::string& out, const std::map<std::string, std::uint64_t>& counts) {
  core::put_bytes(out, static_cast<std::uint32_t>(counts.size()));
  for (const auto& [name, count] : counts) {
    put_text(out, name);
    core::put_bytes(out, count);
  }
}

// The table's stamps of the lists, which open its body.
std::string table_stamps(const std::vector<ListStamp>& lists) {
  std::string body;
  core::put_bytes(body, static_cast<std::uint32_t>(lists.size()));
  for (const auto& l : lists) {
    put_text(body, l.file);
    core::put_bytes(body, l.stamp.dev);
    core::put_bytes(body, l.stamp.ino);
    core::put_bytes(body, l.stamp.size);
    core::put_bytes(body, l.stamp.mtime_ns);
    core::put_bytes(body, l.stamp.ctime_ns);
  }
  return body;
}

// The rest of the table's body, after the stamps.
std::string table_rest(const DocHealthCounts& counts, const std::vector<SymbolEntry>& documented,
                       const std::vector<FileEntry>* files) {
  std::string body;
  for (const auto* r : {&counts.presence, &counts.quality, &counts.meaning, &counts.accounting}) put_ratios(body, *r);
  for (const auto n : {counts.too_short, counts.restates_name, counts.exclusions, counts.excluded_non_production})
    core::put_bytes(body, n);
  for (const auto* m : {&counts.exclusions_by_reason, &counts.exclusions_by_language, &counts.excluded_by_context,
                        &counts.excluded_by_language})
    put_name_counts(body, *m);
  core::put_bytes(body, static_cast<std::uint64_t>(documented.size()));
  for (const auto& s : documented) {
    put_text(body, s.stable_id);
    put_text(body, s.name);
    core::put_bytes(body, static_cast<std::uint8_t>(s.kind));
    put_text(body, s.file);
    core::put_bytes(body, s.start_line);
    core::put_bytes(body, s.end_line);
    core::put_bytes(body, static_cast<std::uint8_t>(s.visibility));
    put_optional_text(body, s.doc_comment);
    core::put_bytes(body, static_cast<std::uint8_t>(s.trait_impl ? 1 : 0));
  }
  core::put_bytes(body, static_cast<std::uint8_t>(files ? 1 : 0));
  if (files) {
    core::put_bytes(body, static_cast<std::uint64_t>(files->size()));
    for (const auto& f : *files) {
      put_text(body, f.path);
      core::put_bytes(body, static_cast<std::uint8_t>(f.file_kind));
      put_optional_text(body, f.subsystem);
      put_text(body, f.description);
      core::put_bytes(body, static_cast<std::uint8_t>(f.description_authored ? 1 : 0));
      core::put_bytes(body, static_cast<std::uint8_t>(f.weighted_fan_in ? 1 : 0));
      if (f.weighted_fan_in) core::put_bytes(body, *f.weighted_fan_in);
      core::put_bytes(body, f.fan_in);
    }
  }
  return body;
}

std::optional<std::string> take_optional_text(core::ByteReader& in) {
  if (!in.take_flag()) return std::nullopt;
  return in.take_text<std::uint32_t>();
}

// An enumeration stored as its byte, none above `last`.
template <class E>
bool take_enum(core::ByteReader& in, E& out, E last) {
  const auto byte = in.take<std::uint8_t>();
  if (byte > static_cast<std::uint8_t>(last)) in.fail();
  out = static_cast<E>(byte);
  return !in.failed();
}

bool take_ratios(core::ByteReader& in, DocHealthCounts::Ratios& ratios) {
  const auto n = in.take<std::uint32_t>();
  if (!in.holds(n, sizeof(std::uint32_t) + 2 * sizeof(std::uint64_t))) return false;
  for (std::uint32_t i = 0; i < n && !in.failed(); ++i) {
    std::string language = in.take_text<std::uint32_t>();
    const auto hits = in.take<std::uint64_t>();
    const auto total = in.take<std::uint64_t>();
    if (!ratios.emplace(std::move(language), std::pair{hits, total}).second) in.fail();
  }
  return !in.failed();
}

bool take_name_counts(core::ByteReader& in, std::map<std::string, std::uint64_t>& counts) {
  const auto n = in.take<std::uint32_t>();
  if (!in.holds(n, sizeof(std::uint32_t) + sizeof(std::uint64_t))) return false;
  for (std::uint32_t i = 0; i < n && !in.failed(); ++i) {
    std::string name = in.take_text<std::uint32_t>();
    const auto count = in.take<std::uint64_t>();
    if (!counts.emplace(std::move(name), count).second) in.fail();
  }
  return !in.failed();
}

// The lists' stamps a table's body starts with (taken from `in`), as many
// as `expected`; none when it holds another number of them.
std::optional<std::vector<ListStamp>> take_stamps(core::ByteReader& in, std::size_t expected) {
  const auto list_count = in.take<std::uint32_t>();
  if (list_count != expected) return std::nullopt;
  std::vector<ListStamp> out(list_count);
  for (ListStamp& l : out) {
    l.file = in.take_text<std::uint32_t>();
    l.stamp.dev = in.take<std::uint64_t>();
    l.stamp.ino = in.take<std::uint64_t>();
    l.stamp.size = in.take<std::int64_t>();
    l.stamp.mtime_ns = in.take<std::int64_t>();
    l.stamp.ctime_ns = in.take<std::int64_t>();
    if (in.failed()) return std::nullopt;
  }
  return out;
}

// Whether the lists' stamps a table's body starts with (taken from `in`)
// are `now`.
bool take_list_stamps(core::ByteReader& in, const std::vector<ListStamp>& now) {
  const auto then = take_stamps(in, now.size());
  return then && *then == now;
}

// The binary table of `dir` when it is sound and names the lists there
// now (`now`); none otherwise.
std::optional<DocHealthSource> read_table(const fs::path& dir, const std::vector<ListStamp>& now,
                                          std::optional<core::FileStamp>* sealed) {
  const Fd fd(::open((dir / kDocTableFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  auto text = core::read_open_file(fd.get(), st);
  if (!text || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto body = core::sealed_body(*text, kTableHeader);
  if (!body) return std::nullopt;
  if (sealed) *sealed = core::file_stamp_of(st);
  core::ByteReader in(*body);
  if (!take_list_stamps(in, now)) return std::nullopt;
  DocHealthSource source;
  DocHealthCounts& c = source.counts;
  for (auto* r : {&c.presence, &c.quality, &c.meaning, &c.accounting})
    if (!take_ratios(in, *r)) return std::nullopt;
  for (auto* n : {&c.too_short, &c.restates_name, &c.exclusions, &c.excluded_non_production}) *n = in.take<std::uint64_t>();
  for (auto* m : {&c.exclusions_by_reason, &c.exclusions_by_language, &c.excluded_by_context, &c.excluded_by_language})
    if (!take_name_counts(in, *m)) return std::nullopt;
  // Each symbol takes its three texts' lengths, its lines and four bytes
  // at least.
  const auto documented = in.take<std::uint64_t>();
  if (!in.holds(documented, 5 * sizeof(std::uint32_t) + 4)) return std::nullopt;
  source.documented.resize(documented);
  for (auto& s : source.documented) {
    s.stable_id = in.take_text<std::uint32_t>();
    s.name = in.take_text<std::uint32_t>();
    take_enum(in, s.kind, SymbolKind::Macro);
    s.file = in.take_text<std::uint32_t>();
    s.start_line = in.take<std::uint32_t>();
    s.end_line = in.take<std::uint32_t>();
    take_enum(in, s.visibility, Visibility::Protected);
    s.doc_comment = take_optional_text(in);
    s.trait_impl = in.take_flag();
    if (in.failed()) return std::nullopt;
  }
  if (in.take_flag()) {
    // Each entry takes its two texts' lengths, its fan-in and five bytes
    // at least.
    const auto count = in.take<std::uint64_t>();
    if (!in.holds(count, 3 * sizeof(std::uint32_t) + 5)) return std::nullopt;
    auto& files = source.files.emplace(count);
    for (auto& f : files) {
      f.path = in.take_text<std::uint32_t>();
      take_enum(in, f.file_kind, FileKind::Unknown);
      f.subsystem = take_optional_text(in);
      f.description = in.take_text<std::uint32_t>();
      f.description_authored = in.take_flag();
      if (in.take_flag()) f.weighted_fan_in = in.take<std::uint32_t>();
      f.fan_in = in.take<std::uint32_t>();
      if (in.failed()) return std::nullopt;
    }
  }
  if (!in.sound()) return std::nullopt;
  return source;
}

// Every entry of files.json in file order with its listing fields, from
// the entries of the paths the parts were given; none when the look-up
// table of `dir` is not there, a path is named by more than one entry, or
// an entry's path was not given.
std::optional<std::vector<FileEntry>> entries_in_list_order(const IndexLookup* lookup, std::vector<DocHealthPart>& parts) {
  if (!lookup) return std::nullopt;
  std::unordered_map<std::string_view, std::optional<FileEntry>*> given;
  for (auto& part : parts)
    for (auto& p : part.paths) given[p.path] = &p.entry;
  std::vector<FileEntry> files;
  const std::size_t n = lookup->count(LookupStore::Files);
  files.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t path = lookup->path_of(LookupStore::Files, i);
    if (lookup->elements_of_path(LookupStore::Files, path).size() != 1) return std::nullopt;
    const auto it = given.find(lookup->path(path));
    if (it == given.end() || !*it->second || (*it->second)->path != lookup->path(path)) return std::nullopt;
    files.push_back(std::move(**it->second));
  }
  if (lookup->damaged()) return std::nullopt;
  return files;
}

}  // namespace
}  // namespace lorvex::query

template <>
struct core::JsonRecordTraits<lorvex::query::ListStamp> {
  static constexpr std::string_view name = "ListStamp";
  static const auto& fields() {
    using R = lorvex::query::ListStamp;
    static const auto f = std::make_tuple(core::json_required("file", &R::file),
                                          core::json_required("stamp", &R::stamp));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<core::FileStamp> {
  static constexpr std::string_view name = "FileStamp";
  static const auto& fields() {
    using R = core::FileStamp;
    static const auto f = std::make_tuple(
        core::json_required("dev", &R::dev), core::json_required("ino", &R::ino), core::json_required("size", &R::size),
        core::json_required("mtime_ns", &R::mtime_ns), core::json_required("ctime_ns", &R::ctime_ns));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::query::DocHealthCounts> {
  static constexpr std::string_view name = "DocHealthCounts";
  static const auto& fields() {
    using R = lorvex::query::DocHealthCounts;
    static const auto f = std::make_tuple(
        core::json_required("presence", &R::presence), core::json_required("quality", &R::quality),
        core::json_required("meaning", &R::meaning), core::json_required("accounting", &R::accounting),
        core::json_required("too_short", &R::too_short), core::json_required("restates_name", &R::restates_name),
        core::json_required("exclusions", &R::exclusions),
        core::json_required("excluded_non_production", &R::excluded_non_production),
        core::json_required("exclusions_by_reason", &R::exclusions_by_reason),
        core::json_required("exclusions_by_language", &R::exclusions_by_language),
        core::json_required("excluded_by_context", &R::excluded_by_context),
        core::json_required("excluded_by_language", &R::excluded_by_language));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::query::CountsFile> {
  static constexpr std::string_view name = "DocHealthCountsFile";
  static const auto& fields() {
    using R = lorvex::query::CountsFile;
    static const auto f = std::make_tuple(core::json_required("schema", &R::schema),
                                          core::json_required("lists", &R::lists),
                                          core::json_required("counts", &R::counts),
                                          core::json_required("documented", &R::documented));
    return f;
  }
};

namespace lorvex::query {

FileEntry listing_fields(const FileEntry& file) {
  FileEntry f;
  f.path = file.path;
  f.file_kind = file.file_kind;
  f.subsystem = file.subsystem;
  f.description = file.description;
  f.description_authored = file.description_authored;
  f.weighted_fan_in = file.weighted_fan_in;
  f.fan_in = file.fan_in;
  return f;
}

namespace {

// The JSON counts' text up to their counts: the schema and the lists'
// stamps, which alone differ between counts of the same parts stamped
// otherwise.
std::string_view json_head(std::string_view json) {
  const std::size_t at = json.find("\n  \"counts\": ");
  return at == std::string_view::npos ? std::string_view() : json.substr(0, at);
}

std::vector<ListStamp> named_stamps(const std::vector<core::FileStamp>& stamps) {
  std::vector<ListStamp> lists;
  for (std::size_t i = 0; i < kLists.size() && i < stamps.size(); ++i) lists.push_back({std::string(kLists[i]), stamps[i]});
  return lists;
}

std::string json_stamped(const std::vector<ListStamp>& lists) {
  CountsFile file;
  file.schema = std::string(kSchema);
  file.lists = lists;
  core::JsonWriter w;
  core::json_write_value(w, file);
  return std::string(json_head(w.take()));
}

}  // namespace

DocHealthCountsWriter::DocHealthCountsWriter(fs::path dir) : dir_(std::move(dir)) {
  const auto stamps = list_stamps(dir_);
  auto text = core::read_file_errno(dir_ / "subsystems.json");
  if (!stamps || !text) return;
  auto parsed = core::parse_json_as<std::vector<SubsystemIndex>>(*text);
  if (!parsed) return;
  subsystems_ = std::move(*parsed);
  for (const auto& s : subsystems_)
    for (const auto& f : s.files) assigned_.insert(f);
  core::JsonWriter w;
  core::json_write_value(w, *stamps);
  stamps_ = w.take();
  for (const auto& l : *stamps) lists_.push_back(l.stamp);
  ready_ = true;
}

void DocHealthCountsWriter::take_symbols_stamp(const core::FileStamp& symbols) {
  if (!ready_) return;
  lists_[0] = symbols;
  core::JsonWriter w;
  core::json_write_value(w, named_stamps(lists_));
  stamps_ = w.take();
}

void DocHealthCountsWriter::add_path(DocHealthPart& part, std::string_view path, const FileEntry* file,
                                     const std::vector<SymbolEntry>& symbols) const {
  if (!ready_) return;
  part.paths.push_back({std::string(path), file ? std::optional<FileEntry>(listing_fields(*file)) : std::nullopt});
  std::optional<FileKind> kind;
  if (file) {
    kind = file->file_kind;
    part.counts.add_file(*file, assigned_.contains(path));
  }
  for (const auto& s : symbols) {
    const ClassifiedSymbol c = classify_doc_symbol(s, kind);
    part.counts.add_symbol(c);
    if (c.doc_class.kind != SymbolDocClass::Kind::Counted || !c.has_doc) continue;
    // Freshness reads the name, kind, lines and comment alone.
    SymbolEntry kept;
    kept.stable_id = s.stable_id;
    kept.name = s.name;
    kept.kind = s.kind;
    kept.file = s.file;
    kept.start_line = s.start_line;
    kept.end_line = s.end_line;
    kept.visibility = s.visibility;
    kept.doc_comment = s.doc_comment;
    kept.trait_impl = s.trait_impl;
    part.documented.push_back(std::move(kept));
  }
}

void DocHealthCountsWriter::finish(std::vector<DocHealthPart>& parts, bool complete) const {
  if (!ready_ || !complete) return remove_counts(dir_);
  auto lookup = IndexLookup::open(dir_);
  write(lay_out(parts, complete, lookup ? &*lookup : nullptr));
}

DocHealthCountsWriter::LaidOut DocHealthCountsWriter::lay_out(std::vector<DocHealthPart>& parts, bool complete,
                                                             const IndexLookup* lookup) const {
  LaidOut out;
  if (!ready_ || !complete) return out;
  CountsFile file;
  file.schema = std::string(kSchema);
  for (auto& part : parts) {
    file.counts.add(part.counts);
    std::move(part.documented.begin(), part.documented.end(), std::back_inserter(file.documented));
    std::vector<SymbolEntry>().swap(part.documented);
  }
  file.lists = named_stamps(lists_);
  // The binary table is laid out beside the JSON, from the same counts.
  {
    core::Beside laying_out([&] {
      const auto files = entries_in_list_order(lookup, parts);
      out.table_rest = table_rest(file.counts, file.documented, files ? &*files : nullptr);
    });
    core::JsonWriter w;
    core::json_write_value(w, file);
    out.json = w.take();
  }
  out.lists = lists_;
  out.complete = true;
  return out;
}

DocHealthCountsWriter::LaidOut DocHealthCountsWriter::laid_out_in_place(const core::FileStamp& table) const {
  LaidOut out;
  if (!ready_) return out;
  const Fd fd(::open((dir_ / kDocTableFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return out;
  struct stat st {};
  auto text = core::read_open_file(fd.get(), st);
  if (!text || !S_ISREG(st.st_mode) || !(core::file_stamp_of(st) == table)) return out;
  const auto body = core::sealed_body(*text, kTableHeader);
  if (!body) return out;
  core::ByteReader in(*body);
  const auto then = take_stamps(in, kLists.size());
  if (!then) return out;
  for (std::size_t i = 0; i < kLists.size(); ++i)
    if ((*then)[i].file != kLists[i]) return out;
  const std::string stamps = table_stamps(*then);
  auto json = core::read_file_errno(dir_ / kDocHealthCountsFileName);
  if (!body->starts_with(stamps) || !json || json_head(*json).empty() || json_head(*json) != json_stamped(*then))
    return out;
  out.table_rest = std::string(body->substr(stamps.size()));
  out.json = std::move(*json);
  for (const ListStamp& l : *then) out.lists.push_back(l.stamp);
  out.complete = true;
  return out;
}

void DocHealthCountsWriter::write(const LaidOut& laid_out) const {
  if (!ready_ || !laid_out.complete) return remove_counts(dir_);
  const auto now = list_stamps(dir_);
  if (!now) return remove_counts(dir_);
  core::JsonWriter stamps;
  core::json_write_value(stamps, *now);
  if (stamps.take() != stamps_) return remove_counts(dir_);
  // Laid out with other stamps, the counts take these in their place.
  const bool restamp = laid_out.lists != lists_;
  // Restamped, the JSON is the new head and the rest as laid out, written
  // one after the other.
  std::string head;
  std::string_view rest = laid_out.json;
  if (restamp) {
    const std::string_view old_head = json_head(laid_out.json);
    if (old_head.empty() || json_stamped(named_stamps(laid_out.lists)) != old_head) return remove_counts(dir_);
    head = json_stamped(*now);
    rest.remove_prefix(old_head.size());
  }
  // The binary table is sealed and written beside the JSON; without the
  // JSON counts, neither stays.
  bool json_written = false, table_written = false;
  {
    core::Beside table_side([&] {
      const std::string table = core::sealed_with_sum(kTableHeader, table_stamps(*now) + laid_out.table_rest);
      table_written = core::write_file_atomic(dir_ / kDocTableFileName, table, index_write_options()).has_value();
    });
    auto file = core::AtomicFile::create(dir_ / kDocHealthCountsFileName, index_write_options());
    json_written = file && file->write(head) && file->write(rest) && file->commit();
  }
  if (!json_written) return remove_counts(dir_);
  if (!table_written) {
    std::error_code ec;
    fs::remove(dir_ / kDocTableFileName, ec);
  }
}

namespace {

std::optional<DocHealthSource> read_counts(const fs::path& dir, const core::FileStamp* symbols,
                                           std::optional<core::FileStamp>* sealed = nullptr) {
  auto now = list_stamps(dir, symbols != nullptr);
  if (!now) return std::nullopt;
  if (symbols) now->front().stamp = *symbols;
  if (auto table = read_table(dir, *now, sealed)) return table;
  auto text = core::read_file_errno(dir / kDocHealthCountsFileName);
  if (!text) return std::nullopt;
  auto parsed = core::json_from_text<CountsFile>(*text);
  if (!parsed || parsed->schema != kSchema || *now != parsed->lists) return std::nullopt;
  return DocHealthSource{std::move(parsed->counts), std::move(parsed->documented), std::nullopt};
}

}  // namespace

std::optional<DocHealthSource> read_doc_health_counts(const fs::path& dir) { return read_counts(dir, nullptr); }

std::optional<DocHealthSource> read_doc_health_counts(const fs::path& dir, std::optional<core::FileStamp>& sealed) {
  sealed.reset();
  return read_counts(dir, nullptr, &sealed);
}

std::optional<DocHealthSource> read_doc_health_counts(const fs::path& dir, const core::FileStamp& symbols) {
  return read_counts(dir, &symbols);
}

// The table's seal vouches for the rest of its bytes (what its writer
// wrote, which its reader takes): only the stamps need reading, not the
// tens of megabytes of symbols and entries after them.
bool doc_table_describes_lists(const fs::path& dir) {
  const auto now = list_stamps(dir);
  if (!now) return false;
  auto text = core::read_file_errno(dir / kDocTableFileName);
  if (!text) return false;
  const auto body = core::sealed_body(*text, kTableHeader);
  if (!body) return false;
  core::ByteReader in(*body);
  return take_list_stamps(in, *now);
}

bool doc_table_describes_lists(const fs::path& dir, const core::FileStamp& sealed) {
  // The stamps of the three lists take a few hundred bytes.
  constexpr std::size_t kStampsRead = std::size_t{64} << 10;
  const auto now = list_stamps(dir);
  if (!now) return false;
  const Fd fd(::open((dir / kDocTableFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || !(core::file_stamp_of(st) == sealed)) return doc_table_describes_lists(dir);
  std::string head(std::min<std::size_t>(kStampsRead, static_cast<std::size_t>(st.st_size)), '\0');
  const ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
  const std::size_t skip = kTableHeader.size() + sizeof(std::uint64_t);
  if (got != static_cast<ssize_t>(head.size()) || !std::string_view(head).starts_with(kTableHeader) || head.size() < skip)
    return false;
  core::ByteReader in(std::string_view(head).substr(skip));
  return take_list_stamps(in, *now);
}

DocumentationHealth doc_health_of(const fs::path& root, const DocHealthSource& source) {
  std::vector<const SymbolEntry*> documented;
  documented.reserve(source.documented.size());
  for (const auto& s : source.documented) documented.push_back(&s);
  return doc_health_report(source.counts, doc_freshness_verdicts(root, documented));
}

std::optional<DocumentationHealth> doc_health_beside_index(const fs::path& root, const fs::path& dir) {
  auto counts = read_doc_health_counts(dir);
  if (!counts) return std::nullopt;
  return doc_health_of(root, *counts);
}

}  // namespace lorvex::query
