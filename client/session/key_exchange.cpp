// Sending, verifying and pinning agreement keys, and identity rotation
// announcements; see key_exchange.hpp.
#include "client/session/key_exchange.hpp"

#include <stdexcept>

#include "client/links/connection_manager.hpp"
#include "client/protocol/dispatcher.hpp"
#include "client/protocol/peer_id.hpp"
#include "client/protocol/peer_send.hpp"
#include "client/runtime/command_call.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/retry_scheduler.hpp"  // peer8
#include "client/session/peer_keys.hpp"
#include "client/stores/message_store.hpp"
#include "client/stores/metrics_store.hpp"

namespace tessaryn::client {
namespace {

// Whether `signer` signed the bytes `signedHex` stands for. A malformed
// argument fails the command; that makes the whole message invalid.
Task<bool> verified_signature(std::string signer, std::string signedHex, std::string signature) {
  Json args = {{"senderEd25519PubHex", std::move(signer)},
               {"x25519PublicHex", std::move(signedHex)},
               {"signatureHex", std::move(signature)}};
  auto verified = co_await call("verify_key_exchange", std::move(args));
  if (!verified) throw std::runtime_error(verified.error());
  // Only a literal true counts as signed. Any other answer, such as null or a string, gives false,
  // and the callers reject the key just as they do for a bad signature.
  co_return verified->is_boolean() && verified->get<bool>();
}

// The pinned key of a peer: nothing without a row, and nothing for a row
// that only names the peer (its key is empty until a key is pinned).
Task<Result<std::optional<std::string>>> pinned_key(std::string peerId) {
  Json args = {{"peerId", std::move(peerId)}};
  auto row = co_await call("db_get_known_key", std::move(args));
  if (!row) co_return std::move(row).take_error();
  // A lookup that answers something other than an object, such as null for an unknown peer,
  // becomes an empty string here and so takes the same path as a row without a key.
  std::string key = row->is_object() ? row->value("x25519Public", "") : "";
  // Callers have three outcomes to tell apart: an error (the lookup failed), an empty optional
  // (nothing pinned) and a key. The key is returned in the spelling it was stored in, so whoever
  // compares it must bring it to lower case first.
  co_return key.empty() ? std::nullopt : std::optional<std::string>(std::move(key));
}

// Writes the row and passes on only success or the error; the command's answer is dropped. It
// serves the first pin, the accepted warning and the rotation placeholder alike, so the decision
// whether an existing pin may be replaced lies with the caller.
Task<Result<void>> save_known_key(std::string peerId, std::string key) {
  Json args = {{"peerId", std::move(peerId)}, {"x25519Public", std::move(key)}};
  auto saved = co_await call("db_save_known_key", std::move(args));
  if (!saved) co_return std::move(saved).take_error();
  co_return Result<void>{};
}

// Trust on first use: the first verified key is pinned; the same key again
// refreshes lastSeen; another key raises a warning and the pin stays.
Task<Result<void>> check_pinned_key(HandlerContext& ctx, std::string peerId, std::string key) {
  // Taken before the first suspension, because the session behind `ctx` can end while a command
  // runs. After each co_await, `ctx` may be used only once this watch has been checked.
  auto alive = ctx.lifetime.watch();
  auto pinned = co_await pinned_key(peerId);
  if (!pinned) co_return std::move(pinned).take_error();
  // An ended session answers success, not an error, so the caller has to check its own watch
  // before it goes on, as handle_key_exchange does.
  if (!alive) co_return Result<void>{};
  // `key` arrives in lower case from handle_key_exchange, so only the stored side is converted. A
  // pinned "AB12" and a received "ab12" are the same key and raise no warning.
  if (*pinned && lower_hex(**pinned) != key) {
    ctx.metrics.count("crypto.key_warnings");
    logger().tofu.warn("KEY CHANGED for " + peer8(peerId));
    // The warning carries the pinned key as stored and the key just verified. Nothing is written
    // here: the pin is replaced only when dismiss_key_warning runs.
    ctx.peerKeys.keyChanged(peerId, KeyWarning{**pinned, key});
    co_return Result<void>{};
  }
  auto saved = co_await save_known_key(peerId, key);
  if (!saved) co_return saved;
  if (!*pinned) logger().tofu.info("pinned key for " + peer8(peerId));
  co_return Result<void>{};
}

}  // namespace

Task<LoadedPeerKeys> load_peer_keys(std::string localPeerId, PeerKeyMap& keys, MessageStore& messages,
                                    Watch alive) {
  LoadedPeerKeys loaded;
  auto local = co_await call("get_x25519_public_key");
  // `keys` and `messages` are references into the session, so each command is followed by this
  // check before either is touched.
  if (!alive) co_return loaded;
  if (local && local->is_string()) {
    loaded.localKey = local->get<std::string>();
    // Entered before the rows are read, so a stored row for the local ID cannot replace it:
    // try_emplace below leaves existing entries alone.
    keys[localPeerId] = *loaded.localKey;
    logger().crypto.info("X25519 public key:", loaded.localKey->substr(0, 8) + "...");
  } else {
    // Not fatal: the peers' keys are still loaded, and the empty localKey later makes
    // send_key_exchange send nothing.
    logger().crypto.warn("failed to derive X25519 key");
  }

  auto rows = co_await call_for_list("db_get_all_known_keys");
  if (!alive) co_return loaded;
  if (!rows) {
    logger().crypto.warn("failed to load known keys");
    co_return loaded;
  }
  for (const Json& row : *rows) {
    // A row that only names a peer holds no key to encrypt to.
    const std::string key = row.value("x25519Public", "");
    // A key exchange may have been verified while the rows were being read. try_emplace lets that
    // newer key win over the stored one; a plain assignment would put the old pin back into use.
    // The rotation placeholder is not empty, so it enters the map too.
    if (!key.empty()) keys.try_emplace(row.value("peerId", ""), key);
  }
  // Takes all rows, including those skipped above, since a row without a key can still name a
  // peer.
  messages.takeNames(*rows);
  // Counts rows, not keys entered: three rows of which one has no key give 3.
  loaded.knownKeys = rows->size();
  if (loaded.knownKeys > 0)
    logger().crypto.info("loaded " + std::to_string(loaded.knownKeys) + " known peer keys");
  co_return loaded;
}

Task<void> send_key_exchange(ConnectionManager& connMgr, std::optional<std::string> localKey,
                             std::string peerId, Watch alive) {
  if (!localKey) co_return;
  Json args = {{"x25519PublicHex", *localKey}};
  auto signature = co_await call("sign_key_exchange", std::move(args));
  if (!alive) co_return;
  // Covers both a failed command and an answer that is not a string; the message is never sent
  // without a signature.
  if (!signature || !signature->is_string()) {
    const std::string error = signature ? "unexpected answer" : signature.error();
    logger().crypto.error("failed to sign key exchange — skipping (unsigned keys are a MITM risk):", error);
    co_return;
  }
  Json message = {{"type", "key-exchange"},
                  {"x25519PublicKey", *localKey},
                  {"signature", *signature},
                  {"appVersion", kAppVersion}};
  send_to_peer(connMgr, peerId, std::move(message));
}

Task<Result<void>> dismiss_key_warning(std::map<std::string, KeyWarning>& warnings, std::string peerId,
                                       Watch alive) {
  auto it = warnings.find(peerId);
  if (it == warnings.end()) co_return Result<void>{};
  // Copied out before the suspension: while the pin is being saved the map can change, which may
  // invalidate `it` and replace the warning.
  const std::string newKey = it->second.newKey;
  auto saved = co_await save_known_key(peerId, newKey);
  if (!saved) {
    logger().tofu.error("failed to pin the new key:", saved.error());
    co_return saved;
  }
  if (!alive) co_return Result<void>{};
  // A key that changed once more meanwhile keeps its own warning.
  it = warnings.find(peerId);
  // Erased only if the warning still names the key just pinned. If the user accepts K2 and K3
  // arrives during the save, the entry now says K3 and stays for a decision of its own.
  if (it != warnings.end() && it->second.newKey == newKey) warnings.erase(it);
  co_return Result<void>{};
}

void broadcast_key_rotation(ConnectionManager& connMgr, const std::string& oldPublicKey,
                            const std::string& newPublicKey, const std::string& signature) {
  // The signature is made by the caller. Receivers drop the message unless oldPublicKey equals the
  // peer ID of the link it came over, so it must go out on links opened under the old identity.
  const Json message = {{"type", "key-rotated"},
                        {"oldPublicKey", oldPublicKey},
                        {"newPublicKey", newPublicKey},
                        {"signature", signature}};
  for (const std::string& peerId : connMgr.getConnectedPeerIds()) send_to_peer(connMgr, peerId, message);
}

Task<void> handle_key_exchange(HandlerContext& ctx, std::string peerId, Json message) {
  auto alive = ctx.lifetime.watch();
  // Brought to lower case once, here, so that the verification, the comparison with the pin and
  // the key map all work on the same spelling.
  const std::string key = lower_hex(message.at("x25519PublicKey").get<std::string>());
  std::string signature = message.at("signature").get<std::string>();
  // The signer is the peer ID of the link, not a field of the message, so a peer can only present
  // a key signed by the identity it is linked as.
  const bool valid = co_await verified_signature(peerId, key, std::move(signature));
  if (!alive) co_return;
  if (!valid) {
    logger().crypto.warn("REJECTED X25519 key from " + peer8(peerId) + " — invalid signature");
    ctx.metrics.count("crypto.key_exchange_rejected");
    co_return;
  }
  ctx.metrics.count("crypto.key_exchanges");
  logger().crypto.info("verified X25519 key from " + peer8(peerId));

  // The pin is checked before keyVerified, but its outcome does not stop the key from being used:
  // a differing key adds a warning, and a failed command is only logged.
  auto checked = co_await check_pinned_key(ctx, peerId, key);
  if (!alive) co_return;
  if (!checked)
    logger().tofu.error("TOFU check failed — accepting key without verification:", checked.error());

  // Encryption follows the latest verified key, also while a warning is open.
  ctx.peerKeys.keyVerified(peerId, key);
  // The version is optional: if it is missing or not a string, the one recorded earlier stays.
  if (auto version = message.find("appVersion"); version != message.end() && version->is_string())
    ctx.peerKeys.setPeerVersion(peerId, version->get<std::string>());
}

Task<void> handle_key_rotated(HandlerContext& ctx, std::string peerId, Json message) {
  auto alive = ctx.lifetime.watch();
  const std::string oldKey = lower_hex(message.at("oldPublicKey").get<std::string>());
  const std::string newKey = lower_hex(message.at("newPublicKey").get<std::string>());
  std::string signature = message.at("signature").get<std::string>();
  // A peer may announce only its own rotation. Both sides are compared in lower case, and a
  // mismatch is dropped before any command is called.
  if (lower_hex(peerId) != oldKey) {
    logger().crypto.warn("rejected key-rotated: sender " + short_peer_id(peerId) +
                         " does not match oldPublicKey " + short_peer_id(oldKey));
    ctx.metrics.count("webrtc.rejected");
    co_return;
  }
  // The old identity signs the new public key, which is also the new peer ID.
  const bool valid = co_await verified_signature(oldKey, newKey, std::move(signature));
  if (!alive) co_return;
  if (!valid) {
    logger().crypto.warn("REJECTED key-rotated from " + peer8(peerId) + " — invalid signature");
    ctx.metrics.count("crypto.key_exchange_rejected");
    co_return;
  }

  // The new identity's own key arrives with its first key exchange. A key
  // already pinned for that peer ID stays: an announcement may name any ID.
  auto pinned = co_await pinned_key(newKey);
  // `saved` ends in one of three ways: the lookup's error if it failed, success without a write if
  // a key is already pinned, or the result of saving the placeholder if there was none.
  Result<void> saved = pinned ? Result<void>{} : Result<void>(std::move(pinned).take_error());
  if (pinned && !*pinned) saved = co_await save_known_key(newKey, kPendingKeyExchange);
  if (!alive) co_return;
  if (saved)
    logger().tofu.info("key rotation: " + peer8(peerId) + " → " + peer8(newKey));
  else
    logger().tofu.warn("failed to save rotated key:", saved.error());

  // Recorded even when the save failed, so the user still sees the rotation; only the placeholder
  // row is then absent.
  ctx.peerKeys.keyRotated(peerId, newKey);
  ctx.metrics.count("crypto.key_rotations");
  logger().crypto.info("peer " + peer8(peerId) + " rotated keys → " + peer8(newKey));
}

void register_key_handlers(Dispatcher& dispatcher) {
  dispatcher.setHandler("key-exchange", handle_key_exchange);
  dispatcher.setHandler("key-rotated", handle_key_rotated);
}

}  // namespace tessaryn::client
