// The call operations; see call_calls.hpp. Operations that name a peer act
// only when the call is with that peer, so a late click on an old banner
// cannot accept or refuse a newer call.
#include "shell/call_calls.hpp"

#include <array>
#include <utility>

#include "client/calls/call_controller.hpp"
#include "shell/session_calls.hpp"

namespace tessaryn {
namespace {

using client::CallController;
using client::Session;
using client::Task;

// Binds the "call.…" names to coroutines that read their arguments through CallArgs, drive the
// session's CallController and answer JSON. Operations that only act answer null, and queries
// answer an object or list. kCallCalls is the single table of names, and add_call_calls registers
// every entry with the session host. call_with guards the operations that name a peer, and is
// false when no call is active.
bool call_with(CallController& calls, const std::string& peerId) {
  return calls.activeCall() && calls.activeCall()->peerId == peerId;
}

Task<Result<Json>> start(Session& session, const CallArgs& args, const client::Watch&) {
  auto peerId = args.text("peerId");
  auto mediaType = args.text("mediaType");
  // Both arguments are read before either is judged, so with both missing the error names peerId,
  // the first in the list.
  if (auto error = first_error(peerId, mediaType)) co_return *error;
  if (*mediaType != "audio" && *mediaType != "video")
    co_return args.bad("mediaType", "\"audio\" or \"video\"");
  session.calls().startCall(*peerId, *mediaType);
  co_return Json(nullptr);
}

// The controller method is a template argument, so each instance is a plain function with the
// signature the table needs.
template <void (CallController::*Operation)()>
Task<Result<Json>> with_peer(Session& session, const CallArgs& args, const client::Watch&) {
  auto peerId = args.text("peerId");
  if (!peerId) co_return std::move(peerId).take_error();
  // For another peer nothing happens and the answer is still null: accepting A while the call is
  // with B is no error, and the page cannot tell it from success by the answer.
  if (call_with(session.calls(), *peerId)) (session.calls().*Operation)();
  co_return Json(nullptr);
}

// No peer is asked for, so the operation goes to the controller whatever call it holds.
template <void (CallController::*Operation)()>
Task<Result<Json>> plain(Session& session, const CallArgs&, const client::Watch&) {
  (session.calls().*Operation)();
  co_return Json(nullptr);
}

Task<Result<Json>> devices(Session& session, const CallArgs&, const client::Watch&) {
  co_return session.calls().listDevices().toJson();
}

// Gives the page an explicit null instead of leaving the key out when no id is set.
Json id_or_null(const std::optional<std::string>& id) { return id ? Json(*id) : Json(nullptr); }

Task<Result<Json>> audio_device_ids(Session& session, const CallArgs&, const client::Watch&) {
  CallController& calls = session.calls();
  co_return Json{{"audioInputDeviceId", id_or_null(calls.audioDeviceId(client::kAudioInputPreference))},
                 {"audioOutputDeviceId", id_or_null(calls.audioDeviceId(client::kAudioOutputPreference))}};
}

Task<Result<Json>> set_audio_device_id(Session& session, const CallArgs& args, const client::Watch&) {
  auto which = args.text("which");
  auto deviceId = args.optionalText("deviceId");
  // An absent or null deviceId passes this check and reaches setAudioDeviceId as an empty
  // optional; only a value of another type is refused.
  if (auto error = first_error(which, deviceId)) co_return *error;
  if (*which != "input" && *which != "output") co_return args.bad("which", "\"input\" or \"output\"");
  // Only "input" and "output" get this far, so everything that is not "input" means the output
  // preference.
  const char* key = *which == "input" ? client::kAudioInputPreference : client::kAudioOutputPreference;
  Result<void> stored = session.calls().setAudioDeviceId(key, *deviceId);
  // Unlike the other actions here, this one can fail after its arguments were accepted, and the
  // page gets that error.
  if (!stored) co_return std::move(stored).take_error();
  co_return Json(nullptr);
}

Task<Result<Json>> stats(Session& session, const CallArgs& args, const client::Watch&) {
  auto peerId = args.text("peerId");
  if (!peerId) co_return std::move(peerId).take_error();
  const client::MediaStats s = session.calls().mediaStats(*peerId);
  // A missing remoteAudioLevel is sent as null, which keeps it apart from a measured level of 0.
  co_return Json{{"audioPacketsSent", s.audioPacketsSent},
                 {"audioPacketsReceived", s.audioPacketsReceived},
                 {"videoPacketsSent", s.videoPacketsSent},
                 {"videoPacketsReceived", s.videoPacketsReceived},
                 {"videoFramesDecoded", s.videoFramesDecoded},
                 {"remoteAudioLevel", s.remoteAudioLevel ? Json(*s.remoteAudioLevel) : Json(nullptr)},
                 {"mediaSections", s.mediaSections}};
}

// A new operation needs only an entry here; its handler must take the session, the arguments and
// the watch, even if it ignores some of them.
const auto kCallCalls = std::to_array<std::pair<const char*, SessionCall>>({
    {"call.start", start},
    {"call.accept", with_peer<&CallController::answerCall>},
    {"call.reject", with_peer<&CallController::declineCall>},
    {"call.end", plain<&CallController::endCall>},
    {"call.toggleMute", plain<&CallController::toggleMute>},
    {"call.toggleCamera", plain<&CallController::toggleVideo>},
    {"call.toggleScreenShare", plain<&CallController::toggleScreenShare>},
    {"call.devices", devices},
    {"call.audioDeviceIds", audio_device_ids},
    {"call.setAudioDeviceId", set_audio_device_id},
    {"call.stats", stats},
});

}  // namespace

void add_call_calls(BridgeCalls& calls, SessionHost& host) {
  for (const auto& [name, call] : kCallCalls) add_session_call(calls, host, name, call);
}

}  // namespace tessaryn
