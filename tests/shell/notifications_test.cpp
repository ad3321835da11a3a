// Desktop notifications of two real engines, shown on a private session bus
// where a stand-in notification service records what it is asked to show:
// contact notifications always, message notifications only while no page is
// visible, none at all while the preference turns them off; texts escaped
// for the service's markup, a burst ending with its newest text; and the
// note of the message sound when its asset is missing.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/shell/linked_pair.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"

namespace tessaryn::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

// dbus-daemon on a socket of its own, and the service on a thread of its own.
class NotificationBus {
 public:
  NotificationBus()
      : daemon_("/usr/bin/dbus-daemon",
                {"--session", "--nofork", "--nopidfile", "--print-address",
                 "--address=unix:path=" + (dir_ / "bus").string()},
                {}) {
    address_ = daemon_.readLine(10s).value_or("");
    if (address_.empty()) throw std::runtime_error("dbus-daemon did not start: " + daemon_.stderrText());
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { serve(); });
    if (!changed_.wait_for(lock, 10s, [this] { return owned_; })) {
      lock.unlock();
      stop();
      throw std::runtime_error("the notification service did not start");
    }
  }
  ~NotificationBus() {
    stop();
    g_main_context_unref(context_.load());
  }

  const std::string& address() const { return address_; }

  // Waits (bounded) until a notification with `body` was shown; answers its title.
  std::optional<std::string> titleOf(const std::string& body, std::chrono::milliseconds limit = 60s) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> title;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& [t, b] : shown_)
        if (b == body) title = t;
      return title.has_value();
    });
    return title;
  }
  bool shownWith(const std::string& body) {
    std::lock_guard lock(mutex_);
    for (const auto& shown : shown_)
      if (shown.second == body) return true;
    return false;
  }

 private:
  void stop() {
    if (!thread_.joinable()) return;
    // The loop may not run yet: quit it from inside once it does.
    g_main_context_invoke(
        context_.load(),
        [](gpointer self) {
          g_main_loop_quit(static_cast<NotificationBus*>(self)->loop_);
          return G_SOURCE_REMOVE;
        },
        this);
    thread_.join();
  }

  void serve() {
    GMainContext* context = context_.load();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{&NotificationBus::onCall, nullptr, nullptr, {}};
    guint object =
        bus ? g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                &vtable, this, nullptr, nullptr)
            : 0;
    guint name =
        bus ? g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           &NotificationBus::onOwned, nullptr, this, nullptr)
            : 0;
    g_main_loop_run(loop_);
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop_);
  }

  static void onOwned(GDBusConnection*, const gchar*, gpointer self) {
    auto* bus = static_cast<NotificationBus*>(self);
    std::lock_guard lock(bus->mutex_);
    bus->owned_ = true;
    bus->changed_.notify_all();
  }

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* bus = static_cast<NotificationBus*>(self);
    const std::string name = method;
    if (name == "Notify") {
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      std::lock_guard lock(bus->mutex_);
      bus->shown_.emplace_back(summary, body);
      bus->changed_.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", guint32(bus->shown_.size())));
    } else if (name == "GetCapabilities") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@as ['body'],)"));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  TempDir dir_;
  ChildProcess daemon_;
  std::string address_;
  std::thread thread_;
  std::atomic<GMainContext*> context_{g_main_context_new()};
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  std::vector<std::pair<std::string, std::string>> shown_;  // title, body
};

class Notifications : public LinkedPair {
 protected:
  EngineOptions engineOptions(const std::string& name) override {
    EngineOptions options(name);
    options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    return options;
  }
  void send(const std::string& text) {
    sendAll(*alice, *bob, {text});
    awaitConversation(*bob, *alice, [&](const Json& c) { return !c.empty() && c.back()["text"] == text; });
  }
  NotificationBus bus;
};

TEST_F(Notifications, ContactEventsAlwaysAndMessagesOnlyWhileNoPageIsVisible) {
  // befriend() made one request and its acceptance.
  EXPECT_EQ(bus.titleOf("alice wants to add you as a contact"), "Contact Request");
  EXPECT_EQ(bus.titleOf("bob accepted your contact request"), "Contact Request Accepted");

  send("while nobody looks");
  EXPECT_EQ(bus.titleOf("while nobody looks"), "alice");
  EXPECT_TRUE(bob->bridge().waitEvent("notification", [](const Json& data) {
    return data["kind"] == "message" && data["title"] == "alice" && data["body"] == "while nobody looks";
  }));

  bob->bridge().ok("page.setVisible", {{"visible", true}});
  send("while bob reads");
  bob->bridge().ok("page.setVisible", {{"visible", false}});
  bob->bridge().ok("preferences.set", {{"key", "tessaryn:notifications"}, {"value", "false"}});
  send("while turned off");
  bob->bridge().ok("preferences.set", {{"key", "tessaryn:notifications"}, {"value", "true"}});
  send("turned on again");
  // Notifications are shown in order: once the last is there, the others would be too.
  EXPECT_EQ(bus.titleOf("turned on again"), "alice");
  EXPECT_FALSE(bus.shownWith("while bob reads"));
  EXPECT_FALSE(bus.shownWith("while turned off"));
  // No sound asset ships yet: the sound step only notes that.
  EXPECT_NE(bob->log().find("notification sound not available (file missing)"), std::string::npos);
}

// The page gets the texts as they are; the notification service, which reads
// markup, gets them escaped.
TEST_F(Notifications, MarkupArrivesEscapedAndABurstEndsWithItsNewestText) {
  send("<b>&amp; co</b>");
  EXPECT_EQ(bus.titleOf("&lt;b&gt;&amp;amp; co&lt;/b&gt;"), "alice");
  EXPECT_TRUE(bob->bridge().waitEvent("notification", [](const Json& data) {
    return data["kind"] == "message" && data["body"] == "<b>&amp; co</b>";
  }));
  EXPECT_FALSE(bus.shownWith("<b>&amp; co</b>"));

  // Pipelined sends are stamped as each finishes encrypting: the newest is
  // the last in bob's conversation, not necessarily the last posted.
  const std::vector<std::string> burst = texts("burst", 15);
  sendAll(*alice, *bob, burst);
  const Json conversation = awaitConversation(*bob, *alice, [&](const Json& c) {
    return std::count_if(c.begin(), c.end(), [](const Json& m) {
             return m["text"].is_string() && m["text"].get<std::string>().starts_with("burst");
           }) == std::ssize(burst);
  });
  ASSERT_FALSE(conversation.empty());
  EXPECT_EQ(bus.titleOf(conversation.back()["text"].get<std::string>()), "alice");
}

}  // namespace
}  // namespace tessaryn::test
