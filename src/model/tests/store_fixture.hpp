// Real temporary stores for the store file, read, write and entry-point tests.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "model/records/project_store.hpp"
#include "model/store/store_files.hpp"

namespace store_test {
namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the pattern must be a mutable string of its own;
    // path_ then keeps a copy of the finished name.
    std::string pattern = (fs::temp_directory_path() / "kavel-store-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken the owner's rights off this folder, and without them remove_all could
    // not list or delete its entries. Only the top folder is restored, not those below it. Passing
    // `ec` keeps both calls from throwing file system errors out of the destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  // A copy would hold the same path, and whichever object died first would delete the folder under
  // the other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline model::records::IssueRecord issue(std::string id, std::string title = "a title") {
  model::records::IssueRecord r;
  r.issue_id = std::move(id);
  r.title = std::move(title);
  r.document_id = "issues";
  return r;
}

// The creation time is fixed so that runs do not differ by clock. Issues keep the order of `ids`,
// repeats included; the default gives ISS-1 and ISS-2, plus the one person "ana".
inline model::records::ProjectStore sample_store(const fs::path& workspace, std::vector<std::string> ids = {"ISS-1", "ISS-2"}) {
  model::records::ProjectStore store = model::records::new_project_store(workspace.string(), "2026-01-02T03:04:05Z");
  for (auto& id : ids) store.issues.entries.push_back(issue(id));
  model::records::PersonRecord person;
  person.user_id = "ana";
  person.name = "Ana";
  store.people.entries.push_back(person);
  return store;
}

// Binary mode keeps the bytes exact; a file that does not open reads as "".
inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates and rewrites in place, so an existing file keeps its inode. The parent folder must
// already exist.
inline void spit(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The decompressed text of a store file.
inline std::string text_of(const fs::path& path) {
  // A failed decompression marks the test failed but lets it run on with an empty text.
  auto text = model::store::zstd_decompress(slurp(path));
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string{};
}

// Replaces a store file with `text`, compressed as the writers do.
inline void put_text(const fs::path& path, std::string_view text) {
  // spit creates no folders, so the parent has to be there first.
  fs::create_directories(path.parent_path());
  spit(path, *model::store::zstd_compress(text));
}

// Comparing the number before and after a save tells a file replaced by a rename from one left
// alone or rewritten in place.
inline ino_t inode(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

}  // namespace store_test
