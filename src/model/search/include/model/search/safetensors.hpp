// A read-only, memory-mapped safetensors file of 32-bit float tensors.
//
// Layout: an 8-byte little-endian header length N, N bytes of JSON naming
// each tensor's dtype, shape and [begin, end) byte offsets into the data that
// follows, then the data. Every tensor's offsets, shape and element size are
// checked against the file size when the file is opened, so a damaged or
// hostile file is refused with a reason instead of being read out of bounds.
// Tensors of other dtypes (an integer buffer a checkpoint carries along) are
// checked the same way and kept without data; a user that needs one as F32
// refuses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace model::search {

struct TensorView {
  std::string dtype;  // "F32", "F16", "I64", ...
  std::vector<std::size_t> shape;
  std::span<const float> data;  // F32 only: row-major, product(shape) elements
};

class SafetensorsFile {
 public:
  SafetensorsFile(const SafetensorsFile&) = delete;
  SafetensorsFile& operator=(const SafetensorsFile&) = delete;
  SafetensorsFile(SafetensorsFile&&) noexcept;
  SafetensorsFile& operator=(SafetensorsFile&&) noexcept;
  ~SafetensorsFile();

  // Maps and checks the whole file. Errors name the file or the tensor.
  [[nodiscard]] static core::Result<SafetensorsFile> open(const std::filesystem::path& path);

  // The tensor by name, or nullptr.
  [[nodiscard]] const TensorView* find(const std::string& name) const;
  [[nodiscard]] const std::map<std::string, TensorView>& tensors() const { return tensors_; }

 private:
  SafetensorsFile() = default;
  void release();

  void* base_ = nullptr;
  std::size_t size_ = 0;
  // Tensors whose data is not 4-byte aligned in the file are copied here.
  std::vector<std::unique_ptr<float[]>> copies_;
  std::map<std::string, TensorView> tensors_;
};

// Writes a file of F32 tensors (for tests and benchmarks that build models).
struct TensorToWrite {
  std::string name;
  std::vector<std::size_t> shape;
  std::vector<float> data;
  std::string dtype = "F32";
  std::string raw;  // the bytes of a tensor of another dtype
};
[[nodiscard]] core::Status write_safetensors(const std::filesystem::path& path, const std::vector<TensorToWrite>& tensors);

}  // namespace model::search
