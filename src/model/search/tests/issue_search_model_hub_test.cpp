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
#include <map>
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
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, backlog);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// One response per path; anything else is a 404. Serves one request per
// connection until stopped.
class LoopbackServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    std::string location;
  };
  explicit LoopbackServer(std::map<std::string, Response> routes) : routes_(std::move(routes)) {
    fd_ = listen_on_loopback(port_, 16);
    thread_ = std::thread([this] { serve(); });
  }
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
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      ++requests_;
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
      while (done < out.size()) {
        ssize_t n = ::write(c, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }
  std::map<std::string, Response> routes_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

const std::string kBase = "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/";

TEST(IssueSearchModelHub, DownloadsIntoTheCacheThenUsesIt) {
  store_test::TempDir dir;
  fx::ModelShape shape;
  shape.words = fx::small_words();
  ASSERT_TRUE(fx::write_model(dir.path() / "model", shape));
  auto file = [&](const char* name) { return core::read_file(dir.path() / "model" / name).value_or(""); };
  LoopbackServer server({{kBase + "config.json", {200, file("config.json"), ""}},
                         {kBase + "tokenizer.json", {200, file("tokenizer.json"), ""}},
                         {kBase + "model.safetensors", {302, "", "/blobs/weights"}},
                         {"/blobs/weights", {200, file("model.safetensors"), ""}}});
  auto hub = ModelHub::create(dir.path() / "hub", server.endpoint());
  ASSERT_TRUE(hub);
  auto e = load_embedder_with(*hub);
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(server.requests(), 4);
  const fs::path cached = hub->local_path(EMBEDDING_MODEL_ID, "main", "model.safetensors");
  EXPECT_EQ(core::read_file(cached).value_or(""), file("model.safetensors"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cached.parent_path())) ++files;
  EXPECT_EQ(files, 3u);  // no temporary file left

  auto again = load_embedder_with(*hub);
  ASSERT_TRUE(again);
  EXPECT_EQ(server.requests(), 4);  // nothing asked the second time
}

TEST(IssueSearchModelHub, FailedDownloadsLeaveNothing) {
  store_test::TempDir dir;
  struct Case {
    const char* name;
    LoopbackServer::Response weights;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"not found", {404, "no such file", ""}, "HTTP status 404"},
      {"server error", {500, "", ""}, "HTTP status 500"},
      {"redirect to a missing blob", {302, "", "/blobs/none"}, "HTTP status 404"},
  };
  for (const auto& c : cases) {
    LoopbackServer server({{kBase + "config.json", {200, "{}", ""}},
                           {kBase + "tokenizer.json", {200, "{}", ""}},
                           {kBase + "model.safetensors", c.weights}});
    fs::remove_all(dir.path() / "hub");
    auto hub = ModelHub::create(dir.path() / "hub", server.endpoint());
    ASSERT_TRUE(hub);
    auto e = load_embedder_with(*hub);
    ASSERT_FALSE(e) << c.name;
    const auto& m = e.error().message;
    EXPECT_EQ(m.rfind("could not fetch model weights: ", 0), 0u) << c.name << ": " << m;
    EXPECT_NE(m.find(c.detail), std::string::npos) << c.name << ": " << m;
    const fs::path folder = hub->local_path(EMBEDDING_MODEL_ID, "main", "x").parent_path();
    for (const auto& entry : fs::directory_iterator(folder)) {
      const auto name = entry.path().filename().string();
      EXPECT_TRUE(name == "config.json" || name == "tokenizer.json") << c.name << ": " << name;
    }
  }
}

// Accepts one connection, reads the request, sends `first` and then nothing
// more until the client goes away.
class StallingServer {
 public:
  explicit StallingServer(std::string first) : first_(std::move(first)) {
    fd_ = listen_on_loopback(port_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits (bounded) until a request has arrived.
  [[nodiscard]] bool wait_for_request() const {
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
    requested_ = true;
    if (!first_.empty()) (void)!::write(c, first_.data(), first_.size());
    while (::read(c, buf, sizeof buf) > 0) {
    }
    ::close(c);
  }
  std::string first_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> requested_{false};
  std::thread thread_;
};

TEST(IssueSearchModelHub, AStopRequestBreaksADownloadOff) {
  const std::string stopped = "download stopped because the process is ending";
  struct Case {
    const char* name;
    std::string first;  // what the server sends before it stalls
  };
  const Case cases[] = {
      {"no answer yet", ""},
      {"half a body", "HTTP/1.1 200 X\r\nContent-Length: 100000\r\n\r\nsome bytes"},
  };
  for (const auto& c : cases) {
    store_test::TempDir dir;
    StallingServer server(c.first);
    auto hub = ModelHub::create(dir.path() / "hub", server.endpoint());
    ASSERT_TRUE(hub);
    auto stop = std::make_shared<DownloadStop>();
    core::Result<fs::path> fetched = core::fail("not run");
    std::thread downloader([&] {
      const DownloadStopScope scope(stop);
      fetched = hub->fetch(EMBEDDING_MODEL_ID, "main", "config.json");
    });
    ASSERT_TRUE(server.wait_for_request()) << c.name;
    stop->request();
    downloader.join();
    ASSERT_FALSE(fetched) << c.name;
    EXPECT_EQ(fetched.error().message, stopped) << c.name;
    const fs::path folder = hub->local_path(EMBEDDING_MODEL_ID, "main", "x").parent_path();
    EXPECT_TRUE(fs::is_empty(folder)) << c.name;
  }
  // Requested before the fetch: nothing is asked of the server.
  store_test::TempDir dir;
  auto hub = ModelHub::create(dir.path() / "hub", "http://127.0.0.1:9");
  ASSERT_TRUE(hub);
  auto stop = std::make_shared<DownloadStop>();
  stop->request();
  const DownloadStopScope scope(stop);
  auto fetched = hub->fetch(EMBEDDING_MODEL_ID, "main", "config.json");
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message, stopped);
}

}  // namespace
