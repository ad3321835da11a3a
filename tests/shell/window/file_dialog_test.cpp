// The window's file picker ("dialog.open") on a real GTK under Xvfb: the
// chooser the page asks for is found among the toplevels, files are chosen in
// it as a user would, and the bridge answers their paths.
#include "shell/file_dialog.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "client/runtime/event_loop.hpp"
#include "shell/bridge_calls.hpp"
#include "tests/support/process.hpp"

namespace tessaryn {
namespace {

using namespace std::chrono_literals;

// One X server serves the whole suite, while each test gets its own window, folder, dialog and
// call table. Requests go in through calls_, and their answers come back while the main loop runs,
// so a test must wait through answer() or chooser() and not block.
class FileDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Xvfb writes the display number it took to the descriptor given.
    xvfb_ = new test::ChildProcess("/usr/bin/Xvfb",
                                   {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {});
    // The first line on the child's standard output is the display number, such as 99, which
    // becomes ":99" below.
    const auto display = xvfb_->readLine(20s);
    ASSERT_TRUE(display) << "Xvfb did not start";
    // GTK reads DISPLAY when it initialises, so both variables must be set before gtk_init_check.
    setenv("DISPLAY", (":" + *display).c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);  // no desktop settings service here
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  FileDialogs() {
    parent_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // chooseAll() waits for exactly two selected files, so a change in this list needs one there.
    for (const char* name : {"a.txt", "b.png"}) std::ofstream(dir_ / name) << name;
    dialog_.addTo(calls_);
  }
  // GTK itself holds a reference to a toplevel window, so it must be destroyed explicitly. This
  // runs before the members go, while dialog_ still exists.
  ~FileDialogs() override { gtk_widget_destroy(GTK_WIDGET(parent_)); }

  // Sends one request; the answer arrives later.
  void request(const std::string& args) {
    // Without this, answer() would return at once with the answer to the previous request.
    answer_.reset();
    // The args are pasted in as they stand, so they must be valid JSON text.
    calls_.handle(R"({"id":1,"call":"dialog.open","args":)" + args + "}",
                  [this](std::string text) { answer_ = Json::parse(text); });
  }

  // Runs the main loop until the callback in request() has filled answer_. On a timeout it records
  // a failure and returns null.
  Json answer() {
    EXPECT_TRUE(client::run_until([this] { return answer_.has_value(); }, 10s)) << "no answer";
    return answer_.value_or(Json());
  }

  // The chooser over our window, once it shows.
  GtkFileChooser* chooser() {
    GtkFileChooser* found = nullptr;
    client::run_until(
        [&] {
          // The list belongs to the caller but the windows in it do not, so the list alone is
          // freed. The check on the transient parent leaves out choosers that belong to another
          // window.
          GList* toplevels = gtk_window_list_toplevels();
          for (GList* at = toplevels; at; at = at->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(at->data) &&
                gtk_window_get_transient_for(GTK_WINDOW(at->data)) == parent_)
              found = GTK_FILE_CHOOSER(at->data);
          g_list_free(toplevels);
          return found != nullptr;
        },
        10s);
    return found;
  }

  // Opens our folder, selects every file in it as Ctrl+A does (the folder
  // loads asynchronously) and presses Open.
  void chooseAll(GtkFileChooser* chooser) {
    gtk_file_chooser_set_current_folder(chooser, dir_.path().c_str());
    // Selecting in a folder that is still loading can catch fewer files, so each pass selects
    // again and counts. The names are fresh copies, hence g_slist_free_full with g_free.
    const bool selected = client::run_until(
        [&] {
          gtk_file_chooser_select_all(chooser);
          GSList* chosen = gtk_file_chooser_get_filenames(chooser);
          const auto count = g_slist_length(chosen);
          g_slist_free_full(chosen, g_free);
          return count == 2;
        },
        10s);
    ASSERT_TRUE(selected);
    // Emits the response signal just as a click on the button would.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  }

  static test::ChildProcess* xvfb_;
  test::TempDir dir_;
  GtkWindow* parent_ = nullptr;
  bool windowed_ = true;
  // The window is looked up through the lambda, so a test can clear windowed_ after the dialog has
  // been built.
  FileDialog dialog_{[this] { return windowed_ ? parent_ : nullptr; }};
  BridgeCalls calls_;
  std::optional<Json> answer_;
};

test::ChildProcess* FileDialogs::xvfb_ = nullptr;

TEST_F(FileDialogs, AnswersTheChosenPathsAndNothingWhenCancelled) {
  request(R"({"multiple":true})");
  GtkFileChooser* picker = chooser();
  ASSERT_TRUE(picker);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(picker));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(picker)), "Attach files");
  chooseAll(picker);
  Json chosen = answer();
  ASSERT_TRUE(chosen.value("ok", false)) << chosen.dump();
  auto paths = chosen.at("result").get<std::vector<std::string>>();
  // The order in which the chooser lists the files is not part of what is tested.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{dir_ / "a.txt", dir_ / "b.png"}));

  request(R"({})");
  picker = chooser();
  ASSERT_TRUE(picker);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(picker));
  // The response GTK gives when the user closes the dialog's window; it is answered with an empty
  // list, not an error.
  gtk_dialog_response(GTK_DIALOG(picker), GTK_RESPONSE_DELETE_EVENT);
  EXPECT_EQ(answer().at("result"), Json::array());
}

TEST_F(FileDialogs, OnePickerAtATimeAndNoneWithoutAWindow) {
  request(R"({"directory":true,"title":"Offer a folder"})");
  GtkFileChooser* picker = chooser();
  ASSERT_TRUE(picker);
  EXPECT_EQ(gtk_file_chooser_get_action(picker), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(picker)), "Offer a folder");

  // Goes round request(), which would reset answer_ and mix this answer with the one the first
  // picker still owes.
  std::optional<Json> second;
  calls_.handle(R"({"id":2,"call":"dialog.open","args":{}})",
                [&](std::string text) { second = Json::parse(text); });
  ASSERT_TRUE(client::run_until([&] { return second.has_value(); }, 10s));
  EXPECT_EQ(second->value("error", ""), "a file dialog is already open");
  // The refusal left the first picker open, and it still answers its own request.
  gtk_dialog_response(GTK_DIALOG(picker), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answer().at("result"), Json::array());

  request(R"({"multiple":"yes"})");
  EXPECT_EQ(answer().value("error", ""), "invalid args `multiple` for `dialog.open`: expected a boolean");

  windowed_ = false;
  request(R"({"multiple":true})");
  // Null tells "no window to ask in" from the empty list of a cancelled dialog.
  EXPECT_TRUE(answer().at("result").is_null());
}

}  // namespace
}  // namespace tessaryn
