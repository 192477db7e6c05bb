// The kept analyses: a head (a mark, the format and the fingerprint), then
// one entry a file, in the order the workers finished them:
//   u64 size, u64 sum of the payload (fnv1a64_lanes), payload
//   payload: path, content hash, then the analysis (its plain fields as
//   one text, then the packed symbols and the packed text as they are),
// then the table of the entries the last run took or added, and the trailer:
//   table: u64 all ones (no entry's size: a walk over the entries' heads
//   ends there), u64 count, then for each entry u64 where it starts, u64
//   its whole size, its path and its hash each after a u32 length
//   trailer: u64 where the table starts, u64 sum of the table
//   (fnv1a64_lanes), the table's mark
// Opening the file reads the table alone, rather than the head of every
// entry spread over hundreds of megabytes.
// The plain fields are kept as they are, not packed: a run that takes tens
// of thousands of entries reads them where they lie, and unpacking them
// cost more than everything else of reading them back.
// The card is kept as the bytes of its fields, not as its JSON: reading
// tens of thousands of cards back is a walk over bytes rather than a parse
// of every key and string, and the bytes are a fraction of the JSON's.
// A run that takes most entries appends the new ones at the end (see
// AnalysisCacheWriter); a later entry of a path stands for it.
// Numbers are in this machine's byte order: the file belongs to one build
// of the program on one machine, as the fingerprint says.
// The seal beside it (analysis.seal) is its mark, then the kept file's
// device, inode, size, modification and change times (u64 each) as they
// were once the run that wrote it had written it whole, and the sum of
// those bytes (fnv1a64_lanes). The run that writes the file has found each
// entry its table lists sound, or made it: while the file's stamp is still
// the one sealed, nothing has written to it since (a write moves its change
// time, which no one can set back; the seal is taken after the writer's
// last write, and file systems that hand out times finer than their clock's
// tick to a file whose times were asked for give the next write another),
// and its entries' sums are not checked again. A run after a small edit
// takes tens of thousands of entries, and summing them meant reading every
// byte of each, its packed texts too, which that run mostly never asks for.
#include "pipeline/analysis_cache.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/bytes.hpp"
#include "core/fnv.hpp"
#include "core/json_read.hpp"
#include "lorvex_index/freshness.hpp"

namespace lorvex::pipeline {
namespace {

constexpr std::string_view kMark = "LORVEXAC";
constexpr std::uint32_t kFormat = 8;
constexpr std::string_view kTableMark = "LORVEXAT";
constexpr std::string_view kSealMark = "LORVEXAS";
constexpr std::uint64_t kTableStart = ~std::uint64_t{0};
constexpr std::size_t kTrailerBytes = 2 * sizeof(std::uint64_t) + kTableMark.size();
// An entry's size and sum before its payload.
constexpr std::uint64_t kEntryHeadBytes = 2 * sizeof(std::uint64_t);

// ---- bytes in and out ---------------------------------------------------------------

// Texts carry a 64-bit length.
void put_text(std::string& out, std::string_view text) { core::put_text<std::uint64_t>(out, text); }
std::string_view take_view(core::ByteReader& in) { return in.take_view<std::uint64_t>(); }
std::string take_text(core::ByteReader& in) { return in.take_text<std::uint64_t>(); }

// ---- the card's fields -------------------------------------------------------------------

// A record's fields go in the order its JSON form lists them
// (JsonRecordTraits), each as its value's bytes: a number as it is, a text
// after its length, an optional after a flag, a list after its count, and
// an enumeration as the place of its value among the names JSON gives it
// (a value with no name, which JSON cannot write either, reads as damage).
template <class T>
void put_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    put_text(out, value);
  } else if constexpr (std::is_same_v<T, NameList>) {
    // As the list holds its names: where each ends, then them back to back.
    const std::vector<std::uint32_t>& ends = value.ends();
    core::put_bytes<std::uint64_t>(out, ends.size());
    out.append(reinterpret_cast<const char*>(ends.data()), ends.size() * sizeof(std::uint32_t));
    put_text(out, value.chars());
  } else if constexpr (core::JsonHasEnumNames<T>) {
    const auto& values = core::JsonEnumNames<T>::values;
    std::uint32_t at = 0;
    while (at < values.size() && values[at].first != value) ++at;
    core::put_bytes<std::uint32_t>(out, at);
  } else if constexpr (std::is_arithmetic_v<T>) {
    core::put_bytes<T>(out, value);
  } else if constexpr (requires { typename T::value_type; value.has_value(); }) {
    core::put_bytes<std::uint8_t>(out, value ? 1 : 0);
    if (value) put_value(out, *value);
  } else if constexpr (requires { typename T::value_type; value.size(); value.begin(); }) {
    core::put_bytes<std::uint64_t>(out, value.size());
    for (const auto& item : value) put_value(out, item);
  } else {
    static_assert(core::JsonHasRecordTraits<T>, "a card field of a kind the kept analyses cannot hold");
    core::json_detail::for_each_indexed(core::JsonRecordTraits<T>::fields(),
                                        [&](const auto& field, auto) { put_value(out, value.*field.member); });
  }
}

// Reads back what put_value wrote; false (and the reader failed) on bytes
// it could not have written.
template <class T>
bool take_value(core::ByteReader& in, T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    value.assign(take_view(in));
  } else if constexpr (std::is_same_v<T, NameList>) {
    // The list is made of its two parts at once, not grown name by name
    // (a header can export thousands); the names must end in order, the
    // last where the bytes do.
    const auto count = in.take<std::uint64_t>();
    if (!in.holds(count, sizeof(std::uint32_t))) return false;
    const std::string_view ends_bytes = in.take_span(static_cast<std::size_t>(count) * sizeof(std::uint32_t));
    const std::string_view chars = take_view(in);
    if (in.failed()) return false;
    std::vector<std::uint32_t> ends(static_cast<std::size_t>(count));
    if (count > 0) std::memcpy(ends.data(), ends_bytes.data(), ends_bytes.size());
    std::uint32_t last = 0;
    bool in_order = true;
    for (const std::uint32_t end : ends) {
      in_order &= end >= last;
      last = end;
    }
    if (!in_order || last != chars.size()) {
      in.fail();
      return false;
    }
    value = NameList(std::string(chars), std::move(ends));
  } else if constexpr (core::JsonHasEnumNames<T>) {
    const auto& values = core::JsonEnumNames<T>::values;
    const auto at = in.take<std::uint32_t>();
    if (at >= values.size()) in.fail();
    else value = values[at].first;
  } else if constexpr (std::is_same_v<T, bool>) {
    value = in.take_flag();
  } else if constexpr (std::is_arithmetic_v<T>) {
    in.take_to(value);
  } else if constexpr (requires { typename T::value_type; value.has_value(); }) {
    if (in.take_flag()) return take_value(in, value.emplace());
    value.reset();
  } else if constexpr (requires { typename T::value_type; value.size(); value.begin(); }) {
    const auto count = in.take<std::uint64_t>();
    if (!in.holds(count, 1)) return false;
    value.clear();
    value.resize(count);
    for (auto& item : value)
      if (!take_value(in, item)) return false;
  } else {
    core::json_detail::for_each_indexed(core::JsonRecordTraits<T>::fields(), [&](const auto& field, auto) {
      if (!in.failed()) take_value(in, value.*field.member);
    });
  }
  return !in.failed();
}

// ---- the record's fields ----------------------------------------------------------------

void encode_plain(std::string& out, std::uint64_t line_count, const FileCard& card, bool description_authored,
                  const FileRecord& record) {
  core::put_bytes<std::uint64_t>(out, line_count);
  core::put_bytes<std::uint8_t>(out, description_authored ? 1 : 0);
  put_value(out, card);
  core::put_bytes<std::uint64_t>(out, record.undocumented);
  core::put_bytes<std::uint8_t>(out, record.public_types_and_statics ? 1 : 0);
  core::put_bytes<std::uint64_t>(out, record.public_types_and_statics.value_or(0));
  core::put_bytes<std::uint8_t>(out, record.function_counts ? 1 : 0);
  const FileRecord::FunctionCounts counts = record.function_counts.value_or(FileRecord::FunctionCounts{});
  core::put_bytes<std::uint64_t>(out, counts.count);
  core::put_bytes<std::uint64_t>(out, counts.max_cognitive_complexity);
  core::put_bytes<std::uint64_t>(out, counts.documentable);
  const auto& annotations = record.facts.context.annotations;
  core::put_bytes<std::uint64_t>(out, annotations.size());
  for (const auto& a : annotations) put_text(out, a);
  const auto& functions = record.facts.functions;
  core::put_bytes<std::uint64_t>(out, functions.size());
  for (const auto& fn : functions) {
    put_text(out, fn.name);
    core::put_bytes<std::uint8_t>(out, fn.owning_type ? 1 : 0);
    put_text(out, fn.owning_type.value_or(""));
    const auto& at = fn.location;
    for (std::uint64_t v : {at.start_byte, at.end_byte, at.start_line, at.end_line, at.name_line, at.name_column})
      core::put_bytes<std::uint64_t>(out, v);
    core::put_bytes<std::uint8_t>(out, static_cast<std::uint8_t>(fn.visibility));
  }
  put_text(out, record.kept_calls.names);
  core::put_bytes<std::uint64_t>(out, record.kept_calls.sites.size());
  for (const KeptCall& c : record.kept_calls.sites) {
    for (std::uint32_t v : {c.callee, c.callee_size, c.caller, c.caller_size, c.receiver, c.receiver_size})
      core::put_bytes<std::uint32_t>(out, v);
    core::put_bytes<std::uint8_t>(out, c.has_receiver ? 1 : 0);
    core::put_bytes<std::uint64_t>(out, c.line);
  }
}

// While it lives, the thread's kept heap (or its brief one) is its
// default, when there are hooks to switch to it.
class InHeap {
 public:
  InHeap(const KeptHeapHooks* heaps, bool brief) : heaps_(heaps && heaps->enter && heaps->leave ? heaps : nullptr) {
    if (!heaps_) return;
    if (brief && heaps_->enter_brief) heaps_->enter_brief();
    else heaps_->enter();
  }
  ~InHeap() {
    if (heaps_) heaps_->leave();
  }
  InHeap(const InHeap&) = delete;
  InHeap& operator=(const InHeap&) = delete;

 private:
  const KeptHeapHooks* heaps_;
};

bool decode_plain(std::string_view plain, KeptAnalysis& kept, const KeptHeapHooks* heaps) {
  std::optional<InHeap> in_heap(std::in_place, heaps, false);
  core::ByteReader in(plain);
  FileRecord& record = kept.record;
  in.take_to(kept.line_count);
  kept.description_authored = in.take_flag();
  if (!take_value(in, kept.card)) return false;
  const auto undocumented = in.take<std::uint64_t>();
  const bool has_public = in.take_flag();
  const auto public_count = in.take<std::uint64_t>();
  const bool has_counts = in.take_flag();
  FileRecord::FunctionCounts counts;
  const auto count = in.take<std::uint64_t>();
  in.take_to(counts.max_cognitive_complexity);
  const auto documentable = in.take<std::uint64_t>();
  if (in.failed()) return false;
  record.undocumented = undocumented;
  if (has_public) record.public_types_and_statics = public_count;
  counts.count = count;
  counts.documentable = documentable;
  if (has_counts) record.function_counts = counts;
  std::uint64_t n = in.take<std::uint64_t>();
  if (!in.holds(n, sizeof(std::uint64_t))) return false;
  auto& annotations = record.facts.context.annotations;
  annotations.resize(n);
  for (auto& a : annotations)
    if (a = take_text(in); in.failed()) return false;
  constexpr std::size_t kFunctionBytes = 2 * sizeof(std::uint64_t) + 1 + 6 * sizeof(std::uint64_t) + 1;
  n = in.take<std::uint64_t>();
  if (!in.holds(n, kFunctionBytes)) return false;
  auto& functions = record.facts.functions;
  functions.resize(n);
  for (auto& fn : functions) {
    fn.name = take_text(in);
    const bool owned = in.take_flag();
    std::string owner = take_text(in);
    auto& at = fn.location;
    in.take_to(at.start_byte);
    in.take_to(at.end_byte);
    in.take_to(at.start_line);
    in.take_to(at.end_line);
    in.take_to(at.name_line);
    in.take_to(at.name_column);
    const auto visibility = in.take<std::uint8_t>();
    if (in.failed() || visibility > static_cast<std::uint8_t>(varn_ast::DefinitionVisibility::Unknown)) return false;
    if (owned) fn.owning_type = std::move(owner);
    fn.visibility = static_cast<varn_ast::DefinitionVisibility>(visibility);
  }
  in_heap.reset();
  const InHeap in_brief(heaps, true);
  KeptCalls& calls = record.kept_calls;
  constexpr std::size_t kCallBytes = 6 * sizeof(std::uint32_t) + 1 + sizeof(std::uint64_t);
  calls.names = take_text(in);
  n = in.take<std::uint64_t>();
  if (!in.holds(n, kCallBytes)) return false;
  calls.sites.resize(n);
  const std::uint64_t pool = calls.names.size();
  auto within = [pool](std::uint32_t at, std::uint32_t size) { return std::uint64_t{at} + size <= pool; };
  for (KeptCall& c : calls.sites) {
    in.take_to(c.callee);
    in.take_to(c.callee_size);
    in.take_to(c.caller);
    in.take_to(c.caller_size);
    in.take_to(c.receiver);
    in.take_to(c.receiver_size);
    c.has_receiver = in.take_flag();
    in.take_to(c.line);
    if (in.failed()) return false;
    if (!within(c.callee, c.callee_size) || !within(c.caller, c.caller_size) ||
        (c.has_receiver && !within(c.receiver, c.receiver_size)))
      return false;
  }
  return in.sound();
}

// The payload's path and content hash, and what follows them.
bool take_key(core::ByteReader& payload, std::string_view& path, std::string_view& hash) {
  path = take_view(payload);
  hash = take_view(payload);
  return !payload.failed();
}

// ---- this build's identity ---------------------------------------------------------------

int note_of_program(dl_phdr_info* info, std::size_t, void* data) {
  // The first object listed is the program itself.
  auto& id = *static_cast<std::string*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const char* at = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
    std::size_t left = ph.p_memsz;
    auto aligned = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
    while (left >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) note;
      std::memcpy(&note, at, sizeof note);
      const std::size_t size = sizeof note + aligned(note.n_namesz) + aligned(note.n_descsz);
      if (size > left) break;
      const char* name = at + sizeof note;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        id.assign(name + aligned(note.n_namesz), note.n_descsz);
        return 1;
      }
      at += size;
      left -= size;
    }
  }
  return 1;
}

std::string build_identity() {
  std::string id;
  dl_iterate_phdr(note_of_program, &id);
  if (!id.empty()) return "build-id " + core::fnv1a64_words_hex(id);
  // No build id: the program's bytes themselves.
  auto bytes = core::read_file_errno("/proc/self/exe");
  return "program " + (bytes ? core::fnv1a64_words_hex(*bytes) : std::string("unknown"));
}

}  // namespace

void encode_packed_text(const PackedText& text, std::string& out) {
  core::put_bytes<std::uint64_t>(out, text.size_);
  core::put_bytes<std::uint8_t>(out, text.whole_ ? 1 : 0);
  core::put_bytes<std::uint64_t>(out, text.frame_ends_.size());
  for (std::size_t end : text.frame_ends_) core::put_bytes<std::uint64_t>(out, end);
  put_text(out, text.bytes().value_or(std::string_view()));
  core::put_bytes<std::uint64_t>(out, text.digest());
}

namespace {

// A packed text as an entry holds it, read where it lies.
struct PackedTextBytes {
  std::uint64_t size = 0;
  bool whole = false;
  std::string_view frame_ends;  // a u64 for each frame but the last
  std::string_view bytes;
  std::uint64_t digest = 0;
  [[nodiscard]] std::uint64_t frame_end(std::size_t i) const {
    std::uint64_t end = 0;
    std::memcpy(&end, frame_ends.data() + i * sizeof end, sizeof end);
    return end;
  }
  [[nodiscard]] std::size_t frames() const { return frame_ends.size() / sizeof(std::uint64_t); }
};

// Reads what encode_packed_text wrote; false on bytes it could not have.
bool take_packed_text_bytes(core::ByteReader& in, PackedTextBytes& text) {
  text.size = in.take<std::uint64_t>();
  text.whole = in.take_flag();
  const auto frames = in.take<std::uint64_t>();
  if (!in.holds(frames, sizeof(std::uint64_t))) return false;
  text.frame_ends = in.take_span(static_cast<std::size_t>(frames) * sizeof(std::uint64_t));
  text.bytes = take_view(in);
  // The digest the text had when it was kept: the entry's sum vouches for
  // it as for the bytes.
  text.digest = in.take<std::uint64_t>();
  if (in.failed()) return false;
  // The frames end in order inside the bytes; a text kept whole is its bytes.
  for (std::size_t i = 0; i < text.frames(); ++i) {
    const std::uint64_t end = text.frame_end(i);
    if (end == 0 || end >= text.bytes.size() || (i > 0 && end <= text.frame_end(i - 1))) return false;
  }
  return !((text.whole || text.size == 0) && text.bytes.size() != text.size);
}

}  // namespace

bool decode_packed_text(core::ByteReader& in, PackedText& text, const KeptBytesAt* at) {
  PackedTextBytes kept;
  if (!take_packed_text_bytes(in, kept)) return false;
  text.size_ = kept.size;
  text.whole_ = kept.whole;
  text.frame_ends_.resize(kept.frames());
  for (std::size_t i = 0; i < text.frame_ends_.size(); ++i) text.frame_ends_[i] = kept.frame_end(i);
  if (at && at->file && !kept.bytes.empty()) {
    text.bytes_.clear();
    text.kept_file_ = at->file;
    text.kept_at_ = at->offset + static_cast<std::uint64_t>(kept.bytes.data() - at->first);
    text.kept_size_ = kept.bytes.size();
  } else {
    text.bytes_.assign(kept.bytes);
    text.kept_file_.reset();
  }
  text.digest_ = kept.digest;
  text.digest_known_ = true;
  return true;
}

std::string analysis_fingerprint(std::string_view inputs) {
  static const std::string identity = build_identity();
  return identity + "\n" + core::fnv1a64_words_hex(inputs);
}

std::string analysis_seal(const core::FileStamp& stamp) {
  std::string out(kSealMark);
  for (const std::uint64_t v : {stamp.dev, stamp.ino, static_cast<std::uint64_t>(stamp.size),
                                static_cast<std::uint64_t>(stamp.mtime_ns), static_cast<std::uint64_t>(stamp.ctime_ns)})
    core::put_bytes<std::uint64_t>(out, v);
  core::put_bytes<std::uint64_t>(out, core::fnv1a64_lanes(out));
  return out;
}

const std::string& kept_build() {
  static const std::string build = analysis_fingerprint("");
  return build;
}

void KeptBeside::write(std::string_view name) const {
  if (next.empty()) return;
  // A cache only: one not written is made again by the next run.
  if (!core::write_file_atomic(folder / name, next, {.mode = 0644, .sync = false})) {
    std::error_code ec;
    std::filesystem::remove(folder / name, ec);
  }
}

std::unique_ptr<AnalysisCache> AnalysisCache::open(const std::filesystem::path& index_dir,
                                                   std::string_view fingerprint) {
  auto cache = std::make_unique<AnalysisCache>();
  const auto path = index_dir / std::string(kAnalysisCacheName);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat& st = cache->st_;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return cache;
  std::string head(kMark);
  core::put_bytes<std::uint32_t>(head, kFormat);
  put_text(head, fingerprint);
  std::string found(head.size(), '\0');
  if (static_cast<std::uint64_t>(st.st_size) < head.size() ||
      !core::read_fully_at(fd.get(), 0, found.data(), found.size()) || found != head)
    return cache;
  cache->fd_ = std::make_shared<const Fd>(std::move(fd));
  if (!cache->read_table(head.size())) {
    cache->walk_heads(head.size());
    return cache;
  }
  // A file whose table is whole may be the version the seal names.
  const auto seal = core::read_file_errno(index_dir / std::string(kAnalysisSealName), O_NOFOLLOW);
  cache->sealed_ = seal && *seal == analysis_seal(core::file_stamp_of(st));
  return cache;
}

bool AnalysisCache::read_table(std::uint64_t head_end) {
  const auto file_size = static_cast<std::uint64_t>(st_.st_size);
  if (file_size < head_end + kTrailerBytes) return false;
  char trailer[kTrailerBytes];
  if (!core::read_fully_at(fd_->get(), file_size - kTrailerBytes, trailer, kTrailerBytes)) return false;
  core::ByteReader tail(std::string_view(trailer, kTrailerBytes));
  const auto table_at = tail.take<std::uint64_t>();
  const auto sum = tail.take<std::uint64_t>();
  if (tail.rest() != kTableMark || table_at < head_end || table_at > file_size - kTrailerBytes) return false;
  keys_.resize(static_cast<std::size_t>(file_size - kTrailerBytes - table_at));
  if (!core::read_fully_at(fd_->get(), table_at, keys_.data(), keys_.size()) || core::fnv1a64_lanes(keys_) != sum)
    return false;
  core::ByteReader in(keys_);
  const auto start = in.take<std::uint64_t>();
  const auto count = in.take<std::uint64_t>();
  constexpr std::size_t kPlaceBytes = 2 * sizeof(std::uint64_t) + 2 * sizeof(std::uint32_t);
  if (start != kTableStart || !in.holds(count, kPlaceBytes)) return false;
  entries_.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto at = in.take<std::uint64_t>();
    const auto size = in.take<std::uint64_t>();
    const std::string_view path = in.take_view<std::uint32_t>();
    const std::string_view hash = in.take_view<std::uint32_t>();
    // Every entry lies whole between the head and the table.
    if (in.failed() || at < head_end || size < kEntryHeadBytes || at > table_at || size > table_at - at) break;
    entries_.insert_or_assign(path, Entry{at, size, hash});
  }
  if (!in.sound()) {
    entries_.clear();
    return false;
  }
  sound_end_ = table_at;
  return true;
}

void AnalysisCache::walk_heads(std::uint64_t head_end) {
  keys_.clear();
  // The mapping serves the walk over the entries' heads alone: their
  // paths and hashes are copied out of it, and it goes when this returns.
  Mapping mapping;
  if (!mapping.map(fd_->get(), static_cast<std::size_t>(st_.st_size))) return;
  const std::string_view text = mapping.text();
  core::ByteReader in(text.substr(static_cast<std::size_t>(head_end)));
  // An entry cut short, or one whose size is damaged, ends the list: the
  // files after it are analysed again. So does the table, whose start
  // no entry's size can be.
  sound_end_ = head_end;
  struct Head {
    std::string_view path, hash;
    std::uint64_t at, size;
  };
  std::vector<Head> heads;
  std::size_t key_bytes = 0;
  while (in.left() > 0) {
    const std::uint64_t at = text.size() - in.left();
    const auto size = in.take<std::uint64_t>();
    (void)in.take<std::uint64_t>();  // the sum, checked when the entry is used
    core::ByteReader payload(in.take_span(size));
    std::string_view path_text, hash;
    if (in.failed() || !take_key(payload, path_text, hash)) break;
    heads.push_back({path_text, hash, at, kEntryHeadBytes + size});
    key_bytes += path_text.size() + hash.size();
    sound_end_ = text.size() - in.left();
  }
  // The keys are copied into room sized once, so the views of them stay.
  keys_.reserve(key_bytes);
  auto keep = [this](std::string_view key) {
    const std::size_t from = keys_.size();
    keys_ += key;
    return std::string_view(keys_).substr(from, key.size());
  };
  entries_.reserve(heads.size());
  for (const Head& head : heads) {
    const std::string_view path_key = keep(head.path);
    entries_.insert_or_assign(path_key, Entry{head.at, head.size, keep(head.hash)});
  }
}

namespace {

// Reads the entry of `size` bytes at `at` of `fd` into `buffer`, but for
// the bytes of each packed text of kLeftTextBytes or more, which decode()
// leaves in the file: the entry's fields are walked as add() lays them out,
// each read when the walk reaches it (a read takes kReadAheadBytes at least,
// so the fields between two texts left come in one read). False when the
// fields do not fill the entry exactly or a read fails. Only for an entry
// of a sealed file, whose bytes no sum has to see.
bool read_entry_but_texts(std::string& buffer, int fd, std::uint64_t at, std::size_t size) {
  constexpr std::size_t kLeftTextBytes = std::size_t{16} << 10;
  constexpr std::size_t kReadAheadBytes = std::size_t{16} << 10;
  size_held_buffer(buffer, size);
  std::size_t pos = 0, read_end = 0;
  // The next `n` bytes, read (and passed).
  auto take = [&](std::uint64_t n) {
    if (n > size - pos) return false;
    if (pos + n > read_end) {
      const std::size_t from = std::max(pos, read_end);
      const std::size_t to = std::min(size, std::max<std::size_t>(pos + n, from + kReadAheadBytes));
      if (!core::read_fully_at(fd, at + from, buffer.data() + from, to - from)) return false;
      read_end = to;
    }
    pos += n;
    return true;
  };
  auto take_u64 = [&](std::uint64_t& value) {
    if (!take(sizeof value)) return false;
    std::memcpy(&value, buffer.data() + pos - sizeof value, sizeof value);
    return true;
  };
  // The entry's size and sum, then its path, hash and plain fields.
  std::uint64_t n = 0;
  if (!take(kEntryHeadBytes)) return false;
  for (int field = 0; field < 3; ++field)
    if (!take_u64(n) || !take(n)) return false;
  if (!take(1)) return false;
  const auto has_symbols = static_cast<unsigned char>(buffer[pos - 1]);
  if (has_symbols > 1) return false;
  // The packed texts (the symbols' two and their count of ids, then the
  // record's), each as encode_packed_text writes it.
  for (int text = 0; text < (has_symbols ? 3 : 1); ++text) {
    if (text == 2 && !take(sizeof(std::uint32_t))) return false;
    std::uint64_t frames = 0;
    if (!take(sizeof(std::uint64_t) + 1) || !take_u64(frames) || frames > (size - pos) / sizeof(std::uint64_t) ||
        !take(frames * sizeof(std::uint64_t)) || !take_u64(n) || n > size - pos)
      return false;
    if (n >= kLeftTextBytes) pos += n;
    else if (!take(n)) return false;
    if (!take(sizeof(std::uint64_t))) return false;  // its digest
  }
  return pos == size;
}

}  // namespace

std::optional<FoundEntry> AnalysisCache::find(std::string_view path, std::string_view content_hash) const {
  const auto it = entries_.find(path);
  if (it == entries_.end() || it->second.hash != content_hash) return std::nullopt;
  thread_local std::string buffer;  // used again by each entry the thread reads
  const auto size = static_cast<std::size_t>(it->second.size);
  if (sealed_ ? !read_entry_but_texts(buffer, fd_->get(), it->second.at, size)
              : !read_into_held_buffer(buffer, fd_->get(), it->second.at, size))
    return std::nullopt;
  core::ByteReader entry(buffer);
  const auto payload_size = entry.take<std::uint64_t>();
  const auto sum = entry.take<std::uint64_t>();
  if (entry.failed() || payload_size != entry.left() || (!sealed_ && core::fnv1a64_lanes(entry.rest()) != sum))
    return std::nullopt;
  // The entry the table says lies there: its own key is the one asked for.
  std::string_view kept_path, kept_hash;
  if (!take_key(entry, kept_path, kept_hash) || kept_path != path || kept_hash != content_hash) return std::nullopt;
  return FoundEntry{buffer, it->second.at, fd_, !sealed_};
}

std::optional<KeptAnalysis> AnalysisCache::decode(const FoundEntry& found, const KeptHeapHooks* heaps) {
  // The packed texts are left where they lie in the file.
  const KeptBytesAt at{found.file, found.at, found.bytes.data()};
  core::ByteReader entry(found.bytes);
  (void)entry.take<std::uint64_t>();  // the size
  (void)entry.take<std::uint64_t>();  // the sum
  std::string_view path, hash;
  if (!take_key(entry, path, hash)) return std::nullopt;
  KeptAnalysis kept;
  // The plain fields are read where they lie in the entry.
  const std::string_view plain = take_view(entry);
  const bool has_symbols = entry.take_flag();
  if (entry.failed()) return std::nullopt;
  if (has_symbols) {
    const InHeap in_heap(heaps, false);
    PackedSymbols& symbols = kept.record.packed_symbols.emplace();
    if (!decode_packed_text(entry, symbols.elements, &at) || !decode_packed_text(entry, symbols.table, &at) ||
        !entry.take_to(symbols.ids_size))
      return std::nullopt;
  }
  {
    const InHeap in_brief(heaps, true);
    if (!decode_packed_text(entry, kept.record.packed, &at)) return std::nullopt;
  }
  if (!entry.sound() || !decode_plain(plain, kept, heaps)) return std::nullopt;
  const InHeap in_heap(heaps, false);
  kept.card.path.assign(path);
  kept.record.slimmed = true;
  return kept;
}

namespace {

// How a new file of kept analyses is written.
core::AtomicWriteOptions new_file_options() { return {.mode = 0644, .sync = false, .exchange = true}; }

}  // namespace

std::unique_ptr<AnalysisCacheWriter> AnalysisCacheWriter::create(const std::filesystem::path& index_dir,
                                                                 std::string_view fingerprint,
                                                                 const AnalysisCache* previous) {
  std::error_code ec;
  std::filesystem::create_directories(index_dir, ec);
  std::unique_ptr<AnalysisCacheWriter> writer(new AnalysisCacheWriter());
  writer->path_ = index_dir / std::string(kAnalysisCacheName);
  std::string head(kMark);
  core::put_bytes<std::uint32_t>(head, kFormat);
  put_text(head, fingerprint);
  // The kept file, when it holds entries of this fingerprint and is still
  // the file `previous` read, is appended to past its last whole entry.
  if (previous && !previous->entries_.empty()) {
    Fd fd(::open(writer->path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    const bool same = fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                      st.st_dev == previous->st_.st_dev && st.st_ino == previous->st_.st_ino;
    const auto sound = static_cast<off_t>(previous->sound_end_);
    if (same && (st.st_size == sound || ::ftruncate(fd.get(), sound) == 0)) {
      writer->read_fd_ = Fd(::fcntl(previous->fd_->get(), F_DUPFD_CLOEXEC, 0));
      if (writer->read_fd_.get() >= 0) {
        writer->append_fd_ = std::move(fd);
        writer->head_size_ = head.size();
        writer->sound_end_ = previous->sound_end_;
        writer->end_ = previous->sound_end_;
        return writer;
      }
    }
  }
  auto file = core::AtomicFile::create(writer->path_, new_file_options());
  if (!file) return nullptr;
  writer->file_.emplace(std::move(*file));
  writer->append(head);
  return writer;
}

void AnalysisCacheWriter::add(std::string_view path, std::string_view content_hash, std::uint64_t line_count,
                              const FileCard& card, bool description_authored, const FileRecord& record) {
  // A record whose symbols are not packed is not the one a later run rebuilds.
  if (record.symbols || !record.slimmed) return;
  std::string plain;
  encode_plain(plain, line_count, card, description_authored, record);
  std::string payload;
  put_text(payload, path);
  put_text(payload, content_hash);
  put_text(payload, plain);
  core::put_bytes<std::uint8_t>(payload, record.packed_symbols ? 1 : 0);
  if (record.packed_symbols) {
    encode_packed_text(record.packed_symbols->elements, payload);
    encode_packed_text(record.packed_symbols->table, payload);
    core::put_bytes<std::uint32_t>(payload, record.packed_symbols->ids_size);
  }
  encode_packed_text(record.packed, payload);
  std::string entry;
  entry.reserve(payload.size() + kEntryHeadBytes);
  core::put_bytes<std::uint64_t>(entry, payload.size());
  core::put_bytes<std::uint64_t>(entry, core::fnv1a64_lanes(payload));
  entry += payload;
  append_entry(entry);
}

void AnalysisCacheWriter::add_entry(const FoundEntry& entry) {
  if (!file_) {
    // Where it lies in the kept file, which keeps it: noted in this
    // thread's part.
    static std::atomic<std::size_t> threads_seen{0};
    thread_local const std::size_t part = threads_seen.fetch_add(1, std::memory_order_relaxed) % kTakenParts;
    TakenPart& taken = taken_[part];
    std::lock_guard lock(taken.mutex);
    place(taken.placed, taken.keys, entry.at, entry.bytes);
    return;
  }
  if (entry.whole) return append_entry(entry.bytes);
  // Copied into the new file whole: its texts are read from the kept one
  // (an entry that cannot be is not kept).
  std::string bytes(entry.bytes.size(), '\0');
  if (entry.file && core::read_fully_at(entry.file->get(), entry.at, bytes.data(), bytes.size()))
    append_entry(bytes);
}

void AnalysisCacheWriter::place(std::vector<Placed>& placed, std::string& keys, std::uint64_t at,
                                std::string_view bytes) {
  core::ByteReader payload(bytes.substr(std::min<std::size_t>(bytes.size(), kEntryHeadBytes)));
  std::string_view path, hash;
  if (!take_key(payload, path, hash)) return;
  placed.push_back({at, bytes.size(), keys.size(), static_cast<std::uint32_t>(path.size()),
                    static_cast<std::uint32_t>(hash.size())});
  keys += path;
  keys += hash;
}

void AnalysisCacheWriter::gather_taken() {
  for (TakenPart& taken : taken_) {
    std::lock_guard lock(taken.mutex);
    const std::size_t keys_from = keys_.size();
    for (Placed p : taken.placed) {
      p.key += keys_from;
      placed_.push_back(p);
    }
    keys_ += taken.keys;
    taken.placed = {};
    taken.keys = {};
  }
}

void AnalysisCacheWriter::append_entry(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  place(placed_, keys_, end_, bytes);
  end_ += bytes.size();
  if (failed_) return;
  pending_ += bytes;
  constexpr std::size_t kPendingBytes = std::size_t{4} << 20;
  if (pending_.size() < kPendingBytes) return;
  failed_ = file_ ? !file_->write(pending_) : core::write_all_bytes(append_fd_.get(), pending_) != 0;
  pending_.clear();
}

void AnalysisCacheWriter::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  end_ += bytes.size();
  if (!failed_) pending_ += bytes;
}

// The table of every placed entry, in the order they lie, and the trailer
// that finds it at `table_at`.
std::string AnalysisCacheWriter::table(std::uint64_t table_at) const {
  std::vector<const Placed*> order;
  order.reserve(placed_.size());
  for (const Placed& p : placed_) order.push_back(&p);
  std::sort(order.begin(), order.end(), [](const Placed* a, const Placed* b) { return a->at < b->at; });
  std::string out;
  out.reserve(2 * sizeof(std::uint64_t) + keys_.size() + placed_.size() * 24 + kTrailerBytes);
  core::put_bytes<std::uint64_t>(out, kTableStart);
  core::put_bytes<std::uint64_t>(out, order.size());
  const std::string_view keys(keys_);
  for (const Placed* p : order) {
    core::put_bytes<std::uint64_t>(out, p->at);
    core::put_bytes<std::uint64_t>(out, p->size);
    core::put_text<std::uint32_t>(out, keys.substr(p->key, p->path_size));
    core::put_text<std::uint32_t>(out, keys.substr(p->key + p->path_size, p->hash_size));
  }
  const std::uint64_t sum = core::fnv1a64_lanes(out);
  core::put_bytes<std::uint64_t>(out, table_at);
  core::put_bytes<std::uint64_t>(out, sum);
  out += kTableMark;
  return out;
}

bool AnalysisCacheWriter::commit() {
  std::lock_guard lock(mutex_);
  gather_taken();
  if (!failed_ && !pending_.empty())
    failed_ = file_ ? !file_->write(pending_) : core::write_all_bytes(append_fd_.get(), pending_) != 0;
  pending_.clear();
  if (failed_) return false;
  if (file_) {
    if (!file_->write(table(end_)) || !file_->commit()) return false;
    seal_new_file();
    return true;
  }
  // The kept file's entries no run took any more: once they outweigh the
  // taken ones, the file is written anew without them.
  std::uint64_t taken = 0;
  for (const Placed& p : placed_)
    if (p.at < sound_end_) taken += p.size;
  const std::uint64_t dropped = sound_end_ - head_size_ - taken;
  if (dropped > taken) return compact();
  if (core::write_all_bytes(append_fd_.get(), table(end_)) != 0) return false;
  seal(append_fd_.get());
  return true;
}

void AnalysisCacheWriter::seal(int fd) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  // A cache only: a seal not written leaves the next run to sum the entries.
  (void)core::write_file_atomic(path_.parent_path() / std::string(kAnalysisSealName),
                                analysis_seal(core::file_stamp_of(st)), {.mode = 0644, .sync = false});
}

void AnalysisCacheWriter::seal_new_file() const {
  const Fd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0) seal(fd.get());
}

// A new file of the head, the taken entries and those appended this run,
// and the table of where each now lies.
bool AnalysisCacheWriter::compact() {
  struct stat st {};
  if (::fstat(read_fd_.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != end_) return false;
  // The taken entries lie before the kept file's sound end, in the order
  // sorted here; each moves to the end of those taken before it, and the
  // appended ones move with the stretch that follows them.
  std::sort(placed_.begin(), placed_.end(), [](const Placed& a, const Placed& b) { return a.at < b.at; });
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches{{0, head_size_}};
  std::uint64_t moved_to = head_size_;
  for (Placed& p : placed_) {
    if (p.at >= sound_end_) {
      p.at = moved_to + (p.at - sound_end_);
      continue;
    }
    if (stretches.back().first + stretches.back().second == p.at) stretches.back().second += p.size;
    else stretches.emplace_back(p.at, p.size);
    p.at = moved_to;
    moved_to += p.size;
  }
  stretches.emplace_back(sound_end_, end_ - sound_end_);
  auto file = core::AtomicFile::create(path_, new_file_options());
  if (!file) return false;
  for (const auto& [at, size] : stretches)
    if (size > 0 && !file->append_copy(read_fd_.get(), static_cast<off_t>(at), size)) return false;
  if (!file->write(table(moved_to + (end_ - sound_end_))) || !file->commit()) return false;
  seal_new_file();
  return true;
}

}  // namespace lorvex::pipeline
