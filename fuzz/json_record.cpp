// The JSON record reader takes index files and service configurations that
// anyone may have edited. Whatever the bytes, it gives a record or an error
// with a position; a record it accepts is written back by the pretty writer
// to text that reads as the same record. The general JSON value reader
// (nlohmann underneath) is held to the same round trip.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "fuzz_check.hpp"
#include "service_config.hpp"

namespace {

enum class Shape { Circle, Square, Line };

// Every kind of field the record reader knows, nested once.
struct Inner {
  std::string name;
  std::optional<std::int64_t> offset;
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Sample {
  std::string text;
  std::uint32_t count = 0;
  std::int64_t delta = 0;
  double ratio = 0.0;
  bool flag = false;
  std::optional<std::string> note;
  std::vector<std::string> items;
  std::map<std::string, std::uint8_t> weights;
  std::vector<std::pair<std::string, std::string>> pairs;
  Shape shape = Shape::Circle;
  std::vector<Inner> inner;
  friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace

template <>
struct core::JsonEnumNames<Shape> {
  static constexpr std::array values{std::pair{Shape::Circle, std::string_view{"circle"}},
                                     std::pair{Shape::Square, std::string_view{"square"}},
                                     std::pair{Shape::Line, std::string_view{"line"}}};
};

template <>
struct core::JsonRecordTraits<Inner> {
  static constexpr std::string_view name = "Inner";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(core::json_required("name", &Inner::name), core::json_optional("offset", &Inner::offset));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<Sample> {
  static constexpr std::string_view name = "Sample";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        core::json_required("text", &Sample::text), core::json_required("count", &Sample::count),
        core::json_defaulted("delta", &Sample::delta), core::json_defaulted("ratio", &Sample::ratio),
        core::json_defaulted("flag", &Sample::flag, core::JsonWriteRule::OnlyTrue),
        core::json_nullable("note", &Sample::note),
        core::json_defaulted("items", &Sample::items, core::JsonWriteRule::OmitEmpty).with_alias("list"),
        core::json_defaulted("weights", &Sample::weights), core::json_defaulted("pairs", &Sample::pairs),
        core::json_defaulted("shape", &Sample::shape), core::json_defaulted("inner", &Sample::inner));
    return f;
  }
};

namespace {

// A read error carries a position unless the text was read whole.
template <class T>
void check_round_trip(std::string_view text) {
  auto record = core::json_from_text<T>(text);
  if (!record) {
    FUZZ_REQUIRE(record.error().line != 0, record.error().text());
    FUZZ_REQUIRE(!record.error().message.empty());
    return;
  }
  std::string written = core::to_pretty_json_text(*record);
  auto again = core::json_from_text<T>(written);
  FUZZ_REQUIRE(again, again ? std::string() : again.error().text() + " in " + written);
  FUZZ_REQUIRE(*again == *record, written);
  FUZZ_REQUIRE(core::to_pretty_json_text(*again) == written, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip<Sample>(text);
  check_round_trip<stavik::WindowsServiceHostConfig>(text);

  auto config = stavik::parse_service_config(text);
  FUZZ_REQUIRE(config || config.error().message.find(" at line ") != std::string::npos, config.error().message);

  auto value = core::parse_json(text);
  if (value) {
    std::string compact = core::to_compact_json(*value);
    auto again = core::parse_json(compact);
    FUZZ_REQUIRE(again, compact);
    FUZZ_REQUIRE(*again == *value, compact);
    FUZZ_REQUIRE(core::parse_json(core::to_pretty_json(*value)), compact);
  }
  return 0;
}
