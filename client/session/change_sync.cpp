// Starting a sync, the change-sync request, answer and push, and the checks
// of a received change list; see change_sync.hpp.
#include "client/session/change_sync.hpp"

#include <algorithm>
#include <limits>

#include "client/protocol/dispatcher.hpp"
#include "client/protocol/handler_context.hpp"
#include "client/protocol/peer_id.hpp"
#include "client/protocol/peer_send.hpp"
#include "client/runtime/command_call.hpp"
#include "client/runtime/json_fields.hpp"
#include "client/runtime/logger.hpp"
#include "client/session/history_sync.hpp"
#include "client/stores/message_store.hpp"
#include "core/app/utf16.hpp"
#include "core/crypto/hex.hpp"

namespace tessaryn::client {
namespace {

// Pulls message-table changes between devices that share one peer ID. startSync sends the site and
// the last seen version, handleRequest reads newer changes from the database and sends them in
// bounded parts, and handleResponse checks a part, applies it, raises the stored version and loads
// the messages. The versions live in ctx_.crSyncMap, which is looked up afresh after a suspension.
// The coroutines take a lifetime watch at their start and stop when they resume after the object
// is gone.
constexpr int kSyncAttempts = 3;
constexpr std::size_t kChangeOverhead = 20;

// Gives nothing for a non-object or a dbVersion that is no integer, so callers must decide where
// an unversioned change belongs.
std::optional<std::int64_t> version_of(const Json& change) {
  const Json* version = change.is_object() ? field(change, "dbVersion") : nullptr;
  return is_integer(version) ? std::optional<std::int64_t>(version->get<std::int64_t>()) : std::nullopt;
}

// The fields step 3 reads: `table`, `pk`, `cid` texts, `val` null or a
// text, `colVersion` a number.
bool well_formed(const Json& change) {
  if (!change.is_object()) return false;
  const Json* val = field(change, "val");
  return is_text(field(change, "table")) && is_text(field(change, "pk")) && is_text(field(change, "cid")) &&
         (!val || val->is_null() || val->is_string()) && is_number(field(change, "colVersion"));
}

// The message a change is about, read from its key as quote() writes it: a
// one-column text key is X'01' '03', a 4-byte big-endian length, the bytes.
std::optional<std::string> message_id_of(const Json& change) {
  // get_ref throws on anything but a string, so only changes that passed well_formed may come
  // here.
  const std::string& pk = change["pk"].get_ref<const std::string&>();
  if (pk.size() < 3 || (pk[0] != 'X' && pk[0] != 'x') || pk[1] != '\'' || pk.back() != '\'')
    return std::nullopt;
  auto key = crypto::from_hex(std::string_view(pk).substr(2, pk.size() - 3));
  if (!key || key->size() < 6 || (*key)[0] != 1 || (*key)[1] != 3) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 2; i < 6; ++i) length = length << 8 | (*key)[i];
  // For the ID "ab" the key is 01 03 00 00 00 02 61 62: the length reads 2, and 8 - 6 bytes
  // remain.
  if (length != key->size() - 6) return std::nullopt;
  return std::string(key->begin() + 6, key->end());
}

// Only neighbouring repeats collapse: several changes in a row to one message give one ID, but a
// message that returns later is listed again.
std::vector<std::string> message_ids_of(const Json& changes) {
  std::vector<std::string> ids;
  for (const Json& change : changes)
    if (auto id = message_id_of(change); id && (ids.empty() || ids.back() != *id))
      ids.push_back(std::move(*id));
  return ids;
}

std::size_t text_units(const Json& change, const char* name) {
  const Json* value = field(change, name);
  return value && value->is_string() ? utf16_length(value->get_ref<const std::string&>()) : 0;
}

// Counts UTF-16 units: texts of 8, 90, 7 and 11 units cost 116 + 20 = 136.
std::size_t cost_of(const Json& change) {
  return text_units(change, "table") + text_units(change, "pk") + text_units(change, "cid") +
         text_units(change, "val") + kChangeOverhead;
}

// The changes in parts the receiver takes: at most 10 000 and one text
// each; whole versions stay together unless one alone is too big.
std::vector<Json> in_parts(const Json& changes, std::size_t budget) {
  std::vector<std::size_t> sizes;
  // The extra byte leaves room for the comma between array elements.
  for (const Json& change : changes) sizes.push_back(change.dump().size() + 1);
  std::vector<Json> parts;
  Json part = Json::array();
  std::size_t size = 0;
  auto close = [&] {
    if (!part.empty()) parts.push_back(std::exchange(part, Json::array()));
    size = 0;
  };
  // An empty part is never full, so a change larger than the budget still goes out, alone, and the
  // loop advances.
  auto full = [&](std::size_t count, std::size_t bytes) {
    return !part.empty() && (size + bytes > budget || part.size() + count > kMaxChangesPerResponse);
  };
  for (std::size_t i = 0; i < changes.size();) {
    std::size_t end = i;
    std::size_t runBytes = 0;
    // Neighbouring changes without a version compare equal and form a run too.
    while (end < changes.size() && version_of(changes[end]) == version_of(changes[i]))
      runBytes += sizes[end++];
    // With a budget of 100 and 60 in the part, a run of three 20s does not fit and opens a new
    // part together. A run of three 50s is split by the inner check after the second.
    if (full(end - i, runBytes)) close();
    for (; i < end; ++i) {
      if (full(1, sizes[i])) close();
      part.push_back(changes[i]);
      size += sizes[i];
    }
  }
  close();
  return parts;
}

}  // namespace

// The first pass drops unusable changes, the second adds up costs until the budget is crossed.
// With previousVersion 10 and versions 11, 11, 12, 12 crossing it at the last one, firstCut is 12:
// both 11s stay, the first 12 is held back and 11 is recorded.
CheckedChanges check_changes(const Json& changes, const std::string& peerId, std::int64_t previousVersion) {
  CheckedChanges checked;
  std::vector<const Json*> candidates;
  std::int64_t highest = previousVersion;
  for (const Json& change : changes) {
    // Read before the checks, so a rejected change still raises the version recorded when nothing
    // is cut.
    if (auto version = version_of(change)) highest = std::max(highest, *version);
    if (!well_formed(change)) continue;
    const std::string& table = change["table"].get_ref<const std::string&>();
    if (table != "messages") {
      logger().sync.warn("rejected change for disallowed table \"" + table + "\"");
      continue;
    }
    if (text_units(change, "val") > kMaxChangeValUnits) {
      logger().sync.warn("rejected change with oversized val field");
      continue;
    }
    candidates.push_back(&change);
  }
  if (candidates.empty()) return checked;

  std::size_t total = 0;
  std::optional<std::int64_t> firstCut;
  for (const Json* change : candidates) {
    total += cost_of(*change);
    if (total <= kChangeBudget && !firstCut) {
      checked.kept.push_back(*change);
    } else if (auto version = version_of(*change)) {
      // The lowest cut version wins, whatever the order of the list.
      firstCut = std::min(firstCut.value_or(std::numeric_limits<std::int64_t>::max()), *version);
    } else if (!firstCut) {
      firstCut = previousVersion + 1;  // unknown version: ask again from where we stood
    }
  }
  if (total > kChangeBudget)
    logger().sync.warn("rejected oversized changeset (" + std::to_string(total) + " bytes) from " +
                       short_peer_id(peerId));
  if (checked.kept.empty()) return checked;
  if (!firstCut) {
    checked.lastSeenVersion = highest;
    return checked;
  }
  // A cut inside a version: that version comes again whole with the next
  // request, so none of it is applied now (unless it is all there is).
  Json whole = Json::array();
  // An unversioned change compares as firstCut and is held back too. Elements are moved only into
  // whole, so if that stays empty, kept is still intact.
  for (Json& change : checked.kept)
    if (version_of(change).value_or(*firstCut) < *firstCut) whole.push_back(std::move(change));
  if (!whole.empty()) checked.kept = std::move(whole);
  // The maximum stops the version from going back: with 10 before and firstCut 8 it stays 10, not
  // 7.
  checked.lastSeenVersion = std::max(previousVersion, *firstCut - 1);
  return checked;
}

Task<void> ChangeSync::startSync(std::string peerId) {
  auto alive = lifetime_.watch();
  for (int attempt = 1;; ++attempt) {
    // Site and link are tested again on each attempt, since either may change during the sleep.
    // With the default timing the attempts come at once, after 1 s and after 2 s more.
    if (!ctx_.localSiteId) {
      send_sync_request(ctx_, peerId);
      co_return;
    }
    if (link_open(ctx_.connMgr, peerId)) {
      const CrSyncState& state = ctx_.crSyncMap[peerId];  // a new peer starts at version 0
      Json request = {{"type", "cr-sync-request"},
                      {"siteId", *ctx_.localSiteId},
                      {"sinceVersion", state.lastSeenVersion}};
      send_to_peer(ctx_.connMgr, peerId, std::move(request));
      co_return;
    }
    if (attempt >= kSyncAttempts) co_return;
    co_await sleep(timing_.firstRetry * (1 << (attempt - 1)));
    if (!alive) co_return;
  }
}

void ChangeSync::pushToOwnDevices() {
  if (!ctx_.localPeerId || !link_open(ctx_.connMgr, *ctx_.localPeerId)) return;
  push_ = Timer::after(timing_.push, [this] {
    Json push = {{"type", "cr-sync-push"}};
    // The peer ID is tested again because it may have gone during the delay.
    if (ctx_.localPeerId && send_to_peer(ctx_.connMgr, *ctx_.localPeerId, std::move(push)))
      logger().sync.info("pushed sync notification to same-identity device");
  });
}

void ChangeSync::sendChanges(const std::string& peerId, const Json& changes) {
  for (Json& part : in_parts(changes, peer_text_budget(ctx_.connMgr, peerId))) {
    // The top-level dbVersion carries nothing here: handleResponse reads the versions of the
    // changes themselves.
    Json response = {{"type", "cr-sync-response"}, {"changes", std::move(part)}, {"dbVersion", 0}};
    // Stopping at a failed part keeps a later one from raising the receiver's version past the
    // gap.
    if (!send_to_peer(ctx_.connMgr, peerId, std::move(response))) return;
  }
}

Task<void> ChangeSync::handleRequest(std::string peerId, Json message) {
  auto alive = lifetime_.watch();
  // The change feed holds every conversation of this user: only for its own devices.
  if (!ctx_.localPeerId || peerId != *ctx_.localPeerId) {
    send_sync_request(ctx_, peerId);
    co_return;
  }
  const std::string siteId = message["siteId"].get<std::string>();
  // Creates the entry for a peer seen for the first time; handleResponse later saves this site
  // beside the version.
  ctx_.crSyncMap[peerId].siteId = siteId;
  Json args = {{"peerSiteId", siteId}, {"sinceVersion", message["sinceVersion"]}};
  Result<Json> changes = co_await call_for_list("db_get_changes_since", std::move(args));
  if (!alive) co_return;
  if (!changes) {
    logger().sync.warn("failed to get changes:", changes.error());
    send_sync_request(ctx_, peerId);
    co_return;
  }
  // The link may have closed while the database was read.
  if (changes->empty() || !link_open(ctx_.connMgr, peerId)) co_return;
  sendChanges(peerId, *changes);
}

Task<void> ChangeSync::handleResponse(std::string peerId, Json message) {
  auto alive = lifetime_.watch();
  if (!ctx_.localPeerId || peerId != *ctx_.localPeerId) co_return;
  const Json& changes = message["changes"];
  if (changes.size() > kMaxChangesPerResponse) {
    logger().sync.warn("rejected oversized cr-sync-response (" + std::to_string(changes.size()) +
                       " changes) from " + short_peer_id(peerId));
    co_return;
  }
  auto entry = ctx_.crSyncMap.find(peerId);
  CheckedChanges checked =
      check_changes(changes, peerId, entry == ctx_.crSyncMap.end() ? 0 : entry->second.lastSeenVersion);
  if (checked.kept.empty()) co_return;
  // The IDs must be read before the next line moves the changes away.
  std::vector<std::string> syncedIds = message_ids_of(checked.kept);
  Json args = {{"changes", std::move(checked.kept)}};
  Result<Json> applied = co_await call("db_apply_changes", std::move(args));
  if (!alive) co_return;
  if (!applied) {
    logger().sync.warn("failed to apply changes:", applied.error());
    co_return;
  }
  // Looked up again: the map may have changed while the changes were applied.
  if (entry = ctx_.crSyncMap.find(peerId); entry != ctx_.crSyncMap.end()) {
    // Without an entry no version is raised or saved, but the applied messages are still loaded
    // below.
    CrSyncState& state = entry->second;
    // Parts of one answer may finish out of order: the version only grows.
    state.lastSeenVersion = std::max(state.lastSeenVersion, checked.lastSeenVersion.value_or(0));
    // The row is built before the wait; state must not be used after it, as the map may change
    // meanwhile.
    Json row = {{"peerId", peerId}, {"siteId", state.siteId}, {"lastSeenVersion", state.lastSeenVersion}};
    Result<Json> saved = co_await call("db_save_cr_sync_state", std::move(row));
    if (!alive) co_return;
    if (!saved) logger().sync.warn("failed to persist cr sync state:", saved.error());
  }
  co_await ctx_.messages.loadNew(std::move(syncedIds));
}

// The handlers capture this, so the dispatcher must not run them once this object is gone.
void ChangeSync::registerHandlers(Dispatcher& dispatcher) {
  dispatcher.setHandlers({{"sync-request", handle_sync_request}, {"sync-response", handle_sync_response}});
  dispatcher.setHandler("cr-sync-request",
                        [this](HandlerContext&, const std::string& peerId, const Json& message) {
                          return handleRequest(peerId, message);
                        });
  dispatcher.setHandler("cr-sync-response",
                        [this](HandlerContext&, const std::string& peerId, const Json& message) {
                          return handleResponse(peerId, message);
                        });
  dispatcher.setHandler("cr-sync-push", [this](HandlerContext&, const std::string& peerId, const Json&) {
    return startSync(peerId);
  });
}

}  // namespace tessaryn::client
