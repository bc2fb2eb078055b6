/*
 * Drives the dialog commands through a test host whose dialogs are scripted, so no window is
 * needed. A test queues the user's pick, with an empty optional for cancel, and then sends the
 * command, which takes that pick as the dialog's result. The checks look at the JSON answer, at
 * the "fs" path scope the pick is added to, and at the request the presenter recorded from the
 * page's options. Queued picks and recorded requests stay with their fixture.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "bridges/dialog_bridge.hpp"
#include "host_fixture.hpp"

namespace tazu::testing {
namespace {

using Presenter = runtime::ScriptedDialogPresenter;

const Json kDocuments = {{"name", "Documents"},
                         {"extensions", {"pdf", "png", "jpg", "jpeg", "tiff", "tif", "bmp", "gif", "webp"}}};

/// A rooted path of the test, absolute on this system ("/out/x", on Windows "C:/out/x").
std::string at(const std::string& rooted) { return tazu::testing::absoluteOnThisSystem(rooted); }

TEST(DialogBridge, OpenAnswersThePathAndAdmitsItFirst) {
  HostFixture f;
  const std::string path = (f.home() / "paper.pdf").string();
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // dialog answers with it.
  std::ofstream(path) << "pdf";

  f.dialogs->queueOpen(std::vector<std::string>{path});
  EXPECT_EQ(f.ok("plugin:dialog|open", {{"options", {{"multiple", false}, {"filters", {kDocuments}}}}}), path);
  EXPECT_TRUE(f.host->pathScope().isAllowed("fs", path));

  const auto requests = f.dialogs->requests();
  ASSERT_EQ(requests.size(), 1u);
  // std::get throws if the recorded request is of another kind, so this also checks which dialog
  // was shown.
  const auto& request = std::get<runtime::OpenDialogRequest>(requests[0]);
  EXPECT_FALSE(request.multiple);
  EXPECT_FALSE(request.directory);
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "Documents");
  EXPECT_EQ(request.filters[0].extensions, kDocuments["extensions"].get<std::vector<std::string>>());
}

TEST(DialogBridge, OpenHonoursMultipleAndCancel) {
  HostFixture f;
  f.dialogs->queueOpen(std::vector<std::string>{at("/a/one.png"), at("/a/two.png")});
  EXPECT_EQ(f.ok("plugin:dialog|open", {{"options", {{"multiple", true}}}}), Json({at("/a/one.png"), at("/a/two.png")}));
  EXPECT_TRUE(f.host->pathScope().isAllowed("fs", at("/a/two.png")));

  // Cancelling answers null even with multiple set, not an empty array, and leaves the two earlier
  // picks in the scope.
  f.dialogs->queueOpen(std::nullopt);
  EXPECT_EQ(f.ok("plugin:dialog|open", {{"options", {{"multiple", true}}}}), nullptr);
  f.dialogs->queueOpen(std::nullopt);
  EXPECT_EQ(f.ok("plugin:dialog|open", Json::object()), nullptr);
  EXPECT_EQ(f.host->pathScope().entries("fs").allow, (std::vector<std::string>{at("/a/one.png"), at("/a/two.png")}));
}

TEST(DialogBridge, SaveProposesTheNameListsTheFilterAndAppendsItsExtension) {
  HostFixture f;
  struct Case {
    std::string typed;
    std::string answered;
  };
  // Only the last name counts: in v1.2/report the dot belongs to the folder, so .pdf is still
  // added.
  const std::vector<Case> cases = {
      {at("/out/report-annotated"), at("/out/report-annotated.pdf")},
      {at("/out/report-annotated.pdf"), at("/out/report-annotated.pdf")},
      {at("/out/report.PDF"), at("/out/report.PDF")},
      {at("/out/v1.2/report"), at("/out/v1.2/report.pdf")},
  };
  for (const auto& c : cases) {
    f.dialogs->queueSave(c.typed);
    const Json options = {{"defaultPath", "report-annotated.pdf"},
                          {"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}}};
    EXPECT_EQ(f.ok("plugin:dialog|save", {{"options", options}}), c.answered);
    // The scope must hold the completed name: the page is told report-annotated.pdf and would
    // write there, which admitting the typed text would not cover.
    EXPECT_TRUE(f.host->pathScope().isAllowed("fs", c.answered)) << c.answered;
  }
  const auto requests = f.dialogs->requests();
  const auto& request = std::get<runtime::SaveDialogRequest>(requests.back());
  EXPECT_EQ(request.defaultPath, "report-annotated.pdf");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "PDF");

  f.dialogs->queueSave(std::nullopt);
  EXPECT_EQ(f.ok("plugin:dialog|save", {{"options", {{"defaultPath", "x-notes.md"}}}}), nullptr);
  // Without filters nothing is appended.
  EXPECT_EQ(bridges::withDefaultExtension(at("/out/name"), {}), at("/out/name"));
  EXPECT_EQ(bridges::withDefaultExtension(at("/out/name"), {{"All", {"*"}}}), at("/out/name"));
}

TEST(DialogBridge, FilterExtensionsMustBePlainNames) {
  // The last name below is given its length, 7, to keep its NUL; read as a plain literal it would
  // end at "md" and be valid.
  HostFixture f;
  // The page's filter must not turn the name the user picked into another path.
  for (const std::string& bad : std::vector<std::string>{"md/../../secret.txt", "../x", "..", "md\\..\\x", "a/b", std::string("md\0.txt", 7)}) {
    for (const char* command : {"save", "open"}) {
      // Neither pick should be used. If a bad filter got through, the dialog would answer and the
      // checks after the loops would find a request and an admitted path.
      f.dialogs->queueSave(at("/out/notes"));
      f.dialogs->queueOpen(std::vector<std::string>{at("/out/notes")});
      // The bad extension stands second, so checking just the first, the one that gets appended,
      // would not pass.
      const Json options = {{"filters", {{{"name", "Notes"}, {"extensions", {"md", bad}}}}}};
      EXPECT_EQ(errorText(f.call(std::string("plugin:dialog|") + command, {{"options", options}})),
                std::string("invalid args for command ") + command +
                    ": a filter extension must be a plain name, not " + Json(bad).dump())
          << bad;
    }
  }
  EXPECT_TRUE(f.dialogs->requests().empty());
  EXPECT_TRUE(f.host->pathScope().entries("fs").allow.empty());

  // Plain names, also with an inner dot or a wildcard, are fine.
  HostFixture g;
  // A fresh fixture, because the first one still holds its unused picks.
  g.dialogs->queueSave(at("/out/archive"));
  const Json options = {{"filters", {{{"name", "Archives"}, {"extensions", {"tar.gz", "*"}}}}}};
  EXPECT_EQ(g.ok("plugin:dialog|save", {{"options", options}}), at("/out/archive.tar.gz"));
}

TEST(DialogBridge, MessageShowsTheTextAndAnswersTheChoice) {
  HostFixture f;
  // Nothing is queued here, so this true is the scripted presenter's own default.
  EXPECT_EQ(f.ok("plugin:dialog|message", {{"message", "Saved"}}), true);
  f.dialogs->queueMessage(false);
  EXPECT_EQ(f.ok("plugin:dialog|message", {{"message", "Sure?"}, {"title", "Tazu"}, {"cancelLabel", "No"}}), false);
  const auto requests = f.dialogs->requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& first = std::get<runtime::MessageDialogRequest>(requests[0]);
  EXPECT_EQ(first.message, "Saved");
  EXPECT_EQ(first.kind, "info");
  EXPECT_EQ(std::get<runtime::MessageDialogRequest>(requests[1]).title, "Tazu");
}

}  // namespace
}  // namespace tazu::testing
