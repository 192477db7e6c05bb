// Texts held compressed between the analysis of a file and the stages that
// read it again. The fastest zstd level: a C source packs to about a
// quarter of its size at several hundred megabytes a second per thread.
#include <zstd.h>

#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {

PackedText::PackedText(std::string_view text) : size_(text.size()) {
  if (text.empty()) return;
  bytes_.resize(ZSTD_compressBound(text.size()));
  const std::size_t n = ZSTD_compress(bytes_.data(), bytes_.size(), text.data(), text.size(), 1);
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
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), bytes_.data(), bytes_.size());
  if (ZSTD_isError(n) || n != size_) out.clear();  // never happens to a frame packed here
  return out;
}

}  // namespace lorvex::pipeline
