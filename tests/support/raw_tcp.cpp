// Plain TCP for misbehaving test clients; see raw_tcp.hpp.
#include "tests/support/raw_tcp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace tessaryn::test {
namespace {

using Clock = std::chrono::steady_clock;

// Drives one non-blocking IPv4 socket with poll, so a peer that stalls costs a test no more than
// its timeout. Each call turns its timeout into a single deadline, and every pass of a loop polls
// for only the time left, clamped to 0. A socket descriptor of -1 stands for both a failed connect
// and a closed client, and the send and read loops stop on it at once. The free functions below
// build the requests and frames sent over such a client, or read facts about the server under
// test.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, remaining_ms(deadline)) > 0;
}

}  // namespace

// Binding with port 0 lets the kernel pick the source port while the source address stays the
// chosen one. On any failure fd_ keeps its -1, which is what connected() tests.
RawTcp::RawTcp(std::uint16_t port, const std::string& source, std::chrono::milliseconds timeout) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return;
  }
  // A full backlog leaves the handshake pending: give up at the timeout.
  int error = 0;
  socklen_t size = sizeof error;
  // Writability only says that the handshake has ended, not how; SO_ERROR tells a refused
  // connection from an established one.
  if (!wait_for(fd, POLLOUT, Clock::now() + timeout) ||
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

RawTcp::~RawTcp() { close(); }

void RawTcp::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The kernel may take part of the bytes, so the view shrinks by what was taken and the loop goes
// on under the same deadline. MSG_NOSIGNAL turns a write to a closed peer into an error instead of
// a SIGPIPE that would end the test process.
bool RawTcp::send(std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (fd_ >= 0 && !bytes.empty()) {
    if (!wait_for(fd_, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

// The text can run past the blank line, since a chunk is appended whole.
std::string RawTcp::readHead(std::chrono::milliseconds timeout) {
  std::string head;
  readUntil(
      head, [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; }, timeout);
  return head;
}

bool RawTcp::readUntil(std::string& into, const std::function<bool(const std::string&)>& enough,
                       std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  char chunk[16384];
  // The predicate runs before the wait, so text already sufficient returns without touching the
  // socket.
  while (fd_ >= 0 && !enough(into) && wait_for(fd_, POLLIN, deadline)) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    into.append(chunk, static_cast<std::size_t>(n));
  }
  return enough(into);
}

bool RawTcp::waitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  char chunk[65536];
  while (fd_ >= 0 && wait_for(fd_, POLLIN, deadline)) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Zero is an orderly close and a negative value here is a reset; both count as closed.
    if (n <= 0) return true;
  }
  return false;
}

std::uint16_t port_of(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// The timeout applies to the send and to the read separately, while connecting uses the
// constructor's default.
std::string http_head(std::uint16_t port, const std::string& request, const std::string& source,
                      std::chrono::milliseconds timeout) {
  RawTcp tcp(port, source);
  if (!tcp.send(request, timeout)) return "";
  return tcp.readHead(timeout);
}

std::string websocket_upgrade_request(const std::string& extra_headers) {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         extra_headers + "\r\n";
}

std::string client_frame(std::uint8_t opcode, bool fin, bool compressed, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>((fin ? 0x80 : 0) | (compressed ? 0x40 : 0) | (opcode & 0x0F)));
  const std::uint64_t size = payload.size();
  // The length takes one of three forms: 5 bytes give 0x85; 200 bytes give 0xFE, 00 C8; 70000
  // bytes give 0xFF and eight bytes ending in 01 11 70. The high bit marks the frame as masked.
  if (size < 126) {
    frame.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  frame.append(4, '\0');  // mask key
  frame.append(payload);
  return frame;
}

// The field must include its colon, or stod meets the colon and throws. The kernel reports kB, so
// 20480 gives 20.
double process_memory_mib(int pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  return 0;
}

}  // namespace tessaryn::test
