// Tool calls through the built `kavel mcp`, as an agent host makes them: raw
// JSON-RPC lines on its standard input (initialize, the initialized
// notification, then one tools/call per request), the answers read back by
// request id. The resident owner that the front starts for the repository
// is shut down afterwards, so no process outlives the test's folder.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "kavel_fixture.hpp"
#include "mcp_dravel/sidecar.hpp"

struct ToolCall {
  std::string tool;
  core::Json arguments;
};

// The structured result of each call (its "error" object for a protocol
// error), in the order of the calls.
inline std::vector<core::Json> tool_calls(const KavelRepo& repo, const std::vector<ToolCall>& calls) {
  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"e2e","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    core::Json request = {{"jsonrpc", "2.0"},
                          {"id", static_cast<int>(i) + 2},
                          {"method", "tools/call"},
                          {"params", {{"name", calls[i].tool}, {"arguments", calls[i].arguments}}}};
    input += core::to_compact_json(request) + "\n";
  }
  const KavelRun run = repo.kavel({"mcp"}, input, {{"KAVEL_OWNER_IDLE_TIMEOUT_MS", "60000"}});
  const auto config = mcp_dravel::owner_config_new("kavel", repo.root, repo.root / ".kavel" / "cache");
  if (auto endpoint = mcp_dravel::read_owner_endpoint(config)) mcp_dravel::request_owner_shutdown(*endpoint);
  EXPECT_EQ(run.code, 0) << run.err;
  std::map<int, core::Json> by_id;
  for (std::string_view line : core::split_lines(run.out)) {
    auto parsed = core::parse_json(line);
    if (!parsed || !parsed->contains("id") || !(*parsed)["id"].is_number_integer()) continue;
    const core::Json& answer = *parsed;
    by_id[answer["id"].get<int>()] =
        answer.contains("result") ? answer["result"].value("structuredContent", core::Json()) : answer["error"];
  }
  std::vector<core::Json> results;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto found = by_id.find(static_cast<int>(i) + 2);
    EXPECT_NE(found, by_id.end()) << calls[i].tool << " got no answer: " << run.out << run.err;
    results.push_back(found == by_id.end() ? core::Json() : found->second);
  }
  return results;
}
