// The small records an issue carries beside its typed fields: shape facts,
// comments, extra fields, ownership audit entries and the version-impact
// assessment, with their TOML descriptors and JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "toml/record.hpp"

namespace model::records {

// ---- shape facts ---------------------------------------------------------------
// Four independent attestations; the first value of each axis is the routine side.

enum class ExecutionShape : unsigned char { Mechanical, Reasoning };
enum class ScopeShape : unsigned char { Closed, Open };
enum class AcceptanceShape : unsigned char { Decisive, ReviewNeeded };
enum class RiskShape : unsigned char { Ordinary, Protected };

[[nodiscard]] std::string_view shape_text(ExecutionShape v);
[[nodiscard]] std::string_view shape_text(ScopeShape v);
[[nodiscard]] std::string_view shape_text(AcceptanceShape v);
[[nodiscard]] std::string_view shape_text(RiskShape v);

struct IssueShapeFacts {
  std::optional<ExecutionShape> execution;
  std::optional<ScopeShape> scope;
  std::optional<AcceptanceShape> acceptance;
  std::optional<RiskShape> risk;

  // True when no axis is set; an issue then leaves out `shape_facts`.
  [[nodiscard]] bool empty() const { return !execution && !scope && !acceptance && !risk; }
  friend bool operator==(const IssueShapeFacts&, const IssueShapeFacts&) = default;
};

// Compact JSON of the set axes in declaration order, e.g.
// {"execution":"mechanical","risk":"protected"}; "{}" when none is set. The
// bytes feed the MCP idempotency key, so they never change.
void append_shape_facts_json(const IssueShapeFacts& facts, std::string& out);
[[nodiscard]] std::string shape_facts_json(const IssueShapeFacts& facts);

// ---- comments and extra fields ----------------------------------------------------

// One note of an issue's thread; identified by its position in the thread.
struct CommentRecord {
  std::string author;  // person id, trimmed; empty when unknown
  std::string at;      // RFC 3339 UTC, set once when added
  std::string text;
  friend bool operator==(const CommentRecord&, const CommentRecord&) = default;
};

// {"at":..,"author":..,"text":..} (members sorted by the JSON layer).
[[nodiscard]] core::Json comment_json(const CommentRecord& comment);

struct ExtraField {
  std::string name;
  std::string value;
  friend bool operator==(const ExtraField&, const ExtraField&) = default;
};

// The extra-field names the system writes.
inline constexpr std::string_view kShapeExecutionField = "kavel:shape:execution";
inline constexpr std::string_view kShapeScopeField = "kavel:shape:scope";
inline constexpr std::string_view kShapeAcceptanceField = "kavel:shape:acceptance";
inline constexpr std::string_view kShapeRiskField = "kavel:shape:risk";
inline constexpr std::string_view kMcpMutationIdField = "kavel:mcp:mutation_id";
inline constexpr std::string_view kVerificationRequirementsField = "kavel:verification_requirements";
inline constexpr std::string_view kVerificationResultsField = "kavel:verification_results";
inline constexpr std::string_view kVerificationWaiversField = "kavel:verification_waivers";
inline constexpr std::string_view kVerificationCandidateField = "kavel:verification_candidate";
// Landing facts are named kLandFieldPrefix + key. The landing identity keys
// are themselves prefixed, so their stored names carry the prefix twice
// ("kavel:land:kavel:land:commit"); stores written earlier hold those names.
inline constexpr std::string_view kLandFieldPrefix = "kavel:land:";
inline constexpr std::string_view kLandScopeKey = "scope";
inline constexpr std::string_view kLandFilesKey = "files";
inline constexpr std::string_view kLandPelliskVerificationKey = "pellisk_verification";
inline constexpr std::string_view kLandCommitKey = "kavel:land:commit";
inline constexpr std::string_view kLandTreeKey = "kavel:land:tree";

// The value of the first entry named `name`; none when there is no such entry.
[[nodiscard]] std::optional<std::string> extra_field(const std::vector<ExtraField>& fields, std::string_view name);
// Replaces the value of the first entry named `name` in place, or appends one.
void set_extra_field(std::vector<ExtraField>& fields, std::string_view name, std::string value);
// Removes every entry whose name is one of `names`; returns how many went.
std::size_t remove_extra_fields(std::vector<ExtraField>& fields, std::initializer_list<std::string_view> names);
// Landing facts: kLandFieldPrefix + key.
[[nodiscard]] std::string land_field_name(std::string_view key);
[[nodiscard]] std::optional<std::string> land_fact(const std::vector<ExtraField>& fields, std::string_view key);
void set_land_fact(std::vector<ExtraField>& fields, std::string_view key, std::string value);

// ---- ownership audit --------------------------------------------------------------

enum class OwnershipTransitionKind : unsigned char { Start, Stop, Handoff, Takeover, Done };

[[nodiscard]] std::string_view ownership_transition_name(OwnershipTransitionKind kind);

// One applied ownership change; `ownership_epoch` is the issue's epoch right
// after it.
struct OwnershipAudit {
  OwnershipTransitionKind kind = OwnershipTransitionKind::Start;
  std::string actor_id;
  std::optional<std::string> previous_owner_id;
  std::optional<std::string> owner_id;
  std::uint64_t ownership_epoch = 0;
  std::string recorded_at;
  std::optional<std::string> reason;
  friend bool operator==(const OwnershipAudit&, const OwnershipAudit&) = default;
};

inline constexpr std::string_view kUnattributedActor = "unattributed";
inline constexpr std::string_view kDirectOwnerAssignmentReason = "direct owner assignment";

// previous_owner_id and owner_id are null when absent; reason only when set.
[[nodiscard]] core::Json ownership_audit_json(const OwnershipAudit& entry);

// ---- version impact ----------------------------------------------------------------

enum class VersionImpact : unsigned char { None, Patch, Minor, Major };

[[nodiscard]] std::string_view version_impact_name(VersionImpact impact);

struct VersionImpactAssessment {
  VersionImpact impact = VersionImpact::None;
  std::vector<std::string> facts;  // in the order given; duplicates kept
  friend bool operator==(const VersionImpactAssessment&, const VersionImpactAssessment&) = default;
};

// {"facts":[..],"impact":".."}; `facts` only when not empty.
[[nodiscard]] core::Json version_impact_json(const VersionImpactAssessment& assessment);

}  // namespace model::records

// ---- TOML descriptors ----------------------------------------------------------------

template <>
struct toml::EnumNames<model::records::ExecutionShape> {
  static constexpr std::array values{
      std::pair{model::records::ExecutionShape::Mechanical, std::string_view{"mechanical"}},
      std::pair{model::records::ExecutionShape::Reasoning, std::string_view{"reasoning"}}};
};
template <>
struct toml::EnumNames<model::records::ScopeShape> {
  static constexpr std::array values{std::pair{model::records::ScopeShape::Closed, std::string_view{"closed"}},
                                     std::pair{model::records::ScopeShape::Open, std::string_view{"open"}}};
};
template <>
struct toml::EnumNames<model::records::AcceptanceShape> {
  static constexpr std::array values{
      std::pair{model::records::AcceptanceShape::Decisive, std::string_view{"decisive"}},
      std::pair{model::records::AcceptanceShape::ReviewNeeded, std::string_view{"review_needed"}}};
};
template <>
struct toml::EnumNames<model::records::RiskShape> {
  static constexpr std::array values{std::pair{model::records::RiskShape::Ordinary, std::string_view{"ordinary"}},
                                     std::pair{model::records::RiskShape::Protected, std::string_view{"protected"}}};
};
template <>
struct toml::EnumNames<model::records::OwnershipTransitionKind> {
  static constexpr std::array values{
      std::pair{model::records::OwnershipTransitionKind::Start, std::string_view{"start"}},
      std::pair{model::records::OwnershipTransitionKind::Stop, std::string_view{"stop"}},
      std::pair{model::records::OwnershipTransitionKind::Handoff, std::string_view{"handoff"}},
      std::pair{model::records::OwnershipTransitionKind::Takeover, std::string_view{"takeover"}},
      std::pair{model::records::OwnershipTransitionKind::Done, std::string_view{"done"}}};
};
template <>
struct toml::EnumNames<model::records::VersionImpact> {
  static constexpr std::array values{std::pair{model::records::VersionImpact::None, std::string_view{"none"}},
                                     std::pair{model::records::VersionImpact::Patch, std::string_view{"patch"}},
                                     std::pair{model::records::VersionImpact::Minor, std::string_view{"minor"}},
                                     std::pair{model::records::VersionImpact::Major, std::string_view{"major"}}};
};

// Every axis is `defaulted` rather than `optional` so a positional array may
// stop early and leave the later axes unset.
template <>
struct toml::RecordTraits<model::records::IssueShapeFacts> {
  static constexpr std::string_view name = "IssueShapeFacts";
  static const auto& fields() {
    using R = model::records::IssueShapeFacts;
    static const auto f =
        std::make_tuple(toml::defaulted("execution", &R::execution), toml::defaulted("scope", &R::scope),
                        toml::defaulted("acceptance", &R::acceptance), toml::defaulted("risk", &R::risk));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::CommentRecord> {
  static constexpr std::string_view name = "CommentRecord";
  static const auto& fields() {
    using R = model::records::CommentRecord;
    static const auto f = std::make_tuple(toml::defaulted("author", &R::author), toml::defaulted("at", &R::at),
                                          toml::defaulted("text", &R::text));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::ExtraField> {
  static constexpr std::string_view name = "ExtraField";
  static const auto& fields() {
    using R = model::records::ExtraField;
    static const auto f = std::make_tuple(toml::required("name", &R::name), toml::required("value", &R::value));
    return f;
  }
};

// The positional form requires the first six elements: previous_owner_id and
// owner_id use `optional` (required by position), reason `defaulted`.
template <>
struct toml::RecordTraits<model::records::OwnershipAudit> {
  static constexpr std::string_view name = "OwnershipAudit";
  static const auto& fields() {
    using R = model::records::OwnershipAudit;
    static const auto f = std::make_tuple(
        toml::required("kind", &R::kind), toml::required("actor_id", &R::actor_id),
        toml::optional("previous_owner_id", &R::previous_owner_id), toml::optional("owner_id", &R::owner_id),
        toml::required("ownership_epoch", &R::ownership_epoch), toml::required("recorded_at", &R::recorded_at),
        toml::defaulted("reason", &R::reason));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::VersionImpactAssessment> {
  static constexpr std::string_view name = "VersionImpactAssessment";
  static const auto& fields() {
    using R = model::records::VersionImpactAssessment;
    static const auto f =
        std::make_tuple(toml::required("impact", &R::impact), toml::defaulted("facts", &R::facts).skip_empty());
    return f;
  }
};
