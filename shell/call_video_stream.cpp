// Streaming the call's pictures; see call_video_stream.hpp. Each viewer
// polls the latest picture on a short timer: pictures come from streaming
// threads, and the response may only be written on the main context.
#include "shell/call_video_stream.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "client/calls/call_controller.hpp"
#include "client/runtime/glib_ptr.hpp"
#include "client/session/session.hpp"
#include "shell/session_host.hpp"

namespace tessaryn {
namespace {

constexpr guint kPollMs = 30;  // twice the senders' picture rate
constexpr const char* kBoundary = "tessaryn-frame";

void answer_status(SoupServerMessage* message, unsigned status, const char* text) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text,
                                   std::strlen(text));
}

std::optional<client::VideoSide> side_of(std::string_view name) {
  if (name == "local") return client::VideoSide::Local;
  if (name == "remote") return client::VideoSide::Remote;
  return std::nullopt;
}

// One open response. Its poll timer owns it: the viewer goes with the timer,
// which stops when the call ends or the message finishes (the page went away
// or the server stopped), whichever comes first.
struct Viewer {
  SessionHost& session;
  client::GObjectRef<SoupServerMessage> message;
  std::string peerId;
  client::VideoSide side;
  std::uint64_t sent = 0;  // serial of the last picture handed to the connection
  bool writing = false;
  guint timer = 0;

  std::optional<client::VideoFrame> frame() const {
    client::Session* running = session.session();
    return running ? running->calls().videoFrame(peerId, side) : std::nullopt;
  }

  SoupMessageBody* body() const { return soup_server_message_get_response_body(message.get()); }

  // False once the call has ended (and the response with it).
  bool poll() {
    const auto latest = frame();
    if (!latest) {
      soup_message_body_complete(body());
      soup_server_message_unpause(message.get());
      return false;
    }
    if (writing || !latest->jpeg || latest->serial == sent) return true;
    // One chunk per part, so the chunk written is the part written.
    std::string part = std::string("--") + kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                       std::to_string(latest->jpeg->size()) + "\r\n\r\n";
    part += *latest->jpeg;
    part += "\r\n";
    soup_message_body_append(body(), SOUP_MEMORY_COPY, part.data(), part.size());
    sent = latest->serial;
    writing = true;
    soup_server_message_unpause(message.get());
    return true;
  }

  static gboolean onTick(gpointer raw) {
    return static_cast<Viewer*>(raw)->poll() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  static void onTimerGone(gpointer raw) {
    auto* viewer = static_cast<Viewer*>(raw);
    g_signal_handlers_disconnect_by_data(viewer->message.get(), viewer);
    delete viewer;
  }
  // The body runs dry after each picture: the connection pauses until the next.
  static void onWroteChunk(SoupServerMessage*, gpointer raw) { static_cast<Viewer*>(raw)->writing = false; }
  static void onFinished(SoupServerMessage*, gpointer raw) {
    g_source_remove(static_cast<Viewer*>(raw)->timer);
  }
};

}  // namespace

void CallVideoStream::serve(SoupServerMessage* message, GHashTable* query) const {
  if (std::string_view(soup_server_message_get_method(message)) != "GET") {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow", "GET");
    answer_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed\n");
    return;
  }
  const char* peer = query ? static_cast<const char*>(g_hash_table_lookup(query, "peer")) : nullptr;
  const char* side_name = query ? static_cast<const char*>(g_hash_table_lookup(query, "side")) : nullptr;
  const auto side = side_of(side_name ? side_name : "");
  if (!side) {
    answer_status(message, SOUP_STATUS_BAD_REQUEST, "side must be \"local\" or \"remote\"\n");
    return;
  }
  auto* viewer =
      new Viewer{session_, client::GObjectRef<SoupServerMessage>::share(message), peer ? peer : "", *side};
  if (!viewer->frame()) {
    delete viewer;
    answer_status(message, SOUP_STATUS_NOT_FOUND, "no call with that peer\n");
    return;
  }
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_replace(headers, "Content-Type",
                               (std::string("multipart/x-mixed-replace; boundary=") + kBoundary).c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_body_set_accumulate(viewer->body(), FALSE);
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  g_signal_connect(message, "wrote-chunk", G_CALLBACK(&Viewer::onWroteChunk), viewer);
  g_signal_connect(message, "finished", G_CALLBACK(&Viewer::onFinished), viewer);
  viewer->timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, kPollMs, &Viewer::onTick, viewer, &Viewer::onTimerGone);
}

}  // namespace tessaryn
