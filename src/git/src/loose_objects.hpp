// Loose objects of the store's large trees, hashed, written and read in
// this process. libgit2 hashes every object with a collision-detecting
// SHA-1 and deflates at zlib's default level; for the tree of a folder of
// thousands of records both cost more than the rest of a commit. These
// take the same ids (git's object id is SHA-1 of "<type> <size>\0<body>",
// whichever implementation computes it) and write objects git reads as its
// own.
#pragma once

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace git::loose {

// The id git gives a tree object with `body`.
[[nodiscard]] git_oid tree_id(std::string_view body);

// Whether `id` is a loose object under `objects_dir`; when it is, its time
// is set to now, as git does before it relies on an object it did not
// write (a pruning gc then takes it for a fresh one).
[[nodiscard]] bool freshen(const std::filesystem::path& objects_dir, const git_oid& id);

// Writes the tree `body` with id `id` as a loose object under
// `objects_dir` (the repository's objects folder), unless it is there
// already: a temporary file in the object's fan-out folder, renamed into
// place, read-only as git leaves its objects. The stream is zlib's
// without compression: a tree is mostly object ids, which do not compress,
// and deflating it dominated a commit. An empty text, or why it failed.
[[nodiscard]] std::string write_tree(const std::filesystem::path& objects_dir, const git_oid& id,
                                     std::string_view body);

// The body of the loose tree object `id` under `objects_dir`, checked
// against its id; none when there is no such loose object or it does not
// read back as that tree (the caller then asks libgit2, which also knows
// packs).
[[nodiscard]] std::optional<std::string> read_tree(const std::filesystem::path& objects_dir, const git_oid& id);

}  // namespace git::loose
