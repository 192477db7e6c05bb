// The export itself: keep the overlay apart from the bundle, verify the
// bundle, gather the history, render; then write the overlay, sweeping only
// the generated pages an earlier run left behind.

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include "core/utf8.hpp"
#include "lorvex_index/bundle_check.hpp"
#include "model/architecture/architecture_export.hpp"
#include "platform/process.hpp"
#include "core/fs.hpp"

namespace model::architecture::previous {

// The part of an earlier governance.json that names the pages it came with;
// every other member is skipped.
struct Subsystem {
  std::string subsystem;
};
struct Overlay {
  std::string schema;
  std::vector<Subsystem> subsystems;
};

}  // namespace model::architecture::previous

template <>
struct core::JsonRecordTraits<model::architecture::previous::Subsystem> {
  static constexpr std::string_view name = "GovernanceSubsystem";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(core::json_required("subsystem", &model::architecture::previous::Subsystem::subsystem));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<model::architecture::previous::Overlay> {
  static constexpr std::string_view name = "GovernanceEnrichment";
  static const auto& fields() {
    using O = model::architecture::previous::Overlay;
    static const auto f =
        std::make_tuple(core::json_required("schema", &O::schema), core::json_required("subsystems", &O::subsystems));
    return f;
  }
};

namespace model::architecture {

using namespace workspace;

namespace fs = std::filesystem;

namespace {

// True when every component of `prefix` begins `path` (compared as written).
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (const auto& part : prefix) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// The first code point the overlay may not hold: C0 controls but LF, DEL and C1.
std::optional<std::uint32_t> first_disallowed(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    auto cp = core::decode_utf8(text, i, len);
    if (cp) {
      const std::uint32_t c = *cp;
      if ((c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F)) return c;
    }
    i += len;
  }
  return std::nullopt;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  // A drive prefix such as "C:" means another root on the systems that have drives.
  if (name.size() >= 2 && name[1] == ':') return false;
  return true;
}

std::string display(const fs::path& path) { return path.string(); }

// At least four upper-case hexadecimal digits.
std::string code_point_hex(std::uint32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
  return buf;
}

std::string disallowed_message(const std::string& path, std::uint32_t c) {
  return "refusing to write " + path + ": governed output contains disallowed control character U+" + code_point_hex(c);
}

core::Status write_whole(const fs::path& path, std::string_view bytes) {
  // O_NOFOLLOW: a link planted in the output directory does not redirect the write.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return core::fail(platform::os_error_message(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return core::fail(platform::os_error_message(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return core::fail(platform::os_error_message(errno));
  return {};
}

std::optional<std::string> read_utf8(const fs::path& path) {
  // O_NONBLOCK: a FIFO planted under a page name must not stall the sweep.
  auto bytes = core::read_file_errno(path, O_NONBLOCK);
  if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Either path lies inside the other (or they are one), compared by
// components as written.
bool overlapping(const fs::path& a, const fs::path& b) {
  return starts_with_components(a, b) || starts_with_components(b, a);
}

// The same judged on the real directories: a link in either path can lead
// into the other although the paths as written are apart. A path that does
// not exist yet is resolved as far as it exists.
bool overlapping_on_disk(const fs::path& a, const fs::path& b) {
  std::error_code ec_a, ec_b;
  const fs::path real_a = fs::weakly_canonical(a, ec_a);
  const fs::path real_b = fs::weakly_canonical(b, ec_b);
  return !ec_a && !ec_b && overlapping(real_a, real_b);
}

// A bundle generated while an earlier overlay lay in the mapped tree records
// its pages among its sources; once a later export sweeps such a page, the
// bundle would name it as a missing source. A page that is gone from the
// output directory is one the sweep removed or a note its author removed:
// neither changes what the bundle maps, so neither makes it stale for us.
std::vector<fs::path> swept_pages_still_recorded(const fs::path& repo_root, const fs::path& bundle_dir,
                                                 const fs::path& output_dir) {
  const auto out = lorvex::root_relative(normalize_path_lexically(repo_root), normalize_path_lexically(output_dir));
  if (!out || out->empty()) return {};
  auto manifest = lorvex::read_manifest(bundle_dir / "manifest.json");
  if (!manifest) return {};  // the freshness check reports it
  std::vector<fs::path> pages;
  for (const lorvex::ManifestInput& input : manifest->inputs) {
    std::string_view path = input.path;
    if (!path.starts_with(*out + "/")) continue;
    const std::string_view name = path.substr(out->size() + 1);
    if (!name.ends_with(".md") || name.find('/') != std::string_view::npos || !lorvex::check_generated_path(path))
      continue;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(repo_root / path, ec))) pages.push_back(repo_root / path);
  }
  return pages;
}

}  // namespace

core::Result<GovernanceOverlay> export_architecture(const fs::path& repo_root, const fs::path& bundle_dir,
                                                    const fs::path& output_dir, const Workspace& workspace) {
  // The overlay must never write over canonical pages, also not through a
  // link that leads from the output path into the bundle (or back).
  if (overlapping(normalize_path_lexically(bundle_dir), normalize_path_lexically(output_dir)) ||
      overlapping_on_disk(bundle_dir, output_dir))
    return core::fail("governance output must be separate from the canonical Lorvex bundle (bundle: " +
                      display(bundle_dir) + "; output: " + display(output_dir) + ")");

  // What this export rewrites or sweeps is its own output, not a source the
  // bundle was built from.
  std::vector<fs::path> own_files;
  for (const char* fixed : {"README.md", "APPENDIX.md", "governance.json"}) own_files.push_back(output_dir / fixed);
  for (const std::string& name : previous_overlay_files(output_dir)) own_files.push_back(output_dir / name);
  for (fs::path& page : swept_pages_still_recorded(repo_root, bundle_dir, output_dir)) own_files.push_back(std::move(page));

  CORE_TRY_ASSIGN(architecture, load_verified_bundle(repo_root, bundle_dir, own_files));
  std::optional<CommitIndex> commits =
      recent_commits_by_subsystem(repo_root, file_subsystem_index(architecture.subsystems));
  StoreRevisionInfo revision = store_revision(repo_root);
  // On the paths as they resolve: a ".." in the output path as typed would
  // otherwise be counted as a folder to climb out of, and every link into
  // the bundle would point one level too high.
  const std::string prefix =
      relative_link_path(normalize_path_lexically(output_dir), normalize_path_lexically(bundle_dir));
  return render_governance_overlay(architecture, workspace, commits, revision, prefix);
}

core::Result<std::vector<std::string>> write_governance_overlay(const fs::path& output_dir,
                                                                const GovernanceOverlay& overlay) {
  for (const OverlayFile& file : overlay.files) {
    if (auto c = first_disallowed(file.contents))
      return core::fail(disallowed_message(file.path, *c));
    if (auto c = first_disallowed(file.path))
      return core::fail(disallowed_message(file.path, *c));
    if (!is_plain_file_name(file.path))
      return core::fail("refusing to write " + file.path +
                        ": an overlay page must be one file name inside the output directory");
  }

  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec) return core::fail("failed to create " + display(output_dir) + ": " + ec.message());

  // Only pages the previous overlay listed as its own are candidates: the
  // generated header alone also marks other exports of the store, which may
  // share the directory and must survive.
  const std::vector<std::string> previous = previous_overlay_files(output_dir);
  const std::set<std::string> own(previous.begin(), previous.end());
  std::error_code list_ec;
  fs::directory_iterator entries(output_dir, list_ec);
  if (!list_ec && !own.empty()) {
    for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(list_ec)) {
      if (list_ec) break;
      const std::string name = core::replace_invalid_utf8(it->path().filename().string());
      if (!name.ends_with(".md")) continue;
      if (!own.contains(name)) continue;
      bool current = false;
      for (const OverlayFile& file : overlay.files) current = current || file.path == name;
      if (current) continue;
      auto text = read_utf8(it->path());
      if (!text || !text->starts_with(kGeneratedHeader)) continue;
      if (::unlink(it->path().c_str()) != 0)
        return core::fail("failed to remove stale page " + name + ": " + platform::os_error_message(errno));
    }
  }

  std::vector<std::string> written;
  for (const OverlayFile& file : overlay.files) {
    if (auto status = write_whole(output_dir / file.path, file.contents); !status)
      return core::fail("failed to write " + file.path + ": " + status.error().text());
    written.push_back(file.path);
  }
  return written;
}

std::vector<std::string> previous_overlay_files(const fs::path& output_dir) {
  auto text = read_utf8(output_dir / "governance.json");
  if (!text) return {};
  auto document = core::json_from_text<previous::Overlay>(*text);
  if (!document || document->schema != kEnrichmentSchema) return {};
  std::vector<std::string> files;
  // A name that is no plain file name never had a page (the write refuses
  // it), so it names nothing here either.
  for (const previous::Subsystem& subsystem : document->subsystems)
    if (!subsystem.subsystem.empty() && is_plain_file_name(subsystem.subsystem + ".md"))
      files.push_back(subsystem.subsystem + ".md");
  for (const char* fixed : {"README.md", "APPENDIX.md", "governance.json"}) files.emplace_back(fixed);
  return files;
}

std::vector<std::string> export_summary_lines(const fs::path& output_dir, const GovernanceOverlay& overlay,
                                              std::size_t files_written) {
  const auto& fr = overlay.enrichment.freshness;
  const auto& pr = fr.projection;
  const auto& ad = fr.authored_documentation;
  const auto& en = fr.enrichment;
  const std::string commit =
      overlay.source_commit.empty() ? std::string("unknown — no git history at index generation") : overlay.source_commit;
  using std::to_string;
  return {
      "Wrote " + to_string(files_written) + " page(s) to " + display(output_dir) + " (source commit: " + commit + ")",
      "Freshness — three independent dimensions (DEC-127):",
      "  Projection [" + pr.owner + "]: " + pr.status + " (" + to_string(pr.checked_files) + " file(s) checked, " +
          to_string(pr.stale_files) + " stale) — source/config changes stale only this; regenerate with `" +
          pr.regenerate_with + "`",
      "  Authored documentation [" + ad.owner + "]: " + ad.status + " (" + to_string(ad.fresh) + " fresh, " +
          to_string(ad.verified) + " verified, " + to_string(ad.stale) + " stale, " + to_string(ad.unavailable) +
          " unavailable, " + to_string(ad.unsupported) +
          " unsupported) — a documentation-health fact, not projection staleness",
      "  Enrichment [" + en.owner + "]: store revision " + en.store_revision.value_or("(unavailable)") +
          " — store changes stale only this overlay; regenerate with `" + en.regenerate_with + "`",
  };
}

}  // namespace model::architecture
