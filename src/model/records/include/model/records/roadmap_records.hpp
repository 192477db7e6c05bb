// Milestones, epics and the roadmap. Milestones and epics are stored one
// record a shard and, in the legacy whole-store document, as registries; the
// roadmap is a value of `store.meta` (always written there, even empty).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toml/record.hpp"

namespace model::records {

enum class MilestoneStatus : std::uint8_t { Open, Closed };

struct MilestoneRecord {
  std::string milestone_id;
  std::string title;
  MilestoneStatus status = MilestoneStatus::Open;
  std::optional<std::string> target_version;
  std::string recorded_at;
  std::optional<std::string> closed_at;

  friend bool operator==(const MilestoneRecord&, const MilestoneRecord&) = default;
};

struct MilestoneRegistry {
  std::vector<MilestoneRecord> entries;

  friend bool operator==(const MilestoneRegistry&, const MilestoneRegistry&) = default;
};

// An issue belongs to an epic when its id begins with `prefix` and "-".
struct EpicRecord {
  std::string prefix;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> milestone_id;

  // Equal when all four values are: an unchanged epic is not rewritten.
  friend bool operator==(const EpicRecord&, const EpicRecord&) = default;
};

struct EpicRegistry {
  std::vector<EpicRecord> entries;

  friend bool operator==(const EpicRegistry&, const EpicRegistry&) = default;
};

struct RoadmapStore {
  std::vector<std::string> sequence;  // epic prefixes, first entry first

  friend bool operator==(const RoadmapStore&, const RoadmapStore&) = default;
};

}  // namespace model::records

template <>
struct toml::EnumNames<model::records::MilestoneStatus> {
  static constexpr std::array values{
      std::pair{model::records::MilestoneStatus::Open, std::string_view{"open"}},
      std::pair{model::records::MilestoneStatus::Closed, std::string_view{"closed"}},
  };
};

template <>
struct toml::RecordTraits<model::records::MilestoneRecord> {
  using R = model::records::MilestoneRecord;
  static constexpr std::string_view name = "MilestoneRecord";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(toml::required("milestone_id", &R::milestone_id),                              //
                        toml::required("title", &R::title),                                            //
                        toml::defaulted("status", &R::status, model::records::MilestoneStatus::Open),  //
                        toml::defaulted("target_version", &R::target_version),                         //
                        toml::required("recorded_at", &R::recorded_at),                                //
                        toml::defaulted("closed_at", &R::closed_at));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::MilestoneRegistry> {
  using R = model::records::MilestoneRegistry;
  static constexpr std::string_view name = "MilestoneRegistry";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("entries", &R::entries).skip_empty());
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::EpicRecord> {
  using R = model::records::EpicRecord;
  static constexpr std::string_view name = "EpicRecord";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("prefix", &R::prefix),                 //
                                          toml::required("name", &R::name),                     //
                                          toml::defaulted("description", &R::description),      //
                                          toml::defaulted("milestone_id", &R::milestone_id));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::EpicRegistry> {
  using R = model::records::EpicRegistry;
  static constexpr std::string_view name = "EpicRegistry";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("entries", &R::entries).skip_empty());
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::RoadmapStore> {
  using R = model::records::RoadmapStore;
  static constexpr std::string_view name = "RoadmapStore";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("sequence", &R::sequence).skip_empty());
    return f;
  }
};
