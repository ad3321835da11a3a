// A plain TCP client for tests that must misbehave below HTTP and WebSocket:
// connect from a chosen loopback address, send bytes or hand-made frames,
// and see (bounded in time) whether the other side answers or hangs up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tessaryn::test {

using namespace std::chrono_literals;

class RawTcp {
 public:
  // Connects to 127.0.0.1:`port` from `source` (any 127.x.y.z address) within the timeout.
  explicit RawTcp(std::uint16_t port, const std::string& source = "127.0.0.1",
                  std::chrono::milliseconds timeout = 5s);
  ~RawTcp();
  RawTcp(const RawTcp&) = delete;
  RawTcp& operator=(const RawTcp&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the other side has gone (or after `timeout` with nothing taken).
  bool send(std::string_view bytes, std::chrono::milliseconds timeout = 5s);
  // Everything up to the end of an HTTP head, or what came before the timeout.
  std::string readHead(std::chrono::milliseconds timeout = 5s);
  // Appends what arrives to `into` until `enough(into)`, the other side
  // closes or the timeout passes; answers `enough(into)`.
  bool readUntil(std::string& into, const std::function<bool(const std::string&)>& enough,
                 std::chrono::milliseconds timeout = 5s);
  // True when the other side closes (or resets) within the timeout; what it sends meanwhile is discarded.
  bool waitClosed(std::chrono::milliseconds timeout = 5s);
  void close();

 private:
  int fd_ = -1;
};

// The port of a ws:// or http:// URL on loopback.
std::uint16_t port_of(const std::string& url);

// The response head to one HTTP request sent on a new connection from `source`.
std::string http_head(std::uint16_t port, const std::string& request, const std::string& source = "127.0.0.1",
                      std::chrono::milliseconds timeout = 5s);

// The request that upgrades to a WebSocket, with extra header lines (each ending in CRLF).
std::string websocket_upgrade_request(const std::string& extra_headers = "");

// A masked client frame (mask key zero, so the payload goes as it is).
std::string client_frame(std::uint8_t opcode, bool fin, bool compressed, std::string_view payload);

// A field of /proc/PID/status such as "VmHWM:", in MiB (0 when absent).
double process_memory_mib(int pid, const char* field);

}  // namespace tessaryn::test
