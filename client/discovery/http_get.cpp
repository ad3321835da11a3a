// HTTP GET as a coroutine step; see http_get.hpp.
#include "client/discovery/http_get.hpp"

#include <libsoup/soup.h>

#include <optional>

#include "client/runtime/glib_ptr.hpp"

namespace tessaryn::client {

// Bridges libsoup's asynchronous send to a coroutine. await_suspend() starts the request and a
// deadline timer, the completion callback stores a result through finish(), and await_resume()
// hands it over. The timer only cancels, so the coroutine is resumed from one place, the
// completion callback, or from an idle callback for a bad URL.
struct HttpGetAwaiter::Request {
  std::coroutine_handle<> awaiting;
  std::optional<Result<HttpResponse>> result;
  GObjectRef<SoupSession> session = GObjectRef<SoupSession>::adopt(soup_session_new());
  GObjectRef<SoupMessage> msg;
  GObjectRef<GCancellable> cancel = GObjectRef<GCancellable>::adopt(g_cancellable_new());
  guint deadline = 0;

  // A timer left running would fire with a pointer to a destroyed request.
  ~Request() {
    if (deadline) g_source_remove(deadline);
  }

  // The result must be stored first, because resuming runs await_resume(). The resumed coroutine
  // may destroy this object, so nothing may touch it after finish().
  void finish(Result<HttpResponse> outcome) {
    result.emplace(std::move(outcome));
    awaiting.resume();
  }
};

HttpGetAwaiter::HttpGetAwaiter(std::string url, std::chrono::milliseconds timeout)
    : url_(std::move(url)), timeout_(timeout), request_(std::make_shared<Request>()) {}

void HttpGetAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
  auto& request = *request_;
  request.awaiting = awaiting;
  // Gives null when the URL cannot be parsed.
  request.msg = GObjectRef<SoupMessage>::adopt(soup_message_new("GET", url_.c_str()));
  if (!request.msg) {
    // Resume from the loop, never inside await_suspend's caller.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          static_cast<Request*>(data)->finish(fail("invalid URL"));
          return G_SOURCE_REMOVE;
        },
        &request, nullptr);
    return;
  }
  request.deadline = g_timeout_add(
      static_cast<guint>(timeout_.count()),
      +[](gpointer data) -> gboolean {
        auto* r = static_cast<Request*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so the ID is cleared to keep it from being
        // removed twice.
        r->deadline = 0;
        g_cancellable_cancel(r->cancel.get());
        return G_SOURCE_REMOVE;
      },
      &request);
  // The request object lives in the awaiter, which lives in the suspended frame until resumed.
  soup_session_send_and_read_async(
      request.session.get(), request.msg.get(), G_PRIORITY_DEFAULT, request.cancel.get(),
      +[](GObject* session, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Request*>(data);
        GError* raw = nullptr;
        GBytesPtr body(soup_session_send_and_read_finish(SOUP_SESSION(session), result, &raw));
        GErrorPtr error(raw);
        if (r->deadline) g_source_remove(r->deadline);
        r->deadline = 0;
        if (!body) {
          std::string text =
              g_cancellable_is_cancelled(r->cancel.get()) ? "timed out" : (error ? error->message : "failed");
          return r->finish(fail(text));
        }
        gsize size = 0;
        const auto* data_ptr = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
        // An HTTP error such as 404 is still a successful result here; callers test ok().
        HttpResponse response{soup_message_get_status(r->msg.get()),
                              std::string(data_ptr ? data_ptr : "", size)};
        r->finish(std::move(response));
      },
      &request);
}

// Moves the result out, so it can be taken once.
Result<HttpResponse> HttpGetAwaiter::await_resume() { return std::move(*request_->result); }

}  // namespace tessaryn::client
