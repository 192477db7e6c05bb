#include "query/doc_verdicts.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/location.hpp"
#include "query/common.hpp"
#include "query/doc_staleness.hpp"
#include "varn_ast/capability.hpp"

namespace lorvex::query {
namespace {

namespace fs = std::filesystem;

using Digest = std::array<unsigned char, 32>;

// The table: the magic, the size and check sum of the rest, then the
// extraction version, the HEAD commit and the entries, each a file's path,
// its blob id, its stamp, the digest of the symbols judged and their
// verdicts (kind and reason) in list order. Numbers in this machine's order,
// texts after a 32-bit length.
constexpr char kMagic[8] = {'L', 'V', 'X', 'D', 'O', 'C', 'V', '1'};
constexpr std::size_t kHeader = sizeof kMagic + 2 * sizeof(std::uint64_t);

struct KeptVerdict {
  FreshnessVerdict::Kind kind = FreshnessVerdict::Kind::Unavailable;
  std::string reason;
};

struct KeptFile {
  std::string path, blob;
  core::FileStamp stamp;
  Digest digest{};
  std::vector<KeptVerdict> verdicts;
};

std::string extraction_version() { return varn_ast::capability_manifest().library_version + "/1"; }

// What a verdict reads of each symbol (its kind, name, lines and comment),
// in order, as one SHA-256.
std::optional<Digest> digest_of(const std::vector<const SymbolEntry*>& symbols) {
  std::string bytes;
  core::put_bytes(bytes, static_cast<std::uint64_t>(symbols.size()));
  for (const auto* s : symbols) {
    core::put_bytes(bytes, static_cast<std::uint8_t>(s->kind));
    core::put_bytes(bytes, static_cast<std::uint64_t>(s->start_line));
    core::put_bytes(bytes, static_cast<std::uint64_t>(s->end_line));
    core::put_text<std::uint64_t>(bytes, s->name);
    core::put_bytes(bytes, static_cast<std::uint8_t>(s->doc_comment ? 1 : 0));
    if (s->doc_comment) core::put_text<std::uint64_t>(bytes, *s->doc_comment);
  }
  Digest d{};
  unsigned int size = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), d.data(), &size) != 1 || size != d.size())
    return std::nullopt;
  return d;
}

// The stamp of the regular file at `path` below the root; none when it is
// not one.
std::optional<core::FileStamp> stamp_at(int root_fd, std::string_view path) {
  struct stat st {};
  if (root_fd < 0 || ::fstatat(root_fd, std::string(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  return core::file_stamp_of(st);
}

void put_text(std::string& out, std::string_view text) { core::put_text<std::uint32_t>(out, text); }

std::string table_text(std::string_view head, const std::vector<const KeptFile*>& files) {
  std::string body;
  put_text(body, extraction_version());
  put_text(body, head);
  core::put_bytes(body, static_cast<std::uint64_t>(files.size()));
  for (const auto* f : files) {
    put_text(body, f->path);
    put_text(body, f->blob);
    for (const std::int64_t n : {static_cast<std::int64_t>(f->stamp.dev), static_cast<std::int64_t>(f->stamp.ino),
                                 f->stamp.size, f->stamp.mtime_ns, f->stamp.ctime_ns})
      core::put_bytes(body, n);
    body.append(reinterpret_cast<const char*>(f->digest.data()), f->digest.size());
    core::put_bytes(body, static_cast<std::uint32_t>(f->verdicts.size()));
    for (const auto& v : f->verdicts) {
      core::put_bytes(body, static_cast<std::uint8_t>(v.kind));
      put_text(body, v.reason);
    }
  }
  std::string out(kMagic, sizeof kMagic);
  core::put_bytes(out, static_cast<std::uint64_t>(body.size()));
  core::put_bytes(out, core::fnv1a64_words(body));
  return out + body;
}

// The kept files by path, when the table is whole and of this extraction
// and HEAD; else none.
std::unordered_map<std::string, KeptFile> read_table(const fs::path& file, std::string_view head) {
  std::unordered_map<std::string, KeptFile> kept;
  auto bytes = core::read_file_errno(file);
  if (!bytes || bytes->size() < kHeader || std::memcmp(bytes->data(), kMagic, sizeof kMagic) != 0) return kept;
  core::ByteReader header(std::string_view(*bytes).substr(sizeof kMagic, kHeader - sizeof kMagic));
  const auto size = header.take<std::uint64_t>();
  const auto sum = header.take<std::uint64_t>();
  const std::string_view body = std::string_view(*bytes).substr(kHeader);
  if (header.failed() || size != body.size() || core::fnv1a64_words(body) != sum) return kept;
  core::ByteReader r(body);
  if (r.take_view<std::uint32_t>() != extraction_version() || r.take_view<std::uint32_t>() != head) return kept;
  const auto count = r.take<std::uint64_t>();
  if (!r.holds(count, 4 * 2 + 5 * 8 + 32 + 4)) return kept;
  for (std::uint64_t i = 0; i < count && !r.failed(); ++i) {
    KeptFile f;
    f.path = r.take_text<std::uint32_t>();
    f.blob = r.take_text<std::uint32_t>();
    f.stamp.dev = static_cast<std::uint64_t>(r.take<std::int64_t>());
    f.stamp.ino = static_cast<std::uint64_t>(r.take<std::int64_t>());
    f.stamp.size = r.take<std::int64_t>();
    f.stamp.mtime_ns = r.take<std::int64_t>();
    f.stamp.ctime_ns = r.take<std::int64_t>();
    const std::string_view digest = r.take_span(f.digest.size());
    if (r.failed()) break;
    std::memcpy(f.digest.data(), digest.data(), f.digest.size());
    const auto n = r.take<std::uint32_t>();
    if (!r.holds(n, 1 + 4)) break;
    f.verdicts.resize(n);
    for (auto& v : f.verdicts) {
      const auto kind = r.take<std::uint8_t>();
      if (kind > static_cast<std::uint8_t>(FreshnessVerdict::Kind::Unsupported)) r.fail();
      v.kind = static_cast<FreshnessVerdict::Kind>(kind);
      v.reason = r.take_text<std::uint32_t>();
    }
    std::string path = f.path;
    kept.insert_or_assign(std::move(path), std::move(f));
  }
  if (!r.sound()) kept.clear();
  return kept;
}

// The verdicts of one file's symbols from what staleness took of it.
std::vector<FreshnessVerdict> verdicts_of(const DocStalenessReader& reader,
                                          const core::Result<DocStalenessData>& staleness,
                                          const DocFreshnessGroup& group) {
  std::vector<FreshnessVerdict> out;
  const auto language = language_name_for_path(group.first);
  for (const auto* symbol : group.second) {
    FreshnessVerdict v;
    v.symbol = symbol;
    v.language = language;
    if (!staleness) {
      v.reason = staleness.error().text();
    } else if (auto checked = reader.doc_form_check(*staleness, *symbol)) {
      v.kind = *checked == DocFreshness::Stale ? FreshnessVerdict::Kind::Stale : FreshnessVerdict::Kind::Fresh;
    } else {
      v.reason = checked.error().text();
      if (symbol->kind == SymbolKind::Module || symbol->kind == SymbolKind::Macro)
        v.kind = FreshnessVerdict::Kind::Unsupported;
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

std::vector<FreshnessVerdict> judge_doc_freshness(const fs::path& root, const std::vector<DocFreshnessGroup>& groups) {
  std::vector<FreshnessVerdict> verdicts;
  if (groups.empty()) return verdicts;
  const std::int64_t began = file_clock_now_ns();
  const fs::path dir = index_dir(root);
  std::error_code ec;
  const bool keeps = fs::is_directory(dir, ec);
  const std::optional<std::string> head = keeps ? head_commit_of(root) : std::nullopt;
  const fs::path table = dir / kDocVerdictsFileName;
  std::unordered_map<std::string, KeptFile> kept;
  if (head) kept = read_table(table, *head);

  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Each group's digest, and the kept entry that still serves it.
  std::vector<std::optional<Digest>> digests(groups.size());
  std::vector<const KeptFile*> served(groups.size(), nullptr);
  core::parallel_for(groups.size(), [&](std::size_t g) {
    if (!head) return;
    digests[g] = digest_of(groups[g].second);
    auto it = kept.find(std::string(groups[g].first));
    if (!digests[g] || it == kept.end()) return;
    const KeptFile& f = it->second;
    if (f.digest != *digests[g] || f.verdicts.size() != groups[g].second.size()) return;
    if (stamp_at(root_fd, f.path) != f.stamp) return;
    served[g] = &f;
  });

  std::vector<std::size_t> judged;
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (!served[g]) judged.push_back(g);
  // The files judged anew, as the table keeps them.
  std::vector<std::optional<KeptFile>> made(groups.size());
  std::vector<std::vector<FreshnessVerdict>> of_judged(groups.size());
  bool consistent = false;
  if (!judged.empty()) {
    const DocStalenessReader reader(root);
    consistent = head && reader.head_commit() == *head;
    std::vector<std::string> blobs(judged.size());
    std::vector<std::optional<core::Result<DocStalenessData>>> data(judged.size());
    // One git blame per file: the runs overlap (each mostly waits for its
    // process).
    core::parallel_for(
        judged.size(), [&](std::size_t i) { data[i] = reader.doc_staleness(groups[judged[i]].first, &blobs[i]); }, 8);
    reader.keep_history();
    for (std::size_t i = 0; i < judged.size(); ++i) {
      const std::size_t g = judged[i];
      of_judged[g] = verdicts_of(reader, *data[i], groups[g]);
      if (!consistent || !*data[i] || blobs[i].empty() || !digests[g]) continue;
      // Kept only when its times lie far enough before the reads began
      // that an edit since would show in them.
      const auto stamp = stamp_at(root_fd, groups[g].first);
      if (!stamp || std::max(stamp->mtime_ns, stamp->ctime_ns) >= began - kStampGranularityNs) continue;
      KeptFile f;
      f.path = std::string(groups[g].first);
      f.blob = std::move(blobs[i]);
      f.stamp = *stamp;
      f.digest = *digests[g];
      for (const auto& v : of_judged[g]) f.verdicts.push_back({v.kind, v.reason});
      made[g] = std::move(f);
    }
  }
  if (root_fd >= 0) ::close(root_fd);

  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (!served[g]) {
      std::move(of_judged[g].begin(), of_judged[g].end(), std::back_inserter(verdicts));
      continue;
    }
    const auto language = language_name_for_path(groups[g].first);
    for (std::size_t i = 0; i < groups[g].second.size(); ++i) {
      FreshnessVerdict v;
      v.symbol = groups[g].second[i];
      v.language = language;
      v.kind = served[g]->verdicts[i].kind;
      v.reason = served[g]->verdicts[i].reason;
      verdicts.push_back(std::move(v));
    }
  }

  // Written again when a file was judged anew that it can keep: with the
  // entries that served and those made (a cache only: a failure is not
  // reported).
  if (consistent && std::any_of(made.begin(), made.end(), [](const auto& f) { return f.has_value(); })) {
    std::vector<const KeptFile*> files;
    for (std::size_t g = 0; g < groups.size(); ++g)
      if (served[g]) files.push_back(served[g]);
      else if (made[g]) files.push_back(&*made[g]);
    (void)core::write_file_atomic(table, table_text(*head, files), {.sync = false});
  }
  return verdicts;
}

}  // namespace lorvex::query
