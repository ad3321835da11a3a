// Where the federation's Redis is, as given on the command line:
// redis://[[user]:password@]host[:port][/db]. The password never reaches a log.
#pragma once

#include <string>

#include "core/app/result.hpp"

namespace tessaryn::discovery {

struct RedisAddress {
  std::string host;
  int port = 6379;
  std::string user;
  std::string password;
  int database = 0;
  std::string display;  // the URL without its password, for logs
};
// The error says what is wrong, without repeating the URL.
Result<RedisAddress> parse_redis_url(const std::string& url);

}  // namespace tessaryn::discovery
