// What generate keeps of each file's analysis for the next generate: the
// card, the slimmed record and the packed symbols, keyed by the file's path
// and the hash of the bytes analysed. A file whose text is what the kept
// analysis was made of takes it instead of being parsed again; every later
// stage runs on it as on a fresh analysis, so the index files come out with
// the same bytes. The kept analyses belong to one build of the program and
// one project taxonomy (the fingerprint): under any other, none is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/fs.hpp"
#include "lorvex_index/map_document.hpp"
#include "lorvex_index/mapped_file.hpp"
#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {

// The file under the index folder that holds the kept analyses.
inline constexpr std::string_view kAnalysisCacheName = "analysis.cache";

// What identifies the analysis a build of the program makes of a text: this
// build's identity (its ELF build id, else a hash of the program file) and
// `inputs`, what else the analysis reads (the project taxonomy's bytes).
[[nodiscard]] std::string analysis_fingerprint(std::string_view inputs);

// One file's kept analysis, as the analysis would have made it.
struct KeptAnalysis {
  FileCard card;
  bool description_authored = false;
  FileRecord record;  // slimmed, with no text: the caller packs the text it read
};

// The kept analyses of the last generate, read through a mapping of their
// file. A missing file, one of another fingerprint or one whose head is
// damaged holds none; an entry whose bytes are damaged is not found.
class AnalysisCache {
 public:
  AnalysisCache() = default;
  [[nodiscard]] static std::unique_ptr<AnalysisCache> open(const std::filesystem::path& index_dir,
                                                           std::string_view fingerprint);
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  // The entry's bytes for `path` when it was made of a text with
  // `content_hash` and its bytes are sound (safe on any thread).
  [[nodiscard]] std::optional<std::string_view> find(std::string_view path, std::string_view content_hash) const;
  // The analysis an entry found by find() holds; none when it does not decode.
  [[nodiscard]] static std::optional<KeptAnalysis> decode(std::string_view entry);

 private:
  Fd fd_;
  Mapping mapping_;
  struct Entry {
    std::string_view bytes;  // the whole entry, its sum checked on find()
    std::string_view hash;
  };
  std::unordered_map<std::string_view, Entry> entries_;
};

// Writes the kept analyses of this generate to a new file that replaces
// the old one on commit(). Entries are added from any thread, in any order.
class AnalysisCacheWriter {
 public:
  [[nodiscard]] static std::unique_ptr<AnalysisCacheWriter> create(const std::filesystem::path& index_dir,
                                                                   std::string_view fingerprint);
  // A fresh analysis of `path` (record slimmed, symbols packed).
  void add(std::string_view path, std::string_view content_hash, const FileCard& card, bool description_authored,
           const FileRecord& record);
  // An entry taken from the last file as it is.
  void add_entry(std::string_view entry);
  // False when any write failed: the old file then stays.
  [[nodiscard]] bool commit();

 private:
  explicit AnalysisCacheWriter(core::AtomicFile file) : file_(std::move(file)) {}
  void append(std::string_view bytes);
  std::mutex mutex_;
  core::AtomicFile file_;
  std::string pending_;
  bool failed_ = false;
};

// The bytes of a packed text as an entry keeps them, and back; false when
// `in` does not start with such bytes.
void encode_packed_text(const PackedText& text, std::string& out);
[[nodiscard]] bool decode_packed_text(core::ByteReader& in, PackedText& text);

}  // namespace lorvex::pipeline
