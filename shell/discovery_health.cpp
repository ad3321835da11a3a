// The discovery server's health check over libsoup; see discovery_health.hpp.
#include "shell/discovery_health.hpp"

#include <libsoup/soup.h>

#include <coroutine>
#include <optional>

#include "client/discovery/server_list.hpp"
#include "client/runtime/glib_ptr.hpp"
#include "core/app/bounded_json.hpp"

namespace tessaryn {
namespace {

// Asks the default discovery server for its health over HTTP and reduces the reply to two numbers.
// The request address is derived from the WebSocket URL, and a small awaiter bridges libsoup's
// completion callback to the waiting coroutine. The reply then passes a status check, a bounded
// parse and an object check before its fields are read, and a step that fails ends the call with
// its own error.
constexpr unsigned kTimeoutSeconds = 5;

// Resumes the awaiting coroutine on the main context with the body or the error.
class SendAndRead {
 public:
  // Both pointers are borrowed: discovery_health keeps the owning references in its frame across
  // the co_await.
  SendAndRead(SoupSession* session, SoupMessage* message) : session_(session), message_(message) {}
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    awaiting_ = awaiting;
    // Passing `this` works because the awaiter lives in the suspended coroutine's frame until
    // done() resumes it.
    soup_session_send_and_read_async(session_, message_, G_PRIORITY_DEFAULT, nullptr, &SendAndRead::done,
                                     this);
  }
  Result<std::string> await_resume() { return std::move(*result_); }

 private:
  static void done(GObject* source, GAsyncResult* async, gpointer self_data) {
    auto* self = static_cast<SendAndRead*>(self_data);
    GError* raw = nullptr;
    const client::GBytesPtr body(soup_session_send_and_read_finish(SOUP_SESSION(source), async, &raw));
    const client::GErrorPtr error(raw);
    if (!body) {
      self->result_.emplace(fail(error ? error->message : "unknown error"));
    } else {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
      // GLib may give a null pointer for an empty body, and a std::string must not be built from
      // null.
      self->result_.emplace(std::string(data ? data : "", size));
    }
    // Comes last, since resuming may destroy the awaiter that `self` points to.
    self->awaiting_.resume();
  }

  SoupSession* session_;
  SoupMessage* message_;
  std::coroutine_handle<> awaiting_;
  std::optional<Result<std::string>> result_;
};

}  // namespace

Result<std::string> health_address(std::string_view server_url) {
  for (const auto& [from, to] : {std::pair{"ws://", "http://"}, std::pair{"wss://", "https://"}}) {
    if (server_url.starts_with(from)) {
      return to + std::string(server_url.substr(std::string_view(from).size())) + "/health";
    }
  }
  return fail("not a discovery server URL: " + std::string(server_url));
}

client::Task<Result<Json>> discovery_health(Json) {
  auto address = health_address(client::default_discovery_url());
  if (!address) co_return std::move(address).take_error();
  auto message = client::GObjectRef<SoupMessage>::adopt(soup_message_new("GET", address->c_str()));
  if (!message) co_return fail("invalid health address: " + *address);
  auto session = client::GObjectRef<SoupSession>::adopt(
      soup_session_new_with_options("timeout", kTimeoutSeconds, nullptr));

  Result<std::string> body = co_await SendAndRead(session.get(), message.get());
  if (!body) co_return fail("health request failed: " + body.error());
  const unsigned status = soup_message_get_status(message.get());
  // An HTTP error such as 404 still completes the request with a body, so the status needs its own
  // check.
  if (status < 200 || status >= 300)
    co_return fail("health endpoint answered status " + std::to_string(status));
  const Result<Json> parsed = parse_bounded_json(*body);
  if (!parsed || !parsed->is_object()) co_return fail("health reply is not a JSON object");
  const Json& reply = *parsed;
  const auto count = [&](const char* key, int absent) {
    auto it = reply.find(key);
    // A field of another type counts as absent: {"nodes": 4, "peers": "x"} gives 4 and 0.
    return it != reply.end() && it->is_number() ? *it : Json(absent);
  };
  co_return Json{{"nodes", count("nodes", 1)}, {"peers", count("peers", 0)}};
}

}  // namespace tessaryn
