/*
 * Assembles the JSON Schema fragments from which the tool input schemas are built. The helpers
 * layer on `typed`: strings, flags, enums and string lists start from it and add their own
 * members, while the object builders wrap a finished property map in a closed frame. Each call
 * returns an independent value the caller may extend.
 */
#include "schema_parts.hpp"

#include <string>

namespace mcp::schema {

Json object(Json properties, std::initializer_list<std::string_view> required) {
  Json out = object_without_required(std::move(properties));
  // `required` is written even when the list is empty, and its names are not checked against
  // `properties`.
  Json names = Json::array();
  for (auto name : required) names.push_back(std::string(name));
  out["required"] = std::move(names);
  return out;
}

Json object_without_required(Json properties) {
  Json out = Json::object();
  out["type"] = "object";
  out["properties"] = std::move(properties);
  // Closes the object: a member not listed in `properties` violates the schema, so a new argument
  // must be declared to be usable.
  out["additionalProperties"] = false;
  return out;
}

Json typed(std::string_view type) {
  Json out = Json::object();
  out["type"] = std::string(type);
  return out;
}

Json typed(std::string_view type, std::string_view description) {
  Json out = typed(type);
  out["description"] = std::string(description);
  return out;
}

Json text() { return typed("string"); }
Json text(std::string_view description) { return typed("string", description); }
Json flag(std::string_view description) { return typed("boolean", description); }

Json choice(std::span<const std::string_view> values) {
  Json out = text();
  Json words = Json::array();
  for (auto value : values) words.push_back(std::string(value));
  out["enum"] = std::move(words);
  return out;
}

Json choice(std::span<const std::string_view> values, std::string_view description) {
  Json out = choice(values);
  out["description"] = std::string(description);
  return out;
}

Json string_list() {
  Json out = typed("array");
  out["items"] = text();
  return out;
}

Json string_list(std::string_view description) {
  Json out = string_list();
  out["description"] = std::string(description);
  return out;
}

}  // namespace mcp::schema
