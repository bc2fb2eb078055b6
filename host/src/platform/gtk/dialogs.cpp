/*
 * Shows GTK file choosers and message boxes and turns their answers into return values. A request
 * hands ask() a function that builds its dialog; ask() runs it on the main thread and waits on a
 * future until onceAnswered() delivers the result. Shown dialogs stay in open_ until they are
 * destroyed, and closeAll() destroys those left, which answers their callers as cancelled. Signal
 * handlers run in the order they were connected, and save() depends on it.
 */
#include "platform/gtk/dialogs.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "bridges/dialog_bridge.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace tazu::desktop {
namespace {

using Finish = std::function<void(GtkWidget* dialog, int response)>;

// Shared by the two handlers below; an empty `finish` means that the dialog has been answered.
struct Answering {
  Finish finish;
};

/// Calls `finish` exactly once: with the dialog's response, or with GTK_RESPONSE_NONE when the
/// dialog is destroyed unanswered. The dialog is destroyed after its response.
void onceAnswered(GtkWidget* dialog, Finish finish) {
  // Both connections use this state, but only the "destroy" one frees it: a second notify would
  // delete it twice.
  auto* state = new Answering{std::move(finish)};
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkWidget* widget, int response, gpointer data) {
        auto* answering = static_cast<Answering*>(data);
        // Emptied before the call, so the "destroy" that follows finds nothing to finish. The
        // widget still exists here, so `finish` can read the chosen files from it.
        if (answering->finish) std::exchange(answering->finish, nullptr)(widget, response);
        // The state may be freed in here, so `answering` must not be used afterwards.
        gtk_widget_destroy(widget);
      }),
      state, nullptr, GConnectFlags{});
  g_signal_connect_data(
      dialog, "destroy",
      G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        auto* answering = static_cast<Answering*>(data);
        if (answering->finish) std::exchange(answering->finish, nullptr)(widget, GTK_RESPONSE_NONE);
      }),
      state, [](gpointer data, GClosure*) { delete static_cast<Answering*>(data); }, GConnectFlags{});
}

void addFilters(GtkFileChooser* chooser, const std::vector<runtime::FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtkFilter = gtk_file_filter_new();  // floating; the chooser sinks it
    gtk_file_filter_set_name(gtkFilter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtkFilter, caseInsensitiveExtensionGlob(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtkFilter);
  }
}

// Empty when the chooser has no file name to give.
std::string chooserPath(GtkFileChooser* chooser) {
  GCharPtr name(gtk_file_chooser_get_filename(chooser));
  return name ? std::string(name.get()) : std::string();
}

struct DefaultExtension {
  std::vector<runtime::FileFilter> filters;
};

/// A name typed without an extension gets the first filter's extension before the save
/// dialog accepts it, and the dialog accepts it again under the completed name, so the
/// chooser's own overwrite confirmation covers the file that will really be written.
void completeNameBeforeAccepting(GtkWidget* dialog, const std::vector<runtime::FileFilter>& filters) {
  // The connection owns a copy of the filters and frees it with the handler, since the dialog
  // outlives this call.
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkWidget* widget, int response, gpointer data) {
        if (response != GTK_RESPONSE_ACCEPT) return;
        auto* chooser = GTK_FILE_CHOOSER(widget);
        const std::string typed = chooserPath(chooser);
        if (typed.empty()) return;
        const std::string completed =
            bridges::withDefaultExtension(typed, static_cast<DefaultExtension*>(data)->filters);
        // A name that needs nothing added goes through to onceAnswered()'s handler.
        if (completed == typed) return;
        // Keeps the response from onceAnswered()'s handler, which would report the short name and
        // destroy the dialog.
        g_signal_stop_emission_by_name(widget, "response");
        // Only the last part is set, as the chooser keeps its folder: for "/tmp/notes.pdf" that is
        // "notes.pdf".
        gtk_file_chooser_set_current_name(chooser, std::filesystem::path(completed).filename().c_str());
        // Accept again once this emission is over, under the completed name.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer target) -> gboolean {
              // The source holds its own reference to the dialog, so the pointer stays valid even
              // when the dialog is destroyed before this runs.
              gtk_dialog_response(GTK_DIALOG(target), GTK_RESPONSE_ACCEPT);
              return G_SOURCE_REMOVE;
            },
            g_object_ref(widget), g_object_unref);
      }),
      new DefaultExtension{filters}, [](gpointer data, GClosure*) { delete static_cast<DefaultExtension*>(data); },
      GConnectFlags{});
}

}  // namespace

// Letters become a pair and digits stay as they are: "7z" -> "*.7[zZ]".
std::string caseInsensitiveExtensionGlob(std::string_view extension) {
  if (extension == "*") return "*";
  std::string glob = "*.";
  for (const char c : extension) {
    if (g_ascii_isalpha(c)) {
      glob += '[';
      glob += g_ascii_tolower(c);
      glob += g_ascii_toupper(c);
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // In brackets a wildcard stands for itself: "a?" -> "*.[aA][?]" matches only a real question
      // mark.
      glob += '[';
      glob += c;
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

template <typename Result>
Result GtkDialogPresenter::ask(Result cancelled, std::function<GtkWidget*(std::function<void(Result)>)> show) {
  if (closed_) return cancelled;
  // Shared because `answer` is copied into std::function objects, which need copyable captures,
  // and a promise can only be moved.
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  auto answer = [promise, done = std::make_shared<bool>(false)](Result result) {
    // Later answers are ignored; setting a promise twice would throw.
    if (std::exchange(*done, true)) return;
    promise->set_value(std::move(result));
  };
  auto present = [this, show = std::move(show), answer, cancelled]() {
    // Checked again on the main thread: closeAll() may have run while this work was queued.
    if (closed_) {
      answer(cancelled);
      return;
    }
    // Showing and tracking happen in one step on the main thread, so closeAll() cannot fall
    // between them and miss the dialog.
    track(show(answer));
  };
  if (mainThread_.isCurrent()) {
    present();
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      // Blocking in get() here would stop the very loop that delivers the response. Other sources
      // run too, so the caller must expect posted work to happen meanwhile.
      g_main_context_iteration(nullptr, TRUE);
    }
  } else {
    mainThread_.post(std::move(present));
  }
  return future.get();
}

// The handler keeps a plain pointer to the presenter, which must therefore outlive its dialogs.
void GtkDialogPresenter::track(GtkWidget* dialog) {
  open_.insert(dialog);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     static_cast<GtkDialogPresenter*>(data)->open_.erase(widget);
                   }),
                   this);
}

void GtkDialogPresenter::closeAll() {
  closed_ = true;
  // A copy, because destroying a dialog erases it from open_ and would invalidate the iteration.
  const auto dialogs = open_;
  for (GtkWidget* dialog : dialogs) gtk_widget_destroy(dialog);
}

std::optional<std::vector<std::string>> GtkDialogPresenter::open(const runtime::OpenDialogRequest& request) {
  using Result = std::optional<std::vector<std::string>>;
  return ask<Result>(std::nullopt, [this, request](std::function<void(Result)> answer) {
    const bool folder = request.directory;
    const std::string title = !request.title.empty() ? request.title : folder ? "Open Folder" : "Open File";
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), parent_, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!folder) addFilters(chooser, request.filters);
    if (!request.defaultPath.empty()) {
      std::error_code error;
      // With an error code, a path that cannot be examined counts as no directory instead of
      // throwing; it is then proposed as a file.
      if (std::filesystem::is_directory(request.defaultPath, error)) {
        gtk_file_chooser_set_current_folder(chooser, request.defaultPath.c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, request.defaultPath.c_str());
      }
    }
    onceAnswered(dialog, [answer](GtkWidget* widget, int response) {
      if (response != GTK_RESPONSE_ACCEPT) return answer(std::nullopt);
      std::vector<std::string> paths;
      // The list and its strings belong to the caller, so the paths are copied before both are
      // freed.
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(widget));
      for (GSList* item = names; item != nullptr; item = item->next) {
        paths.emplace_back(static_cast<const char*>(item->data));
      }
      g_slist_free_full(names, g_free);
      if (paths.empty()) return answer(std::nullopt);
      answer(std::move(paths));
    });
    gtk_widget_show(dialog);
    return dialog;
  });
}

std::optional<std::string> GtkDialogPresenter::save(const runtime::SaveDialogRequest& request) {
  using Result = std::optional<std::string>;
  return ask<Result>(std::nullopt, [this, request](std::function<void(Result)> answer) {
    const std::string title = !request.title.empty() ? request.title : "Save File";
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    addFilters(chooser, request.filters);
    if (!request.defaultPath.empty()) {
      const std::filesystem::path proposed(request.defaultPath);
      std::error_code error;
      // "/tmp/out.pdf" opens "/tmp" and proposes "out.pdf". A bare "out.pdf" or a missing folder
      // sets the name alone.
      if (proposed.has_parent_path() && std::filesystem::is_directory(proposed.parent_path(), error)) {
        gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
    }
    // Must be connected before onceAnswered(), or an incomplete name would be answered before it
    // could be completed.
    completeNameBeforeAccepting(dialog, request.filters);
    onceAnswered(dialog, [answer](GtkWidget* widget, int response) {
      if (response != GTK_RESPONSE_ACCEPT) return answer(std::nullopt);
      std::string path = chooserPath(GTK_FILE_CHOOSER(widget));
      if (path.empty()) return answer(std::nullopt);
      answer(std::move(path));
    });
    gtk_widget_show(dialog);
    return dialog;
  });
}

bool GtkDialogPresenter::message(const runtime::MessageDialogRequest& request) {
  return ask<bool>(false, [this, request](std::function<void(bool)> answer) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (request.kind == "warning") type = GTK_MESSAGE_WARNING;
    if (request.kind == "error") type = GTK_MESSAGE_ERROR;
    const bool confirm = !request.cancelLabel.empty();
    // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_NONE, "%s", request.message.c_str());
    if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    if (confirm) gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancelLabel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.okLabel.empty() ? "OK" : request.okLabel.c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Closing with Escape gives true for a plain message and false for a question; closeAll()
    // gives GTK_RESPONSE_NONE, which is false for both.
    onceAnswered(dialog, [answer, confirm](GtkWidget*, int response) {
      // Closing a plain message counts as having read it; a question needs its OK button.
      answer(response == GTK_RESPONSE_OK || (!confirm && response != GTK_RESPONSE_NONE));
    });
    gtk_widget_show(dialog);
    return dialog;
  });
}

}  // namespace tazu::desktop
