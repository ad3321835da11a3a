// RtcDataChannel: one webrtcbin data channel seen from the main context.
// Its events arrive there in order; received pieces are joined into whole
// texts before delivery; sends report the stack's refusal as an error value;
// bulk senders can wait for the send queue to drain.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "client/links/send_low_water_mark.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

class MainContextQueue;

class RtcDataChannel {
 public:
  enum class State { Connecting, Open, Closing, Closed };
  static const char* stateName(State state);

  struct Events {
    std::function<void()> on_open;
    std::function<void()> on_close;
    std::function<void(std::string)> on_error;
    std::function<void(std::string)> on_message;
  };

  ~RtcDataChannel();
  RtcDataChannel(const RtcDataChannel&) = delete;
  RtcDataChannel& operator=(const RtcDataChannel&) = delete;

  // Replaces the event handlers; events queued before this call reach the new ones.
  void setEvents(Events events);
  std::string label() const;
  State state() const;
  Result<void> send(const std::string& text);
  std::uint64_t bufferedAmount() const;
  // Runs ready once no more than lowWaterMarkBytes() are queued, or the channel has closed.
  void whenSendQueueLow(std::function<void()> ready);
  // The same for a mark of the caller's own; the ticket withdraws the wait.
  SendLowWaterMark::Ticket whenBufferedAtMost(std::uint64_t bytes, std::function<void()> ready);
  void withdrawWait(SendLowWaterMark::Ticket ticket);
  static std::uint64_t lowWaterMarkBytes();
  // Drops every handler and closes the channel; no event follows.
  void close();

  struct Shared;
  explicit RtcDataChannel(std::shared_ptr<Shared> shared);

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessaryn::client
