/*
 * Reads and writes the files of the store, which hold zstd-compressed UTF-8 text. A write encodes
 * the value to text, checks its size, compresses it and goes through a temporary file that is
 * renamed onto the target; a read checks the zstd magic, decompresses up to a limit and validates
 * the text before it is decoded. Writes also leave a trace in two places: a process-wide set of
 * changed names per folder, and the thread's innermost StoreWriteJournal, which can later tell
 * whether a file is still as it was left.
 */
#include "model/store/store_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <system_error>

#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/path.hpp"
#include "core/process_wide.hpp"
#include "model/store/store_lock.hpp"
#include "changed_files.hpp"

namespace model::store {

using namespace records;

namespace fs = std::filesystem;

// These names are part of the path on disk, and store_file_problem compares against the same
// words, so a change must be made in both. A value outside the enum falls through to issues.
std::string_view record_kind_dir(RecordKind kind) {
  switch (kind) {
    case RecordKind::Issues: return "issues";
    case RecordKind::Decisions: return "decisions";
    case RecordKind::Milestones: return "milestones";
    case RecordKind::Epics: return "epics";
    case RecordKind::People: return "people";
  }
  return "issues";
}

namespace {
bool kept_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Whether `id` is a shard stem as it stands.
bool own_stem(std::string_view id) {
  bool kept = !id.empty();
  for (unsigned char c : id) kept = kept && kept_char(c);
  return kept;
}
}  // namespace

// An id made of kept characters is its own stem. Any other gets '_' in place of each foreign code
// point plus a hash of the whole id, so that a/b and a:b, which both turn into a_b, get different
// endings. The reserve of 17 is the dash and 16 hex digits.
std::string shard_file_stem(std::string_view id) {
  if (own_stem(id)) return std::string(id);
  std::string stem;
  stem.reserve(id.size() + 17);
  for (unsigned char c : id) {
    if (kept_char(c)) stem.push_back(static_cast<char>(c));
    // One '_' per code point: continuation bytes add nothing.
    else if ((c & 0xC0) != 0x80) stem.push_back('_');
  }
  stem.push_back('-');
  stem += core::fnv1a64_hex(id);
  return stem;
}

// Tells whether name sorts before the shard file name of id, without building that name when the
// id is its own stem. For name A-1.rec and id A-10 the first four characters differ at '.' against
// '0', so the answer is true, the same as comparing with A-10.rec.
bool shard_file_name_before(std::string_view name, std::string_view id) {
  constexpr std::string_view kSuffix = ".rec";
  if (!own_stem(id)) return name.compare(shard_file_stem(id) + std::string(kSuffix)) < 0;
  // `name` against the id followed by the suffix, piece by piece.
  const std::size_t common = std::min(name.size(), id.size());
  if (const int order = name.substr(0, common).compare(id.substr(0, common)); order != 0) return order < 0;
  if (name.size() < id.size()) return true;
  return name.substr(id.size()) < kSuffix;
}

std::unexpected<core::Error> new_record_taken(std::string_view noun, std::string_view id) {
  return core::fail(std::string(noun) + " " + std::string(id) +
                        " already exists in the store: another writer created it first. Reload and use a new id.",
                    "SAVE_CONFLICT");
}

fs::path shard_record_path(const fs::path& store_dir, RecordKind kind, std::string_view id) {
  return store_dir / "records" / std::string(record_kind_dir(kind)) / (shard_file_stem(id) + ".rec");
}

// The temporary file lies in the target's folder because a rename works just within one
// filesystem. The last extension is dropped: A-1.rec gives A-1.rec.tmp. plus the process id, and
// store.meta gives store.rec.tmp. plus that id. A name whose sole dot comes first is kept whole.
fs::path atomic_temp_path(const fs::path& target) {
  const std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  const std::string base = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return target.parent_path() / (base + ".rec.tmp." + std::to_string(::getpid()));
}

namespace detail {

// Gives different spellings of a folder one key, so x/../store and store meet in the same set.
// Links are not resolved.
std::string folder_key(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  return (ec ? folder : absolute).lexically_normal().string();
}

namespace {

struct ChangedFiles : core::ProcessWide<ChangedFiles> {
  std::unordered_map<std::string, std::unordered_set<std::string>> folders;
};

}  // namespace

// prepare_file_atomically calls this before it touches the disk, so a name in the set means that a
// write was attempted, not that it succeeded.
void note_changed_file(const fs::path& file) {
  StoreWriteJournal::note(file);
  auto& changed = ChangedFiles::instance();
  std::string folder = folder_key(file.parent_path());
  std::lock_guard hold(changed.mutex);
  changed.folders[std::move(folder)].insert(file.filename().string());
}

std::unordered_set<std::string> changed_files_in(const fs::path& folder) {
  auto& changed = ChangedFiles::instance();
  const std::string key = folder_key(folder);
  std::lock_guard hold(changed.mutex);
  const auto it = changed.folders.find(key);
  return it == changed.folders.end() ? std::unordered_set<std::string>{} : it->second;
}

}  // namespace detail

namespace {
thread_local StoreWriteJournal* t_journal = nullptr;
}  // namespace

// Journals nest per thread: a new one takes over and its destructor hands back to the outer one,
// so they must end in reverse order on the thread that made them. Notes reach the innermost
// journal and are not passed outward; without a journal they do nothing.
StoreWriteJournal::StoreWriteJournal() : outer_(t_journal) { t_journal = this; }
StoreWriteJournal::~StoreWriteJournal() { t_journal = outer_; }

StoreWriteJournal::File& StoreWriteJournal::entry(const fs::path& file) {
  for (auto& known : files_)
    if (known.path == file) return known;
  return files_.emplace_back(File{file});
}

// An entry that is already there stays untouched, so bytes recorded by note_bytes survive a later
// plain note.
void StoreWriteJournal::note(const fs::path& file) {
  if (t_journal != nullptr) (void)t_journal->entry(file);
}

void StoreWriteJournal::note_bytes(const fs::path& file, std::string_view bytes) {
  if (t_journal == nullptr) return;
  File& entry = t_journal->entry(file);
  entry = File{file, true, false, bytes.size(), std::hash<std::string_view>{}(bytes)};
}

void StoreWriteJournal::note_removal(const fs::path& file) {
  if (t_journal == nullptr) return;
  File& entry = t_journal->entry(file);
  entry = File{file, true, true, 0, 0};
}

void StoreWriteJournal::note_not_as_given() {
  if (t_journal != nullptr) t_journal->as_given_ = false;
}

void StoreWriteJournal::note_meta_merged() {
  if (t_journal != nullptr) t_journal->meta_merged_ = true;
}

// Compares the disk with what the journal last recorded. A removal holds while nothing is at the
// path, and even a dangling link ends it; written bytes need a regular file of equal size and
// hash. std::hash values are comparable just within one run of the program, so they must not be
// stored.
bool StoreWriteJournal::still_as_made(const File& file) {
  if (!file.known) return false;
  std::error_code ec;
  const auto status = fs::symlink_status(file.path, ec);
  if (file.removed) return status.type() == fs::file_type::not_found;
  if (ec || status.type() != fs::file_type::regular) return false;
  auto bytes = core::read_file(file.path);
  return bytes && bytes->size() == file.size && std::hash<std::string_view>{}(*bytes) == file.hash;
}

// First half of a write: the bytes are flushed to the temporary file, while the target keeps its
// old content until commit_prepared_file renames the file over it. Flushing has to come first, or
// a crash after the rename could leave a target without its data.
core::Result<core::AtomicFile> prepare_file_atomically(const fs::path& target, std::string_view bytes) {
  detail::note_changed_file(target);
  const fs::path temp = atomic_temp_path(target);
  auto file = core::AtomicFile::create(target, {.mode = 0644, .sync = true, .temporary = temp});
  if (!file && file.error() == core::kNotRegularFile) return core::fail(core::write_error_text(target, file.error()));
  if (!file) return core::fail("Failed to create temp file " + temp.string() + ": " + std::strerror(file.error()));
  if (auto written = file->write(bytes); !written)
    return core::fail("Failed to write " + temp.string() + ": " + std::strerror(written.error()));
  if (auto flushed = file->flush(); !flushed)
    return core::fail("Failed to fsync " + temp.string() + ": " + std::strerror(flushed.error()));
  return std::move(*file);
}

core::Status commit_prepared_file(core::AtomicFile& file, const fs::path& target) {
  auto committed = file.commit();
  if (!committed && committed.error() == core::kNotRegularFile)
    return core::fail(core::write_error_text(target, committed.error()));
  if (!committed)
    return core::fail("Failed to rename " + file.temporary().string() + " -> " + target.string() + ": " +
                      std::strerror(committed.error()));
  return {};
}

core::Status write_file_atomically(const fs::path& target, std::string_view bytes) {
  CORE_TRY_ASSIGN(file, prepare_file_atomically(target, bytes));
  return commit_prepared_file(file, target);
}

// Looks at the entry itself, so a dangling link named store.meta counts as present. An error other
// than a missing file, such as a folder that may not be searched, gives false.
bool store_meta_exists(const fs::path& store_dir) {
  std::error_code ec;
  return fs::symlink_status(store_dir / "store.meta", ec).type() != fs::file_type::not_found && !ec;
}

// Follows links, unlike store_meta_exists: a dangling link gives false.
bool path_metadata_readable(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

core::Result<std::string> zstd_compress(std::string_view bytes, int level) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
  if (ZSTD_isError(n)) return core::fail(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

core::Result<std::string> zstd_decompress(std::string_view bytes, std::size_t cap) {
  // The common case, one frame that states its size (every writer here
  // produces one), decodes in one call with a context kept per thread.
  if (!bytes.empty()) {
    const unsigned long long size = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
    // The stated size comes from the input itself, so it is held against cap before anything is
    // allocated. The compressed length must equal the input length, as a second frame after the
    // first needs decoding too; such input and frames of unknown size go to the stream decoder
    // below.
    if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR && size <= cap &&
        ZSTD_findFrameCompressedSize(bytes.data(), bytes.size()) == bytes.size()) {
      struct Context {
        ZSTD_DCtx* c = ZSTD_createDCtx();
        ~Context() { ZSTD_freeDCtx(c); }
      };
      // Reused by later calls on this thread and freed when the thread ends. If it could not be
      // created, the stream decoder takes over.
      thread_local Context context;
      if (context.c != nullptr) {
        std::string out(static_cast<std::size_t>(size), '\0');
        const std::size_t n = ZSTD_decompressDCtx(context.c, out.data(), out.size(), bytes.data(), bytes.size());
        if (ZSTD_isError(n)) return core::fail(ZSTD_getErrorName(n));
        out.resize(n);
        return out;
      }
    }
  }
  struct Stream {
    ZSTD_DStream* s = ZSTD_createDStream();
    ~Stream() { ZSTD_freeDStream(s); }
  } stream;
  if (stream.s == nullptr) return core::fail("out of memory");
  std::string out;
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  std::size_t last = 0;
  // Without this check empty input would pass both loops with last still 0 and be returned as an
  // empty text.
  if (bytes.empty()) return core::fail("unexpected end of data: the file is empty");
  while (in.pos < in.size) {
    ZSTD_outBuffer buf{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(stream.s, &buf, &in);
    if (ZSTD_isError(last)) return core::fail(ZSTD_getErrorName(last));
    // Tested before the append, so out never holds more than cap bytes however far the input would
    // expand.
    if (out.size() + buf.pos > cap)
      return core::fail("decompressed size exceeds the limit of " + std::to_string(cap) + " bytes");
    out.append(chunk.data(), buf.pos);
    if (buf.pos == 0 && last != 0 && in.pos == in.size) break;
  }
  // Drain what the decoder still holds after the last input byte.
  while (last != 0) {
    ZSTD_outBuffer buf{chunk.data(), chunk.size(), 0};
    // A result of 0 means a frame is complete and flushed. Otherwise the decoder may still hold
    // output that did not fit in the chunk; a call that yields nothing and still asks for more
    // means the input was cut short.
    last = ZSTD_decompressStream(stream.s, &buf, &in);
    if (ZSTD_isError(last)) return core::fail(ZSTD_getErrorName(last));
    if (out.size() + buf.pos > cap)
      return core::fail("decompressed size exceeds the limit of " + std::to_string(cap) + " bytes");
    out.append(chunk.data(), buf.pos);
    if (buf.pos == 0 && last != 0) return core::fail("unexpected end of data: the last frame is incomplete");
  }
  return out;
}

// Returns an empty string for valid text and otherwise names the offset of the first bad sequence.
// The lead byte gives the length and the first bits, and a continuation byte adds six: E2 82 AC
// runs 0x02, 0x82, 0x20AC. A stray continuation byte or a lead byte of F8 and above leaves len at
// 0 and is refused.
std::string utf8_error(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // A length has a smallest code point it may encode; below it the form is overlong, as with
      // C0 AF, which gives 0x2F. Surrogates and values past 0x10FFFF are refused as well.
      const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
      ok = !overlong && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!ok) return "invalid utf-8 sequence starting at byte " + std::to_string(i);
    i += len;
  }
  return {};
}

core::Result<std::string> read_record_text(const fs::path& path) {
  auto bytes = core::read_file(path);
  if (!bytes) {
    // read_file names the path itself; keep only the system's reason.
    std::string reason = bytes.error().message;
    if (const auto at = reason.rfind(": "); at != std::string::npos) reason = reason.substr(at + 2);
    return core::fail("Failed to read record " + path.string() + ": " + reason);
  }
  return record_text_from_bytes(*bytes, path);
}

namespace {

// Whether `bytes` begin as a zstd stream does: a frame, or a skippable frame
// (magic numbers 0xFD2FB528 and 0x184D2A50 to 0x184D2A5F, little-endian).
bool starts_as_zstd(std::string_view bytes) {
  if (bytes.size() < 4) return false;
  // The cast through unsigned char keeps a byte such as 0xB5 from being sign-extended and filling
  // the upper bits.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  const std::uint32_t magic = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  return magic == ZSTD_MAGICNUMBER || (magic & 0xFFFFFFF0u) == 0x184D2A50u;
}

}  // namespace

core::Result<std::string> record_text_from_bytes(std::string_view bytes, const fs::path& path) {
  // A file that is not zstd at all (plain text, another format, empty) is
  // told apart from a damaged compressed record.
  if (!starts_as_zstd(bytes))
    return core::fail("Failed to decompress record " + path.string() + ": it is not a compressed record" +
                      (bytes.empty() ? " (the file is empty)" : " (it does not begin with a zstd frame)"));
  auto text = zstd_decompress(bytes);
  if (!text) return core::fail("Failed to decompress record " + path.string() + ": " + text.error().message);
  if (auto bad = utf8_error(*text); !bad.empty())
    return core::fail("Record " + path.string() + " is not valid UTF-8: " + bad);
  return std::move(*text);
}

core::Result<StoreMeta> decode_store_meta_bytes(std::string_view bytes, const fs::path& path) {
  // The last store.meta decoded whole, by its exact bytes: a command reads
  // the file several times (plans, labels, the load, the save's check),
  // under more than one spelling of its path, mostly unchanged in between.
  // A decode that succeeds depends on the bytes alone (the path only words
  // a failure), and only such a decode is kept.
  struct Last {
    std::mutex mutex;
    std::string bytes;
    std::optional<StoreMeta> meta;
  };
  static Last* const last = new Last;
  {
    std::lock_guard hold(last->mutex);
    if (last->meta && last->bytes == bytes) return *last->meta;
  }
  // Decoding runs without the lock, so two threads may decode the same bytes at once; the later
  // one simply replaces the pair. bytes and meta are set under one lock, which keeps them
  // belonging together.
  CORE_TRY_ASSIGN(meta, decode_shard_bytes<StoreMeta>(bytes, path));
  std::lock_guard hold(last->mutex);
  last->bytes.assign(bytes);
  last->meta = meta;
  return meta;
}

core::Result<StoreMeta> read_store_meta_envelope(const fs::path& path) {
  auto bytes = core::read_file_errno(path);
  if (!bytes) return decode_shard_envelope<StoreMeta>(path);  // with its own message
  return decode_store_meta_bytes(*bytes, path);
}

core::Result<IssueRecord> read_issue_shard_envelope(const fs::path& path) {
  return decode_shard_envelope<IssueRecord>(path);
}

namespace {
core::Result<std::string> compress_for(const fs::path& path, const std::string& text) {
  auto bytes = zstd_compress(text, 3);
  if (!bytes) return core::fail("Failed to compress record for " + path.string() + ": " + bytes.error().message);
  return bytes;
}
}  // namespace

namespace {

// A file the reader would refuse is never written: its text may not pass
// what one store file may decompress to.
core::Status check_readable_size(const fs::path& path, const std::string& text) {
  // The limit applies to the text before compression, since that is what zstd_decompress measures
  // on the way back; exactly the limit is still accepted.
  if (text.size() <= kMaxRecordTextBytes) return {};
  return core::fail("Refusing to write " + path.string() + ": the record would be " + std::to_string(text.size()) +
                    " bytes, past the limit of " + std::to_string(kMaxRecordTextBytes) + " bytes (" +
                    std::to_string(kMaxRecordTextBytes >> 20) + " MiB) a store file may hold; nothing was changed");
}

}  // namespace

core::Result<std::string> encode_store_meta_file(const fs::path& path, const StoreMeta& meta) {
  CORE_TRY_ASSIGN(text, encode_store_meta_envelope(meta, path.string()));
  CORE_TRY(check_readable_size(path, text));
  return compress_for(path, text);
}

core::Result<std::string> encode_record_value_file(const fs::path& path, const toml::Value& record,
                                                   std::uint32_t wire_format_version) {
  CORE_TRY_ASSIGN(text, encode_shard_record(record, wire_format_version, path.string()));
  CORE_TRY(check_readable_size(path, text));
  return compress_for(path, text);
}

core::Result<std::string> encode_record_file(const fs::path& path, const IssueRecord& record,
                                             std::uint32_t wire_format_version) {
  auto table = issue_record_to_toml_table(record);
  if (!table)
    return core::fail((shard_format_for(wire_format_version) == 2 ? "Failed to checksum record for "
                                                                   : "Failed to encode record for ") +
                      path.string() + ": " + table.error().message);
  return encode_record_value_file(path, *table, wire_format_version);
}

core::Status write_store_file_held(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  // The temporary file is placed in this folder too, so it has to exist before the write starts.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return core::fail("Failed to create " + path.parent_path().string() + ": " + ec.message());
  return with_single_file_hold(path, [&] { return write_file_atomically(path, bytes); });
}

core::Status write_issue_shard(const fs::path& path, const IssueRecord& record, std::uint32_t wire) {
  return write_record_shard(path, record, wire);
}
core::Status write_decision_shard(const fs::path& path, const DecisionRecord& record, std::uint32_t wire) {
  return write_record_shard(path, record, wire);
}
core::Status write_milestone_shard(const fs::path& path, const MilestoneRecord& record, std::uint32_t wire) {
  return write_record_shard(path, record, wire);
}
core::Status write_epic_shard(const fs::path& path, const EpicRecord& record, std::uint32_t wire) {
  return write_record_shard(path, record, wire);
}
core::Status write_person_shard(const fs::path& path, const PersonRecord& record, std::uint32_t wire) {
  return write_record_shard(path, record, wire);
}

// nullopt means no problem was found: either the bytes decoded, or the path is not a record and
// was not checked. The kind comes from the folder that directly holds the file, so
// records/epics/A-1.rec is decoded as an epic.
std::optional<std::string> store_file_problem(const std::string& relative, std::string_view bytes,
                                              const fs::path& shown) {
  auto problem = [](const auto& decoded) -> std::optional<std::string> {
    if (decoded) return std::nullopt;
    return decoded.error().message;
  };
  if (relative == "store.meta") return problem(decode_shard_bytes<StoreMeta>(bytes, shown));
  const auto kind = fs::path(relative).parent_path().filename().string();
  if (kind == "decisions") return problem(decode_shard_bytes<DecisionRecord>(bytes, shown));
  if (kind == "milestones") return problem(decode_shard_bytes<MilestoneRecord>(bytes, shown));
  if (kind == "epics") return problem(decode_shard_bytes<EpicRecord>(bytes, shown));
  if (kind == "people") return problem(decode_shard_bytes<PersonRecord>(bytes, shown));
  if (kind == "issues") return problem(decode_shard_bytes<IssueRecord>(bytes, shown));
  return std::nullopt;  // not a record: avatars and other store files
}

// A path for which relative_inside gives nothing comes back as it was passed, so the result need
// not be relative.
std::string store_relative_path(const fs::path& store_dir, const fs::path& path) {
  const auto inside = core::relative_inside(store_dir, path);
  return (inside ? *inside : path).generic_string();
}

}  // namespace model::store
