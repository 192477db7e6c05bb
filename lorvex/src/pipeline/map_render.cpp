// The Markdown map (LORVEX.md): the title and purpose, the legend, an
// overview, the subsystems, and one card per file in layer order. Every card reads back
// through parse_map_markdown: "### `path` - description" holds the path and
// the purpose line on one line, so a description that starts with "-" or "#"
// survives, and a card without a description reads back with none (validate
// then asks for one). The bullets under a card never open with a code span,
// so the reader does not take them for cards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <future>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/json_read.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/regular_file.hpp"
#include "lorvex_index/store.hpp"
#include "pipeline/analysis_cache.hpp"
#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {
namespace {

// The text on one line (line breaks as spaces, without the blanks around
// it) appended to `out`; whether there was any.
bool append_one_line(std::string& out, std::string_view text) {
  const auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return false;
  const std::size_t start = out.size();
  out.append(text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1));
  for (std::size_t i = start; i < out.size(); ++i)
    if (out[i] == '\n' || out[i] == '\r') out[i] = ' ';
  return true;
}

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  auto b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

std::string code_list(const std::vector<std::string>& names, std::size_t shown) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < shown; ++i) out += (i ? ", `" : "`") + names[i] + "`";
  if (names.size() > shown) out += " (+" + std::to_string(names.size() - shown) + " more)";
  return out;
}

// The same list appended to `out`.
template <class Names>
void append_code_list(std::string& out, const Names& names, std::size_t shown) {
  for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
    out += i ? ", `" : "`";
    out += names[i];
    out += '`';
  }
  if (names.size() > shown) {
    out += " (+";
    out += std::to_string(names.size() - shown);
    out += " more)";
  }
}

constexpr std::size_t kExportsShown = 8;
constexpr std::size_t kHotspotsShown = 10;
constexpr std::size_t kSubsystemFilesShown = 8;
constexpr std::size_t kDescriptionShown = 160;

// The folder every path lies in ("core/" for core/a.cpp and core/src/b.cpp),
// empty when they share none.
std::string common_folder(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::string_view common = paths.front();
  common = common.substr(0, common.rfind('/') == std::string_view::npos ? 0 : common.rfind('/') + 1);
  for (const auto& p : paths) {
    while (!common.empty() && !std::string_view(p).starts_with(common)) {
      common.remove_suffix(1);
      common = common.substr(0, common.rfind('/') == std::string_view::npos ? 0 : common.rfind('/') + 1);
    }
  }
  return std::string(common);
}

// A stock purpose the detector writes, which says how the group was found
// rather than what it does.
bool stock_purpose(std::string_view purpose) {
  return purpose.empty() || purpose.starts_with("Dense dependency cluster with ") ||
         purpose.starts_with("Directory fallback subsystem for ") || purpose == "Flat repository core subsystem.";
}

// One line per subsystem: its name, what it does (its declared purpose, else
// the description of its most depended-on file), where its files are, and
// the files themselves; then how many source files none holds.
void append_subsystems(std::string& out, const std::vector<SubsystemIndex>& subsystems,
                       const std::unordered_map<std::string_view, const FileEntry*>& by_path) {
  if (subsystems.empty()) return;
  out += "\n## Subsystems\n\n";
  std::unordered_map<std::string_view, bool> held;
  for (const auto& s : subsystems) {
    for (const auto& f : s.files) held[f] = true;
    const FileEntry* centre = nullptr;
    for (const auto& f : s.files) {
      auto it = by_path.find(f);
      if (it == by_path.end()) continue;
      if (!centre || it->second->fan_in > centre->fan_in) centre = it->second;
    }
    out += "- **" + s.name + "**";
    if (!stock_purpose(s.purpose)) {
      out += " - ";
      append_one_line(out, s.purpose);
    } else if (centre && !centre->description.empty()) {
      out += " - ";
      std::string description;
      append_one_line(description, centre->description);
      if (description.size() > kDescriptionShown) {
        std::size_t cut = kDescriptionShown;
        while (cut > 0 && (static_cast<unsigned char>(description[cut]) & 0xc0) == 0x80) --cut;
        description = description.substr(0, cut) + "...";
      }
      out += description;
    }
    const std::string folder = common_folder(s.files);
    out += " (" + std::to_string(s.files.size()) + (s.files.size() == 1 ? " file" : " files");
    if (!folder.empty()) out += " in `" + folder + "`";
    if (centre) out += ", around `" + centre->path + "`";
    out += ")\n";
    if (!s.files.empty()) out += "  - Files: " + code_list(s.files, kSubsystemFilesShown) + "\n";
    if (!s.interface_symbols.empty())
      out += "  - Interface: " + code_list(s.interface_symbols, kExportsShown) + "\n";
    if (s.internal_edge_density > 0.0) {
      char density[32];
      std::snprintf(density, sizeof density, "%.2f", s.internal_edge_density);
      out += "  - Internal density " + std::string(density) + "\n";
    }
    if (s.external_callers > 0)
      out += "  - Used by " + std::to_string(s.external_callers) +
             (s.external_callers == 1 ? " file outside it\n" : " files outside it\n");
  }
  std::size_t outside = 0;
  for (const auto& [path, e] : by_path)
    if (e->file_kind == FileKind::Production && !held.contains(path)) ++outside;
  if (outside > 0)
    out += "\n" + std::to_string(outside) + (outside == 1 ? " source file belongs" : " source files belong") +
           " to no subsystem.\n";
}

// One card: its line with the path and description, then its tags,
// exports, fan-in and risk (`e` its entry, if any; `entry` whether it is an
// entry point), appended to `out`; `tags` is the caller's scratch.
void append_card(std::string& out, const FileCard& card, const FileEntry* e, bool entry,
                 std::vector<std::string_view>& tags) {
  out += "\n### `";
  out += card.path;
  out += '`';
  // " - " and the description, when there is one.
  out += " - ";
  if (!append_one_line(out, card.description)) out.resize(out.size() - 3);
  out += '\n';
  tags.clear();
  if (entry) tags.emplace_back("ENTRY");
  if (e && e->hotspot) tags.emplace_back("hotspot");
  if (card.topology) tags.push_back(core::json_enum_text(*card.topology));
  if (card.role) tags.push_back(core::json_enum_text(*card.role));
  for (auto s : card.surface_tags) tags.push_back(core::json_enum_text(s));
  for (auto q : card.quality_tags) tags.push_back(core::json_enum_text(q));
  if (!tags.empty()) {
    out += "- Tags: ";
    append_code_list(out, tags, tags.size());
    out += '\n';
  }
  static const NameList no_exports;
  const NameList& exports = e ? e->exports : card.exports ? *card.exports : no_exports;
  if (!exports.empty()) {
    out += "- Exports: ";
    append_code_list(out, exports, kExportsShown);
    out += '\n';
  }
  if (e) {
    const char* lead = "- ";
    if (e->fan_in > 0) {
      out += lead;
      out += "Fan-in: ";
      out += std::to_string(e->fan_in);
      if (e->weighted_fan_in && *e->weighted_fan_in != e->fan_in) {
        out += " (weighted ";
        out += std::to_string(*e->weighted_fan_in);
        out += ')';
      }
      lead = "; ";
    }
    if (e->risk_score > 0.0f) {
      char risk[32];
      std::snprintf(risk, sizeof risk, "%.2f", static_cast<double>(e->risk_score));
      out += lead;
      out += "Risk: ";
      out += risk;
      lead = "; ";
    }
    if (lead[0] == ';') out += '\n';
  }
}

}  // namespace

std::string render_map_markdown(const std::vector<FileEntry>& entries, const MapDocument& doc,
                                const std::map<std::uint8_t, std::string>& layer_names,
                                const std::vector<SubsystemIndex>& subsystems) {
  // Each card's entry (the first entry of its path), found once per card.
  std::unordered_map<std::string_view, const FileEntry*> by_path;
  by_path.reserve(entries.size());
  for (const auto& e : entries) by_path.try_emplace(e.path, &e);
  std::vector<const FileEntry*> entry_of;
  std::vector<char> entry_point;  // per card: a source file in layer 3
  std::size_t file_count = 0;
  for (const auto& layer : doc.layers) file_count += layer.entries.size();
  entry_of.reserve(file_count);
  entry_point.reserve(file_count);
  for (const auto& layer : doc.layers)
    for (const auto& card : layer.entries) {
      auto it = by_path.find(card.path);
      entry_of.push_back(it == by_path.end() ? nullptr : it->second);
      entry_point.push_back(layer.number == 3 && classify_file_kind(card.path) == PathClass::Source);
    }

  // The subsystems' lines are made beside the cards.
  std::future<std::string> subsystems_text = core::run_beside([&subsystems, &by_path] {
    std::string text;
    append_subsystems(text, subsystems, by_path);
    return text;
  });

  // The cards, in layer order: they are appended in ranges on the pool, each
  // range (within one layer) to a piece of its own, and the pieces are
  // joined in order under their layers' headings.
  constexpr std::size_t kCardsInAPiece = 512;
  struct Piece {
    std::size_t layer, begin, end, first;  // cards [begin, end) of the layer; `first` its first card's number
    std::string text;
  };
  std::vector<Piece> pieces;
  {
    std::size_t c = 0;
    for (std::size_t l = 0; l < doc.layers.size(); ++l) {
      const std::size_t count = doc.layers[l].entries.size();
      for (std::size_t begin = 0; begin < count; begin += kCardsInAPiece)
        pieces.push_back({l, begin, std::min(count, begin + kCardsInAPiece), c + begin, {}});
      c += count;
    }
  }
  core::parallel_for(pieces.size(), [&](std::size_t p) {
    Piece& piece = pieces[p];
    const auto& entries = doc.layers[piece.layer].entries;
    std::vector<std::string_view> tags;
    for (std::size_t k = piece.begin; k < piece.end; ++k) {
      const std::size_t card = piece.first + k - piece.begin;
      append_card(piece.text, entries[k], entry_of[card], entry_point[card] != 0, tags);
    }
  });

  // The tags the cards carry, each defined once in the legend.
  bool any_hotspot = false;
  std::set<TopologyTag> topologies;
  std::set<FileRole> roles;
  std::set<SurfaceTag> surfaces;
  std::set<QualityTag> qualities;
  {
    std::size_t c = 0;
    for (const auto& layer : doc.layers)
      for (const auto& card : layer.entries) {
        if (const auto* e = entry_of[c++]; e && e->hotspot) any_hotspot = true;
        if (card.topology) topologies.insert(*card.topology);
        if (card.role) roles.insert(*card.role);
        surfaces.insert(card.surface_tags.begin(), card.surface_tags.end());
        qualities.insert(card.quality_tags.begin(), card.quality_tags.end());
      }
  }

  std::string out = "# " + doc.project_name + " - Lorvex\n\n";
  out += one_line(doc.purpose) + "\n\n";
  out += "<!-- Generated by lorvex generate: a projection of the source tree; do not edit by hand. -->\n\n";
  out += "## Legend\n\n";
  for (const auto& l : doc.legend) out += "- `" + l.tag + "`: " + l.definition + "\n";
  if (any_hotspot) out += "- `hotspot`: Imported by many files; a change here reaches many dependents.\n";
  for (auto t : topologies)
    out += "- `" + std::string(core::json_enum_text(t)) + "`: " +
           (t == TopologyTag::GlobalUtil ? "Shared utility imported across several subsystems."
                                         : "Shared contract of one subsystem's domain.") +
           "\n";
  for (auto r : roles)
    out += "- `" + std::string(core::json_enum_text(r)) + "`: " + std::string(file_role_definition(r)) + "\n";
  for (auto s : surfaces)
    out += "- `" + std::string(core::json_enum_text(s)) + "`: " + std::string(surface_tag_definition(s)) + "\n";
  for (auto q : qualities)
    out += "- `" + std::string(core::json_enum_text(q)) + "`: " + std::string(quality_tag_definition(q)) + "\n";

  // Overview: the size of each layer, the entry points and the hotspots.
  out += "\n## Overview\n\n";
  out += "- Files: " + std::to_string(file_count) + " in " + std::to_string(doc.layers.size()) +
         (doc.layers.size() == 1 ? " layer\n" : " layers\n");
  std::vector<std::string> entry_points;
  std::vector<const FileEntry*> hotspots;
  {
    std::size_t c = 0;
    for (const auto& layer : doc.layers) {
      auto name = layer_names.find(layer.number);
      out += "- Layer " + std::to_string(layer.number) + " " +
             (name == layer_names.end() ? layer.name : name->second) + ": " + std::to_string(layer.entries.size()) +
             (layer.entries.size() == 1 ? " file\n" : " files\n");
      for (const auto& card : layer.entries) {
        if (entry_point[c]) entry_points.push_back(card.path);
        if (const auto* e = entry_of[c]; e && e->hotspot) hotspots.push_back(e);
        ++c;
      }
    }
  }
  if (!entry_points.empty()) out += "- Entry points: " + code_list(entry_points, kHotspotsShown) + "\n";
  if (!hotspots.empty()) {
    std::stable_sort(hotspots.begin(), hotspots.end(),
                     [](const FileEntry* a, const FileEntry* b) { return a->fan_in > b->fan_in; });
    out += "- Hotspots: ";
    for (std::size_t i = 0; i < hotspots.size() && i < kHotspotsShown; ++i)
      out += (i ? ", `" : "`") + hotspots[i]->path + "` (fan-in " + std::to_string(hotspots[i]->fan_in) + ")";
    if (hotspots.size() > kHotspotsShown) out += " (+" + std::to_string(hotspots.size() - kHotspotsShown) + " more)";
    out += "\n";
  }

  out += subsystems_text.get();

  std::size_t size = out.size();
  for (const auto& piece : pieces) size += piece.text.size();
  std::vector<std::string> headings;
  for (const auto& layer : doc.layers) {
    auto name = layer_names.find(layer.number);
    headings.push_back("\n## Layer " + std::to_string(layer.number) + ": " +
                       (name == layer_names.end() ? layer.name : name->second) + "\n");
    size += headings.back().size();
  }
  out.reserve(size);
  std::size_t next = 0;
  for (std::size_t l = 0; l < doc.layers.size(); ++l) {
    out += headings[l];
    for (; next < pieces.size() && pieces[next].layer == l; ++next) {
      out += pieces[next].text;
      std::string().swap(pieces[next].text);
    }
  }
  return out;
}

namespace {

// "map.key" beside the index: the build that rendered the map in place, the
// key of what it was rendered from (map_inputs_key) and the map's stamp,
// sealed with a sum. The map is replaced by rename whenever it is written,
// so a map whose stamp is the one kept holds the bytes the key was made for;
// one edited by hand, cut short or removed has another stamp, or none.
constexpr std::string_view kKeptMapHeader = "lorvex map key 1\n";

std::filesystem::path kept_map_path(const std::filesystem::path& index) { return index / kKeptMapFileName; }

// The map's stamp; none when it is not a regular file.
std::optional<core::FileStamp> map_stamp(const std::filesystem::path& output) {
  struct stat st {};
  if (::lstat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return core::file_stamp_of(st);
}

// The stamp's fields in the order they are kept.
std::array<std::uint64_t*, 5> stamp_fields(core::FileStamp& s) {
  return {&s.dev, &s.ino, reinterpret_cast<std::uint64_t*>(&s.size), reinterpret_cast<std::uint64_t*>(&s.mtime_ns),
          reinterpret_cast<std::uint64_t*>(&s.ctime_ns)};
}

}  // namespace

std::optional<KeptMap> read_kept_map(const std::filesystem::path& index, const std::filesystem::path& output) {
  const auto stamp = map_stamp(output);
  if (!stamp) return std::nullopt;
  const auto read = read_regular_file(kept_map_path(index));
  if (!read.text) return std::nullopt;
  const auto body = core::sealed_body(*read.text, kKeptMapHeader);
  if (!body) return std::nullopt;
  core::ByteReader in(*body);
  if (in.take<std::uint64_t>() != core::fnv1a64_words(kept_build())) return std::nullopt;
  KeptMap kept;
  kept.inputs = in.take<std::uint64_t>();
  kept.section = in.take<std::uint64_t>();
  kept.section_size = in.take<std::uint64_t>();
  for (std::uint64_t* field : stamp_fields(kept.stamp)) *field = in.take<std::uint64_t>();
  if (in.failed() || in.left() != 0 || kept.stamp != *stamp ||
      kept.section_size > static_cast<std::uint64_t>(kept.stamp.size))
    return std::nullopt;
  return kept;
}

std::optional<std::string> kept_map_section(const std::filesystem::path& output, const KeptMap& kept) {
  const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> section;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && core::file_stamp_of(st) == kept.stamp) {
    std::string text(kept.section_size, '\0');
    const auto at = static_cast<off_t>(static_cast<std::uint64_t>(kept.stamp.size) - kept.section_size);
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, at + static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == text.size()) section = std::move(text);
  }
  ::close(fd);
  return section;
}

void keep_map(const std::filesystem::path& index, const std::filesystem::path& output, KeptMap kept,
              std::size_t size) {
  std::error_code ec;
  auto stamp = map_stamp(output);
  if (!stamp || static_cast<std::uint64_t>(stamp->size) != size || kept.section_size > size)
    return (void)std::filesystem::remove(kept_map_path(index), ec);
  std::string body;
  core::put_bytes(body, core::fnv1a64_words(kept_build()));
  for (const std::uint64_t word : {kept.inputs, kept.section, kept.section_size}) core::put_bytes(body, word);
  for (const std::uint64_t* field : stamp_fields(*stamp)) core::put_bytes(body, *field);
  if (!core::write_file_atomic(kept_map_path(index), core::sealed_with_sum(kKeptMapHeader, body),
                               index_write_options()))
    std::filesystem::remove(kept_map_path(index), ec);
}

}  // namespace lorvex::pipeline
