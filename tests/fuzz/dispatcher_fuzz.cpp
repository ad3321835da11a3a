// Fuzz target: every text a linked peer can send, through the dispatcher of a
// started Session on the in-process core (an unlocked identity, a real SQLite
// data directory, every handler in its slot). The first byte picks the sender:
// a contact with a pinned key, a stranger, or another device of this identity;
// in the text "$ME" and "$PEER" stand for this identity's and the sender's IDs,
// so the corpus can hold messages that address them. A text must never make
// the dispatcher throw or hang, nor a handler crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client/links/ice_servers.hpp"
#include "client/protocol/dispatcher.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/logger.hpp"
#include "client/session/session.hpp"
#include "tests/client/discovery_fixture.hpp"
#include "tests/client/in_process_core.hpp"

namespace {

using namespace tessaryn;
using namespace std::chrono_literals;

const std::string kContact = "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29";
const std::string kStranger = "9f0e3d3e0a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5";
const std::string kContactKey = std::string(62, '4') + "2a";  // any 32 bytes serve as an agreement key

// Received rows pile up in memory and on disk: every so many inputs they go
// and the Session starts over on the same identity.
constexpr int kInputsPerSession = 2000;

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

class Engine {
 public:
  Engine() : prefs_(dir_ / "preferences.json") {
    client::logger().setSink([](client::LogLevel, const std::string&) {});
    client::setIceHostAddresses({"127.0.0.1"});
    core_.run("setup_identity",
              {{"username", "fuzz"}, {"password", "correct horse battery"}, {"displayName", "Me"}});
    startSession();
  }

  void deliver(std::uint8_t sender, std::string text) {
    if (++inputs_ % kInputsPerSession == 0) {
      session_->stop();
      client::drain(5s);
      session_.reset();
      if (auto conn = core_.core().db.lock())
        (void)(*conn)->exec(
            "DELETE FROM messages; DELETE FROM deleted_messages; DELETE FROM message_reactions; "
            "DELETE FROM group_members; DELETE FROM group_keys; DELETE FROM groups; DELETE FROM known_keys; "
            "DELETE FROM contacts;");
      startSession();
    }
    const std::string& me = session_->identity()->publicKey;
    const std::string& from = sender % 3 == 0 ? kContact : sender % 3 == 1 ? kStranger : me;
    replace_all(text, "$ME", me);
    replace_all(text, "$PEER", from);
    client::HandlerContext& ctx = session_->handlerContext();
    test::run_task(ctx.dispatcher.dispatch(ctx, from, std::move(text)), 20s);
  }

 private:
  void startSession() {
    client::SessionOptions options;
    options.lookUpLocation = false;
    options.discovery.backoffBase = 1h;  // nothing listens on the server address: one try
    options.discovery.backoffCap = 1h;
    session_ = std::make_unique<client::Session>(prefs_, options);
    test::run_task(session_->start());
    session_->contacts().add(kContact, "Ann");
    session_->peerKeys().keyVerified(kContact, kContactKey);
  }

  test::InProcessCore core_;
  test::DefaultServerOverride server_{"ws://127.0.0.1:9"};
  test::TempDir dir_;
  client::Preferences prefs_;
  std::unique_ptr<client::Session> session_;
  int inputs_ = 0;
};

Engine* engine = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine = new Engine;  // lives as long as the process: the loop may still hold its tasks
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  engine->deliver(data[0], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
