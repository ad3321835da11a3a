// Accepting, the HTTP request and the WebSocket handshake; see listener.hpp.
#include "server/listener.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <iostream>
#include <optional>

namespace tessaryn::discovery {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// Accepts TCP connections one after another and takes each through a single HTTP request to one of
// two ends: a plain answer, after which the socket closes, or a WebSocket stream passed to the
// owner's handler. accept() takes an address slot before it creates an Exchange, so a refused peer
// costs no parsing. An Exchange lives only through the shared pointer in its pending callback, and
// shares the header text and handlers instead of pointing back at the Listener. The acceptor's
// callbacks do hold a plain pointer to the Listener.
constexpr auto kRequestTimeout = std::chrono::seconds(10);  // to send the HTTP request
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr std::uint32_t kMaxHeaderBytes = 8192;
constexpr std::uint64_t kMaxBodyBytes = 8192;

}  // namespace

// One accepted connection until it is either answered or upgraded.
class Listener::Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(tcp::socket socket, AddressSlots::Slot slot, std::string address,
           std::shared_ptr<const std::string> server_header, std::shared_ptr<Handlers> handlers)
      : stream_(std::move(socket)),
        slot_(std::move(slot)),
        address_(std::move(address)),
        server_header_(std::move(server_header)),
        handlers_(std::move(handlers)) {
    // Both limits must be in place before the read starts. A request beyond either ends the read
    // with an error, and start() then drops it without an answer.
    parser_.header_limit(kMaxHeaderBytes);
    parser_.body_limit(kMaxBodyBytes);
  }

  // The object must already be owned by a shared_ptr, or shared_from_this() throws. On an error or
  // timeout the callback lets go of the last reference, which destroys the socket and the slot.
  void start() {
    // Set once and not renewed by answer(), so the ten seconds cover reading the request and
    // writing the response together.
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       if (!error) self->route();
                     });
  }

 private:
  // Upgrades are tested first and so are accepted on any path. For the rest the path is judged
  // before the method: POST /other gets 404, POST /health gets 405.
  void route() {
    auto& request = parser_.get();
    if (websocket::is_upgrade(request)) return upgrade(request);
    const std::string_view target(request.target().data(), request.target().size());
    // Without a '?', find gives npos and the whole target is compared; "/health?x=1" is cut to
    // "/health" and matches.
    if (target.substr(0, target.find('?')) != "/health") return answer(http::status::not_found, "");
    if (request.method() != http::verb::get && request.method() != http::verb::head)
      return answer(http::status::method_not_allowed, "");
    answer(http::status::ok, handlers_->health());
  }

  void answer(http::status status, std::string body) {
    auto response = std::make_shared<http::response<http::string_body>>(status, parser_.get().version());
    response->set(http::field::server, *server_header_);
    if (status == http::status::ok) response->set(http::field::content_type, "application/json");
    response->body() = std::move(body);
    response->prepare_payload();
    // Cleared only after prepare_payload() has set Content-Length, so HEAD reports the length GET
    // would send: a 20-byte body gives Content-Length 20 and no body.
    if (parser_.get().method() == http::verb::head) response->body().clear();
    response->keep_alive(false);
    // async_write keeps only a reference to the response, so the callback's shared pointer must
    // hold it until the write ends.
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code, std::size_t) {
                        beast::error_code ignored;
                        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                      });
  }

  void upgrade(const http::request<http::string_body>& request) {
    // Must precede the move: a deadline still set on the TCP stream would cut off the WebSocket
    // later.
    stream_.expires_never();  // the WebSocket's own timeouts take over
    auto ws = std::make_unique<WebSocketStream>(std::move(stream_), std::move(*slot_));
    slot_.reset();
    ws->ws.set_option(websocket::permessage_deflate{});  // all off: offers are declined
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kHandshakeTimeout;          // also bounds the closing handshake
    timeouts.idle_timeout = websocket::stream_base::none();  // the protocol's pings judge liveness
    timeouts.keep_alive_pings = false;
    ws->ws.set_option(timeouts);
    ws->ws.set_option(
        websocket::stream_base::decorator([header = server_header_](websocket::response_type& response) {
          response.set(http::field::server, *header);
        }));
    auto& stream = ws->ws;
    // The reference to the stream is taken before ws moves into the callback; the object stays put
    // on the heap, so it remains valid. The request lives in parser_, which self keeps alive. If
    // the handshake fails, ws is destroyed with the callback.
    stream.async_accept(request, [self = shared_from_this(), ws = std::move(ws),
                                  address = address_](beast::error_code error) mutable {
      if (!error) self->handlers_->websocket(std::move(ws), std::move(address));
    });
  }

  beast::tcp_stream stream_;
  std::optional<AddressSlots::Slot> slot_;  // until handed over with the upgraded stream
  std::string address_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  std::shared_ptr<const std::string> server_header_;
  std::shared_ptr<Handlers> handlers_;
};

Listener::Listener(boost::asio::io_context& io, std::string server_header, unsigned max_per_address,
                   Handlers handlers)
    : io_(io),
      acceptor_(io),
      retry_(io),
      slots_(max_per_address),
      server_header_(std::make_shared<const std::string>(std::move(server_header))),
      handlers_(std::make_shared<Handlers>(std::move(handlers))) {}

// Takes a numeric IPv4 or IPv6 address, not a host name. Each step runs only if the one before
// succeeded, so the message carries the first error.
Result<std::uint16_t> Listener::listen(const std::string& address, std::uint16_t port) {
  beast::error_code error;
  const auto ip = boost::asio::ip::make_address(address, error);
  if (error) return fail("invalid bind address: " + address);
  const tcp::endpoint endpoint(ip, port);
  acceptor_.open(endpoint.protocol(), error);
  // Has to be set before bind() to have effect; it lets a restarted server bind while old
  // connections linger in TIME_WAIT.
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  // The kernel caps this at net.core.somaxconn.
  if (!error) acceptor_.listen(boost::asio::socket_base::max_listen_connections, error);
  if (error) return fail("cannot listen: " + error.message());
  accept();
  // Read back from the socket because port 0 makes the system choose one.
  return acceptor_.local_endpoint().port();
}

// Stopping the timer first keeps a pending retry from calling accept() on the closed acceptor.
void Listener::close() {
  retry_.stop();
  beast::error_code ignored;
  acceptor_.close(ignored);
}

// Keeps one accept outstanding: each path through the callback either starts the next one,
// directly or through retry_, or ends the chain because the acceptor was closed.
void Listener::accept() {
  acceptor_.async_accept(io_, [this](beast::error_code error, tcp::socket socket) {
    // The abort is tested first, so a cancelled accept returns without touching any member.
    if (error == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (error) {
      // Out of descriptors, typically: wait instead of spinning on the error;
      // the connection stays in the backlog and is taken once one is free.
      if (!accept_failing_)
        std::cerr << "tessaryn-discovery: accept failed: " << error.message() << std::endl;
      accept_failing_ = true;
      retry_.start(std::chrono::milliseconds(100), [this] {
        accept();
        return false;
      });
      return;
    }
    // A success ends the spell, so the next failure is printed again.
    accept_failing_ = false;
    beast::error_code ignored;
    const auto remote = socket.remote_endpoint(ignored);
    std::string address = ignored ? std::string() : remote.address().to_string();
    // A peer that has already gone has no remote endpoint; its empty address gets no slot and the
    // socket is closed below.
    auto slot = address.empty() ? std::nullopt : slots_.take(address);
    if (!slot) {
      socket.close(ignored);  // reading its request would already cost a descriptor held
      return accept();
    }
    // Signaling is small messages each waited on: never hold one back for an ACK.
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Exchange>(std::move(socket), std::move(*slot), std::move(address), server_header_,
                               handlers_)
        ->start();
    accept();
  });
}

}  // namespace tessaryn::discovery
