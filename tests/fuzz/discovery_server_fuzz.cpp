// Fuzz target: what a client sends the discovery server, over a real loopback
// socket to the server engine running in this process. The first byte picks
// how the rest is sent: raw bytes from the start (the HTTP upgrade itself);
// raw bytes after a proper upgrade (the frame layer); or lines sent as masked
// text frames, either before any proof or after registering and proving a
// test key ("$ME" then stands for its peer ID). Whatever arrives, the server
// closes the socket once the client has hung up, and goes on serving: every
// proven run must get its challenge.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app/bounded_json.hpp"
#include "server/discovery_server.hpp"
#include "server/server_options.hpp"
#include "tests/support/test_keys.hpp"

namespace {

using namespace tessaryn;
using namespace std::chrono_literals;

constexpr auto kWait = 5s;
constexpr std::size_t kMaxLines = 64;
const std::string kUpgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

struct Server {
  Server() {
    if (sodium_init() < 0) std::abort();
    std::signal(SIGPIPE, SIG_IGN);
    discovery::ServerOptions options;
    options.port = 0;
    options.ping_interval_ms = 3600000;  // no timer may fire in the middle of a run
    options.auth_timeout_ms = 3600000;
    engine = std::make_unique<discovery::DiscoveryServer>(io, options);
    auto url = engine->listen();
    if (!url) std::abort();
    port = static_cast<std::uint16_t>(std::stoi(url->substr(url->rfind(':') + 1)));
  }

  boost::asio::io_context io{1};
  std::unique_ptr<discovery::DiscoveryServer> engine;
  std::uint16_t port = 0;
  test::TestKeyPair keys;
};

// One client socket, driven by turns of the server's loop in this thread.
class Client {
 public:
  explicit Client(Server& server) : server_(server), fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || !connected(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address))) {
      std::perror("connect to the discovery server");
      std::abort();
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  // Reset rather than close: the client hangs up first, so an orderly close
  // would leave one TIME_WAIT socket per run and use up the local ports.
  ~Client() {
    const linger reset{.l_onoff = 1, .l_linger = 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void write(std::string_view bytes) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!bytes.empty() && !closed_ && std::chrono::steady_clock::now() < end) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0)
        bytes.remove_prefix(static_cast<std::size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return;  // the server hung up
      turn();
    }
  }

  // A masked client frame.
  void frame(std::uint8_t opcode, std::string_view payload) {
    std::string out(1, static_cast<char>(0x80 | opcode));
    const std::size_t n = payload.size();
    if (n < 126) {
      out += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
      out += static_cast<char>(0x80 | 126);
      for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    } else {
      out += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xff);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    out.append(mask, 4);
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
    write(out);
  }

  bool upgrade() {
    write(kUpgrade);
    if (!until([&] { return received_.find("\r\n\r\n") != std::string::npos; })) return false;
    if (!received_.starts_with("HTTP/1.1 101")) return false;
    received_.erase(0, received_.find("\r\n\r\n") + 4);
    return true;
  }

  // The next text the server sent of that type, parsed.
  std::optional<Json> nextOf(const std::string& type) {
    std::optional<Json> found;
    until([&] {
      while (auto text = nextText())
        if (auto parsed = parse_bounded_json(*text);
            parsed && parsed->is_object() && parsed->value("type", "") == type) {
          found = std::move(*parsed);
          return true;
        }
      return false;
    });
    return found;
  }

  // Hangs up writing; true once the server has closed its end.
  bool hangUp() {
    shutdown(fd_, SHUT_WR);
    return until([&] { return closed_; });
  }

 private:
  // libFuzzer's timeout alarm can interrupt a blocking connect, which then
  // completes in the background: wait for it rather than fail the run.
  bool connected(int status) const {
    if (status == 0) return true;
    if (errno != EINTR) return false;
    pollfd ready{.fd = fd_, .events = POLLOUT, .revents = 0};
    while (poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) < 0)
      if (errno != EINTR) return false;
    if (!(ready.revents & POLLOUT)) {
      errno = ETIMEDOUT;
      return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    errno = error;
    return error == 0;
  }

  void turn() {
    server_.io.run_one_for(1ms);
    server_.io.poll();
    char buffer[16384];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
      if (n <= 0) return;
    }
  }

  bool until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!done()) {
      if (closed_ || std::chrono::steady_clock::now() >= end) return done();
      turn();
    }
    return true;
  }

  // One whole unmasked server frame's payload, when it has arrived.
  std::optional<std::string> nextText() {
    if (received_.size() < 2) return std::nullopt;
    std::size_t length = static_cast<std::uint8_t>(received_[1]) & 0x7f, at = 2;
    const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (received_.size() < at + extra) return std::nullopt;
    if (extra) {
      length = 0;
      for (std::size_t i = 0; i < extra; ++i)
        length = length << 8 | static_cast<std::uint8_t>(received_[at + i]);
      at += extra;
    }
    if (received_.size() - at < length) return std::nullopt;
    std::string payload = received_.substr(at, length);
    received_.erase(0, at + length);
    return payload;
  }

  Server& server_;
  int fd_;
  std::string received_;
  bool closed_ = false;
};

void send_lines(Client& client, std::string_view text) {
  for (std::size_t i = 0; i < kMaxLines && !text.empty(); ++i) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    client.frame(0x1, text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  client.frame(0x8, std::string("\x03\xe8", 2));  // close, normal
}

Server* server = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  server = new Server;  // serves every run, as one long-lived process does
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  Client client(*server);
  switch (data[0] % 4) {
    case 0:
      client.write(rest);
      break;
    case 1:
      if (!client.upgrade()) std::abort();
      client.write(rest);
      break;
    case 2:
      if (!client.upgrade()) std::abort();
      send_lines(client, rest);
      break;
    default: {
      if (!client.upgrade()) std::abort();
      const std::string me = server->keys.peerId();
      client.frame(
          0x1, dump_json(Json{
                   {"type", "register"}, {"peerId", me}, {"displayName", "Fuzz"}, {"deviceId", "dev-1"}}));
      auto challenge = client.nextOf("challenge");
      if (!challenge) std::abort();  // the server stopped serving
      client.frame(0x1, dump_json(Json{{"type", "challenge-response"},
                                       {"signature", server->keys.signHex(challenge->value("nonce", ""))}}));
      for (std::size_t at = rest.find("$ME"); at != std::string::npos; at = rest.find("$ME", at + me.size()))
        rest.replace(at, 3, me);
      send_lines(client, rest);
    }
  }
  if (!client.hangUp()) std::abort();  // the server kept a socket whose client had gone
  return 0;
}
