// A stand-in for a loopback MCP hub in the probe and setup tests.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace mcp_serve_test {

// A loopback listener on a free port that reads each request whole and
// writes back what `answer` makes of its body, then closes the connection.
class StandInHub {
 public:
  // On `port`, or a free one; port() is 0 when the port could not be had.
  explicit StandInHub(std::function<std::string(const std::string& body)> answer, std::uint16_t port = 0)
      : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StandInHub() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  StandInHub(const StandInHub&) = delete;
  StandInHub& operator=(const StandInHub&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int requests() const { return requests_.load(); }

 private:
  void serve() {
    for (;;) {
      const int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) return;
      std::string request;
      char buffer[4096];
      std::size_t body_at = std::string::npos;
      std::size_t length = 0;
      for (;;) {
        if (body_at == std::string::npos) {
          if (auto end = request.find("\r\n\r\n"); end != std::string::npos) {
            body_at = end + 4;
            auto header = request.find("Content-Length: ");
            length = header < end ? std::stoul(request.substr(header + 16)) : 0;
          }
        }
        if (body_at != std::string::npos && request.size() >= body_at + length) break;
        const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      ++requests_;
      const std::string reply = answer_(body_at == std::string::npos ? "" : request.substr(body_at));
      (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  }

  std::function<std::string(const std::string&)> answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

inline std::string http_reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A hub that lists `tools` tools and says it is `version` ("" for no
// serverInfo at all).
inline std::function<std::string(const std::string&)> hub_answering(int tools, const std::string& version) {
  return [tools, version](const std::string& body) {
    if (body.find("\"initialize\"") != std::string::npos) {
      if (version.empty()) return http_reply(200, R"({"id":2,"jsonrpc":"2.0","result":{}})");
      return http_reply(200, R"({"id":2,"jsonrpc":"2.0","result":{"serverInfo":{"name":"x","version":")" + version +
                                 R"("}}})");
    }
    std::string list;
    for (int i = 0; i < tools; ++i) list += std::string(i ? "," : "") + R"({"name":"t)" + std::to_string(i) + R"("})";
    return http_reply(200, R"({"id":1,"jsonrpc":"2.0","result":{"tools":[)" + list + "]}}");
  };
}

}  // namespace mcp_serve_test
