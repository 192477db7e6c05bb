/*
 * Parses incoming requests and builds the JSON-RPC replies to them. A request passes a nesting
 * check before it reaches the parser, and results and errors are wrapped in an envelope and
 * printed as compact JSON. A tool answer holds either a JSON value or already printed compact
 * text, which is spliced into the reply without being parsed again. A finished reply can be
 * reopened afterwards to add server metadata. No state is kept between calls.
 */
#include "mcp_dravel/response.hpp"

#include <exception>

#include "core/json_append.hpp"
#include "mcp_dravel/tool_answer.hpp"

namespace mcp_dravel {

namespace {

constexpr std::size_t kMaxNesting = 128;

// Where the nesting limit is first exceeded, or npos. Strings are skipped so
// brackets inside them do not count.
std::size_t nesting_overflow_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      // The 128th open bracket still passes; the 129th is reported.
      if (++depth > kMaxNesting) return i;
    } else if (c == ']' || c == '}') {
      // A stray closing bracket must not wrap the unsigned depth below zero.
      if (depth > 0) --depth;
    }
  }
  return std::string_view::npos;
}

}  // namespace

McpError McpError::invalid_params(std::string message) { return McpError{kInvalidParams, std::move(message), {}, {}}; }

std::string compact_json(const Json& value) { return core::to_compact_json(value); }
std::string pretty_json(const Json& value) { return core::to_pretty_json(value); }

core::Result<Json> parse_request_json(std::string_view text) {
  if (std::size_t at = nesting_overflow_at(text); at != std::string_view::npos) {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i <= at; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return core::fail("recursion limit exceeded at line " + std::to_string(line) + " column " +
                      std::to_string(column));
  }
  return core::parse_json(text);
}

// Rethrows the stored exception to find out its type. A null exception, a null char pointer and an
// unrecognised type give the fallback text.
std::string panic_payload_text(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "unknown panic";
  } catch (...) {
  }
  return "unknown panic";
}

std::string success_response(const Json& id, const Json& result) {
  Json out = Json::object();
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  out["result"] = result;
  return compact_json(out);
}

std::string error_response(const Json& id, std::int32_t code, std::string_view message) {
  Json out = Json::object();
  out["error"] = Json{{"code", code}, {"message", std::string(message)}};
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  return compact_json(out);
}

// Gives nothing when neither kind nor data is set, so that error_to_response omits the data member
// altogether.
std::optional<Json> collect_error_data(const McpError& error) {
  if (!error.kind && !error.data) return std::nullopt;
  Json data = Json::object();
  if (error.data) {
    if (error.data->is_object()) {
      for (auto it = error.data->begin(); it != error.data->end(); ++it) data[it.key()] = it.value();
    } else {
      data["details"] = *error.data;
    }
  }
  // Written last, so it replaces a "kind" copied from data. With data 5 and kind "x" the result is
  // {"details":5,"kind":"x"}.
  if (error.kind) data["kind"] = *error.kind;
  return data;
}

std::string error_to_response(const Json& id, const McpError& error) {
  auto data = collect_error_data(error);
  if (!data) return error_response(id, error.code, error.message);
  Json out = Json::object();
  out["error"] = Json{{"code", error.code}, {"data", *data}, {"message", error.message}};
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  return compact_json(out);
}

std::string error_response_with_kind(const Json& id, std::int32_t code, std::string_view message,
                                     std::optional<std::string> kind, std::optional<Json> data) {
  return error_to_response(id, McpError{code, std::string(message), std::move(kind), std::move(data)});
}

// A string becomes the text as it stands, with no structuredContent. Other values appear twice:
// pretty-printed as text and unchanged as structuredContent.
Json tool_call_result(const Json& value) {
  Json out = Json::object();
  out["isError"] = false;
  if (value.is_string()) {
    out["content"] = Json::array({Json{{"text", value}, {"type", "text"}}});
    return out;
  }
  out["content"] = Json::array({Json{{"text", pretty_json(value)}, {"type", "text"}}});
  out["structuredContent"] = value;
  return out;
}

ToolAnswer ToolAnswer::printed(std::string text) {
  // The null value is only a placeholder; readers check compact first.
  ToolAnswer answer(Json(nullptr));
  answer.compact = std::move(text);
  return answer;
}

// Consumes the answer. Printed text is parsed back here, and text that fails to parse yields null
// rather than an error.
Json ToolAnswer::take_value() && {
  if (!compact) return std::move(value);
  auto parsed = core::parse_json(*compact);
  return parsed ? std::move(*parsed) : Json(nullptr);
}

std::string tool_call_response(const Json& id, const ToolAnswer& answer) {
  // The members in the order the sorted objects above print them.
  std::string out = "{\"id\":";
  core::append_compact_json(out, id);
  out += R"(,"jsonrpc":"2.0","result":{"content":[{"text":)";
  if (answer.compact) {
    // The printed text goes in twice, once with added whitespace and escapes; a low estimate only
    // costs a reallocation.
    out.reserve(out.size() + answer.compact->size() * 3 + 64);
    core::append_pretty_quoted_of_compact(out, *answer.compact);
    out += R"(,"type":"text"}],"isError":false,"structuredContent":)";
    // Inserted verbatim, so compact must be one complete JSON value or the whole reply is
    // malformed.
    out += *answer.compact;
    out += "}}";
    return out;
  }
  const Json& value = answer.value;
  if (value.is_string()) {
    core::append_json_quoted(out, value.get_ref<const std::string&>());
    out += R"(,"type":"text"}],"isError":false}})";
    return out;
  }
  std::string compact;
  core::append_pretty_quoted_and_compact(out, compact, value);
  out += R"(,"type":"text"}],"isError":false,"structuredContent":)";
  out += compact;
  out += "}}";
  return out;
}

// Text that does not parse is returned unchanged, and a reply without a result object is merely
// reprinted. Fields the result already has are kept, except serverInfo, which is overwritten. A
// _meta that is not an object is left alone.
std::string with_result_meta(std::string_view response, std::string_view server_name,
                             std::string_view server_version, bool cacheable) {
  auto parsed = core::parse_json(response);
  if (!parsed) return std::string(response);
  Json doc = std::move(*parsed);
  if (doc.is_object()) {
    auto it = doc.find("result");
    if (it != doc.end() && it->is_object()) {
      Json& result = *it;
      if (!result.contains("resultType")) result["resultType"] = "complete";
      if (!result.contains("_meta")) result["_meta"] = Json::object();
      if (result["_meta"].is_object())
        result["_meta"]["io.modelcontextprotocol/serverInfo"] =
            Json{{"name", std::string(server_name)}, {"version", std::string(server_version)}};
      if (cacheable) {
        if (!result.contains("ttlMs")) result["ttlMs"] = 0;
        if (!result.contains("cacheScope")) result["cacheScope"] = "private";
      }
    }
  }
  return compact_json(doc);
}

// An object result gets the warning as an extra member, replacing one of the same name. Any other
// result cannot hold members, so it moves under "value" beside a shorter warning.
Json mutation_warning(Json result, std::string_view reason) {
  if (result.is_object()) {
    result["mutation_warning"] = Json{
        {"reason", std::string(reason)},
        {"recovery",
         "The tool handler completed. Do not blindly retry unless your app-level result says the operation is "
         "idempotent."},
        {"state", "failed_after_success"}};
    return result;
  }
  Json out = Json::object();
  out["mutation_warning"] = Json{{"reason", std::string(reason)}, {"state", "failed_after_success"}};
  out["value"] = std::move(result);
  return out;
}

// Yields null for text that fails to parse, including over-nested text, for a request that is not
// an object and for a missing id, so an error reply can still be built.
Json request_id_of(std::string_view request) {
  auto parsed = parse_request_json(request);
  if (!parsed || !parsed->is_object()) return nullptr;
  auto it = parsed->find("id");
  if (it == parsed->end()) return nullptr;
  return *it;
}

}  // namespace mcp_dravel
