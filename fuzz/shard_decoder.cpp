// Shards and store.meta arrive from any remote that can push the store ref.
// Whatever the bytes, the decoder gives a record or an error; a record it
// decodes is encoded again at both wire formats (or refused by the encoder)
// and decodes to the same record.
//
// The first input byte steers: bit 0 set means the rest is shard text that
// this program compresses first (so the fuzzer reaches the TOML, envelope
// and record layers instead of spending itself on zstd frames); bits 1-3
// pick the record type.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "model/store/store_files.hpp"

namespace {

const std::filesystem::path kPath = "fuzz/records/R-1.rec";

template <class R>
core::Result<std::string> encode(const R& record, std::uint32_t wire_format_version) {
  if constexpr (std::is_same_v<R, model::store::StoreMeta>) {
    (void)wire_format_version;
    return model::store::encode_store_meta_file(kPath, record);
  } else {
    return model::store::encode_record_file(kPath, record, wire_format_version);
  }
}

template <class R>
void check(std::string_view bytes) {
  auto record = model::store::decode_shard_bytes<R>(bytes, kPath);
  if (!record) {
    FUZZ_REQUIRE(!record.error().message.empty());
    return;
  }
  for (std::uint32_t wire : {2u, 3u}) {
    auto encoded = encode(*record, wire);
    if (!encoded) continue;  // a record without a form at this format is refused, not written
    auto again = model::store::decode_shard_bytes<R>(*encoded, kPath);
    FUZZ_REQUIRE(again, again ? std::string() : again.error().message);
    FUZZ_REQUIRE(*again == *record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t steer = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string bytes(rest);
  if (steer & 1) {
    auto compressed = model::store::zstd_compress(rest, 1);
    if (!compressed) return 0;
    bytes = std::move(*compressed);
  }
  switch ((steer >> 1) & 7) {
    case 0: check<model::records::IssueRecord>(bytes); break;
    case 1: check<model::store::StoreMeta>(bytes); break;
    case 2: check<model::records::DecisionRecord>(bytes); break;
    case 3: check<model::records::MilestoneRecord>(bytes); break;
    case 4: check<model::records::PersonRecord>(bytes); break;
    default: break;
  }
  return 0;
}
