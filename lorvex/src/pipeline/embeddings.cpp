// Embedding the production files through the external model helper. The
// helper is a program, run without a shell: the texts go to its standard
// input as one JSON array of strings, and it answers on standard output with
// one JSON array holding a vector (array of numbers) per text. No helper on
// this machine means no embeddings: generate goes on without them.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "core/json.hpp"
#include "core/text.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/command.hpp"
#include "platform/find_program.hpp"

namespace lorvex::pipeline {
namespace {

std::optional<std::string> find_on_path(const std::string& name) {
  if (auto found = platform::find_program(name)) return found->string();
  return std::nullopt;
}

// What a helper wrote on standard error, trimmed, its last 4 KiB at most.
std::string helper_messages(std::string_view err) {
  constexpr std::size_t kKept = 4096;
  std::string_view kept = core::trim(err);
  if (kept.size() > kKept) kept = kept.substr(kept.size() - kKept);
  return std::string(kept);
}

constexpr auto kHelperTimeLimit = std::chrono::minutes(15);

struct HelperAnswer {
  std::string out;
  std::string messages;
};

// Runs the helper with `input` on its standard input: what it wrote on
// standard output, and what it said on standard error. A helper that stops
// reading early (it failed) is its failure, never a broken pipe in this
// process.
core::Result<HelperAnswer> run_helper(const std::string& program, const std::string& input) {
  platform::CommandSpec spec;
  spec.program = program;
  spec.input = input;
  // Generous, for a large tree on a slow machine, but bounded: a wedged
  // helper would otherwise hold the generate, and with it every tool call
  // of a running server, forever.
  spec.timeout = kHelperTimeLimit;
  auto run = platform::run_command(spec);
  if (run.kind == platform::CommandRun::Kind::SpawnFailed)
    return core::fail("could not start the embedding helper " + program + ": " + run.spawn_error);
  if (run.kind == platform::CommandRun::Kind::TimedOut)
    return core::fail("the embedding helper " + program + " did not finish within " +
                      std::to_string(std::chrono::duration_cast<std::chrono::minutes>(kHelperTimeLimit).count()) +
                      " minutes");
  std::string messages = helper_messages(run.err);
  if (!run.succeeded())
    return core::fail("the embedding helper " + program + " failed (exit status " + std::to_string(run.exit_code) +
                      ")" + (messages.empty() ? "" : ": " + messages));
  return HelperAnswer{std::move(run.out), std::move(messages)};
}

}  // namespace

std::optional<std::string> embedding_helper() {
  const char* env = std::getenv("LORVEX_EMBED_HELPER");
  return find_on_path(env && *env ? env : "lorvex-embed");
}

core::Result<SavedEmbeddings> save_embeddings(const std::filesystem::path& index_dir,
                                              const std::vector<std::pair<std::string, std::string>>& inputs) {
  if (inputs.empty()) return SavedEmbeddings{};
  auto helper = embedding_helper();
  if (!helper) return SavedEmbeddings{};
  core::Json texts = core::Json::array();
  for (const auto& [_, text] : inputs) texts.push_back(text);
  CORE_TRY_ASSIGN(answer, run_helper(*helper, texts.dump()));
  CORE_TRY_ASSIGN(parsed, core::parse_json(answer.out));
  if (!parsed.is_array() || parsed.size() != inputs.size())
    return core::fail("the embedding helper answered " + std::to_string(parsed.is_array() ? parsed.size() : 0) +
                      " vectors for " + std::to_string(inputs.size()) + " texts");
  std::vector<EmbeddingRecord> records;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EmbeddingRecord r;
    r.path = inputs[i].first;
    if (!parsed[i].is_array()) return core::fail("the embedding helper answered a vector that is not an array");
    for (const auto& x : parsed[i]) {
      if (!x.is_number()) return core::fail("the embedding helper answered a vector component that is not a number");
      r.vector.push_back(x.get<float>());
    }
    records.push_back(std::move(r));
  }
  CORE_TRY(write_embedding_store(records, index_dir));
  return SavedEmbeddings{records.size(), std::move(answer.messages)};
}

}  // namespace lorvex::pipeline
