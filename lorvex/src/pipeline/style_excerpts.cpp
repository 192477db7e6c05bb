// Layout of style.cache: the header line, the check sum of everything
// after it, then (in this machine's byte order) the build that cut the
// lines as a 32-bit length and its bytes, the count of texts, and per text
// the key of its text, the count of its lines and each line (32-bit
// length). Each key once; the texts in the order of the cards that showed
// them first, so a run whose excerpts all come from the texts the last run
// kept leaves the file's bytes as they were and does not write it again.
#include "pipeline/style_excerpts.hpp"

#include <unordered_set>

#include "core/bytes.hpp"
#include "lorvex_index/regular_file.hpp"
#include "pipeline/analysis_cache.hpp"

namespace lorvex::pipeline {
namespace {

constexpr std::string_view kKeptStyleHeader = "lorvex kept style excerpts 1\n";

// Reads the lines at `in` (their count, then each) into `lines`, or only
// walks them without; false when they do not decode.
bool take_lines(core::ByteReader& in, std::vector<std::string>* lines) {
  const auto count = in.take<std::uint32_t>();
  if (count > kMaxExcerptLines || !in.holds(count, sizeof(std::uint32_t))) return false;
  if (lines) lines->reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view line = in.take_view<std::uint32_t>();
    if (lines) lines->emplace_back(line);
  }
  return !in.failed();
}

// The kept lines in `file` by their text's key, into `out`; false when the
// file is cut short, damaged or of another build. The whole file is checked
// here, once: a part found later decodes.
bool index_kept(std::string_view file, std::unordered_map<std::uint64_t, std::string_view>& out) {
  const auto body = core::sealed_body(file, kKeptStyleHeader);
  if (!body) return false;
  core::ByteReader in(*body);
  if (in.take_view<std::uint32_t>() != kept_build()) return false;
  const auto texts = in.take<std::uint32_t>();
  if (!in.holds(texts, sizeof(std::uint64_t) + sizeof(std::uint32_t))) return false;
  out.reserve(texts);
  for (std::uint32_t i = 0; i < texts; ++i) {
    const auto key = in.take<std::uint64_t>();
    const std::size_t begin = in.offset();
    if (!take_lines(in, nullptr)) return false;
    if (!out.emplace(key, body->substr(begin, in.offset() - begin)).second) return false;
  }
  return in.sound();
}

}  // namespace

std::vector<std::string> excerpt_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size() && out.size() < kMaxExcerptLines) {
    auto end = text.find('\n', start);
    std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A sample shows how code reads, not all of a long line: it is cut at
    // a character boundary, the cut marked.
    if (line.size() > kMaxExcerptLineBytes) {
      std::size_t cut = kMaxExcerptLineBytes;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      line.resize(cut);
      line += "\xE2\x80\xA6";
    }
    out.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

ExcerptLines::ExcerptLines(KeptStyle* kept, std::size_t count) : kept_(kept) {
  if (!kept_) return;
  parts_.resize(count);
  auto read = read_regular_file(kept_->folder / kKeptStyleFileName);
  if (!read.text) return;
  bytes_ = std::move(*read.text);
  if (index_kept(bytes_, before_)) {
    kept_->served = true;
    return;
  }
  before_.clear();
  std::string().swap(bytes_);
}

std::vector<std::string> ExcerptLines::lines(const FileRecord& record, std::size_t place) {
  if (!kept_) {
    std::string unpacked;
    return excerpt_lines(text_of(record, unpacked));
  }
  Part& part = parts_[place];
  part.key = record_text_key(record);
  part.set = true;
  if (const auto it = before_.find(part.key); it != before_.end()) {
    core::ByteReader in(it->second);
    std::vector<std::string> lines;
    if (take_lines(in, &lines)) {
      part.taken = it->second;
      taken_.fetch_add(1, std::memory_order_relaxed);
      return lines;
    }
  }
  std::string unpacked;
  std::vector<std::string> lines = excerpt_lines(text_of(record, unpacked));
  core::put_bytes(part.made, static_cast<std::uint32_t>(lines.size()));
  for (const auto& line : lines) core::put_text<std::uint32_t>(part.made, line);
  cut_.fetch_add(1, std::memory_order_relaxed);
  return lines;
}

void ExcerptLines::finish() {
  if (!kept_) return;
  kept_->cut = cut_.load();
  kept_->taken = taken_.load();
  std::string body;
  core::put_text<std::uint32_t>(body, kept_build());
  std::unordered_set<std::uint64_t> keys;
  for (const Part& part : parts_)
    if (part.set) keys.insert(part.key);
  core::put_bytes(body, static_cast<std::uint32_t>(keys.size()));
  keys.clear();
  for (const Part& part : parts_) {
    // Texts alike at two paths have one key, kept once.
    if (!part.set || !keys.insert(part.key).second) continue;
    core::put_bytes(body, part.key);
    body += part.taken.empty() ? std::string_view(part.made) : part.taken;
  }
  // The kept file is let go before the new one is sealed: each holds every
  // excerpt's lines.
  const bool same = kept_->served &&
                    std::string_view(bytes_).substr(kKeptStyleHeader.size() + sizeof(std::uint64_t)) == body;
  parts_ = {};
  before_ = {};
  std::string().swap(bytes_);
  if (!same) kept_->next = core::sealed_with_sum(kKeptStyleHeader, body);
}

}  // namespace lorvex::pipeline
