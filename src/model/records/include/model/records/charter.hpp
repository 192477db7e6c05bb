// The project charter: purpose, audience, success and non-goals. The charter
// commands own the content rules (trimming, lengths, stamping); the record
// carries whatever it holds.
#pragma once

#include <string>

#include "toml/record.hpp"

namespace model::records {

struct Charter {
  std::string purpose;
  std::string audience;
  std::string success;
  std::string non_goals;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const Charter&, const Charter&) = default;
};

}  // namespace model::records

template <>
struct toml::RecordTraits<model::records::Charter> {
  static constexpr std::string_view name = "Charter";
  static const auto& fields() {
    using model::records::Charter;
    static const auto f = std::make_tuple(toml::required("purpose", &Charter::purpose),
                                          toml::defaulted("audience", &Charter::audience).skip_empty(),
                                          toml::defaulted("success", &Charter::success).skip_empty(),
                                          toml::defaulted("non_goals", &Charter::non_goals).skip_empty(),
                                          toml::required("created_at", &Charter::created_at),
                                          toml::required("updated_at", &Charter::updated_at));
    return f;
  }
};
