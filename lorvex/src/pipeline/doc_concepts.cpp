// The documentation concepts of a tree (doc_concepts.json): each prose
// document's headings and the words it uses, counted per document.
//
// Counting is most of the work, so a generate keeps each document's entry
// for the next ("doc_concepts.cache"), by the document's path and a key of
// its bytes: a document whose bytes are the ones kept takes its kept entry
// (the same entry), any other is counted again.
//
// Layout: the header line, the check sum of everything after it, then (in
// this machine's byte order) the build that counted the entries as a
// 32-bit length and its bytes, the document count, and per document its
// path (32-bit length), the key of its bytes, a flag (whether it has an
// entry: a document that is not UTF-8 text has none) and the entry: its
// path, its headings, its terms with their counts and its length. The
// documents are in path order, so a run that counts nothing anew leaves
// the file's bytes as they were and does not write it again.
#include <algorithm>
#include <cctype>
#include <future>
#include <set>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/regular_file.hpp"
#include "pipeline/analysis_cache.hpp"
#include "pipeline/pipeline.hpp"
#include "varn_ast/doc_facts.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/text.hpp"

namespace lorvex::pipeline {
namespace {

constexpr std::string_view kKeptConceptsHeader = "lorvex kept doc concepts 1\n";

void put_text(std::string& out, std::string_view text) { core::put_text<std::uint32_t>(out, text); }

// One document's part of the kept file.
std::string kept_document(std::string_view rel, std::uint64_t key, const std::optional<DocConceptEntry>& entry) {
  std::string out;
  put_text(out, rel);
  core::put_bytes(out, key);
  core::put_bytes(out, std::uint8_t{entry ? std::uint8_t{1} : std::uint8_t{0}});
  if (!entry) return out;
  put_text(out, entry->path);
  core::put_bytes(out, static_cast<std::uint32_t>(entry->headings.size()));
  for (const auto& heading : entry->headings) put_text(out, heading);
  core::put_bytes(out, static_cast<std::uint32_t>(entry->term_freq.size()));
  for (const auto& [term, count] : entry->term_freq) {
    put_text(out, term);
    core::put_bytes(out, count);
  }
  core::put_bytes(out, entry->length);
  return out;
}

struct KeptDocument {
  std::uint64_t key = 0;
  std::string_view bytes;  // the whole part, as kept_document laid it out
};

// The kept file's documents, by path; none when it is missing, cut short,
// damaged or of another build.
struct KeptConceptFile {
  std::string bytes;
  std::unordered_map<std::string_view, KeptDocument> documents;
};

// Reads one document's part at `in` into `entry`, or only walks it
// without (nothing is made of it then: every part is walked once as the
// kept file is read); false when it is damaged.
bool take_document(core::ByteReader& in, std::optional<DocConceptEntry>* entry) {
  const bool has_entry = in.take_flag();
  if (!has_entry) return !in.failed();
  DocConceptEntry e;
  const std::string_view path = in.take_view<std::uint32_t>();
  const auto headings = in.take<std::uint32_t>();
  if (!in.holds(headings, sizeof(std::uint32_t))) return false;
  if (entry) e.headings.reserve(headings);
  for (std::uint32_t i = 0; i < headings; ++i) {
    const std::string_view heading = in.take_view<std::uint32_t>();
    if (entry) e.headings.emplace_back(heading);
  }
  const auto terms = in.take<std::uint32_t>();
  if (!in.holds(terms, 2 * sizeof(std::uint32_t))) return false;
  std::string_view last;
  for (std::uint32_t i = 0; i < terms && !in.failed(); ++i) {
    const std::string_view term = in.take_view<std::uint32_t>();
    const auto count = in.take<std::uint32_t>();
    // The terms were laid out in order, each once.
    if (i > 0 && !(last < term)) in.fail();
    else if (entry) e.term_freq.emplace_hint(e.term_freq.end(), term, count);
    last = term;
  }
  e.length = in.take<std::uint32_t>();
  if (in.failed()) return false;
  if (entry) {
    e.path = path;
    *entry = std::move(e);
  }
  return true;
}

std::optional<KeptConceptFile> read_kept_concepts(const std::filesystem::path& folder) {
  auto read = read_regular_file(folder / kKeptDocConceptsFileName);
  if (!read.text) return std::nullopt;
  KeptConceptFile out;
  out.bytes = std::move(*read.text);
  const auto body = core::sealed_body(out.bytes, kKeptConceptsHeader);
  if (!body) return std::nullopt;
  core::ByteReader in(*body);
  if (in.take_view<std::uint32_t>() != kept_build()) return std::nullopt;
  const auto count = in.take<std::uint32_t>();
  if (!in.holds(count, sizeof(std::uint32_t) + sizeof(std::uint64_t) + 1)) return std::nullopt;
  out.documents.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t begin = in.offset();
    const std::string_view path = in.take_view<std::uint32_t>();
    KeptDocument document;
    document.key = in.take<std::uint64_t>();
    if (!take_document(in, nullptr)) return std::nullopt;
    document.bytes = body->substr(begin, in.offset() - begin);
    if (!out.documents.emplace(path, document).second) return std::nullopt;
  }
  if (!in.sound()) return std::nullopt;
  return out;
}

// The entry a kept document's part holds; none when it does not decode.
std::optional<std::optional<DocConceptEntry>> kept_entry(const KeptDocument& document) {
  core::ByteReader in(document.bytes);
  (void)in.take_view<std::uint32_t>();
  (void)in.take<std::uint64_t>();
  std::optional<DocConceptEntry> entry;
  if (!take_document(in, &entry) || !in.sound()) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<DocConceptEntry> doc_concept_entry(std::string_view rel_path, std::string_view text) {
  // A document that is not UTF-8 text has no words to count.
  if (!core::is_valid_utf8(text)) return std::nullopt;
  std::string path(rel_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  const varn_ast::DocConcept read = varn_ast::doc_concept_entry(path, text);
  auto counts = [](std::string_view word) {
    std::size_t pos = 0;
    while (pos < word.size()) {
      const char32_t c = varn_ast::decode_utf8(word, pos);
      if ((c < 0x80 && std::isalpha(static_cast<int>(c))) || (c >= 0x80 && varn_ast::is_alphabetic(c))) return true;
    }
    return false;
  };
  DocConceptEntry e;
  e.path = read.path;
  // A term counts once for the document and once for each token under a
  // section's heading that yields it; the heading's own words count as the
  // document's (a document that is one heading has each word once).
  for (const auto& word : read.identifier_words) e.term_freq[word] += 1;
  for (const auto& section : read.sections) {
    e.headings.push_back(section.heading);
    const varn_ast::DocConcept heading = varn_ast::doc_concept_entry(path, section.heading);
    for (const auto& token : section.terms) {
      if (std::binary_search(heading.terms.begin(), heading.terms.end(), token)) continue;
      for (const auto& word : varn_ast::split_identifier_words(token))
        if (word.size() >= 2 && counts(word)) e.term_freq[word] += 1;
    }
  }
  for (const auto& [_, c] : e.term_freq) e.length += c;
  return e;
}

DocConceptIndex build_doc_concepts(const std::filesystem::path& root, std::string generated_at, KeptDocConcepts* kept) {
  // The entries the last run kept are read while the tree is walked.
  std::future<std::optional<KeptConceptFile>> kept_file;
  if (kept) kept_file = core::run_beside([folder = kept->folder] { return read_kept_concepts(folder); });
  DocConceptIndex out;
  out.generated_at = std::move(generated_at);
  static const std::set<std::string> skip{"dist", "build", "target", "vendor", "third_party", "node_modules"};
  std::vector<std::filesystem::path> docs;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code ec2;
    if (it->is_symlink(ec2)) continue;
    if (it->is_directory(ec2)) {
      if (name.starts_with(".") || skip.contains(name)) it.disable_recursion_pending();
      continue;
    }
    if (varn_ast::is_doc_concept_source(it->path().filename().string())) docs.push_back(it->path());
  }
  std::sort(docs.begin(), docs.end());
  const std::optional<KeptConceptFile> before = kept ? kept_file.get() : std::nullopt;
  // Each document is read and counted on its own, on a few of the pool's
  // threads (a tree of thousands of documents took seconds one after
  // another), and gathered in path order. Only a few: the documents are
  // read while the files are analysed, and the pool gives its threads to
  // the jobs in the order they came, so a job wanting all of them would
  // hold up the analysis, which every later stage waits for.
  constexpr std::size_t kDocumentThreads = 4;
  std::vector<std::optional<DocConceptEntry>> entries(docs.size());
  std::vector<std::string> kept_parts(kept ? docs.size() : 0);
  std::atomic<std::size_t> counted{0}, taken{0};
  core::parallel_for(docs.size(), [&](std::size_t i) {
    auto read = read_regular_file(docs[i]);
    if (!read.text) return;
    auto rel = docs[i].lexically_relative(root).generic_string();
    if (rel == "LORVEX.md") return;  // the map itself is not a concept source
    if (!kept) {
      entries[i] = doc_concept_entry(rel, *read.text);
      return;
    }
    const std::uint64_t key = core::fnv1a64_words(*read.text);
    if (before)
      if (const auto it = before->documents.find(rel); it != before->documents.end() && it->second.key == key)
        if (auto entry = kept_entry(it->second)) {
          entries[i] = std::move(*entry);
          kept_parts[i] = std::string(it->second.bytes);
          taken.fetch_add(1, std::memory_order_relaxed);
          return;
        }
    entries[i] = doc_concept_entry(rel, *read.text);
    kept_parts[i] = kept_document(rel, key, entries[i]);
    counted.fetch_add(1, std::memory_order_relaxed);
  }, kDocumentThreads);
  if (kept) {
    kept->served = before.has_value();
    kept->counted = counted.load();
    kept->taken = taken.load();
    std::string body;
    put_text(body, kept_build());
    std::size_t count = 0;
    for (const auto& part : kept_parts) count += !part.empty();
    core::put_bytes(body, static_cast<std::uint32_t>(count));
    for (auto& part : kept_parts) {
      body += part;
      part = {};
    }
    kept->next = core::sealed_with_sum(kKeptConceptsHeader, body);
    if (before && kept->next == before->bytes) kept->next.clear();
  }
  for (auto& e : entries)
    if (e) out.entries.push_back(std::move(*e));
  std::sort(out.entries.begin(), out.entries.end(),
            [](const DocConceptEntry& a, const DocConceptEntry& b) { return a.path < b.path; });
  return out;
}

}  // namespace lorvex::pipeline
