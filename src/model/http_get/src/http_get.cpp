/*
 * Runs one blocking GET with a client that lives only for the call, passing body pieces to the
 * caller's callback and recording in the outcome how the request ended.
 */
#include "model/http_get/http_get.hpp"

#include <exception>

#include <httplib.h>

extern "C" __attribute__((visibility("default"))) void kavel_http_get(const model::http_get::Request& request,
                                                                       model::http_get::Outcome& outcome) {
  try {
    httplib::Client client(request.endpoint);
    if (!client.is_valid()) {
      outcome.usable_endpoint = false;
      return;
    }
    client.set_follow_location(true);
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(request.connection_timeout_seconds, 0);
    client.set_read_timeout(request.read_timeout_seconds, 0);
    // Calling an empty on_socket would throw std::bad_function_call, so the hook is set only when
    // there is one.
    if (request.on_socket) client.set_socket_options([&](int fd) { request.on_socket(fd); });
    auto res = client.Get(
        request.path,
        [&](const httplib::Response& r) {
          // Saved before the return, because false cancels the request: a 404 gives header_status
          // 404 but leaves answered false, with the cancellation as the error.
          outcome.header_status = r.status;
          return r.status == 200;
        },
        [&](const char* data, std::size_t len) { return request.write(std::string_view(data, len)); });
    if (res) {
      outcome.answered = true;
      outcome.status = res->status;
    } else {
      outcome.error = httplib::to_string(res.error());
    }
  } catch (const std::exception& e) {
    // An exception thrown by the caller's write also ends here.
    outcome.threw = true;
    outcome.error = e.what();
  } catch (...) {
    outcome.threw = true;
    outcome.error = "unknown failure";
  }
}
