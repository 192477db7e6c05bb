#include "query/doc_health_counts.hpp"

#include <sys/stat.h>

#include <array>
#include <unordered_set>

#include "core/fs.hpp"
#include "core/json_read.hpp"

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
std::optional<std::vector<ListStamp>> list_stamps(const fs::path& dir) {
  std::vector<ListStamp> out;
  for (auto name : kLists) {
    struct stat st {};
    if (::stat((dir / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    out.push_back({std::string(name), core::file_stamp_of(st)});
  }
  return out;
}

void remove_counts(const fs::path& dir) {
  std::error_code ec;
  fs::remove(dir / kDocHealthCountsFileName, ec);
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
  ready_ = true;
}

void DocHealthCountsWriter::add_path(DocHealthPart& part, std::string_view path, const FileEntry* file,
                                     const std::vector<SymbolEntry>& symbols) const {
  if (!ready_) return;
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
  CountsFile file;
  file.schema = std::string(kSchema);
  for (auto& part : parts) {
    file.counts.add(part.counts);
    std::move(part.documented.begin(), part.documented.end(), std::back_inserter(file.documented));
    std::vector<SymbolEntry>().swap(part.documented);
  }
  const auto now = list_stamps(dir_);
  if (!now) return remove_counts(dir_);
  file.lists = *now;
  core::JsonWriter stamps;
  core::json_write_value(stamps, *now);
  if (stamps.take() != stamps_) return remove_counts(dir_);
  core::JsonWriter w;
  core::json_write_value(w, file);
  if (!core::write_file_atomic(dir_ / kDocHealthCountsFileName, w.take(), {.sync = false})) remove_counts(dir_);
}

std::optional<DocHealthSource> read_doc_health_counts(const fs::path& dir) {
  auto text = core::read_file_errno(dir / kDocHealthCountsFileName);
  if (!text) return std::nullopt;
  auto parsed = core::json_from_text<CountsFile>(*text);
  if (!parsed || parsed->schema != kSchema || list_stamps(dir) != parsed->lists) return std::nullopt;
  return DocHealthSource{std::move(parsed->counts), std::move(parsed->documented)};
}

std::optional<DocumentationHealth> doc_health_beside_index(const fs::path& root, const fs::path& dir) {
  auto counts = read_doc_health_counts(dir);
  if (!counts) return std::nullopt;
  std::vector<const SymbolEntry*> documented;
  documented.reserve(counts->documented.size());
  for (const auto& s : counts->documented) documented.push_back(&s);
  return doc_health_report(counts->counts, doc_freshness_verdicts(root, documented));
}

}  // namespace lorvex::query
