// The server list on the bridge; see server_list_calls.hpp. The list lives in
// the preferences and is read afresh by every call, so nothing is cached here.
#include "shell/server_list_calls.hpp"

#include "client/discovery/server_list.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"
#include "shell/call_args.hpp"

namespace tessaryn {
namespace {

using client::Task;

client::ServerList server_list() { return client::ServerList(client::preferences(), client::logger()); }

Json listing(const client::ServerList& list) {
  auto preferred = list.preferredServer();
  return Json{{"servers", list.servers()},
              {"userAdded", list.userServers()},
              {"preferred", preferred ? Json(*preferred) : Json(nullptr)}};
}

Task<Result<Json>> list_servers(Json) { co_return listing(server_list()); }

// servers.add and servers.remove: the user's own entries, by `url`.
template <Result<void> (client::ServerList::*change)(std::string_view), const char* call>
Task<Result<Json>> change_user_servers(Json json) {
  auto url = CallArgs(call, json).text("url");
  if (!url) co_return std::move(url).take_error();
  auto list = server_list();
  if (auto changed = (list.*change)(*url); !changed) co_return std::move(changed).take_error();
  co_return listing(list);
}

constexpr char kAddCall[] = "servers.add";
constexpr char kRemoveCall[] = "servers.remove";

Task<Result<Json>> reset_servers(Json) {
  auto list = server_list();
  list.resetKnownServers();
  co_return listing(list);
}

Task<Result<Json>> clear_preferred_server(Json) {
  auto list = server_list();
  list.clearPreferredServer();
  co_return listing(list);
}

}  // namespace

void add_server_list_calls(BridgeCalls& calls) {
  calls.addFacility("servers.list", list_servers);
  calls.addFacility(kAddCall, change_user_servers<&client::ServerList::addUserServer, kAddCall>);
  calls.addFacility(kRemoveCall, change_user_servers<&client::ServerList::removeUserServer, kRemoveCall>);
  calls.addFacility("servers.resetKnown", reset_servers);
  calls.addFacility("servers.clearPreferred", clear_preferred_server);
}

}  // namespace tessaryn
