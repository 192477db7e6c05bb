#include "pipeline/refresh.hpp"

#include <algorithm>
#include <future>

#include "core/json_read.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/checked_table.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/lookup.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/regular_file.hpp"
#include "lorvex_index/store.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/stage_clock.hpp"
#include "query/term_index.hpp"
#include "varn_ast/docs.hpp"

namespace lorvex {

namespace fs = std::filesystem;

void remove_entries_for_path(std::vector<SymbolEntry>& symbols, std::string_view path) {
  std::erase_if(symbols, [&](const SymbolEntry& s) { return s.file == path; });
}

std::vector<SymbolEntry> file_symbol_entries(std::string_view rel_path, std::string_view text) {
  // The same analysis as the file stage of generate gives the file.
  if (!language_name_for_path(rel_path)) return {};
  constexpr varn_ast::FactLists lists = varn_ast::kNoOptionalLists;
  (void)varn_ast::memoized_file_facts(rel_path, text, lists);
  pipeline::FileRecord record;
  auto links = varn_ast::take_file_doc_links(rel_path, text, lists);
  record.facts = varn_ast::take_file_facts(rel_path, text, lists);
  record.links = links ? std::move(*links)
                       : varn_ast::link_doc_comments(rel_path, text, record.facts.functions, record.facts.types,
                                                     record.facts.statics);
  record.text = std::string(text);
  return pipeline::build_symbol_index(rel_path, record);
}

namespace {

// The refresh of `paths` given project.json as read.
core::Result<std::chrono::milliseconds> refresh_with_project(const fs::path& root, const std::vector<std::string>& paths,
                                                            ProjectIndex project,
                                                            std::chrono::steady_clock::time_point start,
                                                            pipeline::StageClock& clock) {
  const std::int64_t reads_began = file_clock_now_ns();
  const fs::path index = root / ".lorvex";
  // What `deps` keeps of each file's imports is brought up to date beside
  // the lists: it reads only the source files and imports.bin.
  core::Beside kept_imports([&root, &paths, reads_began] { pipeline::refresh_kept_imports(root, paths, reads_began); });

  std::map<std::string, std::string> stamped;  // the hash each path was refreshed at
  std::string project_text;                    // project.json with the new hashes
  // The files are read, their entries made and project.json laid out while
  // the kept entries of symbols.json are copied.
  auto refreshed_entries = [&] {
    std::vector<SymbolEntry> added;
    for (const auto& path : paths) {
      // Entries of a file named twice are replaced once: the later naming
      // drops what the earlier one appended.
      remove_entries_for_path(added, path);
      // One read serves both the hash and the symbols, so the recorded hash
      // always describes the bytes the symbols came from.
      auto read = read_regular_file(root / fs::path(path));
      if (!read.text) {
        project.file_hashes[path] = "unreadable";
        stamped.erase(path);
        continue;
      }
      project.file_hashes[path] = content_hash_of(*read.text);
      stamped[path] = project.file_hashes[path];
      auto entries = file_symbol_entries(path, *read.text);
      std::move(entries.begin(), entries.end(), std::back_inserter(added));
    }
    project_text = project_index_to_pretty_json(project);
    return added;
  };
  // The look-up table and the term index are made again from the ones
  // there now and the new entries alone, taken before the lists change.
  auto lookup_base = LookupBase::take(index, paths);
  auto terms_base = query::TermIndexBase::take(index, paths);
  clock.mark("bases");
  // An edit that leaves every entry of its files as it was (a body changed
  // within its lines, a comment after the last symbol) leaves symbols.json,
  // and so the tables made from it, as they are. Otherwise the look-up
  // table of the new version is made from the old one on a thread of its
  // own while the kept entries are copied, and the term index from the old
  // one through that table on another.
  SymbolsMoved moved;
  std::future<bool> terms_beside;
  PlannedTableUse terms_through;
  if (terms_base)
    terms_through = [&index, &terms_base, &terms_beside](std::shared_ptr<const IndexLookup> planned,
                                                         const core::FileStamp& replaced,
                                                         std::shared_future<std::optional<PlacedTable>> placed) {
      terms_beside = core::run_beside([&index, base = std::move(*terms_base), planned, replaced, placed]() mutable {
        return query::update_term_index_as_planned(index, std::move(base), *planned, replaced,
                                                   [&placed] { return placed.get(); });
      });
      terms_base.reset();
    };
  auto replacing = replace_symbols_and_lookup(index, paths, refreshed_entries, lookup_base, moved, terms_through);
  // The next generate copies from the new version what it copied from the
  // old one: every file's entries but the refreshed ones' (told while the
  // term index made beside is still finishing).
  if (replacing && replacing->written) pipeline::carry_symbol_keys(index / "symbols.json", moved);
  const bool terms_told = terms_beside.valid();
  const bool terms_made = terms_told && terms_beside.get();
  CORE_TRY_ASSIGN(replaced, std::move(replacing));
  const bool written = replaced.written;
  clock.mark("symbols");
  if (replaced.lookup_made) clock.mark("lookup beside");
  else if (written || !lookup_base)
    clock.mark(update_index_lookup(index, std::move(lookup_base)) ? "lookup" : "lookup whole");
  if (terms_made) clock.mark("terms beside");
  else if (terms_told) {
    // Its base went to the index made beside, which was refused.
    query::write_term_index(index);
    clock.mark("terms whole");
  } else if (written || !terms_base)
    clock.mark(query::update_term_index(index, std::move(terms_base)) ? "terms" : "terms whole");
  clock.mark("tables");
  if (project_text.empty()) project_text = project_index_to_pretty_json(project);
  if (auto w = core::write_file_atomic(index / "project.json", project_text, index_write_options()); !w)
    return core::fail("Cannot write project.json: " + w.error().text());
  clock.mark("project");
  // The next check before a call then takes these files as they are by
  // their stamps too.
  add_file_stamps(root, stamped, reads_began);
  clock.mark("stamps");
  kept_imports.wait();
  clock.mark("imports");
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

core::Result<std::chrono::milliseconds> refresh_index_incremental(const fs::path& root,
                                                                 const std::vector<std::string>& paths) {
  const auto start = std::chrono::steady_clock::now();
  auto project_read = read_regular_file(root / ".lorvex" / "project.json");
  if (!project_read.text)
    return core::fail(std::string("Cannot read project.json: ") +
                      (project_read.failure == ReadFailure::Missing ? "No such file or directory" : "unreadable file"));
  auto project = core::json_from_text<ProjectIndex>(*project_read.text);
  if (!project) return core::fail("Cannot parse project.json: " + project.error().text());
  project_read.text.reset();
  pipeline::StageClock clock;
  return refresh_with_project(root, paths, std::move(*project), start, clock);
}

IndexCheck check_index_before_call(const fs::path& root) {
  IndexCheck check;
  // Taken before the check reads them: a version put in place meanwhile
  // then shows as a stamp that no longer holds.
  check.project_stamp = regular_file_stamp(root / ".lorvex" / "project.json");
  check.file_stamps_stamp = regular_file_stamp(root / ".lorvex" / "file_stamps");
  check.freshness = index_freshness(root, &check.project);
  return check;
}

core::Result<RefreshOutcome> refresh_index_before_call(const fs::path& root,
                                                      const std::function<core::Status()>& regenerate) {
  return refresh_index_before_call(root, regenerate, IndexCheck{});
}

core::Result<RefreshOutcome> refresh_index_before_call(const fs::path& root,
                                                      const std::function<core::Status()>& regenerate,
                                                      IndexCheck checked) {
  RefreshOutcome out;
  const auto start = std::chrono::steady_clock::now();
  pipeline::StageClock clock;
  const bool still_holds = checked.project_stamp &&
                           checked.project_stamp == regular_file_stamp(root / ".lorvex" / "project.json") &&
                           checked.file_stamps_stamp == regular_file_stamp(root / ".lorvex" / "file_stamps");
  if (!still_holds) checked = check_index_before_call(root);
  const IndexFreshness& freshness = checked.freshness;
  ProjectIndex& project = checked.project;  // as the check read it, when it finds files changed
  clock.mark(still_holds ? "checked" : "check");
  auto elapsed = [&] {
    out.timings = std::move(clock.lines);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  switch (freshness.kind) {
    case IndexFreshness::Kind::Fresh: out.elapsed = elapsed(); return out;
    case IndexFreshness::Kind::Stale: {
      const auto began = std::chrono::steady_clock::now();
      auto refreshed = refresh_with_project(root, freshness.paths, std::move(project), began, clock);
      if (refreshed) {
        out.kind = RefreshOutcome::Kind::Incremental;
        out.paths = freshness.paths;
        out.elapsed = elapsed();
        out.note = "! Incrementally refreshed " + std::to_string(freshness.paths.size()) + " file(s) in " +
                   std::to_string(refreshed->count()) + "ms";
        return out;
      }
      if (auto full = regenerate(); !full)
        return core::fail("Auto-refresh failed (incremental: " + refreshed.error().text() + "; full: " +
                          full.error().text() + ")");
      break;
    }
    case IndexFreshness::Kind::NeedsFull: CORE_TRY(regenerate()); break;
  }
  out.kind = RefreshOutcome::Kind::Full;
  out.elapsed = elapsed();
  return out;
}

}  // namespace lorvex
