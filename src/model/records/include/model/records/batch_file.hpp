// Batch files read by `kavel batch`: a version and a list of commands whose
// values are all texts (list-like fields are comma-separated texts). Read
// only; never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "toml/record.hpp"

namespace model::records::batch_file {

// The category of a command that names none.
[[nodiscard]] std::string default_batch_entry_kind();

struct BatchCommandEntry {
  std::string op;
  std::optional<std::string> id;
  std::optional<std::string> key;
  std::optional<std::string> title;
  std::string category = "iss";
  std::optional<std::string> status;
  std::optional<std::string> labels;
  std::optional<std::string> description;
  std::optional<std::string> resolution;
  std::optional<std::string> files;
  std::optional<std::string> depends_on;
  std::optional<std::string> links;
  std::optional<std::string> decisions;
  std::optional<std::string> refs;
  std::optional<std::string> file;
  std::optional<std::string> owner;

  friend bool operator==(const BatchCommandEntry&, const BatchCommandEntry&) = default;
};

struct BatchFile {
  std::uint32_t version = 0;
  std::vector<BatchCommandEntry> command;

  friend bool operator==(const BatchFile&, const BatchFile&) = default;
};

[[nodiscard]] toml::ReadResult<BatchFile> deserialize_batch_file(const toml::Value& item);
[[nodiscard]] toml::ReadResult<BatchCommandEntry> deserialize_batch_command_entry(const toml::Value& item);
// Parses a batch's text; the error is the TOML report (callers wrap it as
// "Invalid batch TOML: {}").
[[nodiscard]] core::Result<BatchFile> parse_batch_file(std::string_view text);

}  // namespace model::records::batch_file

template <>
struct toml::RecordTraits<model::records::batch_file::BatchCommandEntry> {
  using R = model::records::batch_file::BatchCommandEntry;
  static constexpr std::string_view name = "BatchCommandEntry";
  static const auto& fields() {
    // Optional texts without a declared default: the array form gives all 16.
    static const auto f = std::make_tuple(
        toml::required("op", &R::op), toml::optional("id", &R::id), toml::optional("key", &R::key),
        toml::optional("title", &R::title),
        toml::defaulted("category", &R::category, model::records::batch_file::default_batch_entry_kind()),
        toml::optional("status", &R::status), toml::optional("labels", &R::labels),
        toml::optional("description", &R::description), toml::optional("resolution", &R::resolution),
        toml::optional("files", &R::files), toml::optional("depends_on", &R::depends_on),
        toml::optional("links", &R::links), toml::optional("decisions", &R::decisions),
        toml::optional("refs", &R::refs), toml::optional("file", &R::file), toml::optional("owner", &R::owner));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::batch_file::BatchFile> {
  using R = model::records::batch_file::BatchFile;
  static constexpr std::string_view name = "BatchFile";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(toml::required("version", &R::version), toml::defaulted("command", &R::command));
    return f;
  }
};
