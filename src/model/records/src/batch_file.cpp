#include "model/records/batch_file.hpp"

namespace model::records::batch_file {

std::string default_batch_entry_kind() { return "iss"; }

toml::ReadResult<BatchFile> deserialize_batch_file(const toml::Value& item) {
  return toml::from_value<BatchFile>(item, toml::Path::Document);
}

toml::ReadResult<BatchCommandEntry> deserialize_batch_command_entry(const toml::Value& item) {
  return toml::from_value<BatchCommandEntry>(item, toml::Path::Document);
}

core::Result<BatchFile> parse_batch_file(std::string_view text) { return toml::parse_record<BatchFile>(text); }

}  // namespace model::records::batch_file
