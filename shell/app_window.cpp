// The WebKitGTK window; see app_window.hpp.
#include "shell/app_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tessaryn {
namespace {

// Opens a GTK window around one web view, keeps that view on its own origin and passes the user's
// wish to close on to the owner. The signal handlers get a raw pointer to Widgets, which works
// because the struct sits on the heap: its address stays the same when open() moves the owning
// pointer into the AppWindow. It has to outlive the GTK window, so the destructor destroys the
// window before the member is released.
constexpr int kWidth = 768;
constexpr int kHeight = 600;

}  // namespace

struct AppWindow::Widgets {
  GtkWidget* window = nullptr;
  std::string origin;
  std::function<void()> on_close;
};

std::unique_ptr<AppWindow> AppWindow::open(const std::string& address, const std::string& origin,
                                           std::function<void()> on_close) {
  // Unlike gtk_init, this returns false without a display instead of ending the program.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto widgets = std::make_unique<Widgets>();
  widgets->origin = origin + "/";
  widgets->on_close = std::move(on_close);

  widgets->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(widgets->window), "tessaryn");
  gtk_window_set_default_size(GTK_WINDOW(widgets->window), kWidth, kHeight);

  GtkWidget* view = webkit_web_view_new();
  // The page never leaves its own origin; anything else is refused.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     // Other decisions, such as those on responses, are left to WebKit's default
                     // handling by returning FALSE.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       return FALSE;
                     }
                     auto* self = static_cast<Widgets*>(data);
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri =
                         webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     // rfind with position 0 can match only at the start, so this is a prefix
                     // test. A missing URI counts as foreign.
                     const bool own = uri && std::string(uri).rfind(self->origin, 0) == 0;
                     // A request for a new window is refused even for the page's own origin.
                     if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   widgets.get());
  gtk_container_add(GTK_CONTAINER(widgets->window), view);
  // on_close is called without a test, so open() needs a callable one. Returning TRUE stops GTK
  // from destroying the window itself, which would leave the AppWindow with a dangling pointer.
  g_signal_connect(widgets->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Widgets*>(data)->on_close();
                     return TRUE;  // the owner destroys the window
                   }),
                   widgets.get());
  // Loaded only after the policy handler is connected, so the first navigation is checked too:
  // address must start with origin and a slash.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
  gtk_widget_show_all(widgets->window);
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<AppWindow>(new AppWindow(std::move(widgets)));
}

AppWindow::AppWindow(std::unique_ptr<Widgets> widgets) : widgets_(std::move(widgets)) {}

bool AppWindow::hasFocus() const { return gtk_window_is_active(GTK_WINDOW(widgets_->window)); }

GtkWindow* AppWindow::gtkWindow() const { return GTK_WINDOW(widgets_->window); }

AppWindow::~AppWindow() {
  // Takes the web view down with it, as the window is its container.
  if (widgets_->window) gtk_widget_destroy(widgets_->window);
}

}  // namespace tessaryn
