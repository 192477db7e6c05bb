// The store's folders listed as a walk of the store takes them: which
// entries stay out of the store tree (machine-local names), each entry's
// kind, the entries put in git's tree order, and the `.rec` names a records
// folder's listing holds.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "store_tree_objects.hpp"

namespace git::detail {

// What one folder of the store holds: its entries in tree order (the mode
// says only the kind yet). In that order, not the listing's, so that the
// walk, which may run on another processor than the listing did, reads
// them one after another.
struct FolderListing {
  std::vector<TreeEntry> entries;
};

// The kind a listing gives an entry of type `mode` (S_IF...).
[[nodiscard]] unsigned char listed_kind_of(mode_t mode);

// The tree entry mode of a file of kind `kind` (S_IF...); none for what a
// tree does not record (sockets, fifos, devices).
[[nodiscard]] std::optional<git_filemode_t> tree_mode_of(mode_t kind);

inline bool is_record_name(std::string_view name) { return name.size() > 4 && name.ends_with(".rec"); }

// Lists the open folder `dir_fd` (`dir`) as a walk takes it: machine-local
// names left out (each handed to `left_out`, when given, with the kind the
// listing gives it), each entry's kind from the listing.
[[nodiscard]] core::Result<FolderListing> list_store_folder(
    int dir_fd, const std::filesystem::path& dir, bool top_level, std::size_t expected,
    const std::function<void(std::string_view, unsigned char)>& left_out = {});

// The `.rec` names of a records folder listed as a walk lists it, with the
// names that listing leaves out (`left_out`, each with the kind the listing
// gave it), in byte order: the names the store's reader lists. Beside each,
// whether it may change unheard (a folder, a link).
struct RecordNames {
  std::vector<std::string> names;
  std::vector<char> unheard;
};
[[nodiscard]] RecordNames record_names_of(const FolderListing& listing,
                                          const std::vector<std::pair<std::string, unsigned char>>& left_out);

}  // namespace git::detail
