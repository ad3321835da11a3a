// Reading, queued sending and closing on one server-side connection; see
// client_connection.hpp.
#include "server/client_connection.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "core/app/bounded_json.hpp"
#include "server/discovery_server.hpp"
#include "server/web_socket_stream.hpp"

namespace tessaryn::discovery {
namespace {

namespace websocket = boost::beast::websocket;
// An idle connection keeps at most this much read buffer: thousands of them sit idle.
constexpr std::size_t kIdleBufferBytes = 4096;

}  // namespace

// Runs one WebSocket connection as a read loop beside a queue of outgoing texts. Each frame read
// goes to the server, and the next read starts once that call returns. Messages are written one
// after another by writeNext(), which sends the close frame when the queue is empty and a close
// code is set. Handlers hold a shared pointer to the connection, so it must be owned by one before
// start() is called. A failed read is what leads to finish(), where the server is told to forget
// the connection.
ClientConnection::ClientConnection(DiscoveryServer& server_in, std::unique_ptr<WebSocketStream> stream,
                                   std::string address_in, std::uint64_t id_in, RateLimiter limiter_in)
    : server(server_in),
      address(std::move(address_in)),
      id(id_in),
      limiter(limiter_in),
      auth_deadline(server_in.io()),
      geo(nullptr),
      stream_(std::move(stream)) {}

ClientConnection::~ClientConnection() = default;

void ClientConnection::start(std::size_t max_frame_bytes) {
  // Set before the first read, so that the limit holds from the first message on.
  stream_->ws.read_message_max(max_frame_bytes);
  read();
}

void ClientConnection::read() {
  stream_->ws.async_read(buffer_, [self = shared_from_this()](boost::beast::error_code error, std::size_t) {
    if (error) return self->finish();
    const auto data = self->buffer_.cdata();
    // The view points into buffer_ and is valid only during this call; the bytes are consumed
    // right after it.
    self->server.receive(*self, self->stream_->ws.got_text(),
                         std::string_view(static_cast<const char*>(data.data()), data.size()));
    self->buffer_.consume(self->buffer_.size());
    if (self->buffer_.capacity() > kIdleBufferBytes) self->buffer_.shrink_to_fit();
    self->read();
  });
}

void ClientConnection::send(SharedText text) {
  if (finished_ || close_code_) return;
  // Counts the message being written as well as those waiting, since a text is subtracted only
  // when its write completes.
  queued_bytes_ += text->size();
  if (queued_bytes_ > kMaxQueuedBytes) {
    // It does not read what it is sent: holding more for it would let one client exhaust memory.
    boost::beast::error_code ignored;
    // Closes the socket directly, with no close frame, as that would have to wait behind the
    // unread queue. Reading then fails, and finish() does the rest.
    boost::beast::get_lowest_layer(stream_->ws).socket().close(ignored);
    stage = Stage::Closing;
    return;
  }
  queue_.push_back(std::move(text));
  if (!writing_) writeNext();
}

void ClientConnection::send(std::string text) { send(std::make_shared<const std::string>(std::move(text))); }

void ClientConnection::send(const Json& message) { send(dump_json(message)); }

void ClientConnection::sendError(std::string_view message) {
  send(Json{{"type", "error"}, {"message", message}});
}

void ClientConnection::refuse(std::string_view message) {
  if (stage == Stage::Closing) return;
  // The error has to be queued before close(), because send() ignores everything once a close code
  // is set.
  sendError(message);
  close(static_cast<std::uint16_t>(websocket::close_code::policy_error));
}

void ClientConnection::drop() {
  if (stage == Stage::Closing) return;
  close(static_cast<std::uint16_t>(websocket::close_code::going_away));
}

// At most one report a second, so a client sending far too much does not get a reply for each
// message.
void ClientConnection::reportRateLimited() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_rate_report_ < std::chrono::seconds(1)) return;
  last_rate_report_ = now;
  sendError("rate limit exceeded");
}

void ClientConnection::close(std::uint16_t code) {
  stage = Stage::Closing;
  auth_deadline.stop();
  // The first close code wins; later calls change nothing on the wire.
  if (close_code_ || finished_) return;
  close_code_ = code;
  // If a write is under way, its handler calls writeNext() and reaches the close frame after the
  // remaining texts.
  if (!writing_) writeNext();
}

// One write at a time, as Beast requires; the close frame goes after the queue.
void ClientConnection::writeNext() {
  if (finished_) return;
  if (queue_.empty()) {
    if (!close_code_) return;
    writing_ = true;
    stream_->ws.async_close(
        websocket::close_reason(*close_code_),
        [self = shared_from_this()](boost::beast::error_code) { self->writing_ = false; });
    return;
  }
  writing_ = true;
  stream_->ws.text(true);
  stream_->ws.async_write(boost::asio::buffer(*queue_.front()),
                          [self = shared_from_this()](boost::beast::error_code error, std::size_t) {
                            self->writing_ = false;
                            // finish() has emptied the queue by then, so there is no front element
                            // to take off.
                            if (self->finished_) return;
                            self->queued_bytes_ -= self->queue_.front()->size();
                            self->queue_.pop_front();
                            // After a failed write nothing more is sent, and ending the connection
                            // is left to the read loop.
                            if (!error) self->writeNext();
                          });
}

// The flag is set first so that a second call returns at once, and forget() comes last, when the
// connection's own state is settled.
void ClientConnection::finish() {
  if (finished_) return;
  finished_ = true;
  stage = Stage::Closing;
  auth_deadline.stop();
  queue_.clear();
  server.forget(*this);
}

}  // namespace tessaryn::discovery
