// The kept imports beside the index ("imports.bin"): what each node's text
// gave the dependency graph, with the stamp of the file it was read from,
// so that `deps` reads only the files changed since.
//
// Layout: the header line, the check sum of everything after it, then (all
// numbers little-endian) the build of the program that found the edges, as
// a 32-bit length and its bytes (empty when builds were mixed); the node
// count, the module-root count, whether a Go module is named; the node
// paths, the module roots and the Go module, each as a 32-bit length and its
// bytes; per node its stamp and whether it is current; the node count plus
// one edge starts; and the edges, each the target's number, its kind and
// whether it stays within a package.
//
// Beside it, the kept call edges ("calls.cache"): the header line, the
// check sum of everything after it, then the build that found them (a
// 32-bit length and its bytes), the key of the node list, the key of every
// card's exports, the node count, each node's text key, each node's key of
// its card's exports, the node count plus one starts and the targets (node
// numbers), 32 bits each.
//
// And the kept first exporters ("exporters.cache"): the header line, the
// check sum of everything after it, then the build that made them (a
// 32-bit length and its bytes), the key of the exports they were found in,
// the family count (32 bits), and per family its number (8 bits), its entry
// count (32 bits) and its entries, each the high half of a name hash and
// an export number (32 bits each), the halves rising (names that share one
// lie side by side).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/bytes.hpp"
#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/worker_pool.hpp"
#include "deps/node_graph.hpp"
#include "pipeline/analysis_cache.hpp"
#include "pipeline/open_table.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/regular_file.hpp"
#include "lorvex_index/store.hpp"

namespace lorvex::pipeline {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "lorvex kept imports 2\n";

fs::path kept_path(const fs::path& root) { return root / ".lorvex" / kKeptImportsFileName; }

constexpr std::string_view kCallsHeader = "lorvex kept call edges 2\n";

fs::path kept_calls_path(const fs::path& root) { return root / ".lorvex" / kKeptCallEdgesFileName; }

std::string kept_calls_text(const KeptCallEdges& calls) {
  std::string body;
  body.reserve(kept_build().size() + 32 + calls.text_keys.size() * 20 + calls.targets.size() * 4);
  core::put_text<std::uint32_t>(body, kept_build());
  core::put_bytes(body, calls.nodes_key);
  core::put_bytes(body, calls.exports_key);
  core::put_bytes(body, static_cast<std::uint32_t>(calls.text_keys.size()));
  for (const auto k : calls.text_keys) core::put_bytes(body, k);
  for (std::size_t i = 0; i < calls.text_keys.size(); ++i)
    core::put_bytes(body, i < calls.export_keys.size() ? calls.export_keys[i] : std::uint64_t{0});
  for (const auto b : calls.begin) core::put_bytes(body, b);
  for (const auto t : calls.targets) core::put_bytes(body, t);
  return core::sealed_with_sum(kCallsHeader, body);
}

constexpr std::string_view kExportersHeader = "lorvex kept exporters 2\n";

fs::path kept_exporters_path(const fs::path& root) { return root / ".lorvex" / kKeptExportersFileName; }

constexpr std::size_t kFirstExportBytes = 2 * sizeof(std::uint32_t);

// The half of a name hash exporters.cache keeps: the high one, by which the
// table of every exported name also orders its shards.
std::uint32_t kept_half(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

std::string kept_exporters_text(const KeptExporters& exporters) {
  std::size_t entries = 0;
  for (const auto& family : exporters.families) entries += family.firsts.size();
  std::string body;
  body.reserve(kept_build().size() + 16 + exporters.families.size() * 5 + entries * kFirstExportBytes);
  core::put_text<std::uint32_t>(body, kept_build());
  core::put_bytes(body, exporters.exports_key);
  core::put_bytes(body, static_cast<std::uint32_t>(exporters.families.size()));
  for (const auto& family : exporters.families) {
    core::put_bytes(body, family.family);
    core::put_bytes(body, static_cast<std::uint32_t>(family.firsts.size()));
    for (const auto& first : family.firsts) {
      core::put_bytes(body, kept_half(first.hash));
      core::put_bytes(body, first.export_number);
    }
  }
  return core::sealed_with_sum(kExportersHeader, body);
}

void write_kept_exporters(const fs::path& root, const KeptExporters& exporters) {
  std::error_code ec;
  switch (exporters.write) {
    case KeptExporters::Write::Leave:
      return;
    case KeptExporters::Write::Families:
      break;
  }
  const std::string text = kept_exporters_text(exporters);
  if (auto was = read_regular_file(kept_exporters_path(root)); was.text && *was.text == text) return;
  if (!core::write_file_atomic(kept_exporters_path(root), text, {.mode = 0644, .sync = false}))
    fs::remove(kept_exporters_path(root), ec);
}

std::uint32_t word_at(std::string_view text, std::size_t at) {
  std::uint32_t word = 0;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

struct NodeStamp {
  core::FileStamp stamp;
  bool current = false;  // the stamp tells whether the file changed since its edges were found
};

// The stamp of each node now; none (not current) for a node that is not a
// regular file, or cannot be opened under the root. With `walked`, the
// stamp this run's walk took of a node stands for its stamp now, and only
// a node the walk did not stamp is looked up.
template <class Paths>
std::vector<std::optional<core::FileStamp>> stamps_now(const fs::path& root, const Paths& nodes,
                                                       const WalkStamps* walked = nullptr) {
  std::vector<std::optional<core::FileStamp>> out(nodes.size());
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return out;
  // A stamp the walk took is a look-up, too small a task to be taken from
  // the pool alone: the nodes go in runs.
  core::parallel_for_ranges(nodes.size(), walked ? 512 : 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (const core::FileStamp* seen = walked ? walked->find(nodes[i]) : nullptr) {
        out[i] = *seen;
        continue;
      }
      struct stat st {};
      if (::fstatat(root_fd, nodes[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        out[i] = core::file_stamp_of(st);
    }
  });
  ::close(root_fd);
  return out;
}

// Texts carry a 32-bit length.
void put_text(std::string& out, std::string_view text) { core::put_text<std::uint32_t>(out, text); }

std::string kept_text(const KeptImports& kept, const std::vector<NodeStamp>& stamps, std::string_view build) {
  std::string body;
  body.reserve(kept.nodes.size() * 96 + kept.edges.size() * 6);
  put_text(body, build);
  core::put_bytes(body, static_cast<std::uint32_t>(kept.nodes.size()));
  core::put_bytes(body, static_cast<std::uint32_t>(kept.module_roots.size()));
  core::put_bytes(body, static_cast<std::uint8_t>(kept.go_module ? 1 : 0));
  for (const auto& n : kept.nodes) put_text(body, n);
  for (const auto& r : kept.module_roots) put_text(body, r);
  if (kept.go_module) put_text(body, *kept.go_module);
  for (const auto& s : stamps) {
    core::put_bytes(body, s.stamp.dev);
    core::put_bytes(body, s.stamp.ino);
    core::put_bytes(body, s.stamp.size);
    core::put_bytes(body, s.stamp.mtime_ns);
    core::put_bytes(body, s.stamp.ctime_ns);
    core::put_bytes(body, static_cast<std::uint8_t>(s.current ? 1 : 0));
  }
  for (const auto b : kept.begin) core::put_bytes(body, b);
  for (const auto& e : kept.edges) {
    core::put_bytes(body, e.to);
    core::put_bytes(body, static_cast<std::uint8_t>(e.kind));
    core::put_bytes(body, static_cast<std::uint8_t>(e.intra_package ? 1 : 0));
  }
  return core::sealed_with_sum(kHeader, body);
}

struct KeptFile {
  std::string build;
  KeptImports kept;
  std::vector<NodeStamp> stamps;
};

// Where each node path lies in imports.bin's bytes: its offset and length.
using NodePlaces = std::vector<std::pair<std::size_t, std::uint32_t>>;

// imports.bin as `bytes` (sealed, as sealed_kept_bytes gives them) hold
// it; none when it is of another version or damaged. With `places`, the
// node paths are not copied into `kept.nodes`: `places` is set to where
// each lies in `bytes`, for the caller to compare in place.
std::optional<KeptFile> parse_kept(std::string_view bytes, NodePlaces* places = nullptr) {
  core::ByteReader in(bytes.substr(kHeader.size() + sizeof(std::uint64_t)));
  KeptFile file;
  KeptImports& kept = file.kept;
  file.build = in.take_text<std::uint32_t>();
  const auto nodes = in.take<std::uint32_t>();
  const auto roots = in.take<std::uint32_t>();
  const auto has_go = in.take<std::uint8_t>();
  // Each text takes its length at least.
  if (!in.holds(std::size_t{nodes} + roots, sizeof(std::uint32_t)) || has_go > 1) return std::nullopt;
  if (places) {
    places->reserve(nodes);
    for (std::uint32_t i = 0; i < nodes; ++i) {
      const std::string_view path = in.take_view<std::uint32_t>();
      places->emplace_back(static_cast<std::size_t>(path.data() - bytes.data()),
                           static_cast<std::uint32_t>(path.size()));
    }
  } else {
    kept.nodes.reserve(nodes);
    for (std::uint32_t i = 0; i < nodes; ++i) kept.nodes.push_back(in.take_text<std::uint32_t>());
  }
  for (std::uint32_t i = 0; i < roots; ++i) kept.module_roots.push_back(in.take_text<std::uint32_t>());
  if (has_go) kept.go_module = in.take_text<std::uint32_t>();
  if (!in.holds(nodes, 5 * sizeof(std::uint64_t) + 1)) return std::nullopt;
  file.stamps.resize(nodes);
  for (auto& s : file.stamps) {
    s.stamp.dev = in.take<std::uint64_t>();
    s.stamp.ino = in.take<std::uint64_t>();
    s.stamp.size = in.take<std::int64_t>();
    s.stamp.mtime_ns = in.take<std::int64_t>();
    s.stamp.ctime_ns = in.take<std::int64_t>();
    const auto current = in.take<std::uint8_t>();
    if (current > 1) in.fail();
    s.current = current == 1;
  }
  if (!in.holds(std::size_t{nodes} + 1, sizeof(std::uint32_t))) return std::nullopt;
  kept.begin.resize(std::size_t{nodes} + 1);
  for (auto& b : kept.begin) b = in.take<std::uint32_t>();
  if (kept.begin.front() != 0 || !std::is_sorted(kept.begin.begin(), kept.begin.end()) ||
      !in.holds(kept.begin.back(), sizeof(std::uint32_t) + 2))
    return std::nullopt;
  kept.edges.resize(kept.begin.back());
  for (auto& e : kept.edges) {
    e.to = in.take<std::uint32_t>();
    const auto kind = in.take<std::uint8_t>();
    const auto intra = in.take<std::uint8_t>();
    if (e.to >= nodes || kind > static_cast<std::uint8_t>(GraphEdgeKind::Call) || intra > 1) in.fail();
    e.kind = static_cast<GraphEdgeKind>(kind);
    e.intra_package = intra == 1;
  }
  if (!in.sound()) return std::nullopt;
  kept.read.assign(nodes, 1);
  return file;
}

// imports.bin's bytes; none when it is missing, torn or damaged.
std::optional<std::string> sealed_kept_bytes(const fs::path& root) {
  auto read = read_regular_file(kept_path(root));
  if (!read.text || !core::sealed_body(*read.text, kHeader)) return std::nullopt;
  return std::move(read.text);
}

// imports.bin as it is; none when it is missing, of another version, torn
// or damaged.
std::optional<KeptFile> read_kept(const fs::path& root) {
  const std::optional<std::string> bytes = sealed_kept_bytes(root);
  if (!bytes) return std::nullopt;
  return parse_kept(*bytes);
}

// Which of the kept nodes (at `paths`) are still as their edges were found.
template <class Paths>
std::vector<char> fresh_nodes(const fs::path& root, const KeptFile& file, const Paths& paths,
                              const WalkStamps* walked = nullptr) {
  const auto now = stamps_now(root, paths, walked);
  std::vector<char> fresh(now.size(), 0);
  for (std::size_t i = 0; i < now.size(); ++i)
    fresh[i] = file.stamps[i].current && now[i] && *now[i] == file.stamps[i].stamp ? 1 : 0;
  return fresh;
}


// The stamps to keep with `kept`: a node marked in `unchanged` keeps its
// stamp in `before`, every other node's is taken now.
std::vector<NodeStamp> stamps_to_keep(const fs::path& root, const KeptImports& kept, std::int64_t reads_began,
                                      const std::vector<NodeStamp>* before = nullptr,
                                      const std::vector<char>* unchanged = nullptr) {
  std::vector<NodeStamp> stamps(kept.nodes.size());
  std::vector<std::string> taken;
  std::vector<std::size_t> taken_of;
  for (std::size_t i = 0; i < kept.nodes.size(); ++i) {
    if (before && (*unchanged)[i]) {
      stamps[i] = (*before)[i];
      continue;
    }
    taken.push_back(kept.nodes[i]);
    taken_of.push_back(i);
  }
  const auto now = stamps_now(root, taken);
  for (std::size_t k = 0; k < taken.size(); ++k) {
    const std::size_t i = taken_of[k];
    if (!now[k]) continue;
    stamps[i].stamp = *now[k];
    // Changed too near the reads for its times to tell a later edit apart.
    stamps[i].current = kept.read[i] && std::max(now[k]->mtime_ns, now[k]->ctime_ns) < reads_began - kStampGranularityNs;
  }
  return stamps;
}

}  // namespace

std::optional<std::uint64_t> kept_graph_key(const KeptImports& kept) {
  const KeptCallEdges& calls = kept.calls;
  const std::size_t n = kept.nodes.size();
  if (kept.begin.size() != n + 1 || calls.begin.size() != n + 1 || calls.text_keys.size() != n) return std::nullopt;
  auto words = [](const std::vector<std::uint32_t>& v) {
    return core::fnv1a64_words({reinterpret_cast<const char*>(v.data()), v.size() * sizeof(std::uint32_t)});
  };
  std::uint64_t key = kept_key_mix(kept_key_mix(n, calls.nodes_key), calls.exports_key);
  key = kept_key_mix(key, words(kept.begin));
  for (const KeptEdge& e : kept.edges)
    key = kept_key_mix(key, std::uint64_t{e.to} | static_cast<std::uint64_t>(e.kind) << 32 |
                                static_cast<std::uint64_t>(e.intra_package ? 1 : 0) << 40);
  key = kept_key_mix(key, words(calls.begin));
  return kept_key_mix(key, words(calls.targets));
}

void write_kept_imports(const fs::path& root, const KeptImports& kept, std::int64_t reads_began) {
  // A node the graph found unchanged keeps the stamp it was found with
  // (recorded as current then, and so still): only the others' files are
  // looked at again.
  std::vector<NodeStamp> found;
  const bool carried = kept.stamped.size() == kept.nodes.size() && kept.stamps.size() == kept.nodes.size();
  if (carried) {
    found.resize(kept.nodes.size());
    for (std::size_t i = 0; i < found.size(); ++i)
      if (kept.stamped[i]) found[i] = {kept.stamps[i], true};
  }
  (void)core::write_file_atomic(
      kept_path(root),
      kept_text(kept, carried ? stamps_to_keep(root, kept, reads_began, &found, &kept.stamped)
                              : stamps_to_keep(root, kept, reads_began),
                kept_build()),
      index_write_options());
  write_kept_exporters(root, kept.exporters);
  if (kept.calls.begin.empty()) return;
  const std::string calls = kept_calls_text(kept.calls);
  if (auto was = read_regular_file(kept_calls_path(root)); was.text && *was.text == calls) return;
  if (!core::write_file_atomic(kept_calls_path(root), calls, {.mode = 0644, .sync = false})) {
    std::error_code ec;
    fs::remove(kept_calls_path(root), ec);
  }
}

std::optional<KeptCallEdges> read_kept_call_edges(const fs::path& root) {
  auto read = read_regular_file(kept_calls_path(root));
  if (!read.text) return std::nullopt;
  const auto body = core::sealed_body(*read.text, kCallsHeader);
  if (!body) return std::nullopt;
  core::ByteReader in(*body);
  if (in.take_view<std::uint32_t>() != kept_build()) return std::nullopt;
  KeptCallEdges calls;
  calls.nodes_key = in.take<std::uint64_t>();
  calls.exports_key = in.take<std::uint64_t>();
  const auto nodes = in.take<std::uint32_t>();
  if (!in.holds(nodes, 2 * sizeof(std::uint64_t) + sizeof(std::uint32_t))) return std::nullopt;
  calls.text_keys.resize(nodes);
  for (auto& k : calls.text_keys) k = in.take<std::uint64_t>();
  calls.export_keys.resize(nodes);
  for (auto& k : calls.export_keys) k = in.take<std::uint64_t>();
  calls.begin.resize(std::size_t{nodes} + 1);
  for (auto& b : calls.begin) b = in.take<std::uint32_t>();
  if (in.failed() || calls.begin.front() != 0 || !std::is_sorted(calls.begin.begin(), calls.begin.end()) ||
      !in.holds(calls.begin.back(), sizeof(std::uint32_t)))
    return std::nullopt;
  calls.targets.resize(calls.begin.back());
  for (auto& t : calls.targets)
    if (t = in.take<std::uint32_t>(); t >= nodes) in.fail();
  if (!in.sound()) return std::nullopt;
  return calls;
}

std::optional<KeptExporterTable> KeptExporterTable::read(const fs::path& root) {
  auto read = read_regular_file(kept_exporters_path(root));
  if (!read.text) return std::nullopt;
  KeptExporterTable table;
  table.text_ = std::move(*read.text);
  const auto body = core::sealed_body(table.text_, kExportersHeader);
  if (!body) return std::nullopt;
  core::ByteReader in(*body);
  if (in.take_view<std::uint32_t>() != kept_build()) return std::nullopt;
  table.exports_key_ = in.take<std::uint64_t>();
  const auto families = in.take<std::uint32_t>();
  if (!in.holds(families, 5)) return std::nullopt;
  for (std::uint32_t f = 0; f < families; ++f) {
    Family family;
    family.family = in.take<std::uint8_t>();
    family.count = in.take<std::uint32_t>();
    if (!in.holds(family.count, kFirstExportBytes)) return std::nullopt;
    const std::string_view entries = in.take_span(family.count * kFirstExportBytes);
    family.at = static_cast<std::size_t>(entries.data() - table.text_.data());
    // Each family once, in rising order, and its halves rising: a search
    // by halves finds every entry.
    if (!table.families_.empty() && table.families_.back().family >= family.family) return std::nullopt;
    for (std::size_t k = 1; k < family.count; ++k)
      if (word_at(entries, (k - 1) * kFirstExportBytes) > word_at(entries, k * kFirstExportBytes)) return std::nullopt;
    table.families_.push_back(family);
  }
  if (!in.sound()) return std::nullopt;
  return table;
}

bool KeptExporterTable::holds(std::uint8_t family) const {
  return std::any_of(families_.begin(), families_.end(), [&](const Family& f) { return f.family == family; });
}

std::uint32_t KeptExporterTable::Candidates::number(std::size_t k) const {
  return word_at(entries, k * kFirstExportBytes + sizeof(std::uint32_t));
}

KeptExporterTable::Candidates KeptExporterTable::candidates(std::uint8_t family, std::uint64_t hash) const {
  const auto it = std::find_if(families_.begin(), families_.end(), [&](const Family& f) { return f.family == family; });
  if (it == families_.end()) return {};
  const std::string_view entries = std::string_view(text_).substr(it->at, it->count * kFirstExportBytes);
  const std::uint32_t half = kept_half(hash);
  std::size_t low = 0, high = it->count;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (word_at(entries, mid * kFirstExportBytes) < half) low = mid + 1;
    else high = mid;
  }
  std::size_t end = low;
  while (end < it->count && word_at(entries, end * kFirstExportBytes) == half) ++end;
  return {entries.substr(low * kFirstExportBytes, (end - low) * kFirstExportBytes)};
}

DependencyGraph kept_dependency_graph(const fs::path& root, const MapDocument& document) {
  std::vector<GraphNode> nodes = dependency_nodes(document);
  ModuleRoots modules = module_roots_at(root);
  NodeGraphSources sources;
  sources.document = &document;
  auto file = read_kept(root);
  const bool same_nodes = file && file->kept.nodes.size() == nodes.size() &&
                          std::equal(nodes.begin(), nodes.end(), file->kept.nodes.begin(),
                                     [](const GraphNode& n, const std::string& kept) { return n.path == kept; });
  std::vector<char> fresh;
  if (same_nodes && file->kept.module_roots == modules.roots && file->kept.go_module == modules.go_module) {
    fresh = fresh_nodes(root, *file, file->kept.nodes);
    sources.kept = &file->kept;
    sources.fresh = &fresh;
  }
  return graph_of_nodes(root, std::move(nodes), modules, sources);
}

struct KeptImportsParsed {
  KeptFile file;
  NodePlaces places;  // of the node paths, in the bytes read
};

namespace {

// The file parsed, with its node paths' places, when it is sound.
std::shared_ptr<KeptImportsParsed> parse_kept_beside(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  auto parsed = std::make_shared<KeptImportsParsed>();
  std::optional<KeptFile> file = parse_kept(*text, &parsed->places);
  if (!file) return nullptr;
  parsed->file = std::move(*file);
  return parsed;
}

}  // namespace

KeptImportsBytes read_kept_imports_bytes(const fs::path& root) {
  KeptImportsBytes out{sealed_kept_bytes(root), nullptr};
  out.parsed = parse_kept_beside(out.text);
  return out;
}

std::optional<KeptNodeEdges> kept_node_edges(const fs::path& root, const std::vector<GraphNode>& nodes,
                                             const ModuleRoots& modules, const WalkStamps* walked,
                                             const KeptImportsBytes* bytes) {
  const KeptImportsBytes read = bytes ? KeptImportsBytes{} : read_kept_imports_bytes(root);
  if (!bytes) bytes = &read;
  if (!bytes->text || !bytes->parsed) return std::nullopt;
  // The nodes' paths are compared in place: the file holds the same.
  const std::string& text = *bytes->text;
  const NodePlaces& places = bytes->parsed->places;
  if (places.size() != nodes.size()) return std::nullopt;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (std::string_view(text).substr(places[i].first, places[i].second) != nodes[i].path) return std::nullopt;
  KeptFile* file = &bytes->parsed->file;
  if (file->build.empty() || file->build != kept_build() || file->kept.module_roots != modules.roots ||
      file->kept.go_module != modules.go_module)
    return std::nullopt;
  KeptNodeEdges out;
  // The nodes' paths, in place: imports.bin holds the same.
  struct NodePaths {
    const std::vector<GraphNode>& nodes;
    [[nodiscard]] std::size_t size() const { return nodes.size(); }
    const std::string& operator[](std::size_t i) const { return nodes[i].path; }
  };
  out.fresh = fresh_nodes(root, *file, NodePaths{nodes}, walked);
  out.stamps.reserve(file->stamps.size());
  for (const auto& s : file->stamps) out.stamps.push_back(s.stamp);
  out.kept = std::move(file->kept);
  return out;
}

void refresh_kept_imports(const fs::path& root, const std::vector<std::string>& paths, std::int64_t reads_began) {
  auto file = read_kept(root);
  if (!file) return;
  ModuleRoots modules = module_roots_at(root);
  if (file->kept.module_roots != modules.roots || file->kept.go_module != modules.go_module) return;
  // The refreshed files are read again, as is any the kept imports could
  // not vouch for; the others keep their edges and stamps unread.
  std::vector<char> unchanged(file->kept.nodes.size(), 0);
  for (std::size_t i = 0; i < unchanged.size(); ++i) unchanged[i] = file->stamps[i].current ? 1 : 0;
  bool any = false;
  for (const auto& path : paths) {
    const auto it = std::find(file->kept.nodes.begin(), file->kept.nodes.end(), path);
    if (it != file->kept.nodes.end()) unchanged[static_cast<std::size_t>(it - file->kept.nodes.begin())] = 0;
  }
  for (const char u : unchanged) any = any || !u;
  if (!any) return;
  std::vector<GraphNode> nodes;
  nodes.reserve(file->kept.nodes.size());
  for (const auto& n : file->kept.nodes) nodes.push_back({n, 0});
  KeptImports refreshed;
  NodeGraphSources sources;
  sources.kept = &file->kept;
  sources.fresh = &unchanged;
  sources.keep = &refreshed;
  sources.want_graph = false;
  (void)graph_of_nodes(root, std::move(nodes), modules, sources);
  // A node read again only because it is Go or Swift keeps its stamp: that
  // still tells whether its own text changed.
  // The edges kept unread were found by the build the file names: only when
  // that is this one are all of them this build's.
  const std::string_view build = file->build == kept_build() ? std::string_view(kept_build()) : std::string_view();
  (void)core::write_file_atomic(
      kept_path(root),
      kept_text(refreshed, stamps_to_keep(root, refreshed, reads_began, &file->stamps, &unchanged), build),
      index_write_options());
}

}  // namespace lorvex::pipeline
