#include "commands/generate_cmd.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <array>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <cstdio>
#include <iostream>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "core/debug_text.hpp"
#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/json_read.hpp"
#include "lorvex_index/declared_subsystems.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/lookup.hpp"
#include "lorvex_index/map_document.hpp"
#include "lorvex_index/store.hpp"
#include "lorvex_index/map_markdown.hpp"
#include "lorvex_index/regular_file.hpp"
#include "core/worker_pool.hpp"
#include "pipeline/analysis_cache.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/purpose_sources.hpp"
#include "pipeline/stage_clock.hpp"
#include "query/doc_health_counts.hpp"
#include "query/doc_symbol_table.hpp"
#include "query/term_index.hpp"
#include "platform/command.hpp"
#include "platform/git_command.hpp"
#include "platform/find_program.hpp"
#include "core/text.hpp"
#include "varn_ast/capability.hpp"

namespace lorvex {
namespace {

namespace fs = std::filesystem;
using namespace lorvex::pipeline;

void warn(const std::string& line) {
  std::string s = line + "\n";
  std::fwrite(s.data(), 1, s.size(), stderr);
}
void announce(Output& out, const std::string& line) {
  out(line);
  (void)out.flush();
}

constexpr std::string_view kTrimmed = " \t\r\n";

core::Result<std::string> resolve_purpose(Output& out, const fs::path& root, const fs::path& output,
                                          const std::optional<std::string>& option, bool interactive) {
  if (option && !option->empty()) return *option;
  if (auto v = manifest_value(root / "pyproject.toml", "description")) return *v;
  if (auto v = manifest_value(root / "Cargo.toml", "description")) return *v;
  if (package_json_names_project(root))
    if (auto v = manifest_value(root / "package.json", "\"description\"")) return *v;
  if (auto read = read_regular_file(root / "go.mod"); read.text) {
    // A Go module has no description field; the leading comment of the first
    // non-test source at the top of the module stands for it.
    std::vector<fs::path> sources;
    std::error_code ec;
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      auto n = it->path().filename().string();
      if (n.ends_with(".go") && !n.ends_with("_test.go")) sources.push_back(it->path());
    }
    std::sort(sources.begin(), sources.end());
    for (const auto& s : sources) {
      auto t = read_regular_file(s);
      if (!t.text) continue;
      std::istringstream in(*t.text);
      std::string line, text;
      while (std::getline(in, line)) {
        std::string l(core::trim(line, kTrimmed));
        if (!l.starts_with("//")) break;
        text += (text.empty() ? "" : " ") + std::string(core::trim(l.substr(2), kTrimmed));
      }
      if (!text.empty()) return text;
    }
  }
  if (auto v = cmake_description(root)) return *v;
  if (auto v = readme_purpose(root)) return *v;
  if (auto read = read_regular_file(output); read.text) {
    if (auto doc = parse_map_markdown(*read.text); doc && !doc->purpose.empty()) return doc->purpose;
  }
  if (interactive && ::isatty(STDIN_FILENO)) {
    out.raw("Purpose: ");
    if (!out.flush()) return core::fail("Failed to flush stdout: write error");
    std::string line;
    if (!std::getline(std::cin, line)) return core::fail("Failed to read input: end of input");
    line = std::string(core::trim(line, kTrimmed));
    if (line.empty()) return core::fail("Purpose is required");
    return line;
  }
  return core::fail(
      "Purpose is required: pass --purpose (or `purpose` for the MCP tool), or add a description to the project "
      "manifest");
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void draw_progress(std::size_t done, std::size_t total) {
  constexpr int width = 30;
  int filled = total == 0 ? width : static_cast<int>(width * done / total);
  std::string bar = "\r[" + std::string(filled, '#') + std::string(width - filled, '-') + "] " + std::to_string(done) +
                    "/" + std::to_string(total) + " files";
  if (done == total) bar += "\r\x1b[2K";
  std::fwrite(bar.data(), 1, bar.size(), stderr);
  std::fflush(stderr);
}

template <class T>
std::string index_file_text(const T& value) {
  if constexpr (std::is_same_v<T, std::vector<FileEntry>>) return file_entries_to_pretty_json(value);
  else return core::to_pretty_json_text(value);
}

// The index files are written by background threads while the driver builds
// the next records (symbols.json alone runs to megabytes): each file on a
// thread of its own, started when it is queued, so a file whose records are
// not ready yet holds back no other. Each file follows the write protocol:
// create the index folder, then replace the file atomically. The warnings of
// the writes are printed in the order the files were queued whenever the
// driver drains the writer, which it does before it says anything itself, so
// standard error reads as if each file had been written in place, in turn.
class IndexWriter {
 public:
  explicit IndexWriter(fs::path dir) : dir_(std::move(dir)) {}
  IndexWriter(const IndexWriter&) = delete;
  IndexWriter& operator=(const IndexWriter&) = delete;
  ~IndexWriter() {
    (void)drain();
    for (auto& job : jobs_)  // started, never queued
      if (job.thread.joinable()) job.thread.join();
  }

  // Queues a file; its position is the handle for written().
  std::size_t submit(std::string name, std::string text) {
    return submit(std::move(name), [text = std::move(text)]() mutable { return std::move(text); });
  }
  // Queues a file whose text the writer makes itself (a large one: its
  // serialisation then leaves the driver's path too). `make` must own or
  // share everything it reads.
  std::size_t submit(std::string name, std::function<std::string()> make) {
    const core::AtomicWriteOptions options = options_for(name);
    return submit(std::move(name), [make = std::move(make), options](const fs::path& path) {
      return core::write_file_atomic(path, make(), options);
    });
  }
  // Queues a file the writer has `write` write (replacing the file as
  // write_file_atomic does): a large file then streams to disk as it is
  // serialised. `write` must own or share everything it reads.
  std::size_t submit(std::string name, std::function<core::Status(const fs::path&)> write,
                     std::function<void()> done = {}) {
    const std::size_t handle = start(std::move(name), std::move(write), std::move(done));
    place(handle);
    return handle;
  }

  // Starts writing a file without queueing it yet: it is written as soon as
  // its text is ready, and its warning is printed when place() queues it.
  // `done`, when given, is called on the writing thread once the write is
  // over, whether or not it succeeded.
  std::size_t start(std::string name, std::function<std::string()> make, std::function<void()> done = {}) {
    const core::AtomicWriteOptions options = options_for(name);
    return start(
        std::move(name),
        [make = std::move(make), options](const fs::path& path) {
          return core::write_file_atomic(path, make(), options);
        },
        std::move(done));
  }
  std::size_t start(std::string name, std::function<core::Status(const fs::path&)> write,
                    std::function<void()> done = {}) {
    Job& job = jobs_.emplace_back();
    job.name = std::move(name);
    job.done = std::move(done);
    try {
      job.thread = std::thread([this, &job, write = std::move(write)]() mutable { run(job, std::move(write)); });
    } catch (const std::system_error&) {
      run(job, std::move(write));  // no thread to spare: written here
    }
    return jobs_.size() - 1;
  }
  // Queues a started file after the ones queued before it.
  void place(std::size_t handle) { queued_.push_back(handle); }

  // Waits for every queued file and prints the warnings not printed yet, in
  // queue order; the number of files among them that failed.
  int drain() {
    int failed = 0;
    for (; reported_ < queued_.size(); ++reported_) {
      Job& job = jobs_[queued_[reported_]];
      if (job.thread.joinable()) job.thread.join();
      if (job.written) continue;
      warn(job.warning);
      ++failed;
    }
    return failed;
  }

  // Whether the file was written; meaningful once drained.
  [[nodiscard]] bool written(std::size_t handle) const { return jobs_[handle].written; }

 private:
  struct Job {
    std::string name;
    std::thread thread;
    std::string warning;
    bool written = false;
    std::function<void()> done;
  };

  // The lists the look-up table, the term index and the documentation
  // counts are stamped with stay in place when their bytes would not
  // change (files.json and edges.json do so as they stream), so that an
  // edit changing none of them leaves those tables fresh.
  static core::AtomicWriteOptions options_for(std::string_view name) {
    return name == "quality.json" || name == "subsystems.json" ? index_write_options_keeping_same_bytes()
                                                               : index_write_options();
  }

  void run(Job& job, std::function<core::Status(const fs::path&)> write) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    core::Status r;
    if (!ec) r = write(dir_ / job.name);
    write = nullptr;  // drops what it held
    if (ec) {
      job.warning = "! Could not create .lorvex/ directory: " + ec.message();
    } else if (!r) {
      job.warning = "! Could not write " + (dir_ / job.name).string() + ": " + r.error().text();
    } else {
      job.written = true;
    }
    if (job.done) std::exchange(job.done, nullptr)();
  }

  fs::path dir_;
  std::deque<Job> jobs_;  // stable addresses while their threads work on them
  std::vector<std::size_t> queued_;
  std::size_t reported_ = 0;
};

// "Failed to write <path>: <reason> (os error <n>)", or "<path> is not a
// regular file" for a path that names a link, a FIFO or a device, which is
// left as it is.
core::Status write_text(const fs::path& path, const std::string& text) {
  if (auto r = core::write_file_atomic_errno(path, text, {.mode = 0644}); !r)
    return core::fail(write_failure_text(path, r.error()));
  return {};
}

// The project name from the first manifest that names it, else the folder.
std::string derive_project_name(const fs::path& root) {
  if (auto v = manifest_value(root / "Cargo.toml", "name")) return *v;
  if (auto v = manifest_value(root / "pyproject.toml", "name")) return *v;
  if (package_json_names_project(root))
    if (auto v = manifest_value(root / "package.json", "\"name\"")) return *v;
  if (auto read = read_regular_file(root / "go.mod"); read.text) {
    std::istringstream in(*read.text);
    std::string line;
    while (std::getline(in, line))
      if (core::trim(line, kTrimmed).starts_with("module ")) {
        std::string m(core::trim(core::trim(line, kTrimmed).substr(7), kTrimmed));
        return m.substr(m.rfind('/') == std::string::npos ? 0 : m.rfind('/') + 1);
      }
  }
  if (auto read = read_regular_file(root / "CMakeLists.txt"); read.text) {
    static const std::regex project(R"re(project\s*\(\s*([A-Za-z0-9_.-]+))re");
    std::smatch m;
    if (std::regex_search(*read.text, m, project)) return m[1].str();
  }
  return {};
}

}  // namespace

std::optional<std::string> updated_gitignore(const std::string& current) {
  std::set<std::string> lines;
  std::istringstream in(current);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.insert(std::string(core::trim(line, kTrimmed)));
  }
  std::vector<std::string> missing;
  for (const char* e : {"LORVEX.md", ".lorvex/"})
    if (!lines.contains(e)) missing.push_back(e);
  if (missing.empty()) return std::nullopt;
  std::string text = current;
  if (!text.empty() && text.back() != '\n') text += "\n";
  if (missing.size() == 2) {
    if (!text.empty()) text += "\n";
    text += "# lorvex artifacts (regenerable, not committed - DEC-10)\n";
  }
  for (const auto& m : missing) text += m + "\n";
  return text;
}

core::Status copy_to_clipboard(const std::string& text) {
  // The first clipboard tool on the search path; run without a shell.
  std::vector<std::vector<std::string>> tools{{"wl-copy"}, {"xclip", "-selection", "clipboard"},
                                              {"xsel", "--clipboard", "--input"}};
  auto on_path = [](const std::string& name) { return platform::find_program(name).has_value(); };
  bool display = std::getenv("WAYLAND_DISPLAY") || std::getenv("DISPLAY");
  for (const auto& tool : tools) {
    if (!display || !on_path(tool[0])) continue;
    // The tool may leave a process behind that holds the selection.
    platform::CommandSpec spec;
    spec.program = tool[0];
    spec.args.assign(tool.begin() + 1, tool.end());
    spec.input = text;
    spec.streams = platform::CommandSpec::Streams::Discarded;
    spec.leave_descendants = true;
    if (const auto run = platform::run_command(spec); run.succeeded() && run.input_written == text.size()) return {};
    return core::fail("Failed to copy to clipboard: Unknown error while interacting with the clipboard: Could not "
                      "place the specified text to the clipboard");
  }
  return core::fail(
      "Failed to copy to clipboard: The selected clipboard is not supported with the current system configuration.");
}

namespace {

// What a file's analysis reads besides its path and text: the syntax-facts
// library's version and the project taxonomy.
std::string analysis_inputs(const fs::path& root) {
  std::string inputs = std::string("varn ") + varn_ast::kLibraryVersion + "\ntaxonomy ";
  if (auto taxonomy = core::read_file_errno(root / "lorvex-taxonomy.yaml")) inputs += *taxonomy;
  else inputs += "none";
  return inputs;
}

// Frees the per-file records (every source text and its facts) on a few of
// the pool's workers rather than one by one on this thread, leaving the
// others to the stages that run meanwhile; the records are left in place,
// emptied.
void release_on_pool(FactsTable& facts) {
  std::vector<FileRecord*> records;
  records.reserve(facts.size());
  for (auto& [_, record] : facts) records.push_back(&record);
  core::parallel_for(records.size(), [&](std::size_t i) { FileRecord gone = std::move(*records[i]); }, 4);
}

// Frees the records' texts and calls the same way, leaving the rest of each
// record in place.
void release_texts_and_calls(FactsTable& facts) {
  std::vector<FileRecord*> records;
  records.reserve(facts.size());
  for (auto& [_, record] : facts) records.push_back(&record);
  core::parallel_for(records.size(), [&](std::size_t i) { release_text_and_calls(*records[i]); }, 4);
}

// Set once, by set() or by its last owner letting go, whichever comes first:
// a job that ends before it gets to say so still lets its waiters go on.
class Signal {
 public:
  Signal() : future_(promise_.get_future().share()) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() { set(); }
  void set() {
    std::call_once(once_, [this] { promise_.set_value(); });
  }
  [[nodiscard]] std::shared_future<void> future() const { return future_; }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_;
  std::once_flag once_;
};

// The look-up table made while symbols.json is written from the last
// version (write_index_lookup_as_planned): started by the writer of
// symbols.json once it has planned the new version, it scans the other
// lists once each has been written, and takes the place of the old table
// once told the splice the writer made. Told none, or going, it replaces
// nothing.
class PlannedLookup {
 public:
  PlannedLookup() : splice_(told_.get_future().share()) {}
  PlannedLookup(const PlannedLookup&) = delete;
  PlannedLookup& operator=(const PlannedLookup&) = delete;
  ~PlannedLookup() { (void)made(nullptr); }

  // A list the table waits for: its signal is set once it is written (or
  // gone). Every one is asked for before the job starts.
  std::shared_ptr<Signal> list() {
    auto written = std::make_shared<Signal>();
    lists_.push_back(written->future());
    return written;
  }
  // What is made from the table while symbols.json is written, told it
  // on the job's thread once the table is laid out in memory (set before
  // the job starts).
  void through(PlannedTableWithDigests use) { use_ = std::move(use); }
  // `dir` and `before` outlive this.
  void start(const fs::path& dir, const std::optional<IndexLookup>& before, const SymbolsSplice& planned,
             std::vector<std::string> texts) {
    kept_in_place_ = planned.kept_in_place();
    SymbolsSplice plan{planned.from, planned.to, planned.stretches, {}, {}};
    job_ = core::run_beside([this, &dir, &before, plan = std::move(plan), texts = std::move(texts)] {
      return write_index_lookup_as_planned(
          dir, digests_, plan, texts, before, [this] { for (const auto& l : lists_) l.wait(); },
          [this] { return splice_.get(); }, use_);
    });
  }
  // Tells the job the splice symbols.json was written with (none when it
  // was not put in place, or the index is not to be made).
  void tell(const SymbolsSplice* splice) {
    std::call_once(once_, [&] { told_.set_value(splice); });
  }
  // Whether symbols.json stays where it stands (as planned; read on the
  // job's thread, or once it started).
  [[nodiscard]] bool symbols_kept_in_place() const { return kept_in_place_; }
  // Whether the job made the table (its digests then into `digests`).
  bool made(ElementDigests* digests) {
    tell(nullptr);
    if (!job_.valid()) return false;
    const bool placed = job_.get();
    if (placed && digests) *digests = std::move(digests_);
    return placed;
  }

 private:
  std::promise<const SymbolsSplice*> told_;
  std::shared_future<const SymbolsSplice*> splice_;
  std::once_flag once_;
  std::vector<std::shared_future<void>> lists_;
  PlannedTableWithDigests use_;
  ElementDigests digests_;
  bool kept_in_place_ = false;
  std::future<bool> job_;
};

// Frees the elements of a list over the pool, a run of them at a time,
// then the list itself.
template <class T>
void release_elements_on_pool(std::vector<T>& items) {
  core::parallel_for_ranges(items.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) T gone = std::move(items[i]);
  });
  std::vector<T>().swap(items);
}

// Frees each file's symbol list over the pool, then the list of them all.
void release_on_pool(SymbolLists& symbols) {
  core::parallel_for(symbols.files.size(), [&](std::size_t i) { std::vector<SymbolEntry> gone = std::move(symbols.files[i]); });
  symbols.all.clear();
}

}  // namespace

namespace {

// The configuration of the run: the root's, with the project's name (the
// option, else the manifests') and the resolved purpose.
Config run_config(const fs::path& root, const GenerateOptions& options, std::string purpose) {
  Config config = load_config(root);
  config.project_name = options.name.value_or("");
  if (config.project_name.empty()) config.project_name = derive_project_name(root);
  config.purpose = std::move(purpose);
  return config;
}

// The warnings on the map's size; false when the map would be empty, which
// is said and ends the run without writing anything.
bool report_map_size(const MapDocument& doc, std::size_t file_count) {
  std::size_t engine = 0;
  for (const auto& l : doc.layers)
    if (l.number == 1 || l.number == 2) engine += l.entries.size();
  if (file_count == 0) {
    warn("X Generated map would be empty. No source files were found matching the expected extensions.");
    warn("  (Auto-detected from project root markers like Cargo.toml or package.json)");
    warn("  If you are using a different language, please ensure files are in this directory, or run manually from "
         "the root.");
    return false;
  }
  if (file_count >= 10 && engine == 0) {
    warn("! Warning: generated map has " + std::to_string(file_count) + " files but 0 in engine layers (L1/L2).");
    warn("  The map may be missing core source files. Check that src/, lib/, or include/ directories are not excluded.");
  } else if (file_count >= 10 && engine * 10 < file_count) {
    warn("! Warning: only " + std::to_string(engine) + "/" + std::to_string(file_count) +
         " files are in engine layers (L1/L2).");
    warn("  The map may be dominated by docs, configs, or test artifacts.");
  }
  return true;
}

// The subsystems declared in lorvex.toml, else those detected (from the
// clusters drafted beside the earlier stages), with the declaration file's
// warnings handed back: they follow those of the index files queued before.
// The subsystems the last run kept in the index folder stand when they
// were detected from the same entries and graph (`graph_key`, none when
// the graph has no key). `declaration_file`: whether lorvex.toml is there.
DetectedSubsystems find_subsystems(const fs::path& root, bool declaration_file, const fs::path& index,
                                   const std::vector<FileEntry>& entries,
                                   const DependencyGraph& graph, std::future<ClusterDraft>& cluster_draft,
                                   std::optional<std::uint64_t> graph_key,
                                   std::future<std::optional<KeptSubsystems>>& kept_before,
                                   std::vector<std::string>& warnings, bool& kept) {
  // With no declaration file there is nothing to resolve and nothing to
  // warn of: the paths are copied only for one.
  DeclaredSubsystems declared;
  if (declaration_file) {
    std::vector<std::string> paths;
    paths.reserve(entries.size());
    for (const auto& e : entries) paths.push_back(e.path);
    declared = resolve_declared_subsystems(root, paths);
  }
  warnings = std::move(declared.warnings);
  DetectedSubsystems detected;
  if (declared.subsystems) {
    detected.subsystems = std::move(*declared.subsystems);
    assign_files_to_subsystems(detected.subsystems, entries, graph);
  } else if (graph_key) {
    std::optional<ClusterDraft> draft;
    detected = detect_subsystems_keeping(
        root, entries, graph, *graph_key, [&] { return &draft.emplace(cluster_draft.get()); },
        [&] { return kept_before.get(); }, index, &kept);
  } else {
    const ClusterDraft draft = cluster_draft.get();
    detected = detect_subsystems(root, entries, graph, &draft);
  }
  return detected;
}

// The map's text in the asked format: Markdown (with the subsystems and the
// dependency section), or the structured document as JSON or TOML.
// The section is asked for only once the rest of the text is made (it may
// still be rendered meanwhile).
std::string render_map_content(const std::string& format, const MapDocument& doc,
                               const std::vector<FileEntry>& entries, const std::vector<SubsystemIndex>& subsystems,
                               const std::function<const std::string&()>& section) {
  if (format == "json") return core::to_pretty_json_text(doc);
  if (format == "toml") return map_document_to_toml(doc);
  std::map<std::uint8_t, std::string> layer_names;
  for (const auto& l : doc.layers) layer_names[l.number] = l.name;
  std::string text = render_map_markdown(entries, doc, layer_names, subsystems);
  text += section();
  return text;
}

// Embeds the production files that have a description, each with the
// symbols written for it (none when symbols.json was not written: the
// store never outlives its symbols).
void embed_production_files(const fs::path& index, const std::vector<FileEntry>& entries,
                            const std::vector<SymbolEntry*>& written) {
  std::map<std::string, std::vector<const SymbolEntry*>, std::less<>> by_file;
  for (const SymbolEntry* s : written) by_file[s->file].push_back(s);
  std::vector<std::pair<std::string, std::string>> inputs;
  static const std::vector<const SymbolEntry*> none;
  for (const auto& e : entries) {
    if (e.file_kind != FileKind::Production || e.description.empty()) continue;
    auto it = by_file.find(e.path);
    inputs.emplace_back(e.path, embedding_text(e, it == by_file.end() ? none : it->second));
  }
  auto embedded = save_embeddings(index, inputs);
  if (!embedded) {
    warn("! Could not save embeddings index: " + embedded.error().text());
    return;
  }
  if (!embedded->helper_messages.empty()) warn(core::terminal_safe_text(embedded->helper_messages));
  if (embedded->count != 0) warn("  Embedded " + std::to_string(embedded->count) + " production files");
}

// The file git reads its repository-wide ignore rules from, shared by every
// worktree of the repository that holds `root`; none outside a repository.
std::optional<fs::path> git_exclude_file(const fs::path& root) {
  platform::CommandSpec spec = platform::git_command();
  spec.args.insert(spec.args.end(), {"-C", root.string(), "rev-parse", "--path-format=absolute", "--git-common-dir"});
  spec.timeout = std::chrono::seconds(10);
  auto run = platform::run_git(std::move(spec));
  if (!run.succeeded()) return std::nullopt;
  const std::string common(core::trim(run.out, kTrimmed));
  if (common.empty()) return std::nullopt;
  return fs::path(common) / "info" / "exclude";
}

// Keeps the generated files out of git through the repository's own
// exclude file, never through a tracked .gitignore: a map generated in any
// worktree then changes nothing a commit could carry.
core::Status update_git_exclude(const fs::path& root) {
  const auto exclude = git_exclude_file(root);
  if (!exclude) return {};
  auto read = read_regular_file(*exclude);
  auto updated = updated_gitignore(read.text.value_or(""));
  if (!updated) return {};
  std::error_code ec;
  fs::create_directories(exclude->parent_path(), ec);
  if (ec) return core::fail(write_failure_text(*exclude, ec.value()));
  return write_text(*exclude, *updated);
}

// The summary line, or the chat bundle on standard output, in a file or on
// the clipboard (in a file beside the map when the clipboard fails).
core::Status deliver_map(Output& out, const fs::path& output, const GenerateOptions& options, const std::string& content,
                         const std::string& section, std::size_t layer_count, std::size_t file_count) {
  const std::string summary = "* Generated " + output.string() + " (" + std::to_string(layer_count) + " layers, " +
                              std::to_string(file_count) + " files)";
  if (!options.chat && !options.chat_stdout && !options.chat_output) {
    announce(out, summary);
    return {};
  }
  std::string bundle = content;
  if (options.format == "json" || options.format == "toml") bundle += "\n" + section;
  bundle += "\n";
  if (options.chat_stdout) {
    out.raw(bundle);
    (void)out.flush();
    warn(summary + " - wrote chat bundle to stdout");
    return {};
  }
  if (options.chat_output) {
    CORE_TRY(write_text(*options.chat_output, bundle));
    announce(out, summary + " - wrote chat bundle to " + options.chat_output->string());
    return {};
  }
  auto copied = copy_to_clipboard(bundle);
  if (copied) {
    announce(out, summary + " - copied to clipboard with deps + chat protocol");
    return {};
  }
  fs::path dir = output.parent_path();  // empty for a bare file name: the current folder
  std::string stem = output.has_stem() ? output.stem().string() : "LORVEX";
  std::string ext = output.extension().string();
  fs::path fallback = dir / (stem + ".chat." + (ext.size() > 1 ? ext.substr(1) : "txt"));
  if (auto r = core::write_file_atomic_errno(fallback, bundle, {.mode = 0644}); !r)
    return core::fail("Failed to write " + fallback.string() + " after clipboard failure: " + write_reason_text(r.error()));
  warn("! Clipboard unavailable: " + copied.error().text());
  announce(out, summary + " - wrote chat bundle to " + fallback.string());
  return {};
}

// The map's dependency section, with the key of what it is rendered from.
// When the map in place was rendered from the same (as kept beside the
// index), its text is not rendered here: it is the end of that map, read
// from it only if the map must be rendered again.
struct MapSection {
  std::uint64_t key = 0;
  std::optional<KeptMap> kept;  // set when the map in place has this section
  std::string text;             // when not kept
};

std::string render_map_section(const DependencyGraph& graph, const MapDocument& doc) {
  return "\n## DependencyGraph\n\n```yaml\n" + render_dependency_graph(graph, doc, 4) + "```\n";
}

MapSection map_section(const DependencyGraph& graph, const MapDocument& doc, const fs::path& index,
                       const fs::path& output) {
  MapSection section;
  section.key = dependency_section_key(graph, doc);
  if (auto kept = read_kept_map(index, output); kept && kept->section == section.key) section.kept = std::move(kept);
  else section.text = render_map_section(graph, doc);
  return section;
}

}  // namespace

core::Status generate_map(Output& out, const fs::path& root, const fs::path& output, const GenerateOptions& options,
                          bool interactive) {
  StageClock clock;
  // The stages' times go to standard error once the run ends, however it ends.
  struct PrintTimes {
    const StageClock& clock;
    ~PrintTimes() { std::fwrite(clock.lines.data(), 1, clock.lines.size(), stderr); }
  } print_times{clock};
  // A root that is not there is a mistyped path, not an empty tree.
  std::error_code ec;
  const auto root_status = fs::status(root, ec);
  if (!fs::exists(root_status)) return core::fail("The root " + root.string() + " does not exist");
  if (!fs::is_directory(root_status)) return core::fail("The root " + root.string() + " is not a folder");
  // Every file this run reads is read after this moment.
  const std::int64_t reads_began = file_clock_now_ns();
  CORE_TRY_ASSIGN(purpose, resolve_purpose(out, root, output, options.purpose, interactive));
  const Config config = run_config(root, options, std::move(purpose));

  // The worker threads start while the tree is walked, rather than when
  // the first file is ready to be analysed.
  std::future<void> workers_started = core::run_beside([] { (void)core::worker_count(); });
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  Progress progress;
  if (stderr_is_terminal()) progress = draw_progress;
  // The documentation concepts need the tree's documents only: they are
  // gathered on a thread of their own while the source files are analysed,
  // each document unchanged since the last run taking the entry it kept.
  auto kept_concepts = std::make_shared<KeptDocConcepts>();
  kept_concepts->folder = root / ".lorvex";
  std::shared_future<std::string> doc_concepts_text =
      core::run_beside([&root, kept_concepts] {
        return index_file_text(build_doc_concepts(root, utc_timestamp_now(), kept_concepts.get()));
      }).share();
  // The tree's languages and the commit the index is generated at (asked of
  // git, a child process), found while the files are analysed.
  std::future<ProjectProbe> probe = core::run_beside([&root] { return probe_project(root); });
  // Without an embedding helper nothing reads the symbols but their file:
  // each file's are kept packed until it is written.
  const bool keep_symbols = embedding_helper().has_value();
  const fs::path index = root / ".lorvex";
  // Each file's analysis is kept for the next run, and a file unchanged
  // since the last one takes what that run kept of it (the records a run
  // with an embedding helper holds are not the ones kept).
  // They are opened on a thread of their own while the tree is walked:
  // reading the table of the last run's entries walks the head of every
  // entry in their file.
  std::unique_ptr<AnalysisCache> previous_analyses;
  std::unique_ptr<AnalysisCacheWriter> next_analyses;
  bool index_made_here = false;
  KeptAnalyses kept_analyses;
  if (!keep_symbols)
    kept_analyses.ready = core::run_beside([&] {
                            const std::string fingerprint = analysis_fingerprint(analysis_inputs(root));
                            previous_analyses = AnalysisCache::open(index, fingerprint);
                            std::error_code made_ec;
                            index_made_here = fs::create_directory(index, made_ec);
                            next_analyses =
                                AnalysisCacheWriter::create(index, fingerprint, previous_analyses.get());
                            kept_analyses.previous = previous_analyses.get();
                            kept_analyses.next = next_analyses.get();
                          }).share();
  // The term index as the last run left it, taken before any list is
  // replaced: the next one takes from it every path whose records kept
  // their bytes.
  std::future<std::optional<query::TermIndexKept>> kept_terms =
      core::run_beside([&index] { return query::TermIndexKept::take(index); });
  // The look-up table the last run left, held open (with the lists it
  // describes) before any list is replaced: the one this run makes takes
  // from it the records of every entry of symbols.json copied as it was.
  std::future<std::optional<IndexLookup>> kept_lookup =
      core::run_beside([&index] { return IndexLookup::open(index); });
  // What docs and gaps read of every symbol, as the last run left it: the
  // next table takes from it the records of every path whose entries kept
  // their bytes.
  std::future<std::optional<query::DocSymbolsKept>> kept_doc_symbols =
      core::run_beside([&index] { return query::DocSymbolsKept::take(index); });
  auto files = build_file_entries(root, config, threads, progress, !keep_symbols, kept_analyses);
  if (kept_analyses.ready.valid()) kept_analyses.ready.wait();
  // Nothing reads the last run's analyses from here on: their table goes
  // on a thread of its own while the stages below start.
  std::future<void> previous_analyses_closed =
      core::run_beside([previous = std::move(previous_analyses)]() mutable { previous.reset(); });
  std::optional<query::TermIndexKept> terms_kept = kept_terms.get();
  // The kept analyses are written out beside the stages below; a run that
  // makes no index keeps none (nor the folder it made for them).
  std::size_t file_count = 0;
  for (const auto& l : files.document.layers) file_count += l.entries.size();
  std::future<void> analyses_kept;
  if (next_analyses && file_count > 0) {
    analyses_kept = core::run_beside([writer = std::move(next_analyses)] { (void)writer->commit(); });
  } else {
    next_analyses.reset();
    std::error_code removed_ec;
    if (index_made_here) fs::remove(index, removed_ec);
  }
  // What the analysis of the files freed leaves the workers' heaps before
  // the stages after it, on other threads, start to fill them again.
  collect_freed_memory();
  clock.mark("files");
  clock.note("files: " + std::to_string(files.reused) + " analyses reused, " + std::to_string(files.analysed) +
             " files parsed, " + std::to_string(files.unread) + " files taken by their stamps unread");
  // The call links that the last run kept beside the index are taken for
  // every file they still vouch for. The names the calls name read only
  // the records' texts and calls, so they are gathered from here on, while
  // the paths are copied and the packed symbols taken out of the records.
  auto kept_links = std::make_shared<KeptLinks>();
  kept_links->folder = index;
  if (!keep_symbols && file_count > 0) start_called_names(files.facts, *kept_links);
  // The symbol records need the facts and the cards' paths in card order
  // only; the stages below change card fields, never which cards there are
  // or their order. The records are built from a copy of the paths while
  // this thread goes on with the graph.
  const FactsTable& facts = files.facts;
  auto card_paths = std::make_shared<MapDocument>();
  for (const auto& layer : files.document.layers) {
    LayerSection& copy = card_paths->layers.emplace_back();
    copy.number = layer.number;
    core::resize_on_pool(copy.entries, layer.entries.size());
    core::parallel_for_ranges(layer.entries.size(), 1024, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) copy.entries[i].path = layer.entries[i].path;
    });
  }
  // The calls of C and C++ files are bounded by the headers they include,
  // those of Python, TypeScript and JavaScript files by the modules they
  // import, which the graph gives: in a tree that has such files the links
  // wait for it.
  DependencyGraph graph;
  std::promise<void> graph_built;
  bool import_scoped = false;
  for (const auto& layer : card_paths->layers)
    for (const auto& card : layer.entries)
      import_scoped = import_scoped || import_scoped_family(language_family(card.path));
  std::shared_future<void> graph_ready = graph_built.get_future().share();
  std::shared_future<std::shared_ptr<SymbolLists>> symbols_ready;
  if (keep_symbols)
    symbols_ready = core::run_beside([&facts, card_paths, &graph, import_scoped, graph_ready] {
                      auto lists = std::make_shared<SymbolLists>(collect_symbol_lists(facts, *card_paths));
                      if (import_scoped) graph_ready.wait();
                      link_symbol_calls(lists->all, facts, *card_paths, import_scoped ? &graph : nullptr);
                      return lists;
                    }).share();
  // Set once the writer of symbols.json has found the links, or lets go of
  // its job without: the records are read until then.
  auto linked = std::make_shared<Signal>();
  std::shared_future<void> links_found = linked->future();
  // An empty map writes no index at all; any other run writes symbols.json
  // and doc_concepts.json as soon as their records are ready.
  // The writer's threads read the graph and the subsystems: both outlive it.
  DetectedSubsystems detected;
  // The look-up table the last run left (see kept_lookup), and the one
  // made from it while symbols.json is written; both outlive the writer.
  std::optional<IndexLookup> lookup_before = kept_lookup.get();
  // What docs and gaps read is taken only while the look-up table it was
  // made through stands: it must be taken before this run replaces that
  // table, however long its thread waited for a core.
  kept_doc_symbols.wait();
  // The term index made through the table made meanwhile (the paths it
  // read again), or none when it was refused; unset when none was started.
  // It waits for the table, so it goes after it.
  std::future<std::optional<std::size_t>> terms_beside;
  // Whether that index is the kept one as it stood (set on its thread).
  bool terms_stood = false;
  // The table of docs and gaps made through it too (the paths it read
  // again, none when it was not made so, with the kept table when that was
  // left), unset when none was started; it waits for the table as well.
  std::future<std::pair<std::optional<std::size_t>, std::optional<query::DocSymbolsKept>>> doc_symbols_beside_made;
  // Whether that table is the kept one as it stood (set on its thread).
  bool doc_symbols_stood = false;
  PlannedLookup planned_lookup;
  std::shared_ptr<Signal> edges_listed = planned_lookup.list(), quality_listed = planned_lookup.list(),
                          files_listed = planned_lookup.list(), subsystems_listed = planned_lookup.list();
  // The term index made from the kept one reads which files the subsystems
  // list as soon as subsystems.json is written, long before the table it
  // waits for is laid out.
  if (terms_kept) terms_kept->read_subsystems_once(index, subsystems_listed->future());
  // The term index is made through that table as soon as it is laid out
  // in memory, from the one the last run left, while the kept entries are
  // still being copied (it reads the subsystems too, which the table waits
  // for); so is the table of docs and gaps, from the one the last run left,
  // when that serves. When symbols.json is written anew, both wait for it
  // long after they are made: the table of docs and gaps is then made once
  // the term index has written its tables and let them go (as it waits for
  // the look-up table to be in place), so that the two, each a few hundred
  // megabytes on the whole kernel, never sit side by side.
  if (lookup_before)
    planned_lookup.through([&index, &terms_kept, &terms_beside, &terms_stood, &kept_doc_symbols, &doc_symbols_beside_made,
                            &doc_symbols_stood, &planned_lookup](
                               std::shared_ptr<const IndexLookup> planned, std::shared_ptr<const ElementDigests> digests,
                               const core::FileStamp& replaced, std::shared_future<std::optional<PlacedTable>> placed) {
      auto terms_let_go = std::make_shared<Signal>();
      if (terms_kept) {
        terms_beside = core::run_beside(
            [&index, &terms_stood, kept = std::move(*terms_kept), planned, digests, replaced, placed, terms_let_go,
             kept_in_place = planned_lookup.symbols_kept_in_place()]() mutable {
              auto read = query::write_term_index_as_planned(index, std::move(kept), *planned, *digests, replaced,
                                                             [&placed, &terms_let_go] {
                                                               terms_let_go->set();
                                                               return placed.get();
                                                             },
                                                             kept_in_place, &terms_stood);
              terms_let_go->set();
              return read;
            });
        terms_kept.reset();
        // Deferred (no thread could be had), it runs only once waited for:
        // nothing waits for it first.
        if (terms_beside.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) terms_let_go->set();
      } else {
        terms_let_go->set();
      }
      doc_symbols_beside_made = core::run_beside([&index, &kept_doc_symbols, &doc_symbols_stood, planned, digests, placed,
                                                  after = planned_lookup.symbols_kept_in_place()
                                                              ? std::shared_future<void>()
                                                              : terms_let_go->future()] {
        if (after.valid()) after.wait();
        std::optional<query::DocSymbolsKept> kept = kept_doc_symbols.get();
        auto read = query::write_doc_symbol_table_as_planned(index, kept, *planned, *digests,
                                                             [&placed] { return placed.get(); }, &doc_symbols_stood);
        return std::pair{read, std::move(kept)};
      });
    });
  // Set once the analysis is freed (below): the table's scans and layout,
  // which hold most of a gigabyte on the whole kernel, never sit beside it
  // (the copied entries' records, a few hundred megabytes, are shifted
  // meanwhile).
  std::shared_ptr<Signal> analysis_gone = planned_lookup.list();
  IndexWriter writer(index);
  std::size_t symbols_file = 0, doc_concepts_file = 0;
  // How many files' entries symbols.json had made rather than copied.
  auto symbols_made = std::make_shared<std::size_t>(0);
  auto symbols_splice = std::make_shared<SymbolsSplice>();
  if (lookup_before)
    symbols_splice->planned = [&planned_lookup, &index, &lookup_before](const SymbolsSplice& plan,
                                                                          std::vector<std::string> texts) {
      planned_lookup.start(index, lookup_before, plan, std::move(texts));
    };
  if (file_count > 0) {
    if (keep_symbols) {
      symbols_file = writer.start("symbols.json", [symbols_ready](const fs::path& path) {
        return write_symbols_file(path, symbols_ready.get()->all);
      });
    } else {
      // The symbols are unpacked while the graph is built; the calls are
      // linked once it is. The packed symbols are the writer's from here on
      // (it frees each file's as soon as it is written), taken out of the
      // records before any other thread reads those.
      auto packed = std::make_shared<PackedSymbolFiles>(take_packed_symbols(files.facts, *card_paths));
      symbols_file = writer.start("symbols.json", [&facts, card_paths, packed, &graph, import_scoped, graph_ready,
                                                   linked, symbols_made, symbols_splice,
                                                   kept_links](const fs::path& path) {
        return write_packed_symbols(
            path, std::move(*packed), facts, *card_paths,
            [&]() -> const DependencyGraph* {
              if (!import_scoped) return nullptr;
              graph_ready.wait();
              return &graph;
            },
            [&linked] { linked->set(); }, symbols_made.get(), symbols_splice.get(), kept_links.get());
      });
    }
    // The entries kept for the next run go beside the list they make.
    doc_concepts_file = writer.start("doc_concepts.json", [doc_concepts_text, kept_concepts] {
      std::string text = doc_concepts_text.get();
      kept_concepts->write();
      return text;
    });
  }
  linked.reset();
  MapDocument& doc = files.document;
  std::vector<std::string> graph_warnings;
  pipeline::KeptImports kept_imports;
  // A file whose stamp is still the one imports.bin recorded for it keeps
  // the edges its text gave the last run.
  std::optional<std::size_t> imports_read;
  // A file whose text is the one calls.cache kept for it keeps its call
  // edges while every card exports what it did.
  std::optional<std::size_t> calls_looked_up;
  // Whether those calls' callees were found through the first exporters
  // the last run kept.
  bool exporters_kept = false;
  // style.json reads the cards' paths and behaviour tags and the records'
  // texts and annotations: neither the graph nor the annotation below
  // changes those, so it is built beside them.
  // Each excerpt's lines are kept for the next run, by their text, in the
  // kept analyses' runs.
  auto kept_style = std::make_shared<KeptStyle>();
  kept_style->folder = index;
  std::shared_future<std::string> style_text =
      core::run_beside([&style_doc = std::as_const(doc), &facts, kept_style = keep_symbols ? nullptr : kept_style] {
        return index_file_text(build_style(style_doc, facts, utc_timestamp_now(), kept_style.get()));
      }).share();
  graph = build_dependency_graph(root, doc, &files.facts, &graph_warnings, &kept_imports, &imports_read,
                                 &calls_looked_up, &files.walked, &exporters_kept);
  graph_built.set_value();
  // The walk's stamps, which file_stamps records once the index is
  // written, are held apart from the analysis: that is freed beside the
  // stages below, while the stamps may still be read.
  auto walk_stamps = std::make_shared<const WalkStamps>(std::move(files.walked));
  // What each file's text gave the graph, kept for `deps`.
  // The graph's key, for the subsystems, is taken from what is kept of it
  // beside its writing, which frees it only once the key is taken (each
  // job runs whether or not the other got a thread of its own).
  std::shared_future<std::optional<std::uint64_t>> graph_key =
      core::run_beside([&kept_imports] { return kept_graph_key(kept_imports); }).share();
  std::future<void> imports_kept = core::run_beside([&root, &kept_imports, reads_began, graph_key] {
    write_kept_imports(root, kept_imports, reads_began);
    graph_key.wait();
    kept_imports = {};
  });
  collect_freed_memory();  // what building the graph took on the workers
  for (const auto& line : graph_warnings) warn(line);
  clock.mark("graph");
  if (imports_read) clock.note("graph: " + std::to_string(*imports_read) + " files' imports read again, the others kept");
  if (calls_looked_up)
    clock.note("graph calls: " + std::to_string(*calls_looked_up) + " files' calls looked up again, the others kept");
  if (exporters_kept) clock.note("graph calls: their callees found through the first exporters kept");
  // The dense clusters need only the card paths and the graph: they are
  // drafted beside the annotation and the file index, and the subsystem
  // stage takes them.
  // The clusters the last run kept stand when the edges among the files
  // are the same.
  auto clusters_kept = std::make_shared<bool>(false);
  std::future<ClusterDraft> cluster_draft = core::run_beside([card_paths, &graph, &index, clusters_kept] {
    return draft_density_clusters(*card_paths, graph, &index, clusters_kept.get());
  });
  // The subsystems the last run kept are read (and decoded) beside too: in
  // the usual run after an edit they stand.
  std::future<std::optional<KeptSubsystems>> subsystems_before =
      core::run_beside([&index] { return read_kept_subsystems(index); });
  // When no analysis was kept, the links resolve every file's calls over
  // every worker, and their tables are at their largest: the side jobs that
  // take as much while they work, and which nothing waits for before the
  // links are found, start only then (quality.json's report, and the
  // dependency section, needed once the map is rendered).
  const bool after_links = !keep_symbols && files.reused == 0;
  // The dependency section of the map reads the graph and the cards' paths,
  // layers and subprojects only, which the stages below never change (they
  // set other fields of the cards): it is rendered beside them.
  std::future<MapSection> dependency_section =
      core::run_beside([&graph, &doc, &index, &output, after_links, links_found] {
        if (after_links) links_found.wait();
        return map_section(graph, doc, index, output);
      });
  // The records' texts and calls are freed as soon as the links and
  // style.json are done with them, beside the annotation and the files
  // started below (which read neither). Their pages go back to the system
  // at once, until the records are gone.
  std::future<std::shared_ptr<PagesHandedBackAtOnce>> texts_freed =
      core::run_beside([&files, keep_symbols, symbols_ready, links_found, style_text,
                        names_gathered = kept_links->names_gathered] {
        if (keep_symbols) symbols_ready.wait();
        else links_found.wait();
        style_text.wait();
        if (names_gathered.valid()) names_gathered.wait();
        auto at_once = std::make_shared<PagesHandedBackAtOnce>();
        release_texts_and_calls(files.facts);
        collect_freed_memory();
        return at_once;
      });
  auto [fan_in, weighted] = annotate_and_count_fan_in(doc, files.extras, graph);
  describe_shared_cards(doc);
  const std::size_t layer_count = doc.layers.size();
  if (!report_map_size(doc, file_count)) return {};

  int failed = 0;
  // From here on the document, the facts and the graph are only read. The
  // records that need nothing else (edges, quality, style) are built and
  // written by threads of their own while this thread goes through the file
  // index, the subsystems and the map. The index files are still queued in
  // one fixed order, so they warn as before.
  const MapDocument& read_doc = doc;
  // project.json's hashes and line counts read only the cards' paths and
  // the extras: they are gathered beside the stages below, which set other
  // fields of the cards, so that project.json waits for the subsystems'
  // names alone.
  std::future<ProjectFiles> project_files_found =
      core::run_beside([&root, &read_doc, &files] { return project_files(root, read_doc, files.extras); });
  const std::size_t edges_file = writer.start(
      "edges.json",
      [&graph](const fs::path& path) {
        return write_edges_file(path, graph.edges.size(), [&graph](std::size_t i) { return edge_record(graph.edges[i]); });
      },
      [edges_listed] { edges_listed->set(); });
  // (The records, which quality.json's report reads, are freed once it is
  // built.)
  std::shared_future<std::string> quality_text =
      core::run_beside([&read_doc, &facts, &graph, after_links, links_found] {
        if (after_links) links_found.wait();
        return index_file_text(build_quality(read_doc, facts, graph));
      }).share();
  const std::size_t quality_file = writer.start(
      "quality.json", [quality_text] { return quality_text.get(); }, [quality_listed] { quality_listed->set(); });
  // The lines kept for the next run go beside the list they make.
  const std::size_t style_file = writer.start("style.json", [style_text, kept_style] {
    std::string text = style_text.get();
    kept_style->write();
    return text;
  });
  // The records' texts and calls, most of what is held of them, are read
  // last by the graph, the symbol links and style.json. They are freed as
  // soon as those are done, and only then are the file index and the
  // subsystems built, so that on a large tree those never sit beside them:
  // symbols.json, written after the links, takes longer than every stage
  // below.
  std::shared_ptr<PagesHandedBackAtOnce> handed_back_at_once = texts_freed.get();
  // The per-file records (every source text and its facts) are read last by
  // the symbol links, quality.json and style.json: nothing after them does
  // (project.json takes each file's count and hash from the analysis, and
  // the writer of symbols.json, once it has the links, its own packed
  // symbols), so they are freed as soon as those are done, beside the
  // stages below. Not before their texts and calls are: both would free
  // those at once.
  std::future<void> records_freed =
      core::run_beside([&files, quality_text, style_text, at_once = handed_back_at_once]() mutable {
        quality_text.wait();
        style_text.wait();
        release_on_pool(files.facts);
        collect_freed_memory();  // the workers' heaps hold what was freed of them
        // The workers hand back between jobs: they are given a moment to,
        // with the pages still going back at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        at_once.reset();
      });
  handed_back_at_once.reset();
  clock.mark("links");
  if (!keep_symbols && kept_links->served)
    clock.note("links: " + std::to_string(kept_links->resolved) + " files' calls resolved again, " +
               std::to_string(kept_links->taken) + " kept");
  if (!keep_symbols && kept_links->called.read_again)
    clock.note("called names: " + std::to_string(*kept_links->called.read_again) + " files' calls read again");
  // The Markdown map reads the export lists from the entries: there the
  // cards give theirs up (the structured formats write the cards).
  const bool cards_written = options.format == "json" || options.format == "toml";
  auto entries_list = std::make_shared<std::vector<FileEntry>>(
      cards_written ? build_file_index(doc, files.extras, fan_in, weighted)
                    : take_file_index(doc, files.extras, fan_in, weighted));
  const std::vector<FileEntry>& entries = *entries_list;
  clock.mark("files.json");
  // The text of files.json is made beside the finding of the subsystems,
  // from the entries before any names one, and the names are put in as it
  // is written: on a large tree making it takes longer than finding them.
  // Only the entries whose key the last run's files.json does not hold are
  // drafted; the others' elements are taken from it as they stand.
  // The entries' keys serve the draft and the Markdown map's key alike.
  std::shared_future<std::shared_ptr<const FileEntryKeys>> entry_keys =
      core::run_beside([entries_list] {
        return std::make_shared<const FileEntryKeys>(file_entry_keys(*entries_list));
      }).share();
  std::shared_future<std::shared_ptr<FileEntriesDraft>> files_draft =
      core::run_beside([entries_list, entry_keys, path = index / "files.json"] {
        return std::make_shared<FileEntriesDraft>(
            draft_file_entries(*entries_list, path, entry_keys.get()->entries, core::fnv1a64_words(kept_build())));
      }).share();
  std::vector<std::string> subsystem_warnings;
  bool subsystems_kept = false;
  // Only a declaration file there can make this stage speak.
  std::error_code declaration_ec;
  const bool declaration_file =
      fs::symlink_status(root / "lorvex.toml", declaration_ec).type() != fs::file_type::not_found;
  detected = find_subsystems(root, declaration_file, index, entries, graph, cluster_draft, graph_key.get(),
                             subsystems_before, subsystem_warnings, subsystems_kept);
  // Each file names its subsystem, as subsystems.json lists it (a later
  // subsystem listing a file replacing an earlier one), so that every
  // query reading either file says the same. files.json is the only list
  // that carries it, and nothing after this stage reads it from the entries
  // (the map, the embeddings): the names are kept in a list of their own,
  // read by files.json's writer, and the entries are only ever read from
  // here on, by the draft and the map alike.
  auto named = std::make_shared<std::vector<const std::string*>>(entries.size(), nullptr);
  {
    std::unordered_map<std::string_view, const std::string*> subsystem_of;
    for (const auto& s : detected.subsystems)
      for (const auto& f : s.files) subsystem_of[f] = &s.name;
    // Each entry's look-up is its own (a large tree's on the pool).
    core::parallel_for_ranges(entries.size(), 512, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        if (auto it = subsystem_of.find(entries[i].path); it != subsystem_of.end()) (*named)[i] = it->second;
    });
  }
  auto files_taken = std::make_shared<FileEntriesTaken>();
  writer.submit(
      "files.json",
      [files_draft, named, files_taken](const fs::path& path) {
        return write_file_entries_file(
            path, std::move(*files_draft.get()), [&named = *named](std::size_t i) { return named[i]; },
            files_taken.get());
      },
      [files_listed] { files_listed->set(); });
  // When it speaks, it does after what the files before it had to say.
  if (declaration_file) failed += writer.drain();
  for (const auto& line : subsystem_warnings) warn(line);
  // Its text is made on the writer's thread, beside the map: the subsystems
  // are freed only once it is written.
  writer.place(writer.start(
      "subsystems.json", [&subsystems = std::as_const(detected.subsystems)] { return index_file_text(subsystems); },
      [subsystems_listed] { subsystems_listed->set(); }));
  collect_freed_memory();  // what finding them took
  clock.mark("subsystems");
  if (subsystems_kept) clock.note("subsystems: those the last run found kept");
  // (Read only once the draft was taken: its thread is done with it then.)
  if (!cluster_draft.valid() && *clusters_kept) clock.note("subsystems: the dense clusters kept");
  // The map text (the subsystems, the cards, then the dependency section)
  // is rendered beside project.json and the embeddings. A Markdown map is
  // left as it stands when the key kept for it (with its stamp) is the key
  // of what it would be rendered from now; a chat bundle is made from the
  // text, so then it is always rendered.
  const bool markdown = options.format != "json" && options.format != "toml";
  const bool map_keepable = markdown && !options.chat && !options.chat_stdout && !options.chat_output;
  struct RenderedMap {
    std::string section, content;
    std::optional<std::uint64_t> key;  // of a Markdown map's inputs
    std::optional<KeptMap> keep;       // what to keep beside a Markdown map written
    bool kept = false;                 // the map in place stands
  };
  std::future<RenderedMap> rendered = core::run_beside([&] {
    RenderedMap map;
    // The section is waited for first only when the map in place may
    // stand; else only once the rest of the text is made.
    std::optional<MapSection> section;
    auto inputs_key = [&] { return map_inputs_key(read_doc, entry_keys.get()->shown, detected.subsystems); };
    if (map_keepable && read_kept_map(index, output)) {
      section = dependency_section.get();
      if (section->kept) {
        map.key = kept_key_mix(inputs_key(), section->key);
        if (*map.key == section->kept->inputs) {
          map.kept = true;
          return map;
        }
      }
    }
    auto section_text = [&]() -> const std::string& {
      if (!section) section = dependency_section.get();
      // The section of the map in place; rendered now when that map was
      // replaced since its key was read.
      if (section->kept) {
        if (auto text = kept_map_section(output, *section->kept)) section->text = std::move(*text);
        else section->text = render_map_section(graph, read_doc);
        section->kept.reset();
      }
      return section->text;
    };
    // A map written is kept with its key, made beside the text.
    std::future<std::uint64_t> inputs_made;
    if (markdown && !map.key) inputs_made = core::run_beside(inputs_key);
    map.content = render_map_content(options.format, read_doc, entries, detected.subsystems, section_text);
    (void)section_text();
    map.section = std::move(section->text);
    if (markdown)
      map.keep = KeptMap{.inputs = map.key ? *map.key : kept_key_mix(inputs_made.get(), section->key),
                         .section = section->key,
                         .section_size = map.section.size(), .stamp = {}};
    return map;
  });
  // project.json gives each file's line count and hash as the analysis took
  // them (never reading the records, which may be gone by now).
  auto project_hashes = std::make_shared<std::map<std::string, std::string>>();
  std::shared_future<std::string> project_text =
      core::run_beside([&, project_hashes, found = std::move(project_files_found)]() mutable {
        ProjectIndex project = build_project_index(root, read_doc, found.get(), static_cast<std::uint32_t>(file_count),
                                                   detected.subsystems, detected.flat_repo_note, probe.get());
        std::string text = project_index_to_pretty_json(project);
        *project_hashes = std::move(project.file_hashes);
        return text;
      }).share();
  for (const std::size_t file : {symbols_file, edges_file, quality_file, style_file, doc_concepts_file})
    writer.place(file);
  clock.mark("doc-concepts");

  // Embeddings, from the symbols as written (so the store matches the file).
  // Without a helper program nothing is embedded, so the texts are not built.
  if (keep_symbols) {
    failed += writer.drain();  // the store follows the index files, and may warn
    const std::vector<SymbolEntry*> no_symbols;
    embed_production_files(index, entries, writer.written(symbols_file) ? symbols_ready.get()->all : no_symbols);
  }
  clock.mark("embeddings");
  writer.submit("project.json", [project_text] { return project_text.get(); });

  RenderedMap map = rendered.get();
  const std::string& section = map.section;
  const std::string& content = map.content;
  clock.mark("render");
  // Once the lists made from them are written, nothing reads the cards, the
  // files' entries, the graph or the subsystems (the tables are made from
  // the lists written), nor the records once the symbol links are found:
  // they are freed beside symbols.json, whose copying takes longer, so that
  // the look-up table made meanwhile and the term index, the largest stage
  // after the analysis, never sit beside them. (The clusters are drafted
  // from the graph whether or not declared subsystems took their place.)
  if (cluster_draft.valid()) {
    cluster_draft.wait();
    // Drafted, yet not taken: the subsystems the last run found stood.
    if (subsystems_kept && *clusters_kept) clock.note("subsystems: the dense clusters kept");
  }
  // files.json's writer reads its draft, which owns its text, the
  // subsystems' names and, when the file in place changed after a draft
  // made from it, the entries: all but those go as soon as the draft is
  // made, while the file is still being written, and those once it is.
  std::future<void> analysis_freed = core::run_beside(
      [&files, &graph, &detected, &card_paths, &entries_list, records_freed = std::move(records_freed), project_text,
       quality_text, style_text, links_found, analysis_gone, files_draft, files_written = files_listed->future(),
       read = std::vector<std::shared_future<void>>{edges_listed->future(), quality_listed->future(),
                                                    subsystems_listed->future()}]() mutable {
        records_freed.wait();
        for (const auto& f : read) f.wait();
        files_draft.wait();
        project_text.wait();
        quality_text.wait();
        style_text.wait();
        links_found.wait();
        // On a large tree the graph, the cards, the files' entries and the
        // analysis' tables each take tens of milliseconds to free on one
        // thread, and the look-up table waits for all of them: they are
        // freed side by side over the pool.
        const std::array<std::function<void()>, 5> parts{
            [&] { release_elements_on_pool(graph.edges); },
            [&] { release_elements_on_pool(graph.nodes); },
            [&] {
              for (auto& layer : files.document.layers) release_elements_on_pool(layer.entries);
            },
            [&] { auto gone = std::move(files.facts); },
            [&] { auto gone = std::move(files.extras); },
        };
        core::parallel_for(parts.size(), [&](std::size_t i) { parts[i](); });
        { auto gone = std::tuple{std::move(files), std::move(graph), std::move(card_paths)}; }
        collect_freed_memory();
        files_written.wait();
        const std::array<std::function<void()>, 2> last{
            [&] { release_elements_on_pool(*entries_list); },
            [&] { auto gone = std::move(detected); },
        };
        core::parallel_for(last.size(), [&](std::size_t i) { last[i](); });
        { auto gone = std::tuple{std::move(detected), std::move(entries_list)}; }
        collect_freed_memory();
        analysis_gone->set();
      });

  // With no table left by the last run, the other lists the table describes
  // are scanned for it once they are written, beside the rest of
  // symbols.json's writing.
  std::future<std::unique_ptr<ListsScanned>> lists_scanned;
  if (!lookup_before && !keep_symbols && file_count > 0)
    lists_scanned = core::run_beside(
        [&index, read = std::vector<std::shared_future<void>>{edges_listed->future(), quality_listed->future(),
                                                              files_listed->future()}] {
          for (const auto& f : read) f.wait();
          return std::make_unique<ListsScanned>(index);
        });

  // The map is written while the index files are still being written: it
  // never reads them.
  const core::Status map_written = map.kept ? core::Status{} : write_text(output, content);
  if (map_written && map.keep) keep_map(index, output, *map.keep, content.size());
  failed += writer.drain();
  planned_lookup.tell(failed == 0 && !keep_symbols && writer.written(symbols_file) ? symbols_splice.get() : nullptr);
  if (keep_symbols) release_on_pool(*symbols_ready.get());
  CORE_TRY(map_written);
  clock.mark("map");
  if (map.kept) clock.note("map: " + output.filename().string() + " kept, rendered from the same inputs");
  if (files_taken->served)
    clock.note("files.json: " + std::to_string(files_taken->drafted) + " entries drafted, the others kept");
  if (!keep_symbols && file_count > 0)
    clock.note("symbols: " + std::to_string(*symbols_made) + " files made, the others copied");
  if (file_count > 0 && kept_concepts->served)
    clock.note("doc concepts: " + std::to_string(kept_concepts->counted) + " documents counted again, " +
               std::to_string(kept_concepts->taken) + " kept");
  if (file_count > 0 && kept_style->served)
    clock.note("style: " + std::to_string(kept_style->cut) + " excerpts cut from their texts, " +
               std::to_string(kept_style->taken) + " kept");
  CORE_TRY(update_git_exclude(root));
  if (failed > 0)
    return core::fail("Could not write the index in " + index.string() + ": " + std::to_string(failed) +
                      " index files failed (see the warnings above).");
  // The stamps let the check before a tool call skip reading the files
  // that have not changed since. They are recorded beside the tables
  // below, which never read them: those the walk took, after the reads
  // began, rather than each file's status asked again.
  std::future<void> stamps_recorded = core::run_beside([&root, project_hashes, reads_began, walk_stamps] {
    record_file_stamps(root, *project_hashes, reads_began,
                       [&walk_stamps](std::string_view path) { return walk_stamps->find(path); });
  });
  // Where the queries find each element without parsing the lists.
  ElementDigests digests;
  // When symbols.json was made whole and its records found as it was
  // written, the term index is made from scratch through the look-up table
  // as soon as that is laid out in memory, before it is written (once the
  // analysis is freed, which it never sits beside), and the table of docs
  // and gaps through it too once the term index has read every path's
  // records (see below); each is put in place with the table's stamp.
  // Whether each was made so; unset when not started so.
  // The table of docs and gaps made so takes the kept one's records as
  // write_doc_symbol_table does (the paths it read again when it served).
  std::future<bool> terms_laid_out, doc_symbols_laid_out;
  std::optional<query::DocSymbolsKept> laid_out_doc_kept;
  std::optional<std::size_t> laid_out_doc_read;
  auto laid_out_records_read = std::make_shared<Signal>();
  // The writer of the documentation counts that index makes reads the
  // lists' stamps and subsystems.json, which on a large tree takes as long
  // as a good part of laying out the table: with every list in place now,
  // it is made beside that.
  std::shared_future<std::shared_ptr<const query::DocHealthCountsWriter>> laid_out_counts;
  if (file_count > 0 && !keep_symbols && symbols_splice->scanned)
    laid_out_counts = core::run_beside([&index]() -> std::shared_ptr<const query::DocHealthCountsWriter> {
                        return std::make_shared<const query::DocHealthCountsWriter>(index);
                      }).share();
  const PlannedTableWithDigests made_through_laid_out =
      [&index, &terms_laid_out, &doc_symbols_laid_out, &kept_doc_symbols, &laid_out_doc_kept, &laid_out_doc_read,
       laid_out_records_read, laid_out_counts, gone = analysis_gone->future()](
          std::shared_ptr<const IndexLookup> table, std::shared_ptr<const ElementDigests> made, const core::FileStamp&,
          std::shared_future<std::optional<PlacedTable>> placed) {
        terms_laid_out = core::run_beside([&index, table, made, placed, gone, counts = laid_out_counts,
                                           read = laid_out_records_read] {
          gone.wait();
          const auto writer = counts.valid() ? counts.get() : nullptr;
          const bool written = query::write_term_index_laid_out(
              index, *table, *made, [&placed] { return placed.get(); }, [&read] { read->set(); }, writer.get());
          read->set();
          return written;
        });
        doc_symbols_laid_out = core::run_beside([&index, &kept_doc_symbols, &laid_out_doc_kept, &laid_out_doc_read,
                                                 table, made, placed, after = laid_out_records_read->future()] {
          after.wait();
          laid_out_doc_kept = kept_doc_symbols.get();
          return query::write_doc_symbol_table_laid_out(
              index, laid_out_doc_kept, *table, *made, [&placed] { return placed.get(); }, laid_out_doc_read);
        });
      };
  if (file_count > 0) {
    if (keep_symbols) write_index_lookup(index, digests);
    else if (planned_lookup.made(&digests))
      clock.note("lookup: the copied entries' records shifted from the last table while symbols.json was written");
    else if (write_index_lookup(index, digests, *symbols_splice, std::move(lookup_before), made_through_laid_out,
                                lists_scanned.valid() ? lists_scanned.get().get() : nullptr))
      clock.note("lookup: the copied entries' records shifted from the last table");
    else if (symbols_splice->scanned && symbols_splice->scanned->served())
      clock.note("lookup: symbols.json's records taken as it was written");
    if (digests.symbols_taken)
      clock.note("lookup: symbols.json's sections taken from the last table as they stood");
    if (digests.lists_taken > 0)
      clock.note("lookup: " + std::to_string(digests.lists_taken) + " other lists taken from the last table as they stood");
    if (digests.files_read)
      clock.note("lookup: " + std::to_string(*digests.files_read) +
                 " of files.json's elements read, the others taken from the last table");
    if (digests.symbols_sorted < digests.stores[0].size())
      clock.note("lookup: " + std::to_string(digests.symbols_sorted) +
                 " symbols' hash records sorted, the others renumbered from the last table");
  }
  lookup_before.reset();
  analysis_freed.wait();
  collect_freed_memory();
  clock.mark("lookup");
  // What docs and gaps read of every symbol. Made from scratch, it starts
  // once the term index has read every path's records, beside the rest of
  // that index's writing, not beside its reading: on the whole kernel each
  // pass holds most of a gigabyte while it reads, and together they would
  // raise the run's peak above that of the files stage. When both take the
  // records of the paths that kept their bytes from the last run's, and
  // symbols.json had few files' entries made (a twentieth at most), each
  // reads those few paths alone, and they are made side by side. When the
  // kept one served through the table made beside the writing of
  // symbols.json, it was made there already.
  std::optional<std::size_t> doc_symbols_read_beside;
  std::optional<query::DocSymbolsKept> doc_symbols_kept;
  const bool doc_symbols_through_laid_out = doc_symbols_laid_out.valid();
  if (doc_symbols_beside_made.valid()) std::tie(doc_symbols_read_beside, doc_symbols_kept) = doc_symbols_beside_made.get();
  else if (!doc_symbols_through_laid_out) doc_symbols_kept = kept_doc_symbols.get();
  const bool doc_symbols_beside = (terms_kept || terms_beside.valid()) && doc_symbols_kept && !keep_symbols &&
                                  *symbols_made * 20 <= file_count;
  std::future<std::optional<std::size_t>> doc_symbols_read;
  // Set once the term index no longer reads the records, or has returned
  // (declared after the job that waits for it, so that it is set first).
  auto term_records_read = std::make_shared<Signal>();
  if (file_count > 0 && !doc_symbols_read_beside && !doc_symbols_through_laid_out)
    doc_symbols_read = core::run_beside(
        [&index, &digests, kept = std::move(doc_symbols_kept),
         after = doc_symbols_beside ? std::shared_future<void>() : term_records_read->future()]() mutable {
          if (after.valid()) after.wait();
          return query::write_doc_symbol_table(index, std::move(kept), &digests);
        });
  // Where find and context find the symbols and files of each term.
  if (file_count > 0) {
    if (terms_laid_out.valid()) {
      if (terms_laid_out.get())
        clock.note("lookup: the term index made through the table as it was laid out, before it was written");
      else query::write_term_index(index, std::nullopt, &digests);  // the table was not put in place
    } else if (terms_beside.valid()) {
      if (auto read = terms_beside.get()) {
        clock.note("terms: " + std::to_string(*read) +
                   " paths read again, the others kept, while symbols.json was written");
        if (terms_stood) clock.note("terms: the kept index taken as it stood");
      } else query::write_term_index(index, std::nullopt, &digests);  // its kept index went to the one refused
    } else if (auto read = query::write_term_index(index, std::move(terms_kept), &digests,
                                                   [&term_records_read] { term_records_read->set(); })) {
      clock.note("terms: " + std::to_string(*read) + " paths read again, the others kept");
    }
  }
  term_records_read->set();
  terms_kept.reset();
  clock.mark("terms");
  if (doc_symbols_read_beside) {
    clock.note("doc symbols: " + std::to_string(*doc_symbols_read_beside) +
               " paths read again, the others kept, while symbols.json was written");
    if (doc_symbols_stood) clock.note("doc symbols: the kept table taken as it stood");
  }
  else if (doc_symbols_through_laid_out) {
    std::optional<std::size_t> read;
    if (doc_symbols_laid_out.get()) {
      clock.note("lookup: the table of docs and gaps made through the table as it was laid out, too");
      read = laid_out_doc_read;
    } else {
      read = query::write_doc_symbol_table(index, std::move(laid_out_doc_kept), &digests);
    }
    if (read) clock.note("doc symbols: " + std::to_string(*read) + " paths read again, the others kept");
  } else if (file_count > 0)
    if (auto read = doc_symbols_read.get())
      clock.note("doc symbols: " + std::to_string(*read) + " paths read again, the others kept");
  clock.mark("doc symbols");
  stamps_recorded.wait();
  // The analyses kept for the next run were written beside everything
  // since the files stage; nothing above reads them.
  if (analyses_kept.valid()) analyses_kept.wait();
  return deliver_map(out, output, options, content, section, layer_count, file_count);
}

core::Status generate(Output& out, const fs::path& root, const fs::path& output, const GenerateOptions& options) {
  return generate_map(out, root, output, options, true);
}

}  // namespace lorvex
