// The GTK dialog presenter: asked from a worker thread as the bridges ask it, answered here
// by pressing the dialog's buttons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "gtk_test_support.hpp"
#include "platform/gtk/desktop_shell.hpp"
#include "platform/gtk/dialogs.hpp"

namespace tazu::desktop {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;

// Finds a visible top-level window of the type that T::type() returns, or null. If several match,
// the last one listed wins. The caller owns the list but not the widgets in it, so only the list
// is freed. Call it on the GTK thread.
template <typename T>
GtkWidget* findDialog() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, T::type()) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(toplevels);
  return found;
}

// A tag for findDialog. The GTK type macros expand to function calls, so the type cannot itself be
// a template argument and is fetched through type().
struct FileChooser {
  static GType type() { return GTK_TYPE_FILE_CHOOSER_DIALOG; }
};
struct Message {
  static GType type() { return GTK_TYPE_MESSAGE_DIALOG; }
};

// Turns the main loop while looking, since a dialog asked for by a worker can only appear while
// this thread runs the loop. Returns null after five seconds, so callers check the result before
// using it.
template <typename T>
GtkWidget* waitForDialog() {
  GtkWidget* dialog = nullptr;
  pumpUntil([&] { return (dialog = findDialog<T>()) != nullptr; }, 5000ms);
  return dialog;
}

/// The answer of a dialog asked from a worker. A dialog that never answers fails the test,
/// and is then cancelled so the worker ends.
template <typename Result>
Result waitFor(std::future<Result>& future, GtkDialogPresenter& presenter) {
  // Polls the future without blocking. Waiting on it directly would stop the main loop that the
  // dialog needs in order to answer.
  if (!pumpUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 5000ms)) {
    ADD_FAILURE() << "the dialog did not answer";
    presenter.closeAll();
    pumpUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 5000ms);
  }
  return future.get();
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the running test, so files written by one test cannot change what another finds.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("dialogs-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "paper.pdf") << "%PDF-1.7";
    std::ofstream(folder_ / "photo.PNG") << "png";
    parent_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(parent_);
    presenter_.setParent(GTK_WINDOW(parent_));
  }
  void TearDown() override {
    // Open dialogs are closed while their parent still exists. The short pump then lets pending
    // GTK work run before the folder is removed.
    presenter_.closeAll();
    gtk_widget_destroy(parent_);
    pumpFor(20ms);
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_;
  // Must stay declared before presenter_, which is constructed with it. Members are destroyed in
  // reverse order, so it also outlives the presenter.
  GlibMainThread mainThread_;
  GtkDialogPresenter presenter_{mainThread_};
  GtkWidget* parent_ = nullptr;
};

// The names are copied, because the list is the caller's to free while the filters still belong to
// the chooser.
std::vector<std::string> filterNames(GtkFileChooser* chooser) {
  std::vector<std::string> names;
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* item = filters; item != nullptr; item = item->next) {
    names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
  }
  g_slist_free(filters);
  return names;
}

TEST_F(DialogTest, OpenShowsAModalChooserWithTheFiltersAndAnswersTheChosenFile) {
  runtime::OpenDialogRequest request;
  request.filters = {{"Documents", {"pdf", "png"}}};
  request.defaultPath = folder_.string();
  // The worker blocks inside open() while this thread runs the loop. The request is captured by
  // reference, so it must stay alive and unchanged until the answer is in.
  auto answer = std::async(std::launch::async, [&] { return presenter_.open(request); });

  GtkWidget* dialog = waitForDialog<FileChooser>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(parent_));
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  EXPECT_EQ(filterNames(chooser), std::vector<std::string>{"Documents"});

  // The filter takes the extensions in any letter case.
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  for (const auto& [name, shown] : {std::pair{"photo.PNG", true}, {"paper.pdf", true}, {"notes.txt", false}}) {
    GtkFileFilterInfo info{};
    // Tells the filter which fields of the info are filled in. Only the display name is set, so
    // the files need not exist.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, shown) << name;
  }

  gtk_file_chooser_select_filename(chooser, (folder_ / "paper.pdf").c_str());
  // The selection takes effect only once the chooser has loaded the folder, so accepting at once
  // could find no file selected.
  pumpUntil([&] { return gtk_file_chooser_get_filename(chooser) != nullptr; }, 3000ms);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  const auto chosen = waitFor(answer, presenter_);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, std::vector<std::string>{(folder_ / "paper.pdf").string()});
  EXPECT_EQ(findDialog<FileChooser>(), nullptr);
}

TEST_F(DialogTest, CancelledOrClosedDialogsAnswerNothing) {
  runtime::OpenDialogRequest request;
  // The request's flag must reach the chooser, which the first test saw with multiple selection
  // off.
  request.multiple = true;
  auto cancelled = std::async(std::launch::async, [&] { return presenter_.open(request); });
  GtkWidget* dialog = waitForDialog<FileChooser>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(waitFor(cancelled, presenter_), std::nullopt);

  auto closed = std::async(std::launch::async, [&] { return presenter_.save({}); });
  dialog = waitForDialog<FileChooser>();
  ASSERT_NE(dialog, nullptr);
  // Closing the window sends no Cancel response of its own, yet it must end in the same empty
  // answer.
  gtk_window_close(GTK_WINDOW(dialog));
  EXPECT_EQ(waitFor(closed, presenter_), std::nullopt);
}

TEST_F(DialogTest, SaveProposesTheNameInItsFolder) {
  runtime::SaveDialogRequest request;
  // The path is split: its folder is where the chooser opens, its last part becomes the proposed
  // name. SetUp creates no file of this name, so no replace question gets in the way.
  request.defaultPath = (folder_ / "paper-annotated.pdf").string();
  request.filters = {{"PDF", {"pdf"}}};
  auto answer = std::async(std::launch::async, [&] { return presenter_.save(request); });
  GtkWidget* dialog = waitForDialog<FileChooser>();
  ASSERT_NE(dialog, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  EXPECT_EQ(filterNames(chooser), std::vector<std::string>{"PDF"});
  char* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "paper-annotated.pdf");
  g_free(name);
  // The Save button, as a user presses it. A chooser still loading its folder ignores a
  // press, as it would ignore a user that fast, so press again until it answers.
  GtkWidget* saveButton = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // At most ten presses half a second apart, about five seconds in all. The button belongs to the
  // dialog, so it is pressed only while that dialog is still showing.
  for (int press = 0; press < 10 && answer.wait_for(0s) != std::future_status::ready; ++press) {
    if (findDialog<FileChooser>() == dialog) gtk_button_clicked(GTK_BUTTON(saveButton));
    pumpUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 500ms);
  }
  EXPECT_EQ(waitFor(answer, presenter_), (folder_ / "paper-annotated.pdf").string());
}

TEST_F(DialogTest, SaveAsksBeforeReplacingTheFileThatANameWithoutExtensionWillWrite) {
  std::ofstream(folder_ / "notes.md") << "kept";
  runtime::SaveDialogRequest request;
  request.defaultPath = (folder_ / "paper-notes.md").string();
  request.filters = {{"Markdown", {"md"}}};
  auto answer = std::async(std::launch::async, [&] { return presenter_.save(request); });
  GtkWidget* dialog = waitForDialog<FileChooser>();
  ASSERT_NE(dialog, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // Typed without an extension. The Markdown filter makes it notes.md, which exists, so the
  // question has to be about that file and not about "notes".
  gtk_file_chooser_set_current_name(chooser, "notes");

  // The replace question runs its own loop; answer it from a timer, first declining.
  struct Asked {
    int count = 0;
    std::string text;
    int answer = GTK_RESPONSE_CANCEL;
  } asked;
  // The timer keeps running for both questions and reads its state through the pointer to asked,
  // so it must be removed before asked goes out of scope.
  const guint timer = g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        auto* seen = static_cast<Asked*>(data);
        if (GtkWidget* question = findDialog<Message>()) {
          gchar* text = nullptr;
          // The property comes back as a copy, which is why it is freed after being stored.
          g_object_get(question, "text", &text, nullptr);
          seen->text = text != nullptr ? text : "";
          g_free(text);
          ++seen->count;
          gtk_dialog_response(GTK_DIALOG(question), seen->answer);
        }
        return G_SOURCE_CONTINUE;
      },
      &asked);
  GtkWidget* saveButton = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Checks the condition before each press, so nothing is pressed once it holds. This serves both
  // rounds: until the question was seen, then until the save answered.
  auto pressSaveUntil = [&](auto done) {
    for (int press = 0; press < 10 && !done(); ++press) {
      if (findDialog<FileChooser>() == dialog) gtk_button_clicked(GTK_BUTTON(saveButton));
      pumpUntil(done, 500ms);
    }
  };

  pressSaveUntil([&] { return asked.count > 0; });
  EXPECT_EQ(asked.count, 1);
  EXPECT_NE(asked.text.find("notes.md"), std::string::npos) << asked.text;
  // Gives a wrong answer time to arrive. Without the wait, the check that the worker is still
  // blocked could pass too early.
  pumpFor(100ms);
  EXPECT_NE(answer.wait_for(0s), std::future_status::ready) << "declining the question keeps the chooser open";
  EXPECT_EQ(findDialog<FileChooser>(), dialog);

  // The timer reads this value when the next question appears, so the same callback now agrees to
  // the replacement.
  asked.answer = GTK_RESPONSE_ACCEPT;
  pressSaveUntil([&] { return answer.wait_for(0s) == std::future_status::ready; });
  g_source_remove(timer);
  EXPECT_EQ(waitFor(answer, presenter_), (folder_ / "notes.md").string());
  // One declined and one accepted question. A higher count would mean the user was asked again for
  // the same press.
  EXPECT_EQ(asked.count, 2);
}

TEST_F(DialogTest, MessageAnswersWhetherTheUserConfirmed) {
  // With no cancel label there is nothing to refuse, so closing the message confirms it. With one,
  // only OK confirms, and closing counts the same as Cancel.
  const struct {
    const char* cancelLabel;
    int response;
    bool confirmed;
  } cases[] = {
      {"", GTK_RESPONSE_OK, true},
      {"", GTK_RESPONSE_DELETE_EVENT, true},  // a plain message closed counts as read
      {"Cancel", GTK_RESPONSE_OK, true},
      {"Cancel", GTK_RESPONSE_CANCEL, false},
      {"Cancel", GTK_RESPONSE_DELETE_EVENT, false},
  };
  for (const auto& c : cases) {
    runtime::MessageDialogRequest request;
    request.title = "Tazu";
    request.message = "Saved.";
    request.kind = "warning";
    request.okLabel = "Yes";
    request.cancelLabel = c.cancelLabel;
    auto answer = std::async(std::launch::async, [&] { return presenter_.message(request); });
    GtkWidget* dialog = waitForDialog<Message>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Tazu");
    // Starts as a type the test does not expect, so a property that was never read cannot pass as
    // a warning.
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(dialog, "message-type", &type, nullptr);
    EXPECT_EQ(type, GTK_MESSAGE_WARNING);
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    EXPECT_EQ(waitFor(answer, presenter_), c.confirmed) << c.cancelLabel << " " << c.response;
  }
}

TEST_F(DialogTest, AskingOnTheMainThreadWaitsInANestedLoop) {
  // Armed before message() is called, because that call does not return to the test until the
  // dialog is answered. It repeats while a message dialog is visible and removes itself once none
  // is left.
  g_timeout_add(100, [](gpointer) -> gboolean {
    if (GtkWidget* dialog = findDialog<Message>()) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return findDialog<Message>() != nullptr ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }, nullptr);
  runtime::MessageDialogRequest request;
  request.message = "Hello";
  request.cancelLabel = "Cancel";
  EXPECT_TRUE(presenter_.message(request));
}

TEST_F(DialogTest, ClosingCancelsOpenDialogsAndLaterOnes) {
  auto waiting = std::async(std::launch::async, [&] { return presenter_.open({}); });
  ASSERT_NE(waitForDialog<FileChooser>(), nullptr);
  // Called while the worker is still waiting, so the open dialog has to give it an empty answer
  // and disappear.
  presenter_.closeAll();
  EXPECT_EQ(waitFor(waiting, presenter_), std::nullopt);
  EXPECT_EQ(findDialog<FileChooser>(), nullptr);
  // The closed state lasts: a question asked afterwards gets "not confirmed" without anyone
  // pressing a button.
  auto later = std::async(std::launch::async, [&] { return presenter_.message({}); });
  EXPECT_FALSE(waitFor(later, presenter_));
}

}  // namespace
}  // namespace tazu::desktop
