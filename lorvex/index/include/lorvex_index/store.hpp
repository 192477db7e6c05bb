// Writing index files. Readers (queries, MCP tools, kavel) may run while the
// generator or the incremental refresh rewrites the index, so every file is
// replaced in one rename: a reader sees the old file or the new one.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/symbols.hpp"

namespace lorvex {

// How every index file is replaced through core::write_file_atomic and
// core::AtomicFile: the index can be generated again, so the rename alone is
// enough (no fsync), the new version swaps names with the old one, and an old
// version of megabytes is let go on a thread of its own.
[[nodiscard]] core::AtomicWriteOptions index_write_options();
// The same, but a file that already holds the bytes written is left in
// place as it is, so the tables stamped with it stay fresh.
[[nodiscard]] core::AtomicWriteOptions index_write_options_keeping_same_bytes();

// A file replaced through a core::AtomicFile written a part at a time, the
// parts made on the workers and each written as soon as it and the parts
// before it are ready (the file's writing overlaps their making, and only a
// few parts per worker are held at once): `make(i)` gives part i's bytes,
// `put(file, i, bytes)` writes them, and `put(file, count, "")` ends the
// file once every part is written.
[[nodiscard]] core::Status write_file_in_parts(
    const std::filesystem::path& path, std::size_t count, const std::function<std::string(std::size_t)>& make,
    const std::function<void(core::AtomicFile&, std::size_t, const std::string&)>& put,
    const core::AtomicWriteOptions& options = index_write_options());

// lorvex's text for a write that failed with `err`: "Failed to write
// {path}: {reason} (os error {err})", or "{path} is not a regular file" for
// a link, FIFO or folder standing where the file belongs.
[[nodiscard]] std::string write_failure_text(const std::filesystem::path& path, int err);
// The reason alone: "{reason} (os error {err})", or "not a regular file".
[[nodiscard]] std::string write_reason_text(int err);

// The text of symbols.json, files.json and project.json: two-space pretty
// JSON, no newline after the last bracket.
[[nodiscard]] std::string symbols_to_pretty_json(const std::vector<SymbolEntry>& symbols);
[[nodiscard]] std::string file_entries_to_pretty_json(const std::vector<FileEntry>& entries);
[[nodiscard]] std::string project_index_to_pretty_json(const ProjectIndex& project);

// Writes symbols_to_pretty_json(symbols) to `path` as write_file_atomic
// does, putting each part of the text into the file as soon as it is
// serialised: the file's writing overlaps its serialisation, and the whole
// text is never held in memory at once.
[[nodiscard]] core::Status write_symbols_file(const std::filesystem::path& path,
                                              const std::vector<SymbolEntry>& symbols);
// The same for records kept elsewhere, listed in order.
[[nodiscard]] core::Status write_symbols_file(const std::filesystem::path& path,
                                              const std::vector<SymbolEntry*>& symbols);
// The text of `entries` as elements of a pretty array one level deep (as
// they sit in symbols.json), joined by ",\n", without the brackets.
[[nodiscard]] std::string symbol_elements_text(const std::vector<SymbolEntry>& entries);
// The same text given to `piece` a few hundred elements at a time, for a
// caller that packs or writes it as it comes.
void symbol_elements_pieces(const std::vector<SymbolEntry>& entries, const std::function<void(std::string_view)>& piece);
// What an element of symbol_elements_text holds from the newline before its
// "callers" key to the newline before its "doc_comment" key, for these
// lists: an element written with other lists has this spliced in.
[[nodiscard]] std::string symbol_call_lists_text(const std::vector<std::string>& callers,
                                                 const std::vector<std::string>& callees);
// `elements` (as symbol_elements_text gives them) with the call lists of
// the elements at the given positions (ascending) replaced by the texts
// symbol_call_lists_text gave.
[[nodiscard]] std::string splice_symbol_call_lists(std::string elements,
                                                   const std::vector<std::pair<std::size_t, std::string>>& lists);
// Writes symbols.json from `count` parts in order, each made by `part` on the
// pool's workers as symbol_elements_text would give some of its entries ("" for
// none), streamed as write_symbols_file streams its text. `part_size`, when
// given, tells about how many bytes each part will hold: the parts made ahead
// of the file are then bounded in bytes too, not only in number. A part for
// which `continues` holds goes on the text of the part before it (it is the
// rest of the same elements) and gets no separator. `part_file`, when
// given, names the file whose entries each part holds (every element of a
// part is of that file): the spans of each file's entries are then kept
// beside the new version, as replace_symbols_of_files keeps them.
//
// With `reuse`, the parts `copied` names are not made: their bytes are the
// stretch [begin, end) of the open file `from` (the version being
// replaced), copied as they are, its pages dropped from the page cache
// behind the copy (AtomicWriteOptions::drop_copied); `landed` hears where
// each part written lies in the new version, and `placed` its status once
// it is in place.
// With `planned`, every part is made before anything is written, and
// `planned` is told where each part will lie in the new version ([begin,
// end) as `landed` will hear it; begin == end for a part that writes
// nothing) and the text of each ("" for one copied), before the first byte
// is copied: what is made from the new version can then be made while it
// is written.
// With `exact_sizes` (and no `planned`), `part_size` tells each part's size
// exactly and no part is copied: each part is then written at its place by
// the worker that made it, as soon as it is made, in no set order. A part
// whose text is not the size told fails the write (the version in place
// stays as it was).
struct SymbolPartsReuse {
  int from = -1;
  std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(std::size_t)> copied;
  std::function<void(std::size_t, std::uint64_t, std::uint64_t)> landed;
  std::function<void(const struct stat&)> placed;
  std::function<void(const std::vector<std::pair<std::uint64_t, std::uint64_t>>&, const std::vector<std::string>&)>
      planned;
  bool exact_sizes = false;
};
[[nodiscard]] core::Status write_symbol_parts_file(const std::filesystem::path& path, std::size_t count,
                                                   const std::function<std::string(std::size_t)>& part,
                                                   const std::function<std::size_t(std::size_t)>& part_size = {},
                                                   const std::function<bool(std::size_t)>& continues = {},
                                                   const std::function<std::string_view(std::size_t)>& part_file = {},
                                                   const SymbolPartsReuse* reuse = nullptr);
// files.json, streamed the same way (a file in place with the same bytes is
// left there, as is an edges.json below).
// Writes the pretty JSON array of `count` edges to `path` as
// write_file_atomic does, `edge(i)` giving the i-th, a run of them at a
// time: neither the records nor the whole text are ever held at once.
[[nodiscard]] core::Status write_edges_file(const std::filesystem::path& path, std::size_t count,
                                            const std::function<EdgeRecord(std::size_t)>& edge);
[[nodiscard]] core::Status write_file_entries_file(const std::filesystem::path& path,
                                                   const std::vector<FileEntry>& entries);
// files.json made in two steps, so that most of its text is made before
// the files' subsystems are known: the draft is the text of entries that
// name no subsystem yet (made on the pool), and the file is then written
// from it with the subsystem of each entry that has one, `subsystem(i)`
// giving entry i's (nullptr for none), put in its place. The bytes are the
// ones write_file_entries_file writes for the entries with their subsystems,
// and a file in place that already holds them is left there as it is (then
// they are compared with it where they would go, never put together).
struct KeptFileEntries;
struct FileEntriesDraft {
  std::vector<std::string> runs;
  // Per run, where each of its elements takes its "subsystem" member in
  // the run's text, in order.
  std::vector<std::vector<std::uint32_t>> places;
  std::size_t count = 0;
  // Made with keys (below): each entry's key, the build's, and per run
  // where each of its elements ends in the run's text (for the stretches
  // kept beside the file written).
  std::vector<std::uint64_t> keys;
  std::uint64_t build = 0;
  std::vector<std::vector<std::uint32_t>> ends;
  // When the keys beside the file in place held: the entries whose
  // elements are taken from it, and the few drafted apart (`runs` is then
  // empty).
  std::shared_ptr<KeptFileEntries> kept;
};
[[nodiscard]] FileEntriesDraft draft_file_entries(const std::vector<FileEntry>& entries);
// The same for a generate that keeps, beside the files.json at `path`
// ("files.keys"), each entry's key, its subsystem's and the stretch its
// element fills, with the stamp of the version they describe and `build`
// (a hash of the program's identity, as the element's bytes depend on
// it). `keys[i]` is entry i's key, of every field its element is made
// from. When the keys beside the file in place are of that version and
// that build, only the entries whose key it does not hold are drafted: the
// others' elements are taken from the file as they stand (their subsystem
// member put right where it changed), and a file whose every element and
// subsystem is the same is left as it is, unread. Otherwise the whole text
// is drafted as above. Either way the writer keeps the keys of the version
// it leaves in place.
[[nodiscard]] FileEntriesDraft draft_file_entries(const std::vector<FileEntry>& entries,
                                                  const std::filesystem::path& path, std::vector<std::uint64_t> keys,
                                                  std::uint64_t build);
// With `taken`, whether the keys beside the file in place served, and how
// many elements were drafted then (the entries the version in place did
// not hold, and those whose subsystem changed), are put there.
struct FileEntriesTaken {
  bool served = false;
  std::size_t drafted = 0;
};
[[nodiscard]] core::Status write_file_entries_file(const std::filesystem::path& path, FileEntriesDraft draft,
                                                   const std::function<const std::string*(std::size_t)>& subsystem,
                                                   FileEntriesTaken* taken = nullptr);
// What the writer keeps beside the files.json whose status is `st`
// ("files.keys"): the build that wrote it and, per element, its entry's
// key, its subsystem's key (0 for none) and the stretch [begin, end) it
// fills, from the start of its "{" line to its "}". An element's bytes are
// those of its two keys for that build. None when the keys are missing,
// damaged, of another version, or do not tile the file's elements.
struct KeptFileEntry {
  std::uint64_t key = 0, name = 0, begin = 0, end = 0;
};
struct KeptFileKeys {
  std::uint64_t build = 0;
  std::vector<KeptFileEntry> entries;
};
[[nodiscard]] std::optional<KeptFileKeys> read_kept_file_keys(const std::filesystem::path& files,
                                                              const struct stat& st);

// Rewrites the symbols.json at `path` without the entries whose `file` is
// one of `files` and with `added` appended after the rest, as the refresh of
// a few files does: the kept entries keep their order and their bytes. The
// file is never parsed when it is laid out as write_symbols_file writes it
// (its entries are found by their "file" lines and copied over as they
// stand); otherwise it is read, filtered and written whole, with the same
// text. Where the entries of each file lie in the new version is kept beside
// it ("symbols.spans" next to symbols.json, with the version's stamp), so a
// later refresh reads neither the whole file nor a search of it while that
// still describes the file. Failures: "Cannot read symbols.json: <error>", "Cannot parse
// symbols.json: <error>", "Cannot write symbols.json: <error>".
[[nodiscard]] core::Status replace_symbols_of_files(const std::filesystem::path& path,
                                                    const std::vector<std::string>& files,
                                                    const std::vector<SymbolEntry>& added);
// The same with the added entries made by `make_added`, which runs beside
// the copying of the kept ones (on a thread of its own), after symbols.json
// was opened: a failure to read it is found before anything is made.
[[nodiscard]] core::Status replace_symbols_of_files_made_by(
    const std::filesystem::path& path, const std::vector<std::string>& files,
    const std::function<std::vector<SymbolEntry>()>& make_added);
// The same, but a file laid out as the writer lays it out that already holds
// the new entries, each file's in one stretch with the bytes they would be
// written with, is left as it is (its entries where they are, its stamp
// unchanged, so the tables made from it still describe it): an edit that
// moves no symbol and changes none of what is recorded of it. The new
// entries are then made before anything is copied. Whether the file was
// written; the same failures.
//
// `moved`, when given and the file is written as the writer lays it out, is
// told the status of the version replaced (as read, before anything was
// copied), that of the version in place, and where each stretch of entries
// copied over lay in the one and lies in the other: what was kept about a
// stretch of the old version then holds for its place in the new one.
//
// `planned`, when set, is told before any byte is copied what the new
// version will hold (SymbolsPlan): what is made from the new version can be
// made while it is written. It is told only when the file is written as the
// writer lays it out, with kept entries and new ones after them.
struct SymbolsPlan;
struct SymbolsMoved {
  struct Move {
    std::uint64_t old_begin = 0, old_end = 0, new_begin = 0;
  };
  struct stat before {};
  struct stat after {};
  bool placed = false;  // both statuses taken and every move listed
  std::vector<Move> moves;
  std::function<void(const SymbolsPlan&)> planned;
};
// The new version of symbols.json as planned before it is written: the
// status of the version it replaces, where each stretch of that one's kept
// entries lands (as SymbolsMoved lists them), and the text of the new
// entries with where it begins; the list's end "\n]" follows it.
struct SymbolsPlan {
  struct stat before {};
  std::vector<SymbolsMoved::Move> moves;
  std::string_view appended;
  std::uint64_t appended_at = 0;
};
[[nodiscard]] core::Result<bool> replace_changed_symbols_of_files(
    const std::filesystem::path& path, const std::vector<std::string>& files,
    const std::function<std::vector<SymbolEntry>()>& make_added, SymbolsMoved* moved = nullptr);

}  // namespace lorvex
