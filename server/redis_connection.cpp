// hiredis's asynchronous API driven by Asio, and reconnection; see
// redis_connection.hpp.
#include "server/redis_connection.hpp"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <boost/asio/posix/stream_descriptor.hpp>

namespace tessaryn::discovery {
namespace {

// Runs hiredis's asynchronous client on an Asio loop and reconnects after each failure. connect()
// creates a context, attach() ties its socket to a Watch, and onConnect() logs in, selects the
// database and tells the owner; a failure or disconnect leads through retryLater() back to
// connect(). The context's data pointer leads from the C callbacks to the owning object, and null
// there means the owner is gone. reported_down_ keeps repeated failed attempts within one outage
// from calling the lost handler again.
constexpr auto kRetryInterval = std::chrono::seconds(1);

}  // namespace

// hiredis's event hooks: it says when it wants to read or write, Asio waits
// for the socket to be ready and calls back into hiredis.
struct RedisConnection::Watch {
  // Shared between the hiredis hooks and the pending waits, so a wait that completes after hiredis
  // freed its context still finds a live Watch, with a null context.
  Watch(boost::asio::io_context& io, redisAsyncContext* context_in)
      : descriptor(io, context_in->c.fd), context(context_in) {}
  boost::asio::posix::stream_descriptor descriptor;
  redisAsyncContext* context;  // null once hiredis cleaned up
  bool want_read = false;
  bool want_write = false;
  bool reading = false;
  bool writing = false;

  // Keeps at most one wait per direction. Withdrawing a want does not cancel its wait; the
  // callback checks the flag again and does nothing if it is off. If the want returns meanwhile,
  // the outstanding wait serves it.
  static void arm(const std::shared_ptr<Watch>& watch, bool read) {
    bool& busy = read ? watch->reading : watch->writing;
    const bool wanted = read ? watch->want_read : watch->want_write;
    if (busy || !wanted || !watch->context) return;
    busy = true;
    using Wait = boost::asio::posix::stream_descriptor::wait_type;
    watch->descriptor.async_wait(
        read ? Wait::wait_read : Wait::wait_write, [watch, read](boost::system::error_code error) {
          (read ? watch->reading : watch->writing) = false;
          if (error || !watch->context || !(read ? watch->want_read : watch->want_write)) return;
          if (read)
            redisAsyncHandleRead(watch->context);
          else
            redisAsyncHandleWrite(watch->context);
          // A wait fires once, while hiredis may still want the event, so it is armed again. The
          // handler above may have freed the context; arm() then sees null and stops.
          arm(watch, read);
        });
  }
  static std::shared_ptr<Watch>& of(void* data) { return *static_cast<std::shared_ptr<Watch>*>(data); }
};

RedisConnection::RedisConnection(boost::asio::io_context& io, RedisAddress address, Handlers handlers)
    : io_(io), address_(std::move(address)), handlers_(std::move(handlers)), retry_(io) {}

// Handlers are emptied and the data pointer cleared before the free, because redisAsyncFree runs
// the callbacks of pending commands, with null replies, before it returns.
RedisConnection::~RedisConnection() {
  retry_.stop();
  handlers_ = {};
  on_message_ = {};
  if (context_) {
    redisAsyncContext* context = context_;
    context_ = nullptr;
    context->data = nullptr;  // callbacks during the free find no owner
    redisAsyncFree(context);
  }
}

void RedisConnection::connect() {
  retry_.stop();
  redisAsyncContext* context = redisAsyncConnect(address_.host.c_str(), address_.port);
  if (!context || context->err) {
    // Copied to a string, since errstr lies inside the context freed on the next line.
    const std::string error = context ? context->errstr : "out of memory";
    if (context) redisAsyncFree(context);
    if (!reported_down_ && handlers_.lost) handlers_.lost(error);
    reported_down_ = true;
    return retryLater();
  }
  context_ = context;
  context_->data = this;
  // Must come before the connect callback is set: hiredis then asks for a write event, through
  // hooks that have to exist already.
  attach();
  redisAsyncSetConnectCallback(context_, &RedisConnection::onConnect);
  redisAsyncSetDisconnectCallback(context_, &RedisConnection::onDisconnect);
}

void RedisConnection::attach() {
  // hiredis carries a single void pointer, so the shared pointer itself is put on the heap; the
  // cleanup hook deletes it.
  auto* holder = new std::shared_ptr<Watch>(std::make_shared<Watch>(io_, context_));
  context_->ev.data = holder;
  context_->ev.addRead = [](void* data) {
    Watch::of(data)->want_read = true;
    Watch::arm(Watch::of(data), true);
  };
  context_->ev.delRead = [](void* data) { Watch::of(data)->want_read = false; };
  context_->ev.addWrite = [](void* data) {
    Watch::of(data)->want_write = true;
    Watch::arm(Watch::of(data), false);
  };
  context_->ev.delWrite = [](void* data) { Watch::of(data)->want_write = false; };
  context_->ev.cleanup = [](void* data) {
    auto* holder = static_cast<std::shared_ptr<Watch>*>(data);
    auto& watch = *holder;
    watch->context = nullptr;
    watch->want_read = watch->want_write = false;
    boost::system::error_code ignored;
    watch->descriptor.cancel(ignored);
    // Without the release, the descriptor's destructor would close the same socket number a second
    // time, by then perhaps reused for another connection.
    watch->descriptor.release();  // hiredis closes the socket itself
    delete holder;
  };
}

void RedisConnection::onConnect(const redisAsyncContext* context, int status) {
  auto* self = static_cast<RedisConnection*>(context->data);
  if (!self) return;
  if (status != REDIS_OK) {
    self->context_ = nullptr;  // hiredis frees it after this call
    if (!self->reported_down_ && self->handlers_.lost) self->handlers_.lost(context->errstr);
    self->reported_down_ = true;
    return self->retryLater();
  }
  // Set before the commands below, as command() refuses to send while it is false.
  self->connected_ = true;
  self->reported_down_ = false;
  // AUTH and SELECT are queued ahead of whatever the connected handler sends, and Redis handles
  // one connection's commands in order. With no user, the one-argument AUTH form is sent.
  if (!self->address_.password.empty()) {
    std::vector<std::string> auth = {"AUTH"};
    if (!self->address_.user.empty()) auth.push_back(self->address_.user);
    auth.push_back(self->address_.password);
    self->command(auth, [self](const redisReply* reply) {
      // A refused login drops the connection, which brings onDisconnect() and a later retry.
      if (reply && reply->type == REDIS_REPLY_ERROR && self->context_) redisAsyncDisconnect(self->context_);
    });
  }
  if (self->address_.database != 0) self->command({"SELECT", std::to_string(self->address_.database)});
  if (self->handlers_.connected) self->handlers_.connected();
}

void RedisConnection::onDisconnect(const redisAsyncContext* context, int) {
  auto* self = static_cast<RedisConnection*>(context->data);
  if (!self) return;
  self->context_ = nullptr;  // hiredis frees it after this call
  self->connected_ = false;
  const std::string error = context->err ? context->errstr : "connection closed";
  if (!self->reported_down_ && self->handlers_.lost) self->handlers_.lost(error);
  self->reported_down_ = true;
  self->retryLater();
}

void RedisConnection::retryLater() {
  retry_.start(kRetryInterval, [this] {
    connect();
    return false;
  });
}

// False means nothing was queued and done will not run. After true, done gets the reply, or null
// if the connection ends first, so it must accept null.
bool RedisConnection::command(const std::vector<std::string>& args, ReplyHandler done) {
  if (!connected_ || !context_) return false;
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const auto& arg : args) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  // Ownership passes to onReply() once hiredis accepts the command; on refusal it is deleted here.
  // The argument pointers need to last only for the call, since hiredis formats them into its own
  // buffer.
  auto* handler = new ReplyHandler(std::move(done));
  if (redisAsyncCommandArgv(context_, &RedisConnection::onReply, handler, static_cast<int>(argv.size()),
                            argv.data(), lengths.data()) != REDIS_OK) {
    delete handler;
    return false;
  }
  return true;
}

void RedisConnection::onReply(redisAsyncContext* context, void* reply, void* privdata) {
  // Taken over first, so the handler is freed even when the owner is gone or no callback was
  // given.
  std::unique_ptr<ReplyHandler> handler(static_cast<ReplyHandler*>(privdata));
  if (!context->data || !*handler) return;
  (*handler)(static_cast<const redisReply*>(reply));
}

// A subscription ends with its connection and onConnect() does not renew it, so the owner has to
// call this again after each reconnect.
bool RedisConnection::subscribe(const std::vector<std::string>& channels,
                                std::function<void(std::string_view, std::string_view)> on_message) {
  on_message_ = std::move(on_message);
  if (!connected_ || !context_) return false;
  std::vector<const char*> argv = {"SUBSCRIBE"};
  std::vector<std::size_t> lengths = {9};
  for (const auto& channel : channels) {
    argv.push_back(channel.data());
    lengths.push_back(channel.size());
  }
  // No private data is passed: this callback runs for every message, whereas a handler like
  // command()'s is freed after one reply.
  return redisAsyncCommandArgv(context_, &RedisConnection::onSubscription, nullptr,
                               static_cast<int>(argv.size()), argv.data(), lengths.data()) == REDIS_OK;
}

void RedisConnection::onSubscription(redisAsyncContext* context, void* reply_data, void*) {
  auto* self = static_cast<RedisConnection*>(context->data);
  const auto* reply = static_cast<const redisReply*>(reply_data);
  if (!self || !reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != 3 || !self->on_message_)
    return;
  const redisReply* kind = reply->element[0];
  // The confirmation of SUBSCRIBE also has three elements, but its third is an integer count, so
  // only "message" may go on. The views passed on last only for the call, as hiredis frees the
  // reply afterwards.
  if (std::string_view(kind->str, kind->len) != "message") return;
  self->on_message_(std::string_view(reply->element[1]->str, reply->element[1]->len),
                    std::string_view(reply->element[2]->str, reply->element[2]->len));
}

}  // namespace tessaryn::discovery
