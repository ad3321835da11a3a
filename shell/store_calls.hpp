// The session's stores on the bridge: contacts, groups, unread counts and the
// messages of a conversation as a person would see them (each record with its
// delivery state and its text, decrypted where the engine can), plus the few
// store changes the views make themselves (unread reset, clearing history).
#pragma once

#include "client/session/session.hpp"
#include "core/app/json.hpp"
#include "shell/bridge_calls.hpp"
#include "shell/session_host.hpp"

namespace tessaryn {

// The store contents as the calls and the events show them.
Json contact_records(client::Session& session);
Json group_records(client::Session& session);
Json unread_counts(client::Session& session);

void add_store_calls(BridgeCalls& calls, SessionHost& host);

}  // namespace tessaryn
