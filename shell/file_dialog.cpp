// The native file picker; see file_dialog.hpp.
#include "shell/file_dialog.hpp"

#include <gtk/gtk.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/call_args.hpp"

namespace tessaryn {
namespace {

// Answers "dialog.open" by making a modal GTK chooser something a coroutine can await. open()
// checks the arguments, asks for the parent window and marks a picker as open, then ChooserAwaiter
// builds the dialog and suspends. The response handler collects the paths, destroys the dialog and
// resumes the coroutine, which clears the mark and answers the paths as a JSON array.
struct PickerOptions {
  bool multiple = false;
  bool directory = false;
  std::string title;
};

// Shows a GTK file chooser over `parent` and resumes with the chosen paths
// (none when the user cancels or closes it).
class ChooserAwaiter {
 public:
  ChooserAwaiter(GtkWindow* parent, PickerOptions options) : parent_(parent), options_(std::move(options)) {}
  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> awaiting) {
    awaiting_ = awaiting;
    const auto action =
        options_.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(options_.title.c_str(), parent_, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                    "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options_.multiple);
    // Limits the choice to local files, which have the plain paths that the handler reads.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                       auto* awaiter = static_cast<ChooserAwaiter*>(data);
                       // Any other response leaves paths_ empty, so a cancelled picker answers []
                       // while a missing window answers null.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
                         for (GSList* at = names; at; at = at->next) {
                           awaiter->paths_.emplace_back(static_cast<char*>(at->data));
                           // The caller owns both the strings and the list, so each is freed
                           // separately.
                           g_free(at->data);
                         }
                         g_slist_free(names);
                       }
                       gtk_widget_destroy(GTK_WIDGET(self));
                       // Runs the rest of open() and may end the awaiter, so nothing touches it
                       // afterwards.
                       awaiter->awaiting_.resume();
                     }),
                     this);
    gtk_widget_show(dialog);
  }

  std::vector<std::string> await_resume() { return std::move(paths_); }

 private:
  GtkWindow* parent_;
  PickerOptions options_;
  std::coroutine_handle<> awaiting_;
  std::vector<std::string> paths_;
};

}  // namespace

void FileDialog::addTo(BridgeCalls& calls) {
  calls.addFacility("dialog.open", [this](Json args) { return open(std::move(args)); });
}

client::Task<Result<Json>> FileDialog::open(Json json) {
  const CallArgs args("dialog.open", json);
  auto multiple = args.optionalFlag("multiple");
  auto directory = args.optionalFlag("directory");
  auto title = args.optionalText("title");
  // The dereferences below rely on this check having ruled out a failed argument.
  if (auto error = first_error(multiple, directory, title)) co_return std::move(*error);
  GtkWindow* parent = parent_();
  if (!parent) co_return Json(nullptr);
  if (open_) co_return fail("a file dialog is already open");
  // Set before suspending, because the main loop keeps running under the dialog and can deliver
  // another call. No co_await lies between the check and this line.
  open_ = true;
  // {"directory": true} without a title gives "Choose a folder".
  PickerOptions options{*multiple, *directory,
                        title->value_or(*directory ? "Choose a folder" : "Attach files")};
  std::vector<std::string> paths = co_await ChooserAwaiter(parent, std::move(options));
  open_ = false;
  co_return Json(std::move(paths));
}

}  // namespace tessaryn
