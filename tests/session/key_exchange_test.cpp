// Key exchange, trust on first use and rotation announcements on the real
// native core: remote peers sign with identity keys of their own, and what
// gets pinned is read back from the database.
#include "client/session/key_exchange.hpp"

#include <gtest/gtest.h>

#include "client/protocol/peer_send.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/retry_scheduler.hpp"  // peer8
#include "tests/session/handler_fixture.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;
using test::HandlerHost;
using test::key_exchange;
using test::LinkedPeer;
using test::LogCapture;
using test::run_task;
using test::TestKeyPair;

// Two well-formed X25519 public keys of 64 hex digits. No test here encrypts with them, so they
// need only pass the format check and differ from each other.
const std::string kKeyOne(64, '1');
const std::string kKeyTwo(64, '2');

// Builds the announcement that an old identity hands over to a new one. The signature covers just
// the text of the new peer ID and comes from the old identity. Passing `signer` keeps
// `oldPublicKey` as it is but signs with a different key, which gives a forgery that still matches
// its sender.
Json key_rotated(const TestKeyPair& oldIdentity, const std::string& newPeerId,
                 const TestKeyPair* signer = nullptr) {
  return {{"type", "key-rotated"},
          {"oldPublicKey", oldIdentity.peerId()},
          {"newPublicKey", newPeerId},
          {"signature", (signer ? *signer : oldIdentity).signHex(newPeerId)}};
}

// Reads the pin straight from the database row, not from the keys `peerKeys` holds in memory, so a
// test can tell the two apart. It drains first because the write may still be pending when
// `deliver` returns. A peer without a row and a row without a key both give "".
std::string pinned(HandlerHost& engine, const std::string& peerId) {
  EXPECT_TRUE(drain(10s));
  const Json row = engine.core.run("db_get_known_key", {{"peerId", peerId}});
  return row.is_object() ? row.value("x25519Public", "") : "";
}

TEST(KeyExchange, TheFirstVerifiedKeyIsPinnedAndRepeatingItOnlyRefreshesThePin) {
  HandlerHost engine;
  TestKeyPair peer;
  LogCapture log;
  engine.deliver(peer.peerId(), key_exchange(peer, kKeyOne));

  EXPECT_EQ(pinned(engine, peer.peerId()), kKeyOne);
  EXPECT_EQ(engine.peerKeys.getPeerX25519Key(peer.peerId()), kKeyOne);
  // The version counts accepted exchanges, not distinct keys: the repeat below moves it from 1 to
  // 2 although the key stays the same.
  EXPECT_EQ(engine.peerKeys.version(), 1u);
  EXPECT_EQ(engine.peerKeys.peerVersions().at(peer.peerId()), "0.6.1");
  EXPECT_EQ(engine.stores.metrics.value("crypto.key_exchanges"), 1);
  EXPECT_TRUE(log.contains("[crypto] verified X25519 key from " + peer8(peer.peerId())));
  EXPECT_TRUE(log.contains("[tofu] pinned key for " + peer8(peer.peerId())));

  engine.deliver(peer.peerId(), key_exchange(peer, kKeyOne));
  EXPECT_EQ(pinned(engine, peer.peerId()), kKeyOne);
  EXPECT_EQ(engine.peerKeys.version(), 2u);
  // The capture still holds the log of the first exchange, so a count of one means the repeat
  // logged no second pin.
  EXPECT_EQ(log.count("pinned key for"), 1u);
  EXPECT_TRUE(engine.peerKeys.keyWarnings().empty());
}

TEST(KeyExchange, AChangedKeyWarnsKeepsThePinAndIsUsedUntilTheUserAcceptsIt) {
  HandlerHost engine;
  TestKeyPair peer;
  LogCapture log;
  engine.deliver(peer.peerId(), key_exchange(peer, kKeyOne));
  engine.deliver(peer.peerId(), key_exchange(peer, kKeyTwo));
  // Sending the changed key twice shows that the comparison is with the pin, not with the key in
  // use. By now the key in use is already kKeyTwo, yet this exchange warns again because the pin
  // is still kKeyOne.
  engine.deliver(peer.peerId(), key_exchange(peer, kKeyTwo));

  // Warnings are held per peer, so two mismatches leave one entry, while the metric and the log
  // count both.
  ASSERT_EQ(engine.peerKeys.keyWarnings().size(), 1u);
  EXPECT_EQ(engine.peerKeys.keyWarnings().at(peer.peerId()).oldKey, kKeyOne);
  EXPECT_EQ(engine.peerKeys.keyWarnings().at(peer.peerId()).newKey, kKeyTwo);
  EXPECT_EQ(engine.stores.metrics.value("crypto.key_warnings"), 2);
  EXPECT_EQ(log.count("[tofu] KEY CHANGED for " + peer8(peer.peerId())), 2u);
  EXPECT_EQ(pinned(engine, peer.peerId()), kKeyOne);
  EXPECT_EQ(engine.peerKeys.getPeerX25519Key(peer.peerId()),
            kKeyTwo);  // encryption follows the verified key
  EXPECT_EQ(engine.peerKeys.version(), 3u);

  // Dismissing is how the user accepts the new key: it clears the warning and moves the pin from
  // kKeyOne to kKeyTwo. Without the second step the next exchange would warn again.
  auto dismissed = run_task(engine.peerKeys.dismissKeyWarning(peer.peerId()));
  ASSERT_TRUE(dismissed.ok()) << dismissed.error();
  EXPECT_TRUE(engine.peerKeys.keyWarnings().empty());
  EXPECT_EQ(pinned(engine, peer.peerId()), kKeyTwo);

  engine.deliver(peer.peerId(), key_exchange(peer, kKeyTwo));
  EXPECT_TRUE(engine.peerKeys.keyWarnings().empty());
  EXPECT_EQ(engine.stores.metrics.value("crypto.key_warnings"), 2);
}

TEST(KeyExchange, RejectedExchangesLeaveKeysAndPinsAlone) {
  // One way to spoil an exchange. `patch` overwrites fields of a finished message, `logged` may
  // hold the placeholder {peer8}, and `counter` names the metric that must rise.
  struct Case {
    const char* what;
    bool otherSigner;
    Json patch;
    std::string logged;
    const char* counter;
  };
  TestKeyPair stranger;
  // The cases stop at different stages. A malformed signature or key fails on its form and counts
  // as webrtc.rejected. A well-formed signature by the wrong identity gets as far as verification
  // and counts as crypto.key_exchange_rejected. "abcd" and "12" are valid hex, so it is their
  // length that fails.
  const std::vector<Case> cases = {
      {"signed by another identity", true, Json::object(),
       "[crypto] REJECTED X25519 key from {peer8} — invalid signature", "crypto.key_exchange_rejected"},
      {"a signature that is not hex",
       false,
       {{"signature", "not hex"}},
       "[webrtc] invalid message from",
       "webrtc.rejected"},
      {"a signature of the wrong length",
       false,
       {{"signature", "abcd"}},
       "[webrtc] invalid message from",
       "webrtc.rejected"},
      {"a key that is not a hex key",
       false,
       {{"x25519PublicKey", "12"}},
       "[webrtc] rejected invalid key-exchange from",
       "webrtc.rejected"},
  };
  // The engine is shared by all cases while each case gets a new peer. That lets the checks after
  // the loop cover all four rejections at once.
  HandlerHost engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestKeyPair peer;
    LogCapture log;
    // Three cases share webrtc.rejected, so the count carries over from one to the next and only
    // the difference says anything about the current case.
    const double before = engine.stores.metrics.value(c.counter);
    Json message = key_exchange(c.otherSigner ? stranger : peer, kKeyOne);
    // The patch goes in after signing, so nothing signs the changed field again.
    message.update(c.patch);
    engine.deliver(peer.peerId(), message);

    // The peer is created inside the loop, after the table was built, so its short ID can only be
    // filled in here. The 7 in the replacement is the length of "{peer8}".
    std::string expected = c.logged;
    if (auto at = expected.find("{peer8}"); at != std::string::npos)
      expected.replace(at, 7, peer8(peer.peerId()));
    EXPECT_TRUE(log.contains(expected)) << expected;
    EXPECT_EQ(engine.stores.metrics.value(c.counter), before + 1);
    EXPECT_FALSE(engine.peerKeys.getPeerX25519Key(peer.peerId()).has_value());
    EXPECT_EQ(pinned(engine, peer.peerId()), "");
  }
  EXPECT_EQ(engine.peerKeys.version(), 0u);
  EXPECT_EQ(engine.stores.metrics.value("crypto.key_exchanges"), 0);
}

TEST(KeyExchange, AnAppVersionThatIsNotTextIsIgnoredAndANamedPeerIsStillPinnedFirst) {
  HandlerHost engine;
  TestKeyPair peer;
  LogCapture log;
  // A received display name makes a known-keys row without a key.
  engine.stores.messages.rememberName(peer.peerId(), "Bea");
  // The name's row has to be in the database before the exchange arrives. Otherwise the exchange
  // might find no row at all, and the test would repeat the plain first-contact case.
  ASSERT_TRUE(drain(10s));
  // The 7 is sent as the app version, a number where text is expected. The exchange still counts
  // and the key is pinned; only the version is left out of `peerVersions`.
  engine.deliver(peer.peerId(), key_exchange(peer, kKeyOne, 7));

  EXPECT_EQ(pinned(engine, peer.peerId()), kKeyOne);
  EXPECT_TRUE(log.contains("[tofu] pinned key for"));
  EXPECT_TRUE(engine.peerKeys.keyWarnings().empty());
  EXPECT_EQ(engine.peerKeys.version(), 1u);
  EXPECT_TRUE(engine.peerKeys.peerVersions().empty());
}

TEST(KeyExchange, SessionStartLoadsTheLocalKeyAndThePinnedKeys) {
  HandlerHost engine;
  TestKeyPair pinnedPeer, namedPeer, earlyPeer;
  // Three kinds of row: pinnedPeer has a key and a name, namedPeer has a name only, and earlyPeer
  // has a key that differs from the one already in the map.
  engine.core.run("db_save_known_key", {{"peerId", pinnedPeer.peerId()}, {"x25519Public", kKeyOne}});
  engine.core.run("db_update_known_key_display_name",
                  {{"peerId", pinnedPeer.peerId()}, {"displayName", "Pia"}});
  engine.core.run("db_update_known_key_display_name",
                  {{"peerId", namedPeer.peerId()}, {"displayName", "Nat"}});
  engine.core.run("db_save_known_key", {{"peerId", earlyPeer.peerId()}, {"x25519Public", kKeyOne}});
  PeerKeyMap keys;
  keys[earlyPeer.peerId()] = kKeyTwo;  // verified before the load finished
  LogCapture log;

  Lifetime session;
  const LoadedPeerKeys loaded =
      run_task(load_peer_keys(engine.peerId(), keys, engine.stores.messages, session.watch()));

  const std::string localKey = engine.core.run("get_x25519_public_key");
  EXPECT_EQ(loaded.localKey, localKey);
  // This counts the rows read, including namedPeer's row without a key. The local key is not among
  // them.
  EXPECT_EQ(loaded.knownKeys, 3u);
  EXPECT_EQ(keys[engine.peerId()], localKey);
  EXPECT_EQ(keys[pinnedPeer.peerId()], kKeyOne);
  // The stored pin is kKeyOne, but a key verified during this session wins over it, so loading
  // must not overwrite entries already in the map.
  EXPECT_EQ(keys[earlyPeer.peerId()], kKeyTwo);
  EXPECT_FALSE(keys.contains(namedPeer.peerId()));  // a name is no key
  EXPECT_EQ(engine.stores.messages.nameOf(pinnedPeer.peerId()), "Pia");
  EXPECT_EQ(engine.stores.messages.nameOf(namedPeer.peerId()), "Nat");
  EXPECT_TRUE(log.contains("[crypto] X25519 public key: " + localKey.substr(0, 8) + "..."));
  EXPECT_TRUE(log.contains("[crypto] loaded 3 known peer keys"));

  // Locked: no local key, and the map keeps what it had.
  engine.core.run("reset_identity");
  PeerKeyMap lockedKeys;
  const LoadedPeerKeys locked =
      run_task(load_peer_keys(engine.peerId(), lockedKeys, engine.stores.messages, session.watch()));
  EXPECT_FALSE(locked.localKey);
  EXPECT_TRUE(log.contains("[crypto] failed to derive X25519 key"));
}

TEST(KeyExchange, OnLinkOpenTheLocalKeyGoesOutSignedAndRotationsReachEveryLinkedPeer) {
  HandlerHost engine;
  LinkedPeer remote;
  remote.linkTo(engine);
  Lifetime session;
  const std::string localKey = engine.core.run("get_x25519_public_key");

  run_task(
      send_key_exchange(engine.connMgr, std::nullopt, remote.peerId(), session.watch()));  // no key: nothing
  run_task(send_key_exchange(engine.connMgr, localKey, remote.peerId(), session.watch()));
  broadcast_key_rotation(engine.connMgr, engine.peerId(), std::string(64, 'e'), std::string(128, 'f'));
  // The rotation is the last message sent, so once it has arrived the list below can be compared
  // whole. That comparison also shows that the call without a key sent nothing.
  ASSERT_TRUE(remote.waitFor("key-rotated"));

  ASSERT_EQ(remote.kinds(), (std::vector<std::string>{"key-exchange", "key-rotated"}));
  const Json& exchange = remote.received[0];
  EXPECT_EQ(exchange["v"], 1);
  EXPECT_EQ(exchange["x25519PublicKey"], localKey);
  EXPECT_EQ(exchange["appVersion"], "0.6.1");
  // The core checks the signature against the engine's own peer ID, as a receiver would, which
  // ties the key that was sent to that identity.
  const Json verified = engine.core.run("verify_key_exchange", {{"senderEd25519PubHex", engine.peerId()},
                                                                {"x25519PublicHex", localKey},
                                                                {"signatureHex", exchange["signature"]}});
  EXPECT_EQ(verified, true);
  const Json& rotated = remote.received[1];
  EXPECT_EQ(rotated["oldPublicKey"], engine.peerId());
  EXPECT_EQ(rotated["newPublicKey"], std::string(64, 'e'));
  EXPECT_EQ(rotated["signature"], std::string(128, 'f'));

  // Signing fails once the identity is gone: logged, nothing sent, the link stays.
  LogCapture log;
  engine.core.run("reset_identity");
  // The same valid local key is passed again, so the failure comes from signing and not from a
  // missing key.
  run_task(send_key_exchange(engine.connMgr, localKey, remote.peerId(), session.watch()));
  EXPECT_TRUE(
      log.contains("[crypto] failed to sign key exchange — skipping (unsigned keys are a MITM risk):"));
  EXPECT_TRUE(link_open(engine.connMgr, remote.peerId()));
}

TEST(KeyRotation, AVerifiedAnnouncementRecordsTheNewIdentityAsAwaitingItsKey) {
  HandlerHost engine;
  TestKeyPair oldIdentity, newIdentity;
  LogCapture log;
  engine.stores.contacts.add(oldIdentity.peerId(), "Olga");
  engine.deliver(oldIdentity.peerId(), key_exchange(oldIdentity, kKeyOne));
  engine.deliver(oldIdentity.peerId(), key_rotated(oldIdentity, newIdentity.peerId()));

  ASSERT_EQ(engine.peerKeys.keyRotations().size(), 1u);
  EXPECT_EQ(engine.peerKeys.keyRotations()[0].oldPeerId, oldIdentity.peerId());
  EXPECT_EQ(engine.peerKeys.keyRotations()[0].newPeerId, newIdentity.peerId());
  EXPECT_EQ(engine.stores.metrics.value("crypto.key_rotations"), 1);
  // The new identity has not sent a key yet, so its row holds a marker in place of one.
  EXPECT_EQ(pinned(engine, newIdentity.peerId()), kPendingKeyExchange);
  EXPECT_TRUE(log.contains("[tofu] key rotation: " + peer8(oldIdentity.peerId()) + " → " +
                           peer8(newIdentity.peerId())));
  EXPECT_TRUE(log.contains("[crypto] peer " + peer8(oldIdentity.peerId()) + " rotated keys → " +
                           peer8(newIdentity.peerId())));

  // After a restart the new identity names no usable key until its own exchange.
  PeerKeyMap restarted;
  // A separate empty map plays the restarted session; `engine.peerKeys` keeps its own state and is
  // what the exchange below goes through.
  Lifetime session;
  run_task(load_peer_keys(engine.peerId(), restarted, engine.stores.messages, session.watch()));
  EXPECT_EQ(restarted[newIdentity.peerId()], kPendingKeyExchange);
  engine.deliver(newIdentity.peerId(), key_exchange(newIdentity, kKeyTwo));
  EXPECT_EQ(engine.peerKeys.getPeerX25519Key(newIdentity.peerId()), kKeyTwo);
  // The marker counts as a pin, so the first real key differs from it and raises a warning with
  // the marker as the old key. The verified key is in use all the same.
  ASSERT_TRUE(engine.peerKeys.keyWarnings().contains(newIdentity.peerId()));
  EXPECT_EQ(engine.peerKeys.keyWarnings().at(newIdentity.peerId()).oldKey, kPendingKeyExchange);
}

TEST(KeyRotation, AnnouncementsFromTheWrongSenderOrWithABadSignatureChangeNothing) {
  HandlerHost engine;
  TestKeyPair oldIdentity, newIdentity, third;
  LogCapture log;
  // Both senders are contacts, so neither refusal below can be blamed on an unknown sender.
  for (const TestKeyPair* contact : {&oldIdentity, &third})
    engine.stores.contacts.add(contact->peerId(), "C");
  // On a third peer's link, even a good signature is refused for the sender.
  engine.deliver(third.peerId(), key_rotated(oldIdentity, newIdentity.peerId()));
  EXPECT_TRUE(log.contains("[crypto] rejected key-rotated: sender " + third.peerId().substr(0, 8) +
                           " does not match oldPublicKey " + oldIdentity.peerId().substr(0, 8)));
  EXPECT_EQ(engine.stores.metrics.value("webrtc.rejected"), 1);

  // Now the link matches oldPublicKey, so the sender check passes and the signature by the third
  // identity is what fails. This refusal counts under a different metric from the one above.
  engine.deliver(oldIdentity.peerId(), key_rotated(oldIdentity, newIdentity.peerId(), &third));
  EXPECT_TRUE(log.contains("[crypto] REJECTED key-rotated from " + peer8(oldIdentity.peerId()) +
                           " — invalid signature"));
  EXPECT_EQ(engine.stores.metrics.value("crypto.key_exchange_rejected"), 1);

  EXPECT_TRUE(engine.peerKeys.keyRotations().empty());
  EXPECT_EQ(engine.stores.metrics.value("crypto.key_rotations"), 0);
  EXPECT_EQ(pinned(engine, newIdentity.peerId()), "");
}

TEST(KeyRotation, AnAnnouncementNamingAnAlreadyPinnedPeerLeavesItsPin) {
  HandlerHost engine;
  TestKeyPair mallory, victim;
  engine.stores.contacts.add(mallory.peerId(), "Mallory");
  engine.deliver(victim.peerId(), key_exchange(victim, kKeyOne));
  // Anyone can sign any ID as "their new identity".
  engine.deliver(mallory.peerId(), key_rotated(mallory, victim.peerId()));
  // The announcement itself is valid and gets recorded. What must not happen is that the pending
  // marker replaces a key the named peer has already proved.
  EXPECT_EQ(engine.peerKeys.keyRotations().size(), 1u);
  EXPECT_EQ(pinned(engine, victim.peerId()), kKeyOne);
}

}  // namespace
}  // namespace tessaryn::client
