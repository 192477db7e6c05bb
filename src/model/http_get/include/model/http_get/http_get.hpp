// One HTTP(S) GET whose body streams to the caller: the entry point of the
// module libkavel_http_get.so, built beside the programs. The module holds
// cpp-httplib, which brings OpenSSL's TLS library, its configuration read
// and the Brotli coders; only a model download needs them, so a program
// loads the module when it downloads (platform::program_module_symbol) and
// no other command pays for it. Nothing is thrown across the module's edge.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace model::http_get {

inline constexpr std::string_view kModuleFile = "libkavel_http_get.so";
inline constexpr std::string_view kEntryPoint = "kavel_http_get";

struct Request {
  std::string endpoint;  // scheme://host[:port]
  std::string path;
  int connection_timeout_seconds = 15;
  int read_timeout_seconds = 120;
  // Called with each socket the request opens (may be empty).
  std::function<void(int)> on_socket;
  // Each piece of a 200 response's body; false ends the request.
  std::function<bool(std::string_view)> write;
};

struct Outcome {
  bool usable_endpoint = true;
  bool answered = false;  // a response arrived (whatever its status)
  int header_status = 0;  // the status of the last response head seen
  int status = 0;         // the answered response's status
  bool threw = false;
  std::string error;  // the client's reason when not answered, or the exception's text
};

// Follows redirects and verifies the server's certificate.
using GetFunction = void(const Request& request, Outcome& outcome);

}  // namespace model::http_get
