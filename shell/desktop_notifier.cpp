// Notification rules, texts and the libnotify thread; see desktop_notifier.hpp.
#include "shell/desktop_notifier.hpp"

#include <libnotify/notify.h>

#include <memory>
#include <utility>

#include "client/protocol/peer_id.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/glib_ptr.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"

namespace tessaryn {
namespace {

// The failure is logged on the main loop, where the logger lives.
void log_failure(std::string error) {
  // The callback may run after this function has returned, so the text lives on the heap until the
  // destroy function frees it.
  auto* text = new std::string(std::move(error));
  g_main_context_invoke_full(
      client::main_context(), G_PRIORITY_DEFAULT,
      [](gpointer data) {
        client::logger().app.warn("failed to send notification", *static_cast<std::string*>(data));
        return G_SOURCE_REMOVE;
      },
      text, [](gpointer data) { delete static_cast<std::string*>(data); });
}

// Peers choose names and texts: none of their markup may reach the service.
std::string markup_escaped(const std::string& text) {
  // For example, "<b>" becomes "&lt;b&gt;" and is shown as typed.
  const client::GCharPtr escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
  return escaped.get();
}

// On the queue's thread.
void show_through_libnotify(const DesktopNotification& shown) {
  // libnotify is started by the first notification, on the queue's thread. If that fails, the
  // notification is dropped and the next one tries again.
  if (!notify_is_initted() && !notify_init("Tessaryn")) return log_failure("libnotify could not start");
  auto notification = client::GObjectRef<NotifyNotification>::adopt(notify_notification_new(
      markup_escaped(shown.title).c_str(), markup_escaped(shown.body).c_str(), nullptr));
  GError* raw = nullptr;
  if (!notify_notification_show(notification.get(), &raw)) {
    // Takes over the error so that it is freed once its message has been passed on.
    const client::GErrorPtr error(raw);
    log_failure(error ? error->message : "unknown error");
  }
}

std::string name_or_peer(const std::string& displayName, const std::string& peerId) {
  // A contact without a name is shown by its shortened peer id, so the text never starts with a
  // blank.
  return displayName.empty() ? client::short_peer_id(peerId) : displayName;
}

}  // namespace

bool preference_enabled(const char* key) {
  // An unset preference counts as "true". Only the exact text "false" turns a feature off; "0" or
  // "no" leaves it on.
  return client::preferences().get(key).value_or("true") != "false";
}

DesktopNotifier::DesktopNotifier(Focused focused, std::filesystem::path soundAsset)
    : focused_(std::move(focused)),
      soundAsset_(std::move(soundAsset)),
      queue_(std::make_unique<NotificationQueue>(show_through_libnotify)) {}

DesktopNotifier::~DesktopNotifier() {
  queue_.reset();  // its thread may still be inside libnotify
  // Must follow the reset, since uninitialising libnotify while the queue's thread is still in it
  // would pull it away mid-call. Skipped when libnotify was never started.
  if (notify_is_initted()) notify_uninit();
}

void DesktopNotifier::show(std::string title, std::string body) {
  // The new notification is queued even when this warns; what is lost is older.
  if (queue_->push({std::move(title), std::move(body)}) == NotificationQueue::Pushed::DroppedFirst)
    client::logger().app.warn("notification queue full — dropping the oldest notifications");
}

void DesktopNotifier::fill(client::Notifications& hooks, Announce announce) {
  // Created once and kept, so filling the hooks of a later session reuses the prepared sound.
  if (!sound_) sound_ = std::make_unique<MessageSound>(soundAsset_);
  // The hooks capture this notifier, so it must outlive them. Preference and focus are read at
  // each event, so changes apply without filling the hooks again.
  hooks.playMessageSound = [this] {
    if (preference_enabled("tessaryn:sounds") && !focused_()) sound_->play();
  };
  hooks.notifyMessage = [this, announce](const std::string& title, const std::string& body) {
    if (!preference_enabled("tessaryn:notifications") || focused_()) return;
    show(title, body);
    // The page gets the text unescaped; escaping happens only on the way to libnotify.
    announce(Json{{"kind", "message"}, {"title", title}, {"body", body}});
  };
  // Builds the hook for one contact kind. The four texts are captured as pointers, so they must be
  // string literals or live as long as the hook.
  auto contact = [this, announce](const char* kind, const char* title, const char* what, const char* logged) {
    return [=, this](const std::string& displayName, const std::string& peerId) {
      // Focus is not consulted here: contact notices appear even while the user is looking at the
      // window.
      if (!preference_enabled("tessaryn:notifications")) return;
      const std::string body = name_or_peer(displayName, peerId) + what;
      show(title, body);
      // kind tells the page which notice this is, while displayName is passed on as received, even
      // when empty and replaced in the body.
      announce(Json{{"kind", kind},
                    {"title", title},
                    {"body", body},
                    {"displayName", displayName},
                    {"peerId", peerId}});
      // The log gets only the shortened peer id, not the display name.
      client::logger().app.info(std::string(logged) + client::short_peer_id(peerId));
    };
  };
  hooks.notifyContactRequest = contact("contactRequest", "Contact Request", " wants to add you as a contact",
                                       "sent contact request notification for ");
  hooks.notifyContactAccepted =
      contact("contactAccepted", "Contact Request Accepted", " accepted your contact request",
              "sent contact accepted notification for ");
}

}  // namespace tessaryn
