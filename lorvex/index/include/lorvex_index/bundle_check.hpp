// The architecture bundle's manifest and the freshness half of the bundle
// check: does a bundle on disk still match the sources it was generated from?
// Shared by `lorvex architecture check` and by kavel, which refuses to build
// its governance overlay on a bundle that no longer matches. Nothing here
// writes a file or builds the architecture model.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_read.hpp"

namespace lorvex {

inline constexpr std::string_view kManifestSchema = "lorvex-architecture-docs/1";
// The bundle's JSON document. Only the json and both formats write it, but
// one left by an earlier run is still this tool's output, never an input.
inline constexpr std::string_view kBundleDataDocument = "architecture.json";
inline constexpr std::string_view kArchitectureSchema = "lorvex-architecture/1";
// The generator version the bundle writer stamps into `lorvex_version`.
inline constexpr std::string_view kBundleGeneratorVersion = "0.6.0";

struct ManifestInput {
  std::string path;    // relative to the project root
  std::string digest;  // content hash when generated
  friend bool operator==(const ManifestInput&, const ManifestInput&) = default;
};

struct ManifestDocument {
  std::string path;  // relative to the bundle directory
  std::string sha256;
  friend bool operator==(const ManifestDocument&, const ManifestDocument&) = default;
};

// manifest.json of a bundle. Values are taken as written; validate_manifest
// judges them.
struct ArchitectureManifest {
  std::string schema;
  std::string architecture_schema;
  std::string source_commit;
  std::string lorvex_version;
  std::string extractor_version;
  std::string profile;
  std::string format;
  std::vector<ManifestInput> inputs;
  std::vector<ManifestDocument> documents;
  friend bool operator==(const ArchitectureManifest&, const ArchitectureManifest&) = default;
};

// The versions the running program would stamp into a new manifest; a bundle
// written by another generator or extractor version is not fresh.
struct GeneratorVersions {
  std::string_view lorvex_version = kBundleGeneratorVersion;
  std::string_view extractor_version;
};

// Trimmed, ASCII lower-cased; "ai", "human" or "reference", else
// "unsupported architecture profile '<value>' — expected ai, human, or reference".
[[nodiscard]] core::Result<std::string> parse_architecture_profile(std::string_view text);
// Trimmed, ASCII lower-cased; "markdown", "json" or "both", else
// "unsupported architecture format '<value>' — expected markdown, json, or both".
[[nodiscard]] core::Result<std::string> parse_architecture_format(std::string_view text);

// A path recorded in a manifest is safe when it is not empty, not absolute,
// has no drive prefix and no ".." component, and does not begin with a "."
// component. "/" and "\" both separate components.
[[nodiscard]] bool check_generated_path(std::string_view path);

// 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// One JSON text as a manifest (object or array form; trailing characters
// refused); the reader's error text with its position.
[[nodiscard]] core::JsonResult<ArchitectureManifest> parse_architecture_manifest(std::string_view text);
// "failed to read architecture manifest <path>: <reason>" or
// "failed to parse architecture manifest <path>: <reason>".
[[nodiscard]] core::Result<ArchitectureManifest> read_manifest(const std::filesystem::path& path);
// The manifest's problems in checking order; empty when it passes.
[[nodiscard]] std::vector<std::string> validate_manifest(const ArchitectureManifest& manifest,
                                                         std::string_view expected_profile,
                                                         const GeneratorVersions& current);

struct BundleFreshness {
  std::filesystem::path manifest_path;
  std::uint64_t input_count = 0;
  std::uint64_t document_count = 0;
};

struct FreshnessFailure {
  enum class Kind : std::uint8_t { Error, Stale } kind = Kind::Error;
  // Error: why the check could not run. Stale: "architecture bundle check
  // failed:" followed by one "\n- <problem>" per problem.
  std::string message;
};

// The bundle directory is `out` when absolute, else `root`/`out`. Reads the
// manifest, validates it, re-hashes every recorded input, looks for new
// indexable files and re-hashes every recorded document; every problem found
// is reported together.
//
// `ignored_dirs` (root-relative, "/"-separated) hold files that are outputs
// of the caller itself, such as kavel's governance overlay written next to
// the bundle: their recorded inputs are not compared and their files are
// never new inputs, so writing the overlay does not make the bundle it was
// built from stale.
[[nodiscard]] std::expected<BundleFreshness, FreshnessFailure> check_bundle_freshness(
    const std::filesystem::path& root, const std::filesystem::path& out, std::string_view profile,
    const GeneratorVersions& current, const std::vector<std::string>& ignored_dirs = {});

// The remainder of `path` below `base` when every component of `base`
// begins `path` (compared as written), "/"-separated; none otherwise.
[[nodiscard]] std::optional<std::string> root_relative(const std::filesystem::path& base,
                                                       const std::filesystem::path& path);

}  // namespace lorvex

template <>
struct core::JsonRecordTraits<lorvex::ManifestInput> {
  static constexpr std::string_view name = "ManifestInput";
  static const auto& fields() {
    static const auto f = std::make_tuple(core::json_required("path", &lorvex::ManifestInput::path),
                                          core::json_required("digest", &lorvex::ManifestInput::digest));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::ManifestDocument> {
  static constexpr std::string_view name = "ManifestDocument";
  static const auto& fields() {
    static const auto f = std::make_tuple(core::json_required("path", &lorvex::ManifestDocument::path),
                                          core::json_required("sha256", &lorvex::ManifestDocument::sha256));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::ArchitectureManifest> {
  static constexpr std::string_view name = "ArchitectureManifest";
  static const auto& fields() {
    using M = lorvex::ArchitectureManifest;
    static const auto f = std::make_tuple(
        core::json_required("schema", &M::schema), core::json_required("architecture_schema", &M::architecture_schema),
        core::json_required("source_commit", &M::source_commit), core::json_defaulted("lorvex_version", &M::lorvex_version),
        core::json_defaulted("extractor_version", &M::extractor_version), core::json_required("profile", &M::profile),
        core::json_required("format", &M::format), core::json_defaulted("inputs", &M::inputs),
        core::json_required("documents", &M::documents));
    return f;
  }
};
