// Texts held compressed between the analysis of a file and the stages that
// read it again. The fastest zstd level: a C source packs to about a
// quarter of its size at several hundred megabytes a second per thread.
#include <zstd.h>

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

}  // namespace

PackedText::PackedText(std::string_view text) : size_(text.size()) {
  if (text.empty()) return;
  bytes_.resize(ZSTD_compressBound(text.size()));
  ZSTD_CCtx* cctx = contexts().pack;
  const std::size_t n = cctx ? ZSTD_compressCCtx(cctx, bytes_.data(), bytes_.size(), text.data(), text.size(), 1)
                             : ZSTD_compress(bytes_.data(), bytes_.size(), text.data(), text.size(), 1);
  if (ZSTD_isError(n)) {
    bytes_.assign(text);
    whole_ = true;
    return;
  }
  bytes_.resize(n);
  bytes_.shrink_to_fit();
}

std::string PackedText::unpack() const {
  if (whole_ || size_ == 0) return bytes_;
  std::string out(size_, '\0');
  ZSTD_DCtx* dctx = contexts().unpack;
  const std::size_t n = dctx ? ZSTD_decompressDCtx(dctx, out.data(), out.size(), bytes_.data(), bytes_.size())
                             : ZSTD_decompress(out.data(), out.size(), bytes_.data(), bytes_.size());
  if (ZSTD_isError(n) || n != size_) out.clear();  // never happens to a frame packed here
  return out;
}

}  // namespace lorvex::pipeline
