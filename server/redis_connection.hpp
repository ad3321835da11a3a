// One connection to Redis on the server's io_context (hiredis's asynchronous
// API, its socket watched by Asio). It reconnects by itself every second after
// a failure or a loss and reports both edges, so the owner can fall back to
// serving alone and rejoin later. A connection that subscribes carries only
// messages from then on, so the federation keeps two.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/redis_address.hpp"
#include "server/timer.hpp"

struct redisAsyncContext;
struct redisReply;

namespace tessaryn::discovery {

class RedisConnection {
 public:
  struct Handlers {
    std::function<void()> connected;
    std::function<void(const std::string& error)> lost;  // only after connected
  };
  // nullptr when the command failed or the connection went away first.
  using ReplyHandler = std::function<void(const redisReply*)>;

  RedisConnection(boost::asio::io_context& io, RedisAddress address, Handlers handlers);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  void connect();
  bool connected() const { return connected_; }
  // Queues a command (arguments as binary-safe texts). False, and `done` is
  // never called, when there is no connection.
  bool command(const std::vector<std::string>& args, ReplyHandler done = {});
  // Subscribes to channels; on_message gets (channel, payload) for every message until the connection ends.
  bool subscribe(const std::vector<std::string>& channels,
                 std::function<void(std::string_view, std::string_view)> on_message);

 private:
  struct Watch;
  static void onConnect(const redisAsyncContext* context, int status);
  static void onDisconnect(const redisAsyncContext* context, int status);
  static void onReply(redisAsyncContext* context, void* reply, void* privdata);
  static void onSubscription(redisAsyncContext* context, void* reply, void* privdata);
  void attach();
  void retryLater();

  boost::asio::io_context& io_;
  RedisAddress address_;
  Handlers handlers_;
  redisAsyncContext* context_ = nullptr;
  bool connected_ = false;
  bool reported_down_ = false;  // lost() is told once per outage
  Timer retry_;
  std::function<void(std::string_view, std::string_view)> on_message_;
};

}  // namespace tessaryn::discovery
