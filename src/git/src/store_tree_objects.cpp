// Tree objects of the store: git's tree order and the writing of tree
// objects (see store_tree_objects.hpp).
#include "store_tree_objects.hpp"

#include "loose_objects.hpp"

namespace git::detail {

bool is_forbidden_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return true;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return true;
  // Only ASCII letters are folded, and only for names of four bytes: ".GIT" is refused,
  // ".gitignore" passes.
  if (name.size() == 4) {
    std::string lower(name);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == ".git") return true;
  }
  return false;
}

std::vector<std::uint32_t> tree_ordering(const std::vector<TreeEntry>& entries) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].name;
    std::uint64_t key = 0;
    // The first byte ends up highest, so comparing integers compares names bytewise. File "ab"
    // gives 61 62 00, "ab.c" 61 62 2e and folder "ab" 61 62 2f, which is their tree order.
    for (std::size_t k = 0; k < 8; ++k) {
      unsigned char c = 0;
      if (k < name.size()) c = static_cast<unsigned char>(name[k]);
      else if (k == name.size() && entries[i].mode == GIT_FILEMODE_TREE) c = '/';
      key = key << 8 | c;
    }
    keys[i] = {key, static_cast<std::uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    // Equal keys say nothing beyond eight bytes: "record-10" and "record-11" share "record-1", and
    // the full comparison decides.
    if (a.first != b.first) return a.first < b.first;
    return tree_order(entries[a.second], entries[b.second]);
  });
  std::vector<std::uint32_t> order(keys.size());
  // `order[i]` is the index of the entry that belongs at place i; the entries themselves are not
  // moved.
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].second;
  return order;
}

int write_tree_object(git_oid* out, const TreeSink& sink, const std::vector<TreeEntry>& entries) {
  // Any mode other than tree or link is written as a plain file, an executable one included.
  auto mode_text = [](git_filemode_t mode) -> std::string_view {
    switch (mode) {
      case GIT_FILEMODE_TREE: return "40000 ";
      case GIT_FILEMODE_LINK: return "120000 ";
      default: return "100644 ";
    }
  };
  std::size_t size = 0;
  // This sum must match the copying below byte for byte, as the loop there checks no bounds. A
  // file "a.rec" takes 7 + 5 + 1 + 20 = 33 bytes.
  for (const auto& e : entries) size += mode_text(e.mode).size() + e.name.size() + 1 + GIT_OID_RAWSZ;
  // Thousands of entries: each is copied into its place, the size known.
  std::string buffer(size, '\0');
  char* at = buffer.data();
  for (const auto& e : entries) {
    const std::string_view mode = mode_text(e.mode);
    std::memcpy(at, mode.data(), mode.size());
    at += mode.size();
    std::memcpy(at, e.name.data(), e.name.size());
    at += e.name.size() + 1;  // the NUL is there already
    std::memcpy(at, e.oid.id, GIT_OID_RAWSZ);
    at += GIT_OID_RAWSZ;
  }
  return write_tree_body(out, sink, buffer);
}

int write_tree_body(git_oid* out, const TreeSink& sink, std::string_view body) {
  *out = loose::tree_id(body);
  // The id is already set here, so a caller without a database still gets it.
  if (sink.odb == nullptr) return 0;
  if (!sink.objects_dir.empty()) {
    if (loose::freshen(sink.objects_dir, *out)) return 0;
    // NO_REFRESH keeps a miss, the usual case for a new tree, from making libgit2 rescan its
    // packs. An object missed that way is merely written once more.
    if (git_odb_exists_ext(sink.odb, out, GIT_ODB_LOOKUP_NO_REFRESH)) return 0;
    if (loose::write_tree(sink.objects_dir, *out, body).empty()) return 0;
  }
  // libgit2 writes it, or says why it cannot.
  return git_odb_write(out, sink.odb, body.data(), body.size(), GIT_OBJECT_TREE);
}

}  // namespace git::detail
