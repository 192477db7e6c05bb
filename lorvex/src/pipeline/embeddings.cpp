// Embedding the production files through the external model helper. The
// helper is a program, run without a shell: the texts go to its standard
// input as one JSON array of strings, and it answers on standard output with
// one JSON array holding a vector (array of numbers) per text. No helper on
// this machine means no embeddings: generate goes on without them.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "core/json.hpp"
#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {
namespace {

std::optional<std::string> find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::istringstream in(path ? path : "");
  std::string dir;
  while (std::getline(in, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return std::nullopt;
}

// Writes `input` to the child's standard input while reading its standard
// output, so that neither side blocks on a full pipe.
core::Result<std::string> run_helper(const std::string& program, const std::string& input) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return core::fail("could not create a pipe for the embedding helper");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return core::fail("could not create a pipe for the embedding helper");
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return core::fail("could not start the embedding helper " + program);
  }
  std::string output;
  std::size_t written = 0;
  bool in_open = true;
  if (input.empty()) {
    ::close(in[1]);
    in_open = false;
  }
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {in_open ? in[1] : -1, POLLOUT, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_open && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n <= 0 || written == input.size()) {
        ::close(in[1]);
        in_open = false;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0) output.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR) break;
    }
  }
  if (in_open) ::close(in[1]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return core::fail("the embedding helper " + program + " failed (exit status " +
                      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
  return output;
}

}  // namespace

std::optional<std::string> embedding_helper() {
  const char* env = std::getenv("LORVEX_EMBED_HELPER");
  return find_on_path(env && *env ? env : "lorvex-embed");
}

core::Result<std::size_t> save_embeddings(const std::filesystem::path& index_dir,
                                          const std::vector<std::pair<std::string, std::string>>& inputs) {
  if (inputs.empty()) return 0;
  auto helper = embedding_helper();
  if (!helper) return 0;
  core::Json texts = core::Json::array();
  for (const auto& [_, text] : inputs) texts.push_back(text);
  CORE_TRY_ASSIGN(output, run_helper(*helper, texts.dump()));
  CORE_TRY_ASSIGN(parsed, core::parse_json(output));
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
  return records.size();
}

}  // namespace lorvex::pipeline
