// `co_await http_get(url, timeout)`: one HTTP GET over libsoup on the main
// context, answering the status and body, or the failure text (no
// connection, time-out). The awaiting coroutine always resumes.
#pragma once

#include <chrono>
#include <coroutine>
#include <memory>
#include <string>

#include "core/app/result.hpp"

namespace tessaryn::client {

struct HttpResponse {
  unsigned status = 0;
  std::string body;
  bool ok() const { return status >= 200 && status < 300; }
};

class HttpGetAwaiter {
 public:
  HttpGetAwaiter(std::string url, std::chrono::milliseconds timeout);
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting);
  Result<HttpResponse> await_resume();

  struct Request;

 private:
  std::string url_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<Request> request_;
};

inline HttpGetAwaiter http_get(std::string url, std::chrono::milliseconds timeout) {
  return HttpGetAwaiter(std::move(url), timeout);
}

}  // namespace tessaryn::client
