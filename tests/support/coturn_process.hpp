// Debian's coturn for tests: a TURN server on a free loopback port (or the
// address given) that accepts credentials made from a shared secret, its
// relay ports in a small range; stopped by PID. allocate() runs coturn's own
// client against it, which proves a credential works.
#pragma once

#include <memory>
#include <string>

#include "tests/support/process.hpp"

namespace tessaryn::test {

class CoturnProcess {
 public:
  explicit CoturnProcess(std::string secret, std::string address = "127.0.0.1");
  ~CoturnProcess();
  CoturnProcess(const CoturnProcess&) = delete;
  CoturnProcess& operator=(const CoturnProcess&) = delete;

  static bool available();
  int port() const { return port_; }
  // turn:ADDRESS:PORT
  std::string url() const { return "turn:" + address_ + ":" + std::to_string(port_); }
  // True when coturn grants an allocation for these credentials.
  bool allocate(const std::string& username, const std::string& credential) const;

 private:
  TempDir dir_;
  std::string address_;
  int port_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace tessaryn::test
