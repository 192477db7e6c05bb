// Texts held compressed between the analysis of a file and the stages that
// read it again. The fastest zstd level: a C source packs to about a
// quarter of its size at several hundred megabytes a second per thread.
#include <zstd.h>

#include <cstring>

#include "core/descriptor.hpp"
#include "core/fnv.hpp"
#include "lorvex_index/mapped_file.hpp"
#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {
namespace {

// One context per thread, made once: a context made for each text costs
// more than packing a small one.
struct Contexts {
  ZSTD_CCtx* pack = ZSTD_createCCtx();
  ZSTD_DCtx* unpack = ZSTD_createDCtx();
  Contexts() = default;
  Contexts(const Contexts&) = delete;
  Contexts& operator=(const Contexts&) = delete;
  ~Contexts() {
    ZSTD_freeCCtx(pack);
    ZSTD_freeDCtx(unpack);
  }
};
Contexts& contexts() {
  thread_local Contexts c;
  return c;
}

// A frame packs at most this much: the output buffer a frame needs stays
// small whatever the size of the text.
constexpr std::size_t kFrameBytes = std::size_t{4} << 20;

// Unpacks frames laid end to end (they decompress as one text) into `out`,
// which then holds `size` bytes; false when they are not such frames. Only
// room past what `out` held is cleared first.
bool unpack_frames_to(std::string_view bytes, std::size_t size, char* out) {
  ZSTD_DCtx* dctx = contexts().unpack;
  const std::size_t n = dctx ? ZSTD_decompressDCtx(dctx, out, size, bytes.data(), bytes.size())
                             : ZSTD_decompress(out, size, bytes.data(), bytes.size());
  return !ZSTD_isError(n) && n == size;
}

bool unpack_frames_into(std::string_view bytes, std::size_t size, std::string& out) {
  out.resize(size);
  return unpack_frames_to(bytes, size, out.data());
}

std::string unpack_frames(std::string_view bytes, std::size_t size) {
  std::string out;
  if (!unpack_frames_into(bytes, size, out)) out.clear();  // never happens to frames packed here
  return out;
}

}  // namespace

void PackedText::Builder::append(std::string_view piece) {
  while (!piece.empty()) {
    if (whole_) {
      bytes_ += piece;
      packed_ += piece.size();
      return;
    }
    if (pending_.empty() && piece.size() >= kFrameBytes) {
      // A whole frame of the piece, packed where it lies.
      pack(piece.substr(0, kFrameBytes));
      piece.remove_prefix(kFrameBytes);
      continue;
    }
    const std::size_t take = std::min(piece.size(), kFrameBytes - pending_.size());
    pending_ += piece.substr(0, take);
    piece.remove_prefix(take);
    if (pending_.size() == kFrameBytes) flush();
  }
}

void PackedText::Builder::flush() {
  if (pending_.empty()) return;
  pack(pending_);
  pending_.clear();
}

// Appends `chunk` to the packed bytes as one frame; a chunk that cannot be
// packed turns what was packed so far back into text, and everything from
// there on is kept as it is.
void PackedText::Builder::pack(std::string_view chunk) {
  const std::size_t at = bytes_.size();
  bytes_.resize(at + ZSTD_compressBound(chunk.size()));
  char* frame = bytes_.data() + at;
  const std::size_t room = bytes_.size() - at;
  ZSTD_CCtx* cctx = contexts().pack;
  const std::size_t n = cctx ? ZSTD_compressCCtx(cctx, frame, room, chunk.data(), chunk.size(), 1)
                             : ZSTD_compress(frame, room, chunk.data(), chunk.size(), 1);
  if (ZSTD_isError(n)) {
    bytes_.resize(at);
    bytes_ = unpack_frames(bytes_, packed_);
    bytes_ += chunk;
    whole_ = true;
    frame_ends_.clear();
  } else {
    if (at > 0) frame_ends_.push_back(at);
    bytes_.resize(at + n);
  }
  packed_ += chunk.size();
}

PackedText PackedText::Builder::finish() {
  flush();
  PackedText out;
  out.bytes_ = std::move(bytes_);
  out.bytes_.shrink_to_fit();
  out.size_ = packed_;
  out.whole_ = whole_;
  out.frame_ends_ = std::move(frame_ends_);
  out.frame_ends_.shrink_to_fit();
  out.digest_ = out.digest_of_bytes();
  out.digest_known_ = true;
  *this = Builder();
  return out;
}

PackedText::PackedText(std::string_view text) {
  Builder builder;
  builder.append(text);
  *this = builder.finish();
}

std::optional<std::string_view> PackedText::bytes(std::size_t from, std::size_t n) const {
  if (!kept_file_) return std::string_view(bytes_).substr(from, n);
  n = std::min(n, kept_size_ - from);
  thread_local std::string buffer;  // used again by each text the thread reads back
  if (!read_into_held_buffer(buffer, kept_file_->get(), kept_at_ + from, n)) return std::nullopt;
  return std::string_view(buffer);
}

void size_held_buffer(std::string& buffer, std::size_t n) {
  constexpr std::size_t kHeldBufferBytes = std::size_t{1} << 20;
  if (buffer.capacity() > kHeldBufferBytes && n <= kHeldBufferBytes) std::string().swap(buffer);
  // No byte is cleared first: the caller fills those it reads (a thread
  // that reads tens of thousands of entries of every size would clear
  // most of them).
  buffer.resize_and_overwrite(n, [n](char*, std::size_t) { return n; });
}

bool read_into_held_buffer(std::string& buffer, int fd, std::uint64_t offset, std::size_t n) {
  size_held_buffer(buffer, n);
  return core::read_fully_at(fd, offset, buffer.data(), n);
}

std::string PackedText::unpack() const {
  const auto packed = bytes();
  if (!packed) return {};  // never happens to a text whose file this run keeps as it was
  if (whole_ || size_ == 0) return std::string(*packed);
  return unpack_frames(*packed, size_);
}

bool PackedText::unpack_to(char* out) const {
  const auto packed = bytes();
  if (!packed) return false;
  if (whole_ || size_ == 0) {
    if (size_ > 0) std::memcpy(out, packed->data(), size_);
    return true;
  }
  return unpack_frames_to(*packed, size_, out);
}

std::size_t PackedText::piece_count() const { return whole_ || size_ == 0 ? 1 : frame_ends_.size() + 1; }

std::size_t PackedText::piece_size(std::size_t piece) const {
  if (whole_ || size_ == 0) return size_;
  return piece < frame_ends_.size() ? kFrameBytes : size_ - kFrameBytes * frame_ends_.size();
}

std::string PackedText::unpack_piece(std::size_t piece) const {
  if (whole_ || size_ == 0) return unpack();
  const std::size_t from = piece == 0 ? 0 : frame_ends_[piece - 1];
  const std::size_t to = piece < frame_ends_.size() ? frame_ends_[piece] : std::string_view::npos;
  const auto packed = bytes(from, to == std::string_view::npos ? to : to - from);
  if (!packed) return {};
  return unpack_frames(*packed, piece_size(piece));
}

std::uint64_t PackedText::digest() const { return digest_known_ ? digest_ : digest_of_bytes(); }

std::uint64_t PackedText::digest_of_bytes() const {
  std::uint64_t h = core::fnv1a64_words(bytes().value_or(std::string_view()));
  for (const std::uint64_t v : {static_cast<std::uint64_t>(size_), static_cast<std::uint64_t>(whole_)})
    h = (h ^ v) * core::kFnvPrime;
  for (const std::size_t end : frame_ends_) h = (h ^ end) * core::kFnvPrime;
  return h;
}

}  // namespace lorvex::pipeline
