// AppWindow: the desktop window, one WebKitGTK view on the page served by the
// UI bridge. Only opens when a display can be reached.
#pragma once

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace tessaryn {

class AppWindow {
 public:
  // Null when GTK finds no display. `on_close` runs when the user closes the window.
  static std::unique_ptr<AppWindow> open(const std::string& address, const std::string& origin,
                                         std::function<void()> on_close);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Whether the window has the input focus.
  bool hasFocus() const;
  // Parent of the window's dialogs.
  GtkWindow* gtkWindow() const;

 private:
  struct Widgets;
  explicit AppWindow(std::unique_ptr<Widgets> widgets);
  std::unique_ptr<Widgets> widgets_;
};

}  // namespace tessaryn
