// tessaryn-link-peer: one process holding a ConnectionManager, driven by JSON
// lines on stdin and reporting JSON lines on stdout. Tests and benchmarks
// start two of them (or one beside a browser page) and carry the signaling
// between them; see README.md beside this file for the line formats.
#include <glib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "client/links/connection_manager.hpp"
#include "client/links/ice_servers.hpp"
#include "client/links/link_signaling.hpp"
#include "client/links/rtc_data_channel.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/timer.hpp"
#include "core/app/json.hpp"
#include "tools/link_peer/discovery_peer.hpp"
#include "tools/link_peer/hostile_mix.hpp"
#include "tools/link_peer/test_text.hpp"

using namespace tessaryn;
using namespace tessaryn::client;

namespace {

// Flushed at once, because stdout into a pipe is fully buffered and a driver waiting for this
// event would otherwise not see it until the buffer filled.
void emit(const Json& event) {
  const std::string line = event.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Microseconds on a clock that never steps back, so only differences between readings mean
// anything.
std::int64_t now_us() { return g_get_monotonic_time(); }

// Reads lines such as "VmRSS:   1234 kB": the label is six characters, and stol skips the blanks
// and stops before the unit, giving 1234. A label that is not found leaves its key out.
Json memory_status() {
  std::ifstream status("/proc/self/status");
  Json out = Json::object();
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) out["rssKb"] = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) out["hwmKb"] = std::stol(line.substr(6));
  }
  return out;
}

// What arrived since the last report.
struct Inbox {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  bool intact = true;
  bool inOrder = true;
  std::int64_t firstUs = 0;
  std::int64_t lastUs = 0;
  Json sizes = Json::array();
  std::uint64_t target = 0;  // 0: nobody waits

  // Everything is updated before the report check, so the text that reaches the target is part of
  // its own report.
  void take(const std::string& text) {
    const auto now = now_us();
    if (count == 0) firstUs = now;
    lastUs = now;
    const auto check = tools::check_test_text(text);
    intact = intact && check.intact;
    // Compared before the count goes up, so the first text must carry 0; the expected number wraps
    // to 0 again after 9999999. A text without a number leaves the flag alone. Senders restart at
    // 0 for each command, so a second batch into an inbox that was not reported in between reads
    // as out of order.
    if (check.n && *check.n != count % 10000000u) inOrder = false;
    // Only the first 100 sizes are kept, which bounds the report line; count and bytes still cover
    // everything.
    if (sizes.size() < 100) sizes.push_back(text.size());
    ++count;
    bytes += text.size();
    report_if_done();
  }

  // Runs after each text and on "expect", so it does not matter which comes first: with 5 texts
  // already in, expecting 3 reports 5 at once. The reset also clears the target, so one "expect"
  // gives one report and the next batch counts from zero.
  void report_if_done() {
    if (target == 0 || count < target) return;
    emit({{"ev", "received"},
          {"count", count},
          {"bytes", bytes},
          {"intact", intact},
          {"inOrder", inOrder},
          {"firstUs", firstUs},
          {"lastUs", lastUs},
          {"sizes", sizes}});
    *this = Inbox{};
  }
};

// A paced bulk send: `pauseMs` after every `pauseEvery` texts, and a wait at
// the low-water mark whenever more than it is queued.
struct BulkSend : std::enable_shared_from_this<BulkSend> {
  std::shared_ptr<PeerLink> link;
  std::uint32_t count = 0, sent = 0;
  std::size_t size = 0;
  std::uint32_t pauseEvery = 0, pauseMs = 0;
  bool lowWater = true;
  std::int64_t startUs = 0;
  std::uint64_t peakBuffered = 0;
  Timer pause;

  // Sends until it has to wait, then returns; a timer or the link's low-queue callback calls it
  // again and it goes on from `sent`. The callbacks hold a shared pointer to this object, which
  // keeps it alive after the command handler that made it has returned.
  void next() {
    while (sent < count) {
      // Checked before every text, since the link can close during a pause; `sent` then tells how
      // far the run got.
      if (!link->isOpen()) return finish(false);
      link->send(tools::test_text(sent, size));
      ++sent;
      peakBuffered = std::max(peakBuffered, link->bufferedAmount());
      auto self = shared_from_this();
      // The way back in after either kind of wait. With lowWater set, even a timed pause is
      // followed by a wait for the queue to drain.
      auto resume = [self] {
        if (self->lowWater) {
          self->link->whenSendQueueLow([self] { self->next(); });
        } else {
          self->next();
        }
      };
      // With count 300 and pauseEvery 100 it pauses after 100 and 200 but not after 300, so no
      // idle pause is added to the end time. Testing pauseEvery first also keeps the modulo from
      // dividing by zero.
      if (pauseEvery && pauseMs && sent % pauseEvery == 0 && sent < count) {
        pause = Timer::after(std::chrono::milliseconds(pauseMs), resume);
        return;
      }
      // This applies after the last text too: if the queue is above the mark, "done" comes only
      // once it has drained to it.
      if (lowWater && link->bufferedAmount() > RtcDataChannel::lowWaterMarkBytes()) {
        resume();
        return;
      }
    }
    finish(true);
  }

  // `ok` means that every text was handed to the link, not that it arrived; the receiving side's
  // "received" event shows that.
  void finish(bool ok) {
    emit({{"ev", "done"},
          {"cmd", "bulk"},
          {"ok", ok},
          {"sent", sent},
          {"startUs", startUs},
          {"endUs", now_us()},
          {"peakBuffered", peakBuffered}});
  }
};

// A hostile peer's flood: the mix sent at a set rate for a set time, paced
// by a 10 ms tick that sends whatever is due, with a progress line a second.
struct Flood : std::enable_shared_from_this<Flood> {
  static constexpr std::int64_t kTickMs = 10;
  // Borrowed from Peer, which main keeps until the loop that fires the ticks has ended.
  ConnectionManager* links = nullptr;
  std::string peer;
  std::unique_ptr<tools::HostileMix> mix;
  // Texts per second.
  std::uint32_t rate = 1000;
  std::int64_t durationMs = 0;
  std::int64_t startUs = 0;
  std::uint64_t sent = 0, refused = 0, peakBuffered = 0;
  std::int64_t nextProgressMs = 1000;
  Timer tick;

  // The callback's shared pointer keeps the flood alive between ticks, as the handler drops its
  // own on return.
  void start() {
    startUs = now_us();
    auto self = shared_from_this();
    tick = Timer::every(std::chrono::milliseconds(kTickMs), [self] { self->step(); });
  }

  void step() {
    // Capping the elapsed time fixes the total: a rate of 1000 over 10000 ms makes exactly 10000
    // texts, even when the last tick is late.
    const std::int64_t elapsedMs = std::min((now_us() - startUs) / 1000, durationMs);
    // Due is the total since the start, not a share per tick, so a late tick catches up: at rate
    // 1000, a tick at 40 ms after one at 10 ms sends 30 texts.
    const auto due = static_cast<std::uint64_t>(elapsedMs) * rate / 1000;
    while (sent < due) {
      // A refused text still counts as sent and is not retried, so refusals cannot hold this loop
      // or shift the schedule. The mix has already counted it in its tally as well.
      if (!links->sendTo(peer, mix->next())) ++refused;
      ++sent;
    }
    // The link may have gone during the flood; the peak seen so far then stands.
    if (auto link = links->get(peer)) peakBuffered = std::max(peakBuffered, link->bufferedAmount());
    if (elapsedMs >= nextProgressMs) {
      emit({{"ev", "progress"}, {"cmd", "flood"}, {"sent", sent}, {"refused", refused}});
      // Moves on from the previous mark rather than from now, so late ticks do not make the marks
      // drift.
      nextProgressMs += 1000;
    }
    if (elapsedMs < durationMs) return;
    Json done = {{"ev", "done"},
                 {"cmd", "flood"},
                 {"sent", sent},
                 {"refused", refused},
                 {"startUs", startUs},
                 {"endUs", now_us()},
                 {"peakBuffered", peakBuffered}};
    // Adds the mix's counts to the same line, so the driver can compare them with what the
    // receiver stored and refused.
    done.update(mix->tally());
    emit(done);
    tick.cancel();  // the flood ends with its last tick
  }
};

// A live tone, Opus-encoded, as the track of the track commands.
const MediaTrack kTestTone{"audio", "audiotestsrc is-live=true wave=sine",
                           "audioconvert ! audioresample ! opusenc ! rtpopuspay pt=96",
                           "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=96"};

// Signals go out as events for the driver to carry, or, with a discovery
// server, through its relay like a real client's.
class Peer {
 public:
  // Without a URL discovery_ stays null, and the other methods take that as the sign to use events
  // instead of the relay. With one, "ready" waits for the callback, because the peer ID comes from
  // the discovery peer.
  Peer(GMainLoop* loop, std::string id, const std::string& discoveryUrl) : loop_(loop), id_(std::move(id)) {
    if (discoveryUrl.empty()) return;
    discovery_ = std::make_unique<tools::DiscoveryPeer>(
        [this] {
          emit({{"ev", "ready"}, {"peerId", discovery_->peerId()}});
        },
        [this](const std::string& from, const SignalPayload& payload) {
          signaling_.onSignal(from, payload);
        });
    // Connecting is a separate step after the assignment, because the ready callback reads
    // discovery_.
    discovery_->connect(discoveryUrl);
  }

  // Runs one command from the driver. Missing fields take the defaults given here, and work that
  // finishes later, such as an offer or a bulk send, reports its "done" from a callback.
  void handle(const Json& line) {
    const std::string cmd = line.value("cmd", "");
    const std::string peer = line.value("peer", "");
    if (cmd == "offer") {
      signaling_.connect(peer, [](Result<void> r) { report("offer", r); });
    } else if (cmd == "signal") {
      auto payload = SignalPayload::fromJson(line["payload"]);
      if (!payload) return emit({{"ev", "error"}, {"error", "invalid signal payload: " + payload.error()}});
      signaling_.onSignal(peer, *payload);
    } else if (cmd == "send") {
      Json results = Json::array();
      // Numbers the texts from 0 for the receiver's order check; the results stand in the order of
      // `sizes`.
      std::uint32_t n = 0;
      for (const auto& size : line["sizes"])
        results.push_back(links_.sendTo(peer, tools::test_text(n++, size)));
      emit({{"ev", "done"}, {"cmd", "send"}, {"results", results}});
    } else if (cmd == "bulk") {
      auto bulk = std::make_shared<BulkSend>();
      bulk->link = links_.get(peer);
      if (!bulk->link) return emit({{"ev", "done"}, {"cmd", "bulk"}, {"ok", false}});
      bulk->count = line.value("count", 0u);
      bulk->size = line.value("size", std::size_t{300});
      bulk->pauseEvery = line.value("pauseEvery", 0u);
      bulk->pauseMs = line.value("pauseMs", 0u);
      bulk->lowWater = line.value("lowWater", true);
      // Set before the first text, because next() can run through to "done" within the call below.
      bulk->startUs = now_us();
      bulk->next();
    } else if (cmd == "flood") {
      if (!links_.get(peer)) return emit({{"ev", "done"}, {"cmd", "flood"}, {"ok", false}});
      auto flood = std::make_shared<Flood>();
      flood->links = &links_;
      flood->peer = peer;
      // The mix needs the ID this peer really goes by, which with a discovery server is not id_.
      // The same seed repeats the same random sequence.
      flood->mix = std::make_unique<tools::HostileMix>(discovery_ ? discovery_->peerId() : id_, peer,
                                                       line.value("seed", std::uint64_t{1}));
      flood->rate = line.value("rate", 1000u);
      flood->durationMs = line.value("durationMs", std::int64_t{10000});
      flood->start();
    } else if (cmd == "contactRequest") {
      if (!discovery_) return emit({{"ev", "error"}, {"error", "contactRequest needs --discovery"}});
      discovery_->client().sendContactRequest(peer, line.value("name", "link peer"));
      emit({{"ev", "done"}, {"cmd", "contactRequest"}});
    } else if (cmd == "expect") {
      // Texts that came in before this command count towards the target. A count of 0 means nobody
      // waits, so it gives no report.
      inbox_.target = line.value("count", 1u);
      inbox_.report_if_done();
    } else if (cmd == "addTrack") {
      auto l = links_.get(peer);
      // A missing link becomes a failed result, so both cases share one report. The `sender`
      // number in it is what "removeTrack" takes back.
      auto sender = l ? l->addTrack(kTestTone, {line.value("stream", "")}) : fail("no link");
      Json out = {{"ev", "done"}, {"cmd", "addTrack"}, {"ok", sender.ok()}};
      if (sender) out["sender"] = sender->id;
      emit(out);
    } else if (cmd == "removeTrack") {
      auto l = links_.get(peer);
      report("removeTrack", l ? l->removeTrack({line.value("sender", std::uint64_t{0})}) : fail("no link"));
    } else if (cmd == "renegotiate") {
      if (auto l = links_.get(peer))
        l->renegotiate([](Result<void> r) { report("renegotiate", r); });
      else
        report("renegotiate", fail("no link"));
    } else if (cmd == "close") {
      // Closing a link that does not exist is still answered with "done".
      if (auto l = links_.get(peer)) l->close();
      emit({{"ev", "done"}, {"cmd", "close"}});
    } else if (cmd == "state") {
      auto l = links_.get(peer);
      const auto maxSize = links_.maxMessageSize(peer);
      emit({{"ev", "state"},
            {"exists", l != nullptr},
            {"open", l && l->isOpen()},
            {"alive", l && l->isAlive()},
            {"connected", links_.getConnectedPeerIds().size()},
            {"maxMessageSize", maxSize ? Json(*maxSize) : Json(nullptr)}});
    } else if (cmd == "memory") {
      Json m = memory_status();
      m["ev"] = "memory";
      emit(m);
    } else if (cmd == "quit") {
      shutdown();
      // Sent when the shutdown has begun, not when the process ends; the loop runs on for a
      // moment.
      emit({{"ev", "bye"}});
    } else {
      emit({{"ev", "error"}, {"error", "unknown command"}});
    }
  }

  // Closes every link and leaves the loop once the closed pipelines stopped,
  // so everything (the identity's temporary folder too) is cleaned up.
  void shutdown() {
    // "quit" is often followed by the end of stdin, which calls this again; the second call must
    // not close or schedule anything twice.
    if (stopping_) return;
    stopping_ = true;
    links_.closeAll();
    if (discovery_) discovery_->client().disconnect();
    // The loop has to keep running for these 400 ms so the closing work can be processed.
    // G_SOURCE_REMOVE makes the timer fire once.
    g_timeout_add(
        400,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }

 private:
  static void report(const char* cmd, const Result<void>& r) {
    Json out = {{"ev", "done"}, {"cmd", cmd}, {"ok", r.ok()}};
    if (!r) out["error"] = r.error();
    emit(out);
  }

  void relay(const std::string& to, const SignalPayload& payload) {
    if (discovery_) return discovery_->client().sendSignal(to, payload);
    emit({{"ev", "signal"}, {"to", to}, {"payload", payload.toJson()}});
  }

  // The peer ID is captured by value, since the handlers outlive this call. Messages from all
  // peers go into the one inbox, so its counts are not kept per peer.
  PeerLink::Handlers handlersFor(const std::string& peer) {
    return {.onOpen =
                [peer] {
                  emit({{"ev", "open"}, {"peer", peer}});
                  return PeerLink::opened();
                },
            .onClose =
                [peer](PeerLink&, const std::optional<std::string>& reason) {
                  emit({{"ev", "close"}, {"peer", peer}, {"reason", reason ? Json(*reason) : Json(nullptr)}});
                },
            .onMessage = [this](std::string text) { inbox_.take(text); },
            .onTrack =
                [peer](const TrackEvent& track) {
                  emit({{"ev", "track"},
                        {"peer", peer},
                        {"kind", track.kind},
                        {"mid", track.mid},
                        {"streams", track.streamIds}});
                }};
  }

  GMainLoop* loop_;
  std::string id_;
  ConnectionManager links_{[this] {
    emit({{"ev", "connections"}, {"connected", links_.getConnectedPeerIds()}});
  }};
  // Declared after links_, which it is given, because members are built in declaration order.
  LinkSignaling signaling_{links_, [this](const std::string& to, const SignalPayload& p) { relay(to, p); },
                           [this](const std::string& peer) { return handlersFor(peer); }};
  // Null without a discovery server. Its signal callback uses signaling_, so it stands after it
  // and is destroyed first.
  std::unique_ptr<tools::DiscoveryPeer> discovery_;
  Inbox inbox_;
  bool stopping_ = false;
};

// GLib calls this when stdin has input or has closed; `raw` is the Peer from main.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer raw) {
  auto& peer = *static_cast<Peer*>(raw);
  for (;;) {
    gchar* text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    // No whole line is there yet; the channel keeps the part it has, and the watch calls again
    // when more comes.
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    if (status != G_IO_STATUS_NORMAL) {  // stdin closed: the driver is gone
      peer.shutdown();
      return G_SOURCE_REMOVE;
    }
    std::string line(text, length);
    g_free(text);
    // With exceptions off, bad JSON gives a discarded value, which is no object and so ends in the
    // error event instead of stopping the process.
    Json json = Json::parse(line, nullptr, false);
    if (json.is_object()) {
      peer.handle(json);
    } else {
      emit({{"ev", "error"}, {"error", "not a JSON object"}});
    }
    // One read can bring in several lines, so it goes on while the channel still holds input and
    // otherwise hands control back to the main loop.
    if (g_io_channel_get_buffer_condition(channel) == 0) return G_SOURCE_CONTINUE;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string id, discoveryUrl;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last fails this test and falls through to the usage
    // text and exit code 2.
    if (arg == "--id" && i + 1 < argc)
      id = argv[++i];
    else if (arg == "--discovery" && i + 1 < argc)
      discoveryUrl = argv[++i];
    else if (arg == "--loopback")
      setIceHostAddresses({"127.0.0.1"});
    else if (arg == "--deadline-ms" && i + 1 < argc)
      PeerLink::setConnectionDeadlineForTesting(std::chrono::milliseconds(std::stol(argv[++i])));
    else if (arg == "--quiet")
      logger().setSink([](LogLevel, const std::string&) {});
    else {
      std::cerr
          << "usage: tessaryn-link-peer [--id PEER_ID | --discovery WS_URL] [--loopback] [--deadline-ms N]"
             " [--quiet]\n";
      return 2;
    }
  }
  // Reconnections stay on the given server, never the built-in default.
  if (!discoveryUrl.empty()) g_setenv("TESSARYN_DISCOVERY_URL", discoveryUrl.c_str(), TRUE);
  std::signal(SIGPIPE, SIG_IGN);  // a driver that left must not cut the cleanup short
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Peer peer(loop, id, discoveryUrl);
  GIOChannel* in = g_io_channel_unix_new(0);
  // on_stdin reads until nothing is left; on a blocking descriptor that last read would stop the
  // main loop, and the timers with it.
  g_io_channel_set_flags(in, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &peer);
  // With a discovery server, Peer sends this event itself once it has its ID.
  if (discoveryUrl.empty()) emit({{"ev", "ready"}, {"peerId", id}});
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_io_channel_unref(in);
  return 0;
}
