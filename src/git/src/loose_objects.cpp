/*
 * Computes tree ids and stores trees as loose object files, using OpenSSL for the hash and zlib
 * for the stream. Writing and reading share one layout: a "tree <size>" header with a NUL, then
 * the body, in a file whose path comes from the id. The writer trusts the id it is given, so
 * callers must pass the one computed from the same body, while the reader hashes what it finds and
 * rejects a mismatch.
 */
#include "loose_objects.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "core/fs.hpp"

namespace git::loose {

namespace fs = std::filesystem;

namespace {

// The NUL is part of the header and of the hash: a body of 37 bytes gives "tree 37" and a NUL, 8
// bytes in all. The buffer has room for the 20 digits of the largest 64-bit size.
std::string header_of(std::size_t size) {
  std::string header = "tree ";
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size);
  header.append(digits, end);
  header.push_back('\0');
  return header;
}

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Feeding the header and body one after the other gives the hash of the two joined, without
// copying a large body. `out` is written only on success.
bool sha1(std::string_view header, std::string_view body, git_oid& out) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), header.data(), header.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), body.data(), body.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1 ||
      size != GIT_OID_RAWSZ)
    return false;
  std::memcpy(out.id, digest, GIT_OID_RAWSZ);
  return true;
}

// The 40 hex digits split into a folder of 2 and a file name of 38, which is git's own layout.
fs::path object_path(const fs::path& objects_dir, const git_oid& id) {
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  return objects_dir / std::string(hex, 2) / std::string(hex + 2);
}

// The zlib stream of `header` and `body`, stored without compression.
std::optional<std::string> stored_stream(std::string_view header, std::string_view body) {
  z_stream z{};
  if (deflateInit(&z, Z_NO_COMPRESSION) != Z_OK) return std::nullopt;
  // deflateBound gives the most the stream can take, so the output never has to grow between the
  // two deflate calls.
  std::string out(deflateBound(&z, static_cast<uLong>(header.size() + body.size())), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(header.data()));
  z.avail_in = static_cast<uInt>(header.size());
  int rc = deflate(&z, Z_NO_FLUSH);
  if (rc == Z_OK) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    // Z_FINISH comes only with the body, so both parts form one stream; ending it after the header
    // would cut the body off.
    rc = deflate(&z, Z_FINISH);
  }
  const std::size_t written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace

// If OpenSSL cannot give a SHA-1, libgit2 computes the same id.
git_oid tree_id(std::string_view body) {
  git_oid id{};
  if (!sha1(header_of(body.size()), body, id)) git_odb_hash(&id, body.data(), body.size(), GIT_OBJECT_TREE);
  return id;
}

bool freshen(const fs::path& objects_dir, const git_oid& id) {
  const fs::path target = object_path(objects_dir, id);
  struct stat st{};
  // lstat does not follow links, so a symbolic link at the object's path does not count as the
  // object.
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  (void)::utimensat(AT_FDCWD, target.c_str(), nullptr, 0);
  return true;
}

std::string write_tree(const fs::path& objects_dir, const git_oid& id, std::string_view body) {
  const fs::path target = object_path(objects_dir, id);
  const fs::path folder = target.parent_path();
  // Objects whose ids start with the same two digits share this folder, so finding it there is
  // normal.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
    return "cannot create " + folder.string() + ": " + std::strerror(errno);
  auto stream = stored_stream(header_of(body.size()), body);
  if (!stream) return "cannot compress the object";
  // Named as git names its own unfinished objects, so that git's clean-up
  // takes one a crash left behind. Another writer may put the same object
  // there meanwhile: the bytes are the same, and the rename leaves one.
  const fs::path temporary =
      folder / ("tmp_obj_" + std::to_string(::getpid()) + "_" + target.filename().string().substr(0, 8));
  if (auto written = core::write_file_atomic_errno(
          target, *stream, {.mode = 0444, .sync = false, .temporary = temporary, .exclusive = true});
      !written)
    return "cannot write " + target.string() + ": " + core::error_text(written.error());
  return {};
}

std::optional<std::string> read_tree(const fs::path& objects_dir, const git_oid& id) {
  auto packed = core::read_file_errno(object_path(objects_dir, id), O_NOFOLLOW);
  if (!packed || packed->empty()) return std::nullopt;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  // A stream stored without compression is slightly longer than its content, so this size normally
  // suffices; the loop doubles it for compressed ones.
  std::string out(packed->size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(packed->data());
  z.avail_in = static_cast<uInt>(packed->size());
  int rc = Z_OK;
  // A truncated stream ends the loop too: with no input left, inflate returns Z_BUF_ERROR and not
  // Z_OK.
  while (rc == Z_OK) {
    if (z.total_out == out.size()) out.resize(out.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
  }
  const std::size_t size = z.total_out;
  // Bytes left after the end of the stream also make the file unusable.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  out.resize(size);
  // "tree <size>\0<body>", the size that of the body.
  const auto nul = out.find('\0');
  if (nul == std::string::npos || !out.starts_with("tree ")) return std::nullopt;
  std::size_t declared = 0;
  const char* digits = out.data() + 5;
  auto [end, ec] = std::from_chars(digits, out.data() + nul, declared);
  // The number must fill all the space up to the NUL and match the body: for "tree 37" the NUL is
  // at 7, so 45 bytes in total leave 45 - 7 - 1 = 37.
  if (ec != std::errc{} || end != out.data() + nul || nul == 5 || declared != size - nul - 1) return std::nullopt;
  std::string body = out.substr(nul + 1);
  // Hashing the body again catches damage that leaves the header and length intact.
  const git_oid found = tree_id(body);
  if (!git_oid_equal(&found, &id)) return std::nullopt;
  return body;
}

}  // namespace git::loose
