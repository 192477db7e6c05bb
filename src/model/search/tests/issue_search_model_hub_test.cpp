// The model-hub client against a real HTTP server on the loopback interface:
// downloads land whole in the cache, redirects are followed, failures leave
// nothing behind, cached files are used without asking the server, and a
// stop request from another thread breaks a download off.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "issue_search_model_fixture.hpp"
#include "model/search/embedder.hpp"
#include "model/search/model_hub.hpp"
#include "store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = search_fixture;
using namespace model::search;

// A listening socket on a free loopback port.
int listen_on_loopback(int& port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which asks the system to pick a free one, so tests
  // running side by side do not collide.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, backlog);
  // After bind the chosen port is known only to the system; getsockname reads it back, and it is
  // converted from network byte order for use in a URL.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  // The caller owns the descriptor and has to close it.
  return fd;
}

// One response per path; anything else is a 404. Serves one request per
// connection until stopped.
class LoopbackServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    // Sent as a Location header only when not empty, so plain responses carry none.
    std::string location;
  };
  // The socket is listening and port_ is set before the thread starts, so a client can connect as
  // soon as the constructor returns, even if the thread has not reached accept yet.
  explicit LoopbackServer(std::map<std::string, Response> routes) : routes_(std::move(routes)) {
    fd_ = listen_on_loopback(port_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listening socket down wakes the thread out of accept, and the join comes last,
  // since joining first would wait for ever. Members are destroyed after that, so the thread never
  // sees a dead one.
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      // Connections are handled one after another on this thread; others wait in the listen
      // backlog.
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // A request may arrive in several pieces, so reading goes on to the blank line that ends the
      // headers. No request body is read.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      // Counted before the answer is written, so a client that has its answer also finds its
      // request in the count.
      ++requests_;
      // In "GET /a HTTP/1.1" the first space is at 3 and the second at 6, which gives the path
      // "/a". A request without a space gets an empty path and so a 404.
      const auto sp1 = req.find(' ');
      const auto sp2 = req.find(' ', sp1 + 1);
      const std::string path = sp1 == std::string::npos ? "" : req.substr(sp1 + 1, sp2 - sp1 - 1);
      Response r{404, "not found", ""};
      if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " + std::to_string(r.body.size()) +
                        "\r\nConnection: close\r\n";
      if (!r.location.empty()) out += "Location: " + r.location + "\r\n";
      out += "\r\n" + r.body;
      std::size_t done = 0;
      // write may take only part of a large body, such as the weights file, so the loop carries on
      // from what was sent. An error or a closed connection ends it early.
      while (done < out.size()) {
        ssize_t n = ::write(c, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }
  // Filled before the thread starts and only read afterwards, so it needs no lock; the stop flag
  // and the counter are shared while running and are therefore atomic.
  std::map<std::string, Response> routes_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// The path the client builds from the model id and the revision "main"; each test adds file names
// to it for its routes.
const std::string kBase = "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/";

TEST(IssueSearchModelHub, DownloadsIntoTheCacheThenUsesIt) {
  store_test::TempDir dir;
  fx::ModelShape shape;
  shape.words = fx::small_words();
  ASSERT_TRUE(fx::write_model(dir.path() / "model", shape));
  auto file = [&](const char* name) { return core::read_file(dir.path() / "model" / name).value_or(""); };
  // The weights answer with a redirect to a path that does not name the file, which shows that the
  // client follows it and still stores the result under the name it asked for.
  LoopbackServer server({{kBase + "config.json", {200, file("config.json"), ""}},
                         {kBase + "tokenizer.json", {200, file("tokenizer.json"), ""}},
                         {kBase + "model.safetensors", {302, "", "/blobs/weights"}},
                         {"/blobs/weights", {200, file("model.safetensors"), ""}}});
  auto hub = ModelHub::create(dir.path() / "hub", server.endpoint());
  ASSERT_TRUE(hub);
  auto e = load_embedder_with(*hub);
  ASSERT_TRUE(e) << e.error().message;
  // Three files take four requests: config, tokenizer, the redirect for the weights, and the blob
  // it points to.
  EXPECT_EQ(server.requests(), 4);
  const fs::path cached = hub->local_path(EMBEDDING_MODEL_ID, "main", "model.safetensors");
  EXPECT_EQ(core::read_file(cached).value_or(""), file("model.safetensors"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cached.parent_path())) ++files;
  EXPECT_EQ(files, 3u);  // no temporary file left

  // The same hub loads again from the files on disk, so the count must still be 4.
  auto again = load_embedder_with(*hub);
  ASSERT_TRUE(again);
  EXPECT_EQ(server.requests(), 4);  // nothing asked the second time
}

TEST(IssueSearchModelHub, FailedDownloadsLeaveNothing) {
  store_test::TempDir dir;
  struct Case {
    const char* name;
    LoopbackServer::Response weights;
    // Looked for anywhere in the message, because the text between the prefix and the status is
    // not fixed here.
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"not found", {404, "no such file", ""}, "HTTP status 404"},
      {"server error", {500, "", ""}, "HTTP status 500"},
      {"redirect to a missing blob", {302, "", "/blobs/none"}, "HTTP status 404"},
  };
  for (const auto& c : cases) {
    // The first two files can be empty JSON objects because the failing fetch of the weights ends
    // the load before their content matters.
    LoopbackServer server({{kBase + "config.json", {200, "{}", ""}},
                           {kBase + "tokenizer.json", {200, "{}", ""}},
                           {kBase + "model.safetensors", c.weights}});
    // Clears what the case before downloaded, so each case starts with an empty cache and fetches
    // from its own server.
    fs::remove_all(dir.path() / "hub");
    auto hub = ModelHub::create(dir.path() / "hub", server.endpoint());
    ASSERT_TRUE(hub);
    auto e = load_embedder_with(*hub);
    ASSERT_FALSE(e) << c.name;
    const auto& m = e.error().message;
    EXPECT_EQ(m.rfind("could not fetch model weights: ", 0), 0u) << c.name << ": " << m;
    EXPECT_NE(m.find(c.detail), std::string::npos) << c.name << ": " << m;
    // The name "x" stands for no real file; it only serves to get the folder that holds this
    // model's files.
    const fs::path folder = hub->local_path(EMBEDDING_MODEL_ID, "main", "x").parent_path();
    // The files fetched before the failure may stay, but a partial or temporary weights file under
    // any name fails the check.
    for (const auto& entry : fs::directory_iterator(folder)) {
      const auto name = entry.path().filename().string();
      EXPECT_TRUE(name == "config.json" || name == "tokenizer.json") << c.name << ": " << name;
    }
  }
}

// A download is kept only when its bytes have the SHA-256 pinned for it: a
// file with other bytes is discarded before anything loads it.
TEST(IssueSearchModelHub, ADownloadMustHaveItsPinnedDigest) {
  store_test::TempDir dir;
  fx::ModelShape shape;
  shape.words = fx::small_words();
  ASSERT_TRUE(fx::write_model(dir.path() / "model", shape));
  auto file = [&](const char* name) { return core::read_file(dir.path() / "model" / name).value_or(""); };
  auto digest = [&](const char* name) { return file_sha256(dir.path() / "model" / name).value_or(""); };
  const std::string config_sha = digest("config.json");
  const std::string tokenizer_sha = digest("tokenizer.json");
  const std::string weights_sha = digest("model.safetensors");
  // A SHA-256 in hex has 64 digits. The check also catches the digest helper's fallback, an empty
  // string for a file it could not hash.
  ASSERT_EQ(config_sha.size(), 64U);
  // A missing file gives no value, which keeps it apart from an empty file, whose digest is a real
  // one.
  EXPECT_EQ(file_sha256(dir.path() / "none").has_value(), false);
  // The digest of no bytes, as every SHA-256 gives it.
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "empty", "", {0644, true}));
  EXPECT_EQ(file_sha256(dir.path() / "empty").value_or(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // It has the right length for a digest but differs from the weights' own, so the refusal comes
  // from the comparison and not from the form.
  const std::string wrong(64, '0');
  struct Case {
    const char* name;
    std::string weights_pin;
    bool loads;
  };
  const Case cases[] = {{"pinned digests", weights_sha, true}, {"another file's digest", wrong, false}};
  for (const auto& c : cases) {
    LoopbackServer server({{kBase + "config.json", {200, file("config.json"), ""}},
                           {kBase + "tokenizer.json", {200, file("tokenizer.json"), ""}},
                           {kBase + "model.safetensors", {200, file("model.safetensors"), ""}}});
    // Without this, the second case would find the weights kept by the first and never download
    // them.
    fs::remove_all(dir.path() / "hub");
    auto hub = ModelHub::create(dir.path() / "hub", server.endpoint());
    ASSERT_TRUE(hub);
    // Config and tokenizer keep their true digests in both cases, so a failure can come only from
    // the weights.
    const ModelFile pins[] = {{"config.json", config_sha},
                              {"tokenizer.json", tokenizer_sha},
                              {"model.safetensors", c.weights_pin}};
    auto e = load_embedder_with(*hub, pins);
    const fs::path cached = hub->local_path(EMBEDDING_MODEL_ID, "main", "model.safetensors");
    EXPECT_EQ(e.has_value(), c.loads) << c.name;
    // The file appears under its final name only after the digest matched; a later load would
    // otherwise take it from the cache.
    EXPECT_EQ(fs::exists(cached), c.loads) << c.name;
    if (!c.loads) {
      ASSERT_FALSE(e);
      // The message gives both the digest found and the digest expected, along with the full
      // address, so a wrong pin can be told from a wrong download.
      EXPECT_EQ(e.error().message, "could not fetch model weights: the download of " + server.endpoint() + kBase +
                                       "model.safetensors has SHA-256 " + weights_sha + ", not the pinned " + wrong +
                                       "; it was discarded")
          << c.name;
      std::size_t files = 0;
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cached.parent_path())) ++files;
      EXPECT_EQ(files, 2U) << c.name;  // the two checked files, no temporary one
    }
  }
}

// The default client reaches no server unasked: a model file missing from
// the per-user cache is reported as not installed, and one without a pinned
// digest is never downloaded even when downloads are asked for.
TEST(IssueSearchModelHub, TheDefaultClientDownloadsNothingUnasked) {
  store_test::TempDir dir;
  // The process's settings as they were, put back however the test ends.
  struct Setting {
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // the variable is changed.
    explicit Setting(const char* name) : name(name) {
      if (const char* v = std::getenv(name)) value = v;
    }
    // A variable that was not set before is unset again, not set to an empty string, since the two
    // can mean different things to a reader.
    ~Setting() {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
    const char* name;
    std::optional<std::string> value;
  };
  // Both settings are captured before the first change. They are declared after the temporary
  // folder, so the environment is put back before that folder is removed.
  const Setting cache_home("XDG_CACHE_HOME");
  const Setting download("KAVEL_MODEL_DOWNLOAD");
  ::setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
  ::unsetenv("KAVEL_MODEL_DOWNLOAD");
  // The slash in the model id becomes "--", so the whole id is one folder name with the revision
  // as a folder below it.
  const fs::path folder = dir.path() / "kavel" / "model-hub" / "sentence-transformers--all-MiniLM-L6-v2" / "main";

  auto hub = ModelHub::create();
  ASSERT_TRUE(hub);
  EXPECT_FALSE(hub->downloads_allowed());
  // A digest is passed here so that the refusal is due to the setting; without one the missing pin
  // could be the reason.
  auto fetched = hub->fetch(EMBEDDING_MODEL_ID, "main", "config.json", std::string(64, 'a'));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message, "the sentence-embedding model is not installed: config.json is not in " +
                                         folder.string() + "; set KAVEL_MODEL_DOWNLOAD=1 to download it from " +
                                         std::string(MODEL_HUB_ENDPOINT));
  // The loader puts the name of the step before the hub's message, while
  // embedding_model_not_installed below returns the hub's text without that prefix.
  auto loaded = load_embedder();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().message.starts_with(
      "could not fetch model config: the sentence-embedding model is not installed: config.json is not in "))
      << loaded.error().message;
  auto why = embedding_model_not_installed();
  ASSERT_TRUE(why);
  EXPECT_TRUE(why->starts_with("the sentence-embedding model is not installed: config.json is not in ")) << *why;

  ::setenv("KAVEL_MODEL_DOWNLOAD", "1", 1);
  // A new client is made after the variable changed, and it is this one that reports downloads as
  // allowed.
  auto asked = ModelHub::create();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->downloads_allowed());
  // No digest is given, so the fetch is refused although downloads are now on; no server is
  // contacted.
  auto unpinned = asked->fetch(EMBEDDING_MODEL_ID, "main", "config.json");
  ASSERT_FALSE(unpinned);
  EXPECT_TRUE(unpinned.error().message.ends_with(
      ", and no SHA-256 is pinned for it, so it is never downloaded; place a verified copy there"))
      << unpinned.error().message;

  // With the three files in the cache nothing is missing.
  fx::ModelShape shape;
  shape.words = fx::small_words();
  // The generated files go straight into the folder where the default client looks, so both checks
  // below are answered from disk.
  ASSERT_TRUE(fx::write_model(folder, shape));
  EXPECT_EQ(embedding_model_not_installed(), std::nullopt);
  EXPECT_TRUE(load_embedder()) << "the cached files load";
}

// Accepts one connection, reads the request, sends `first` and then nothing
// more until the client goes away.
class StallingServer {
 public:
  explicit StallingServer(std::string first) : first_(std::move(first)) {
    fd_ = listen_on_loopback(port_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listening socket down ends an accept that is still waiting, but not a connection
  // already taken. That one ends when the client closes it, so the join returns only once the
  // client is gone.
  ~StallingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits (bounded) until a request has arrived.
  [[nodiscard]] bool wait_for_request() const {
    // The wait ends after 30 seconds, so a client that never connects fails the test and does not
    // hang it. The steady clock keeps changes of the system time out of the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!requested_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return requested_;
  }

 private:
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    // Set once the whole request head is in and before anything is sent, so a waiting test knows
    // that the client is now in the middle of its download.
    requested_ = true;
    if (!first_.empty()) (void)!::write(c, first_.data(), first_.size());
    // The connection stays open with nothing more sent; read blocks until the client closes its
    // end, which is what stalls the download.
    while (::read(c, buf, sizeof buf) > 0) {
    }
    ::close(c);
  }
  std::string first_;
  int fd_ = -1;
  int port_ = 0;
  // Written by the serving thread and polled by the test thread, hence atomic.
  std::atomic<bool> requested_{false};
  std::thread thread_;
};

TEST(IssueSearchModelHub, AStopRequestBreaksADownloadOff) {
  const std::string stopped = "download stopped because the process is ending";
  struct Case {
    const char* name;
    std::string first;  // what the server sends before it stalls
  };
  // The first case stops the client while it waits for headers. In the second it has 10 of 100000
  // bytes and waits for 99990 more, so a partial file may have to be cleaned up.
  const Case cases[] = {
      {"no answer yet", ""},
      {"half a body", "HTTP/1.1 200 X\r\nContent-Length: 100000\r\n\r\nsome bytes"},
  };
  for (const auto& c : cases) {
    store_test::TempDir dir;
    StallingServer server(c.first);
    auto hub = ModelHub::create(dir.path() / "hub", server.endpoint());
    ASSERT_TRUE(hub);
    // Shared between two threads: the downloader watches it through its scope while this thread
    // makes the request.
    auto stop = std::make_shared<DownloadStop>();
    // Starts as a failure with another text, so if the thread never stored a result the message
    // check would fail.
    core::Result<fs::path> fetched = core::fail("not run");
    std::thread downloader([&] {
      // The scope is opened on the thread that downloads and has to cover the fetch, because the
      // stop object is not an argument of fetch.
      const DownloadStopScope scope(stop);
      fetched = hub->fetch(EMBEDDING_MODEL_ID, "main", "config.json");
    });
    ASSERT_TRUE(server.wait_for_request()) << c.name;
    stop->request();
    // The join comes before fetched is read, since the other thread writes it without a lock.
    downloader.join();
    ASSERT_FALSE(fetched) << c.name;
    EXPECT_EQ(fetched.error().message, stopped) << c.name;
    const fs::path folder = hub->local_path(EMBEDDING_MODEL_ID, "main", "x").parent_path();
    EXPECT_TRUE(fs::is_empty(folder)) << c.name;
  }
  // Requested before the fetch: nothing is asked of the server.
  store_test::TempDir dir;
  // A client that did try to connect would report a connection failure, so getting the stop
  // message shows that the request was checked first.
  auto hub = ModelHub::create(dir.path() / "hub", "http://127.0.0.1:9");
  ASSERT_TRUE(hub);
  auto stop = std::make_shared<DownloadStop>();
  // A stop request lasts: one made before the scope opens still ends the fetch that follows.
  stop->request();
  const DownloadStopScope scope(stop);
  auto fetched = hub->fetch(EMBEDDING_MODEL_ID, "main", "config.json");
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message, stopped);
}

}  // namespace
