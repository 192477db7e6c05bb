/*
 * Judges whether a documentation comment is older than the code it is attached to, by comparing
 * where the commits that last touched their lines stand in git history. The constructor reads
 * HEAD, the order of its commits and its blobs, and loads what the history file still holds true.
 * doc_staleness then gives one file's blame, doc links and definition starts, kept or made anew,
 * and doc_form_check judges one symbol from that data without running git. keep_history, called
 * after the files are read, writes what was used for the next reader. The kept and used entries
 * are shared between threads under one mutex.
 */
#include "query/doc_staleness.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/location.hpp"
#include "platform/git_command.hpp"
#include "query/common.hpp"
#include "query/live_file.hpp"
#include "varn_ast/capability.hpp"
#include "varn_ast/docs.hpp"
#include "varn_ast/facts.hpp"

namespace lorvex::query {
namespace {

// Two minutes, given to each git run separately.
constexpr std::chrono::milliseconds kGitTimeout{120000};

// The -C option makes git run from the root, so paths passed to blame, and those ls-tree prints,
// are relative to it, like the paths callers use.
platform::CommandRun git(const fs::path& root, std::vector<std::string> args) {
  platform::CommandSpec spec = platform::git_command();
  spec.args.insert(spec.args.end(), {"-C", root.string()});
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.timeout = kGitTimeout;
  return platform::run_git(std::move(spec));
}

// Empty text is not a number here; without that test all_of would accept it.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string extension_of(std::string_view path) { return varn_ast::path_extension(path); }

bool one_of(std::string_view e, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), e) != set.end();
}

// "///" and "/// text" pass, while "////" does not: four slashes make an ordinary comment, which
// ends a run of documentation.
bool outer_triple_slash(std::string_view t) { return t.starts_with("///") && (t.size() == 3 || t[3] != '/'); }

// The last line (from 1) of the documentation block that starts on line
// `start`, read by the rules the block reader of the language uses; none
// when no block of that language starts there.
std::optional<std::uint64_t> doc_span_end(const std::vector<std::string>& lines, std::uint64_t start,
                                          std::string_view ext) {
  // Line numbers start at 1, so this check also keeps the n - 1 in the lookup below from wrapping
  // at zero.
  if (start == 0 || start > lines.size()) return std::nullopt;
  auto trimmed = [&](std::uint64_t n) { return core::trim_unicode_whitespace(lines[n - 1]); };
  // A run of consecutive lines the test accepts, from `start`.
  auto run = [&](auto accepts) -> std::optional<std::uint64_t> {
    if (!accepts(trimmed(start))) return std::nullopt;
    std::uint64_t end = start;
    while (end < lines.size() && accepts(trimmed(end + 1))) ++end;
    return end;
  };
  if (ext == "rs") {
    // The first line settles whether the block is inner or outer, so a run of "//!" lines stops at
    // a "///" line instead of joining two blocks that document different things.
    const bool inner = trimmed(start).starts_with("//!") || trimmed(start).starts_with("#![doc = \"");
    return run([&](std::string_view t) {
      if (inner) return t.starts_with("//!") || (t.starts_with("#![doc = \"") && t.ends_with("\"]"));
      return outer_triple_slash(t) || (t.starts_with("#[doc = \"") && t.ends_with("\"]"));
    });
  }
  if (ext == "go") return run([](std::string_view t) { return t.starts_with("//"); });
  if (ext == "swift") return run([](std::string_view t) { return t.starts_with("///"); });
  if (ext == "py") {
    auto t = trimmed(start);
    // A string prefix is taken off first, so that r"""text is recognised by its quotes.
    if (t.starts_with("rb") || t.starts_with("br")) t.remove_prefix(2);
    else if (t.starts_with('b') || t.starts_with('r') || t.starts_with('f')) t.remove_prefix(1);
    std::string_view delimiter = t.starts_with("\"\"\"") ? "\"\"\"" : t.starts_with("'''") ? "'''" : "";
    if (delimiter.empty() || t.size() <= 2) return std::nullopt;
    auto after = t.substr(3);
    if (after.size() >= 3 && after.ends_with(delimiter)) return start;
    for (std::uint64_t n = start + 1; n <= lines.size(); ++n)
      if (trimmed(n).ends_with(delimiter)) return n;
    return std::nullopt;
  }
  const bool script = one_of(ext, {"ts", "tsx", "js", "jsx", "mjs", "cjs"});
  const bool cpp = one_of(ext, {"c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx"});
  if (!script && !cpp) return std::nullopt;
  auto t = trimmed(start);
  if (t.starts_with("/**") || t.starts_with("/*!")) {
    auto rest = core::trim_unicode_whitespace(t.substr(3));
    if (rest.size() >= 2 && rest.ends_with("*/")) return start;
    for (std::uint64_t n = start + 1; n <= lines.size(); ++n)
      if (trimmed(n).ends_with("*/")) return n;
    return std::nullopt;
  }
  // Line runs count for the C family alone; a script line that opens no block comment ends in
  // none.
  if (cpp) return run(outer_triple_slash);
  return std::nullopt;
}

// The code is both the value compared with a link's target_kind and the index into
// DocStalenessData::starts, so the three must change together. A negative code makes
// doc_form_check fail before it indexes anything.
int kind_code(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::Function: return 0;
    case SymbolKind::Type:
    case SymbolKind::Trait:
    case SymbolKind::Interface: return 1;
    case SymbolKind::Static:
    case SymbolKind::Constant: return 2;
    case SymbolKind::Module:
    case SymbolKind::Macro: return -1;
  }
  return -1;
}

// The git blob id of `text`: the SHA-1 of "blob <size>\0" and the bytes, as
// 40 lower-case hex digits; empty when it cannot be computed.
std::string blob_id_of(std::string_view text) {
  // The zero byte is added as a one-character string because a "\0" literal would append nothing.
  // For a text of three bytes the hash covers "blob 3", the zero byte, then the text.
  const std::string header = "blob " + std::to_string(text.size()) + std::string(1, '\0');
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Any failed step gives an empty id, which equals no blob id read from the tree, so the file is
  // then blamed and not taken from the history file.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), header.data(), header.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1 ||
      size != 20)
    return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    // High half first, so the byte 10 becomes "0a" and each byte gives exactly two digits.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// The history file: a header (magic, byte order, the sum and size of the
// rest), then the version of the extraction and one entry per file version.
constexpr char kHistoryMagic[8] = {'L', 'V', 'X', 'D', 'O', 'C', 'H', '1'};
// Written in the machine's own byte order: on a machine of the other order it reads back as a
// different number, and the file is ignored.
constexpr std::uint64_t kHistoryByteOrder = 0x0102030405060708ULL;
// 8 bytes of magic and three 8-byte numbers, so the payload starts at byte 32.
constexpr std::size_t kHistoryHeader = 8 + 3 * sizeof(std::uint64_t);

// Appends numbers in the machine's byte order and texts after their length. Nothing marks a
// field's type, so Reader must ask for the fields in the order they were written.
class Bytes {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u64(std::uint64_t v) { out_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void text(std::string_view t) {
    u64(t.size());
    out_.append(t);
  }
  // Gives a reference to the buffer, not a copy, so the Bytes object must outlive its use.
  std::string& take() { return out_; }

 private:
  std::string out_;
};

// A failure sticks: once a read would pass the end, that read and all later ones give zero or
// empty text, so a caller may read a group of fields and check ok() once. It only views the bytes,
// which must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  // Checked besides ok(), which says nothing of bytes left over after the last entry.
  bool done() const { return at_ == in_.size(); }
  std::uint8_t u8() {
    if (!need(1)) return 0;
    return static_cast<std::uint8_t>(in_[at_++]);
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    if (!need(sizeof v)) return 0;
    std::memcpy(&v, in_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::string text() {
    const std::uint64_t n = u64();
    if (!need(n)) return {};
    std::string t(in_.substr(at_, n));
    at_ += n;
    return t;
  }
  // A count of items of at least `least` bytes each that the rest can hold.
  std::uint64_t count(std::size_t least) {
    const std::uint64_t n = u64();
    // With 40 bytes left and items of at least 16, a count of 3 fails, as only 2 fit. This stops a
    // wrong count before a loop starts on it, and dividing avoids the overflow that n * least
    // could have.
    if (ok_ && n > (in_.size() - at_) / least) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  bool need(std::uint64_t n) {
    // Compared with what is left, because at_ + n could wrap for a huge length; at_ never passes
    // the size, so the subtraction cannot.
    if (!ok_ || n > in_.size() - at_) ok_ = false;
    return ok_;
  }
  std::string_view in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The blob id makes the key stand for one version of the file, so an edited file misses.
// read_entry takes the path back from the part before the line break.
std::string history_key(std::string_view path, std::string_view blob) {
  return std::string(path) + '\n' + std::string(blob);
}

// The field order is a contract with read_entry. A change here needs the same change there and a
// new extraction_version, or older files would be read wrongly.
void write_entry(Bytes& b, std::string_view key, std::string_view read_at, const DocStalenessData& d) {
  b.text(key);
  b.text(read_at);
  b.u8(d.python ? 1 : 0);
  b.u64(d.commits.size());
  for (const auto& c : d.commits) b.text(c);
  b.u64(d.line_count);
  b.u64(d.runs.size());
  for (const auto& r : d.runs) {
    b.u64(r.first_line);
    b.u64(r.commit);
  }
  for (const auto& starts : d.starts) {
    b.u64(starts.size());
    for (auto line : starts) b.u64(line);
  }
  b.u64(d.links.size());
  for (std::size_t i = 0; i < d.links.size(); ++i) {
    const auto& l = d.links[i];
    b.text(l.target.value_or(""));
    b.u8(l.target_kind);
    b.text(l.text);
    b.u64(l.line);
    // The flag tells a link with no known end from one with an end; the number after it is written
    // either way, so each link has the same layout.
    b.u8(d.link_ends[i] ? 1 : 0);
    b.u64(d.link_ends[i].value_or(0));
  }
}

struct KeptEntry {
  std::string key;
  std::string read_at;  // the commit whose blame it holds
  DocStalenessData data;
};

std::optional<KeptEntry> read_entry(Reader& r) {
  KeptEntry e;
  e.key = r.text();
  e.read_at = r.text();
  auto& d = e.data;
  d.path = e.key.substr(0, e.key.find('\n'));
  d.python = r.u8() != 0;
  // 8 is the least a text can take: its length, with no characters.
  for (auto n = r.count(8); n > 0 && r.ok(); --n) d.commits.push_back(r.text());
  d.line_count = r.u64();
  for (auto n = r.count(16); n > 0 && r.ok(); --n) {
    DocStalenessData::CommitRun run;
    run.first_line = r.u64();
    run.commit = r.u64();
    // doc_form_check indexes by the commit number and searches the runs by first line, so a number
    // past the list, or first lines such as 1, 5, 5, make the entry unusable.
    if (run.commit >= d.commits.size() || (!d.runs.empty() && run.first_line <= d.runs.back().first_line)) return std::nullopt;
    d.runs.push_back(run);
  }
  for (auto& starts : d.starts)
    for (auto n = r.count(8); n > 0 && r.ok(); --n) starts.push_back(r.u64());
  // The least a link can take is 34 bytes: two empty texts of 8, two single bytes and two numbers
  // of 8.
  for (auto n = r.count(34); n > 0 && r.ok(); --n) {
    varn_ast::DocLink l;
    l.target = r.text();
    l.target_kind = r.u8();
    l.text = r.text();
    l.line = r.u64();
    const bool has_end = r.u8() != 0;
    const std::uint64_t end = r.u64();
    d.links.push_back(std::move(l));
    d.link_ends.push_back(has_end ? std::optional<std::uint64_t>(end) : std::nullopt);
  }
  if (!r.ok()) return std::nullopt;
  return e;
}

// Kept data is used only while this text is the same, so a new library version drops all of it.
// The suffix is to be raised when the layout or the extraction here changes.
std::string extraction_version() { return varn_ast::capability_manifest().library_version + "/2"; }

}  // namespace

// Accepts the line that opens each blamed line's record: a commit id of 40 hex digits, then at
// least two line numbers. Lines such as the author's or the summary's fail on the length of their
// first word.
std::optional<std::string> parse_blame_commit_line(std::string_view line) {
  auto pieces = split_white_space(line);
  if (pieces.size() < 3 || pieces[0].size() != 40) return std::nullopt;
  for (char c : pieces[0])
    if (core::hex_digit_value(c) < 0) return std::nullopt;
  if (!is_digits(pieces[1]) || !is_digits(pieces[2])) return std::nullopt;
  return std::string(pieces[0]);
}

std::optional<std::string> head_commit_of(const std::filesystem::path& root) {
  auto head = git(root, {"rev-parse", "--verify", "-q", "HEAD^{commit}"});
  if (!head.succeeded()) return std::nullopt;
  const std::string_view id = core::trim(head.out);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

// Held through a pointer, so the const methods can change it. After construction `kept`, `used`
// and `made` are touched only under the mutex; the other members are only read.
struct DocStalenessReader::History {
  fs::path file;  // empty: nothing is kept
  std::unordered_map<std::string, std::string> head_blobs;  // path -> blob id at HEAD
  // By history_key, as read, of the entries whose blame is the blame at
  // HEAD: read at HEAD, or at an older commit of HEAD's history when no
  // commit since touched the file.
  std::unordered_map<std::string, DocStalenessData> kept;
  bool kept_older = false;  // some of `kept` were read at another commit
  std::mutex mutex;
  // Ordered by key, so the same entries are written in the same order on each run.
  std::map<std::string, DocStalenessData> used;  // what the file is written with
  bool made = false;                               // a file read that `kept` lacked
};

DocStalenessReader::DocStalenessReader(std::filesystem::path root)
    : root_(std::move(root)), history_(std::make_unique<History>()) {
  // Without a commit to blame every file fails alike; that is told once,
  // not by one git run per file.
  auto head = git(root_, {"rev-parse", "--verify", "-q", "HEAD^{commit}"});
  has_head_ = head.succeeded();
  if (!has_head_) return;
  head_commit_ = std::string(core::trim(head.out));
  auto log = git(root_, {"log", "--format=%H", "HEAD"});
  history_ok_ = log.succeeded();
  // The log starts at HEAD, so HEAD has rank 0 and a lower rank means a newer place: commits C, B,
  // A listed in that order get 0, 1, 2.
  std::size_t rank = 0;
  for (auto line : core::split_lines(log.out))
    if (auto id = core::trim(line); !id.empty()) rank_.emplace(std::string(id), rank++);
  // Returning before `file` is set, here and in the checks below, turns the history file off:
  // nothing is looked up in it and keep_history does nothing.
  if (!history_ok_) return;

  // The blobs of HEAD below the root, by their path from it, and what the
  // history file holds of them.
  const fs::path dir = index_dir(root_);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  auto tree = git(root_, {"ls-tree", "-r", "-z", head_commit_});
  if (!tree.succeeded()) return;
  std::string_view rest = tree.out;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view item = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // "<mode> blob <id>\t<path>"
    const auto tab = item.find('\t');
    // The 40 characters before the tab are taken as the id, so a shorter head would make tab - 40
    // wrap.
    if (tab == std::string_view::npos || tab < 41) continue;
    const std::string_view head = item.substr(0, tab);
    // Submodules are listed as commits, not blobs, and have no text to compare.
    if (head.find(" blob ") == std::string_view::npos) continue;
    history_->head_blobs.emplace(std::string(item.substr(tab + 1)), std::string(head.substr(tab - 40)));
  }
  // Set before the file is checked, so a missing, damaged or outdated one only leaves `kept` empty
  // and can still be replaced by keep_history.
  history_->file = dir / kDocHistoryFileName;
  auto bytes = core::read_file_errno(history_->file);
  if (!bytes || bytes->size() < kHistoryHeader || std::memcmp(bytes->data(), kHistoryMagic, 8) != 0) return;
  std::uint64_t order = 0, size = 0, sum = 0;
  std::memcpy(&order, bytes->data() + 8, 8);
  std::memcpy(&size, bytes->data() + 16, 8);
  std::memcpy(&sum, bytes->data() + 24, 8);
  const std::string_view payload = std::string_view(*bytes).substr(kHistoryHeader);
  if (order != kHistoryByteOrder || size != payload.size() || core::fnv1a64_words(payload) != sum) return;
  Reader r(payload);
  if (r.text() != extraction_version()) return;
  // Entries are gathered aside and reach `kept` only once the whole payload has been read, so a
  // single bad entry drops them all.
  std::vector<KeptEntry> entries;
  for (auto n = r.count(8); n > 0 && r.ok(); --n) {
    auto e = read_entry(r);
    if (!e) return;
    entries.push_back(std::move(*e));
  }
  if (!r.ok() || !r.done()) return;
  // The blame of a blob read at an older commit is its blame at HEAD when
  // that commit is in HEAD's history and no commit since (on any side of a
  // merge) touched the file; a history rewritten, or a change put back
  // since, needs blame again.
  std::unordered_map<std::string, std::optional<std::unordered_set<std::string>>> touched_since;
  for (const auto& e : entries) {
    if (e.read_at == head_commit_ || touched_since.contains(e.read_at)) continue;
    // Starts as none, meaning the commit cannot be relied on. It stays so when the commit is
    // outside HEAD's history or git fails, and each commit is asked about only once.
    auto& touched = touched_since[e.read_at];
    if (!rank_.contains(e.read_at)) continue;
    // Without renames, a moved file is named under its old path as well as its new one. Relative
    // names match the entries' paths, and -z keeps git from quoting unusual ones.
    auto log = git(root_, {"log", "-m", "--no-renames", "--relative", "--name-only", "-z", "--format=",
                           e.read_at + ".." + head_commit_});
    if (!log.succeeded()) continue;
    // From here an empty set means that nothing was touched, unlike none, which rejects every
    // entry read at that commit.
    touched.emplace();
    std::string_view names = log.out;
    while (!names.empty()) {
      const auto end = names.find('\0');
      std::string_view name = names.substr(0, end);
      names.remove_prefix(end == std::string_view::npos ? names.size() : end + 1);
      while (name.starts_with('\n')) name.remove_prefix(1);
      if (!name.empty()) touched->emplace(name);
    }
  }
  std::unordered_map<std::string, DocStalenessData> kept;
  for (auto& e : entries) {
    if (e.read_at != head_commit_) {
      const auto& touched = touched_since[e.read_at];
      if (!touched || touched->contains(e.data.path)) continue;
      history_->kept_older = true;
    }
    kept.insert_or_assign(std::move(e.key), std::move(e.data));
  }
  history_->kept = std::move(kept);
}

DocStalenessReader::~DocStalenessReader() = default;

// Writes only the entries used by this reader, so versions of files nobody asked for drop out.
// Nothing is written when every answer came from entries already read at HEAD.
void DocStalenessReader::keep_history() const {
  std::lock_guard lock(history_->mutex);
  if (!history_->made || history_->file.empty()) return;
  Bytes payload;
  payload.text(extraction_version());
  payload.u64(history_->used.size());
  // All entries are stamped with HEAD, the older ones too, since the constructor let through only
  // those whose blame is unchanged there.
  for (const auto& [key, data] : history_->used) write_entry(payload, key, head_commit_, data);
  const std::string& body = payload.take();
  Bytes head;
  // The header is laid out as the constructor reads it: magic at 0, byte order at 8, size at 16,
  // sum at 24.
  std::string out(kHistoryMagic, 8);
  head.u64(kHistoryByteOrder);
  head.u64(body.size());
  head.u64(core::fnv1a64_words(body));
  out += head.take();
  out += body;
  (void)core::write_file_atomic(history_->file, out, {.sync = false});
  history_->made = false;
}

// Gives a copy of the file's data, so the caller holds no lock. An error means the file cannot be
// judged, not that its documentation is stale. `head_blob` is filled only when the live text is
// the very blob of HEAD.
core::Result<DocStalenessData> DocStalenessReader::doc_staleness(std::string_view file,
                                                                 std::string* head_blob) const {
  if (head_blob) head_blob->clear();
  auto text = read_live_text(root_, std::string(file), kInsideRootOnly);
  if (!text) return core::fail("source unavailable: " + text.error().text());
  if (!has_head_) return core::fail("git blame failed for indexed source");
  // A live text that is its blob of HEAD is read from the history file when
  // it holds that version, and added to it otherwise.
  std::string key;
  // The key stays empty for a file that is edited, not in HEAD, or read without a usable history;
  // such a file is worked out on each call and never kept.
  if (history_ok_ && !history_->file.empty())
    if (auto head = history_->head_blobs.find(std::string(file)); head != history_->head_blobs.end())
      if (blob_id_of(*text) == head->second) {
        key = history_key(file, head->second);
        if (head_blob) *head_blob = head->second;
      }
  if (!key.empty()) {
    std::lock_guard lock(history_->mutex);
    if (auto it = history_->kept.find(key); it != history_->kept.end()) {
      // The entry moves from `kept` to `used`, which is what gets written; later calls for the
      // same file find it there.
      auto [at, added] = history_->used.emplace(key, std::move(it->second));
      history_->kept.erase(it);
      // Kept again as read at HEAD, so that the next reader asks git less.
      if (history_->kept_older) history_->made = true;
      return at->second;
    }
    if (auto it = history_->used.find(key); it != history_->used.end()) return it->second;
  }
  // Runs without the lock, so a slow blame holds up no other thread. Two threads may work out the
  // same file at once, and the later result simply replaces the equal earlier one. The lines
  // counted are those of HEAD.
  auto blame = git(root_, {"blame", "--line-porcelain", head_commit_, "--", std::string(file)});
  if (!blame.succeeded()) return core::fail("git blame failed for indexed source");
  if (!history_ok_) return core::fail("git history failed for indexed source");

  DocStalenessData data;
  data.path = std::string(file);
  std::unordered_map<std::string, std::uint64_t> commit_number;
  for (auto line : core::split_lines(blame.out)) {
    // Source text is printed after a tab, so a source line that looks like a commit line is not
    // counted as one.
    if (line.starts_with("\t")) continue;
    auto id = parse_blame_commit_line(line);
    if (!id) continue;
    auto [it, added] = commit_number.try_emplace(*id, data.commits.size());
    if (added) data.commits.push_back(std::move(*id));
    ++data.line_count;
    // A run opens only where the commit changes. Four lines by commits A, A, B, A give the runs
    // (1, 0), (3, 1) and (4, 0): first line, then the commit's number.
    if (data.runs.empty() || data.runs.back().commit != it->second) data.runs.push_back({data.line_count, it->second});
  }
  std::vector<std::string> lines;
  for (auto line : split_lines(*text)) lines.emplace_back(line);
  const auto functions = varn_ast::file_function_defs(file, *text);
  const auto types = varn_ast::file_type_defs(file, *text);
  const auto statics = varn_ast::file_static_defs(file, *text);
  const std::string ext = extension_of(file);
  // Only a link with a target and a definition's kind is ever matched.
  for (auto& l : varn_ast::link_doc_comments(file, *text, functions, types, statics)) {
    if (!l.target || l.target_kind > 2) continue;
    // Markers are not written to the history file, so they are cleared to make new data the same
    // as kept data.
    l.markers.clear();
    // Worked out before the link is moved from. Both lists grow together, so one index serves a
    // link and its end.
    data.link_ends.push_back(doc_span_end(lines, l.line, ext));
    data.links.push_back(std::move(l));
  }
  for (const auto& f : functions) data.starts[0].push_back(f.location.start_line);
  for (const auto& t : types) data.starts[1].push_back(t.location.start_line);
  for (const auto& s : statics) data.starts[2].push_back(s.location.start_line);
  // doc_form_check finds a comment's definition by binary search, which needs the starts in order.
  for (auto& s : data.starts) std::sort(s.begin(), s.end());
  data.python = ext == "py";
  if (!key.empty()) {
    std::lock_guard lock(history_->mutex);
    history_->used.insert_or_assign(key, data);
    history_->made = true;
  }
  return data;
}

// Finds the link that is this symbol's comment, then compares the newest commit of the comment's
// lines with that of the definition's other lines. Whatever cannot be settled is an error, never a
// guess of fresh or stale.
core::Result<DocFreshness> DocStalenessReader::doc_form_check(const DocStalenessData& data,
                                                              const SymbolEntry& symbol) const {
  const int kind = kind_code(symbol.kind);
  if (kind < 0) return core::fail("symbol form has no doc attachment contract");
  std::vector<const varn_ast::DocLink*> matches;
  for (const auto& l : data.links)
    if (l.target && *l.target == symbol.name && l.target_kind == kind && symbol.doc_comment && l.text == *symbol.doc_comment)
      matches.push_back(&l);
  // A symbol without a doc comment matches no link, so it ends here too.
  if (matches.empty()) return core::fail("extraction could not reproduce the indexed doc attachment");
  if (matches.size() > 1) {
    // Namesakes with the same comment: the one attached to this definition
    // (the first definition at or after the comment; in Python the last one
    // starting before it).
    const auto& starts = data.starts[kind];
    std::vector<const varn_ast::DocLink*> own;
    for (const auto* l : matches) {
      auto it = std::lower_bound(starts.begin(), starts.end(), l->line);
      std::uint64_t owner = 0;
      if (data.python) owner = it == starts.begin() ? 0 : *(it - 1);
      else owner = it == starts.end() ? 0 : *it;
      if (owner == symbol.start_line) own.push_back(l);
    }
    if (own.size() != 1) return core::fail("multiple extracted docs ambiguously match this symbol");
    matches = own;
  }
  const std::uint64_t doc_start = matches.front()->line;
  // `matches` points into data.links, so the distance from its start is the link's index, which is
  // also the index of its end.
  const auto& doc_end = data.link_ends[static_cast<std::size_t>(matches.front() - data.links.data())];
  if (!doc_end) return core::fail("attached documentation form has no proven exact span");

  // The newest commit of a set of lines: the lowest place in the history;
  // unknown when a line has no commit the history holds.
  struct Newest {
    bool known = true;
    std::optional<std::size_t> rank;
  };
  // Looked up once per commit, so the loop over lines needs no hash lookup.
  std::vector<std::optional<std::size_t>> commit_rank;
  for (const auto& c : data.commits) {
    auto it = rank_.find(c);
    commit_rank.push_back(it == rank_.end() ? std::nullopt : std::optional<std::size_t>(it->second));
  }
  auto newest = [&](std::uint64_t from, std::uint64_t to, bool skip_doc) {
    Newest best;
    for (std::uint64_t n = from; n <= to; ++n) {
      if (skip_doc && n >= doc_start && n <= *doc_end) continue;
      // One line outside the blamed text makes the whole answer unknown, since its commit could
      // have been the newest.
      if (n == 0 || n > data.line_count) return Newest{false, std::nullopt};
      auto run = std::upper_bound(data.runs.begin(), data.runs.end(), n,
                                  [](std::uint64_t line, const DocStalenessData::CommitRun& r) { return line < r.first_line; });
      if (run == data.runs.begin()) return Newest{false, std::nullopt};
      const auto& rank = commit_rank[static_cast<std::size_t>((run - 1)->commit)];
      if (!rank) return Newest{false, std::nullopt};
      if (!best.rank || *rank < *best.rank) best.rank = *rank;
    }
    return best;
  };
  const Newest docs = newest(doc_start, *doc_end, false);
  if (!docs.known || !docs.rank) return core::fail("documentation history is unavailable");
  // Documentation lines inside the definition, as a Python docstring's are, are left out, so this
  // rank speaks for the code alone.
  const Newest source = newest(symbol.start_line, symbol.end_line, true);
  if (!source.known) return core::fail("symbol source history is unavailable");
  // No line is left besides the documentation, so no code can be newer than it.
  if (!source.rank) return DocFreshness::Fresh;
  // Code at rank 2 and documentation at rank 7 is stale, as the code changed later. Equal ranks
  // mean one commit touched both, which counts as fresh.
  return *source.rank < *docs.rank ? DocFreshness::Stale : DocFreshness::Fresh;
}

}  // namespace lorvex::query
