// The manage-suites dialog on the offscreen platform against qor-sandbox: the list, the buttons
// and messages of each state, uploads, downloads with and without the existing-suite question,
// the transfer bar, and the failures.
#include "ui/manage_suites_dialog.hpp"

#include "accessibility.hpp"
#include "suite_store.hpp"
#include "support/env_guard.hpp"
#include "support/ports.hpp"
#include "ui/changed_files_frame.hpp"
#include "ui/constrained_entry.hpp"
#include "ui/data_files.hpp"
#include "ui/existing_suite_dialog.hpp"
#include "ui/suite_list_frame.hpp"
#include "ui/tool_tip.hpp"
#include "ui/transfer_progress_bar.hpp"
#include "ui/upload_dialog.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>

namespace qor::ui {
namespace {

namespace fs = std::filesystem;
using test::SUITE_SPACE_ID;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// An upper bound, not a delay: qWaitFor returns as soon as its condition holds, so the full 30
// seconds pass only when a test is about to fail.
constexpr int LONG_WAIT_MS = 30000;

// Answers the next modal dialog of type D once it shows (tests cannot block in its exec()), for
// as long as the object lives.
class ModalAnswer {
 public:
  // Call this before the action that opens the dialog, and keep the result in a named variable:
  // the action blocks in the dialog's own event loop, where only this timer can still act. Letting
  // the result go destroys the timer and ends the waiting.
  template <class D>
  static std::unique_ptr<ModalAnswer> next(std::function<void(D&)> answer) {
    // The lambda keeps a pointer to timer_, so the object lives on the heap, where its address
    // stays the same when the unique_ptr is handed to the caller.
    auto waiting = std::make_unique<ModalAnswer>();
    QObject::connect(&waiting->timer_, &QTimer::timeout, [timer = &waiting->timer_, answer = std::move(answer)] {
      // A modal window of another type fails the cast and is left alone; the timer goes on polling
      // until one of type D is active.
      if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget())) {
        // Stopped before the answer runs, because an answer that processes events could otherwise
        // be entered again by the next tick. It also means that one object answers one dialog.
        timer->stop();
        answer(*dialog);
      }
    });
    waiting->timer_.start(20);
    return waiting;
  }

 private:
  QTimer timer_;
};

// The item belongs to the tree, and a reload refills the list, so look the row up again after each
// reload instead of keeping the pointer. Gives nullptr for a name that is not listed; the
// comparison is exact, case included.
QTreeWidgetItem* row(const ManageSuitesDialog& dialog, const std::string& name) {
  auto* tree = dialog.widget_suites()->tree();
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    if (tree->topLevelItem(i)->text(0).toStdString() == name) return tree->topLevelItem(i);
  }
  return nullptr;
}

std::vector<std::string> column(const QTreeWidget& tree, int index) {
  std::vector<std::string> texts;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) texts.push_back(tree.topLevelItem(i)->text(index).toStdString());
  return texts;
}

// Both images are brought to one format first, since QImage's comparison also fails on differing
// formats. The icon is asked for at the size of the resource, so that equal pictures are not
// compared at different scales.
bool same_picture(const QIcon& icon, const char* resource) {
  const QImage expected = load_image(resource).toImage().convertToFormat(QImage::Format_ARGB32);
  return icon.pixmap(expected.size()).toImage().convertToFormat(QImage::Format_ARGB32) == expected;
}

// Every row of the changed-files tree, indented by depth, in display order.
void rows_of(QTreeWidgetItem* item, int depth, std::vector<std::string>& out) {
  // Two spaces for each level, " *" for a row with an icon and " (closed)" for a collapsed row
  // with children. A file with a picture one level down reads "  extra.script *"; an open folder
  // without a picture is just its name.
  out.push_back(std::string(2 * depth, ' ') + item->text(0).toStdString() + (item->icon(0).isNull() ? "" : " *") +
                (item->childCount() > 0 && !item->isExpanded() ? " (closed)" : ""));
  for (int i = 0; i < item->childCount(); ++i) rows_of(item->child(i), depth + 1, out);
}

// Holds the sandbox store, the environment and the dialog under test. Tests put the suites in
// place first, then call open(), then select(); the dialog reads the suites when it loads, so
// later changes on disk or server show only after a reload or a scan.
struct ManageSuitesDialogTest : ::testing::Test {
  test::SuiteStore store;
  test::EnvGuard env;
  std::unique_ptr<ManageSuitesDialog> dialog;

  // Passing nullptr only queries the locale. The text is copied because a later setlocale call may
  // overwrite the buffer it points to, and the member is initialised before the constructor body
  // changes the locale.
  std::string time_locale = std::setlocale(LC_TIME, nullptr);

  // Creation times in UTC with the dates of the C locale, whatever the machine's settings.
  ManageSuitesDialogTest() {
    // tzset() must follow the change of TZ, as the C library takes over the new zone there.
    // Together with the C locale this gives fixed texts such as "11/02/26 at 10:30 AM".
    env.set("TZ", "UTC");
    tzset();
    std::setlocale(LC_TIME, "C");
  }
  // The dialog is destroyed first, while the store it works on and the test's locale are still in
  // place.
  ~ManageSuitesDialogTest() override {
    dialog.reset();
    std::setlocale(LC_TIME, time_locale.c_str());
    tzset();
  }

  // Shows a new dialog, replacing one from an earlier call, and returns once its first load has
  // ended. Without an argument it uses the store's manager; a test of connection failures passes
  // its own.
  ManageSuitesDialog& open(std::shared_ptr<assets::AssetManager> manager = nullptr) {
    dialog = std::make_unique<ManageSuitesDialog>(nullptr, manager ? manager : store.manager,
                                                  store.root.path().string(), SUITE_SPACE_ID);
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    EXPECT_FALSE(dialog->button_close()->isEnabled()) << "busy with the first load at once";
    wait_idle();
    return *dialog;
  }
  // An enabled Close button is the sign of an idle dialog. The wait ends at once if Close is
  // enabled already, so it is of use only after an action that has made the dialog busy by the
  // time it returns. A timeout fails the test but leaves only this function.
  void wait_idle() const {
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->button_close()->isEnabled(); }, LONG_WAIT_MS));
  }
  // Selects by a real click, checks that the selection took, and waits for the scan it starts. Use
  // click_row() where the click may be ignored or where the scan is being held back.
  void select(const std::string& name) {
    auto* item = row(*dialog, name);
    ASSERT_NE(item, nullptr) << name;
    auto* tree = dialog->widget_suites()->tree();
    // The click goes to a position inside the viewport, so the row has to be scrolled into view
    // before its rectangle is taken.
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    EXPECT_EQ(dialog->widget_suites()->get_current_suite(), name);
    wait_idle();
  }
  std::string message() const { return dialog->suite_information().toStdString(); }
  // A click on a row, as a tester makes it, without waiting for what it starts.
  void click_row(const std::string& name) {
    auto* item = row(*dialog, name);
    ASSERT_NE(item, nullptr) << name;
    auto* tree = dialog->widget_suites()->tree();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
  }
  // True as soon as the sandbox has recorded a request for the path, false on timeout. Requests
  // from an earlier load count too, so call clear_requests() before the action being watched.
  bool requested(const std::string& path) const {
    return QTest::qWaitFor([&] { return !store.sandbox.requests(path).empty(); }, LONG_WAIT_MS);
  }
};

TEST_F(ManageSuitesDialogTest, ListsEachSuiteWithItsStatePictureAndVersions) {
  test::FourSuites suites(store);
  open();
  auto* tree = dialog->widget_suites()->tree();
  EXPECT_EQ(dialog->windowTitle(), "Suite Upload");
  std::vector<std::string> headings;
  for (int i = 0; i < tree->columnCount(); ++i) headings.push_back(tree->headerItem()->text(i).toStdString());
  EXPECT_THAT(headings, ElementsAre("Suite", "State", "Local Version", "Remote Version", "Remote Version Created At",
                                    "Remote Version Author"));
  // The order ignores case: by character codes "Reports.suite" would come before "payments.suite",
  // as capitals precede small letters.
  EXPECT_THAT(column(*tree, 0), ElementsAre("Checkout.suite", "Login.suite", "payments.suite", "Reports.suite"));
  EXPECT_THAT(column(*tree, 1), ElementsAre("No remote version", "Up to date", "Out of date", "No local version"));
  EXPECT_THAT(column(*tree, 2), ElementsAre("", "version-2", "version-1", ""));
  EXPECT_THAT(column(*tree, 3), ElementsAre("", "version-2", "version-2", "version-3"));
  EXPECT_THAT(column(*tree, 4),
              ElementsAre("", "11/02/26 at 10:30 AM", "11/03/26 at 03:05 PM", "11/04/26 at 10:00 AM"));
  EXPECT_THAT(column(*tree, 5), ElementsAre("", "alice", "alice", "alice"));
  // A suite missing on the server and one missing on disk share one picture; only the State column
  // tells them apart.
  const char* pictures[] = {"resources/suite-missing.png", "resources/suite-up-to-date.png",
                            "resources/suite-out-of-date.png", "resources/suite-missing.png"};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(same_picture(tree->topLevelItem(i)->icon(0), pictures[i])) << i;
  // Idle after a load: nothing selected, nothing to press but Close.
  EXPECT_FALSE(dialog->button_upload()->isEnabled());
  EXPECT_FALSE(dialog->button_download()->isEnabled());
  EXPECT_EQ(message(), "");
  EXPECT_EQ(dialog->download_button_tooltip()->text(), "Select a suite to download");
  EXPECT_EQ(dialog->upload_button_tooltip()->text(), "Select a suite to upload");
  EXPECT_EQ(tree->selectionMode(), QAbstractItemView::SingleSelection);
}

// The five cases cover the combinations of the two buttons: download only, upload only, both and
// neither, with download only appearing once as information and once as a warning.
TEST_F(ManageSuitesDialogTest, SelectingEachSuiteGivesItsButtonsAndMessage) {
  test::FourSuites suites(store);
  // One added file makes Login.suite differ from its version without making it outdated, which is
  // what enables both buttons.
  store.write_files("Login.suite", {{"Scripts/extra.script", "new"}});
  store.seed_suite("Search.suite", 1);
  // These files are written directly, not downloaded, and the suite is still expected to count as
  // up to date with its remote version.
  store.write_files("Search.suite", {{"Scripts/Main.script", "put \"Search.suite version-1\"\n"},
                                     {"SuiteInfo", test::EMPTY_SUITE_INFO}});
  open();
  const std::string cannot_upload = "Upload not currently possible.\nSee message below for details";
  const std::string cannot_download = "Download not currently possible.\nSee message below for details";
  const std::string can_upload = "Upload selected local suite to remote suite server";
  const std::string can_download = "Download selected local suite from remote suite server";
  struct Case {
    std::string suite;
    bool upload, download;
    suites::Severity severity;
    std::string message_start;
  };
  const Case cases[] = {
      {"Reports.suite", false, true, suites::Severity::INFO, "The selected remote suite does not exist locally."},
      {"Checkout.suite", true, false, suites::Severity::INFO,
       "This suite is not currently uploaded in QOR Internal Storage"},
      {"payments.suite", false, true, suites::Severity::WARN,
       "There is a more recent version of this suite on the server."},
      {"Login.suite", true, true, suites::Severity::INFO, "The selected local suite has been changed."},
      {"Search.suite", false, false, suites::Severity::INFO,
       "The selected local suite is up to date with the remote version."},
  };
  // All cases run in one dialog, so each selection also has to replace the buttons, message and
  // severity left by the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suite);
    select(c.suite);
    EXPECT_EQ(dialog->button_upload()->isEnabled(), c.upload);
    EXPECT_EQ(dialog->button_download()->isEnabled(), c.download);
    EXPECT_EQ(dialog->suite_information_severity(), c.severity);
    EXPECT_THAT(message(), StartsWith(c.message_start));
    // A screen reader hears the message and its kind, and the buttons' explanations.
    EXPECT_EQ(gui_test::accessible_text(dialog->findChild<QLabel*>("suiteInformation"), QAccessible::Name),
              dialog->suite_information());
    // The icon carries no text of its own, so its accessible name is the only way to hear the
    // severity. The table holds no ERROR case; that name is checked with the unreachable server.
    EXPECT_EQ(gui_test::accessible_text(dialog->findChild<QLabel*>("suiteInformationIcon"), QAccessible::Name),
              c.severity == suites::Severity::WARN ? "Warning" : "Information");
    EXPECT_EQ(dialog->button_upload()->accessibleDescription(), dialog->upload_button_tooltip()->text());
    EXPECT_EQ(dialog->upload_button_tooltip()->text().toStdString(), c.upload ? can_upload : cannot_upload);
    EXPECT_EQ(dialog->download_button_tooltip()->text().toStdString(), c.download ? can_download : cannot_download);
  }
  // The changed files of the suite selected last but one.
  select("Login.suite");
  std::vector<std::string> shown;
  auto* changes = dialog->widget_delta_files()->tree();
  for (int i = 0; i < changes->topLevelItemCount(); ++i) rows_of(changes->topLevelItem(i), 0, shown);
  // The folder is expanded and has no picture; the added file has one.
  EXPECT_THAT(shown, ElementsAre("Scripts", "  extra.script *"));
  EXPECT_EQ(changes->headerItem()->text(0), "Delta files");
}

TEST_F(ManageSuitesDialogTest, ChangedFilesShowFilesBeforeFoldersWithTheirPictures) {
  test::FourSuites suites(store);
  store.write_files(
      "Login.suite",
      {{"zeta.txt", "z"}, {"Scripts/B/b.script", "b"}, {"Scripts/A/a.script", "a"}, {"Data/users.csv", "changed"}});
  fs::remove(store.suite_dir("Login.suite") / "Scripts" / "Main.script");
  open();
  select("Login.suite");
  auto* changes = dialog->widget_delta_files()->tree();
  std::vector<std::string> shown;
  for (int i = 0; i < changes->topLevelItemCount(); ++i) rows_of(changes->topLevelItem(i), 0, shown);
  // The rule holds at each level: zeta.txt comes before the folder Data, and Main.script before A
  // and B, although plain alphabetical order would put them later. Files and folders are each
  // sorted by name.
  EXPECT_THAT(shown, ElementsAre("zeta.txt *", "Data", "  users.csv *", "Scripts", "  Main.script *", "  A",
                                 "    a.script *", "  B", "    b.script *"));
  EXPECT_TRUE(same_picture(changes->topLevelItem(0)->icon(0), "resources/file-added.png"));
  EXPECT_TRUE(same_picture(changes->topLevelItem(1)->child(0)->icon(0), "resources/file-modified.png"));
  EXPECT_TRUE(same_picture(changes->topLevelItem(2)->child(0)->icon(0), "resources/file-deleted.png"));
}

TEST_F(ManageSuitesDialogTest, UploadingAChangedSuiteKeepsTheSuccessMessageThroughTheReload) {
  test::FourSuites suites(store);
  store.write_files("Login.suite", {{"Scripts/Main.script", "put \"better\"\n"}});
  open();
  select("Login.suite");
  ASSERT_TRUE(dialog->button_upload()->isEnabled());
  std::string suggested;
  // The answer is set up before Upload is pressed, because the click does not return until the
  // modal dialog has closed.
  const auto answer = ModalAnswer::next<UploadDialog>([&](UploadDialog& upload) {
    suggested = upload.version_entry()->text().toStdString();
    // The entry starts with the suggested name; selecting it all lets the typed text replace it
    // rather than extend it.
    upload.version_entry()->selectAll();
    QTest::keyClicks(upload.version_entry(), "Release 3");
    QTest::mouseClick(upload.upload_button(), Qt::LeftButton);
  });
  QTest::mouseClick(dialog->button_upload(), Qt::LeftButton);
  // Already filled in here, as the click above returned after the dialog was answered. The latest
  // remote version is version-2, so the next number is suggested.
  EXPECT_EQ(suggested, "version-3");
  // The reload refills the list and the scan of "no selection" follows; the message stays.
  ASSERT_TRUE(QTest::qWaitFor([&] { return row(*dialog, "Login.suite")->text(2) == "Release 3"; }, LONG_WAIT_MS));
  wait_idle();
  EXPECT_EQ(message(), "Suite successfully uploaded");
  EXPECT_EQ(dialog->suite_information_severity(), suites::Severity::INFO);
  // The refilled list has no current row, which is why the success message must outlast the scan
  // for an empty selection.
  EXPECT_EQ(dialog->widget_suites()->get_current_suite(), std::nullopt);
  EXPECT_FALSE(dialog->transfer_progress()->isVisible());
  EXPECT_THAT(store.remote_version_names(suites.login_id), ElementsAre("version-1", "version-2", "Release 3"));
  // Choosing a suite ends the message.
  select("Login.suite");
  EXPECT_EQ(message(), "The selected local suite is up to date with the remote version.");
}

TEST_F(ManageSuitesDialogTest, ACancelledUploadUploadsNothing) {
  test::FourSuites suites(store);
  open();
  select("Checkout.suite");
  const auto answer =
      ModalAnswer::next<UploadDialog>([](UploadDialog& upload) { QTest::keyClick(&upload, Qt::Key_Escape); });
  QTest::mouseClick(dialog->button_upload(), Qt::LeftButton);
  // Checked without waiting: cancelling must start no work, so the dialog is idle as soon as the
  // click returns.
  EXPECT_TRUE(dialog->button_close()->isEnabled());
  EXPECT_EQ(row(*dialog, "Checkout.suite")->text(1), "No remote version");
  // Asks the server itself, since the unchanged row alone would not show that no asset had been
  // created there.
  EXPECT_TRUE(
      store.manager
          ->list_assets(false, "Checkout.suite", std::nullopt, assets::SuiteType::VAM, assets::Uuid(SUITE_SPACE_ID))
          .empty());
}

TEST_F(ManageSuitesDialogTest, ARemoteOnlySuiteDownloadsWithoutAQuestionShowingItsProgress) {
  test::FourSuites suites(store);
  open();
  select("Reports.suite");
  // Slow files, so that the bar can be seen.
  store.sandbox.add_fault(
      {{"status", 0}, {"delay_ms", 400}, {"path", "/assets/" + suites.reports_id + "/"}, {"count", -1}});
  // No question is expected here. The answer is there so that an unexpected one is recorded and
  // cancelled instead of blocking the test.
  bool asked = false;
  const auto answer = ModalAnswer::next<ExistingSuiteDialog>([&](ExistingSuiteDialog& question) {
    asked = true;
    question.cancel();
  });
  QTest::mouseClick(dialog->button_download(), Qt::LeftButton);
  auto* bar = dialog->transfer_progress();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->label()->text().contains(" of 2 files"); }, LONG_WAIT_MS));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_THAT(bar->label()->text().toStdString(), StartsWith("Downloading version-3 of Reports.suite: "));
  EXPECT_EQ(gui_test::accessible_text(bar->label(), QAccessible::Name), bar->label()->text());
  // The bar is hidden when the transfer ends, but the list and message are settled only once the
  // dialog is idle again, hence the second wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, LONG_WAIT_MS));
  wait_idle();
  EXPECT_FALSE(asked);
  EXPECT_EQ(message(), "Downloaded version version-3 of suite Reports.suite");
  EXPECT_EQ(row(*dialog, "Reports.suite")->text(1), "Up to date");
  EXPECT_EQ(store.read_files("Reports.suite").at("Scripts/Main.script"), "put \"Reports.suite version-3\"\n");
}

// Keeping changes still moves the suite to version-2: the edited script and the extra note stay
// while the recorded version advances. Replacing restores the script and removes the note. Closing
// the window leaves both files and version-1 as they were.
TEST_F(ManageSuitesDialogTest, ALocalSuiteDownloadsOnlyAsTheExistingSuiteQuestionIsAnswered) {
  enum class Answer { keep_changes, replace_changes, close_window };
  struct Case {
    Answer answer;
    std::string main_script;
    bool notes_kept;
    std::string local_version;
  };
  const Case cases[] = {
      {Answer::keep_changes, "mine\n", true, "version-2"},
      {Answer::replace_changes, "put \"payments.suite version-2\"\n", false, "version-2"},
      {Answer::close_window, "mine\n", true, "version-1"},
  };
  test::FourSuites suites(store);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    // Each round starts from version-1 with one edited and one added file, so that the three
    // answers are compared from the same state.
    store.download(suites.payments_id, "version-1");
    store.write_files("payments.suite", {{"Scripts/Main.script", "mine\n"}, {"Notes/mine.txt", "mine"}});
    open();
    select("payments.suite");
    ASSERT_TRUE(dialog->button_download()->isEnabled()) << message();
    bool was_unticked = false;
    const auto answer = ModalAnswer::next<ExistingSuiteDialog>([&](ExistingSuiteDialog& question) {
      // Read before the box is clicked, to record the default: local changes are kept unless the
      // tester asks otherwise.
      was_unticked = !question.overwrite_check_box()->isChecked();
      if (c.answer == Answer::close_window) return void(question.close());
      if (c.answer == Answer::replace_changes) QTest::mouseClick(question.overwrite_check_box(), Qt::LeftButton);
      QTest::keyClick(&question, Qt::Key_Return);
    });
    QTest::mouseClick(dialog->button_download(), Qt::LeftButton);
    wait_idle();
    EXPECT_TRUE(was_unticked);
    const auto files = store.read_files("payments.suite");
    EXPECT_EQ(files.at("Scripts/Main.script"), c.main_script);
    EXPECT_EQ(files.contains("Notes/mine.txt"), c.notes_kept);
    EXPECT_EQ(row(*dialog, "payments.suite")->text(2).toStdString(), c.local_version);
    // Removes what this round left on disk, so that neither its files nor its version reach the
    // next round.
    fs::remove_all(store.suite_dir("payments.suite"));
  }
}

TEST_F(ManageSuitesDialogTest, ReloadingStartsNothingAndADownloadOfASuiteOnDiskAsksFirst) {
  test::FourSuites suites(store);
  store.write_files("payments.suite", {{"Scripts/Main.script", "mine\n"}, {"Notes/mine.txt", "mine"}});
  // Compared at the end, to show that neither the click, the direct call nor the reload touched
  // the tester's files.
  const test::Files payments_before = store.read_files("payments.suite");
  open();
  select("Checkout.suite");
  // The upload's reload gets the other suites' versions, then waits for those of Reports.suite.
  const std::string api = "/asset_manager/api/v1/assets/";
  // The sandbox holds this answer until release("reload"), which freezes the reload halfway with
  // the old rows still on show.
  store.sandbox.add_fault({{"path", api + suites.reports_id + "/versions"}, {"hold", "reload"}});
  // The first load asked for the same paths; without clearing them the waits below would succeed
  // before the reload had begun.
  store.sandbox.clear_requests();
  const auto upload = ModalAnswer::next<UploadDialog>(
      [](UploadDialog& question) { QTest::keyClick(question.version_entry(), Qt::Key_Return); });
  QTest::mouseClick(dialog->button_upload(), Qt::LeftButton);
  ASSERT_TRUE(requested(api + suites.reports_id + "/versions"));
  ASSERT_TRUE(requested(api + suites.payments_id + "/versions"));
  // Lets the event loop handle the answers already received. The list must still be disabled
  // afterwards, because one answer is missing.
  QTest::qWait(300);
  EXPECT_FALSE(dialog->widget_suites()->isEnabled());

  // The tester picks a local suite among the rows still shown and presses Download.
  click_row("payments.suite");
  QTest::qWait(500);  // long enough for a scan of it to have come back
  // The disabled list ignored the click, so the suite chosen before the upload is still the
  // current one.
  EXPECT_EQ(dialog->widget_suites()->get_current_suite(), "Checkout.suite");
  EXPECT_FALSE(dialog->button_download()->isEnabled());
  int asked = 0;
  {
    const auto answer = ModalAnswer::next<ExistingSuiteDialog>([&](ExistingSuiteDialog& question) {
      ++asked;
      question.cancel();
    });
    // Download is disabled, so this click must have no effect. The one question counted below
    // comes from the direct call, which bypasses both the disabled list and the disabled button.
    QTest::mouseClick(dialog->button_download(), Qt::LeftButton);
    // However the row came to be selected, the suite is on disk: the question comes first.
    dialog->widget_suites()->tree()->setCurrentItem(row(*dialog, "payments.suite"));
    dialog->download();
  }
  EXPECT_EQ(asked, 1);

  // True confirms that the answer really was being held, and so that the steps above ran during
  // the reload.
  EXPECT_TRUE(store.sandbox.release("reload"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->widget_suites()->isEnabled(); }, LONG_WAIT_MS));
  wait_idle();
  EXPECT_EQ(row(*dialog, "Checkout.suite")->text(1), "Up to date");
  EXPECT_EQ(message(), "Suite successfully uploaded");
  EXPECT_EQ(store.read_files("payments.suite"), payments_before);
}

// Selecting a second suite does not wait for the scan of the first, so a slow early answer can
// arrive last. Its result must be dropped instead of overwriting what is shown for the current
// suite.
TEST_F(ManageSuitesDialogTest, TwoScansAnsweredInReverseOrderDescribeTheSuiteSelectedLast) {
  test::FourSuites suites(store);
  store.write_files("Login.suite", {{"Scripts/Main.script", "changed\n"}});
  open();
  // The scan of Login.suite asks the server about the suite first; that answer waits.
  const std::string login_asset = "/asset_manager/api/v1/assets/" + suites.login_id;
  store.sandbox.add_fault({{"path", login_asset}, {"hold", "first scan"}});
  store.sandbox.clear_requests();
  click_row("Login.suite");
  ASSERT_TRUE(requested(login_asset));
  click_row("Reports.suite");
  // Reports.suite can be downloaded, so the enabled button shows that the second scan has finished
  // while the first is still held.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->button_download()->isEnabled(); }, LONG_WAIT_MS));
  EXPECT_TRUE(store.sandbox.release("first scan"));
  // The asset, its latest version and that version's index: then the first scan ends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.sandbox.requests(login_asset).size() >= 3; }, LONG_WAIT_MS));
  // Nothing visible should happen when the stale result arrives, so there is no condition to wait
  // for; a fixed time lets it be delivered.
  QTest::qWait(1000);
  wait_idle();
  EXPECT_EQ(dialog->widget_suites()->get_current_suite(), "Reports.suite");
  EXPECT_THAT(message(), StartsWith("The selected remote suite does not exist locally."));
  // Login.suite has local changes: had its late result been used, Upload would be enabled and the
  // list of changed files would not be empty.
  EXPECT_FALSE(dialog->button_upload()->isEnabled());
  EXPECT_TRUE(dialog->button_download()->isEnabled());
  EXPECT_EQ(dialog->widget_delta_files()->tree()->topLevelItemCount(), 0);
}

TEST_F(ManageSuitesDialogTest, TheKeyboardGoesThroughListButtonsChangesAndClose) {
  test::FourSuites suites(store);
  store.write_files("Login.suite", {{"Scripts/Main.script", "changed\n"}});
  dialog = std::make_unique<ManageSuitesDialog>(nullptr, store.manager, store.root.path().string(), SUITE_SPACE_ID);
  // run() blocks until the dialog closes, so the steps are queued beforehand and carried out in
  // its event loop.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->button_close()->isEnabled(); }, LONG_WAIT_MS));
    auto* list = dialog->widget_suites()->tree();
    EXPECT_EQ(dialog->focusWidget(), list) << "the list has the focus once it is filled";
    // Down selects the first row and Down again the next; Login.suite has changes: both buttons.
    QTest::keyClick(list, Qt::Key_Down);
    // The rows are Checkout.suite and then Login.suite, so the second press lands on the changed
    // one. Both buttons have to be enabled, as Tab skips disabled widgets.
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->button_upload()->isEnabled(); }, LONG_WAIT_MS));
    wait_idle();
    std::vector<QWidget*> path;
    // Four stops and a fifth press that must come back to the list, which shows that the circle is
    // closed.
    for (int i = 0; i < 5; ++i) {
      QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
      path.push_back(dialog->focusWidget());
    }
    EXPECT_THAT(path, ElementsAre(dialog->button_download(), dialog->button_upload(),
                                  dialog->widget_delta_files()->tree(), dialog->button_close(), list));
    // Ends run(), which otherwise would not return.
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
  });
  EXPECT_FALSE(dialog->run());
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ManageSuitesDialogTest, UnreachableServerLeavesTheListEmptyWithTheErrorAndCloseEnabled) {
  // The port is a free one, so nothing answers there and the connection fails.
  assets::AssetManagerConfig config("127.0.0.1:" + std::to_string(test::free_port()), "http", "a-token");
  // With no retries and a sleep function that does nothing, the failure shows at once instead of
  // after pauses.
  config.max_retries = 0;
  open(std::make_shared<assets::AssetManager>(std::move(config), [](utils::Seconds) {}));
  EXPECT_THAT(message(), StartsWith("Unable to load suites: "));
  // The reason for the failure must follow the prefix; the prefix alone would tell the tester
  // nothing.
  EXPECT_GT(message().size(), std::string("Unable to load suites: ").size());
  EXPECT_EQ(dialog->suite_information_severity(), suites::Severity::ERROR);
  EXPECT_EQ(gui_test::accessible_text(dialog->findChild<QLabel*>("suiteInformationIcon"), QAccessible::Name), "Error");
  EXPECT_EQ(dialog->widget_suites()->tree()->topLevelItemCount(), 0);
  EXPECT_TRUE(dialog->button_close()->isEnabled());
  QTest::mouseClick(dialog->button_close(), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
}

// The server knows this suite but holds no version of it. The list shows it like a suite that was
// never uploaded and Upload is offered, so the failure appears only once the upload is tried.
TEST_F(ManageSuitesDialogTest, ASuiteWithoutVersionsFailsToUploadAndBothButtonsStayDisabled) {
  store.seed_suite_without_versions("Empty.suite");
  store.write_files("Empty.suite", {{"Scripts/Main.script", "x"}});
  open();
  EXPECT_EQ(row(*dialog, "Empty.suite")->text(1), "No remote version");
  select("Empty.suite");
  ASSERT_TRUE(dialog->button_upload()->isEnabled());
  const auto answer = ModalAnswer::next<UploadDialog>(
      [](UploadDialog& upload) { QTest::keyClick(upload.version_entry(), Qt::Key_Return); });
  QTest::mouseClick(dialog->button_upload(), Qt::LeftButton);
  wait_idle();
  EXPECT_EQ(message(), "Failed to upload suite: Unknown remote suite Empty.suite");
  EXPECT_EQ(dialog->suite_information_severity(), suites::Severity::ERROR);
  EXPECT_FALSE(dialog->button_upload()->isEnabled());
  EXPECT_FALSE(dialog->button_download()->isEnabled());
  // Selecting the same row again changes nothing.
  select("Empty.suite");
  EXPECT_EQ(message(), "Failed to upload suite: Unknown remote suite Empty.suite");
  EXPECT_FALSE(dialog->button_upload()->isEnabled());
}

TEST_F(ManageSuitesDialogTest, EscapeClosesWhileBusyAndTheLateResultIsDropped) {
  test::FourSuites suites(store);
  store.sandbox.add_fault({{"status", 0}, {"delay_ms", 1500}, {"path", "/asset_manager/api/v1/assets"}});
  dialog = std::make_unique<ManageSuitesDialog>(nullptr, store.manager, store.root.path().string(), SUITE_SPACE_ID);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  EXPECT_FALSE(dialog->button_close()->isEnabled());
  EXPECT_EQ(dialog->cursor().shape(), Qt::WaitCursor);
  // Escape must work although Close is disabled, so that a slow server cannot trap the tester in
  // the dialog.
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  dialog.reset();
  // The load ends after its widget is gone; nothing may touch it.
  QTest::qWait(2500);
}

TEST_F(ManageSuitesDialogTest, TheWindowCloseControlClosesWhileBusy) {
  store.sandbox.add_fault({{"status", 0}, {"delay_ms", 1000}, {"path", "/asset_manager/api/v1/assets"}});
  dialog = std::make_unique<ManageSuitesDialog>(nullptr, store.manager, store.root.path().string(), SUITE_SPACE_ID);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  dialog->close();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  // Here the dialog is closed but still exists when the delayed answer comes, unlike in the Escape
  // test, where it has been destroyed.
  QTest::qWait(1500);
}

TEST(UploadDialog, TheVersionNameRules) {
  // The second argument holds the names already taken and the third the text the entry starts
  // with. Starting with a taken name shows that the rules apply before anything is typed.
  UploadDialog dialog(nullptr, {"version-1", "version-2"}, "version-2");
  dialog.show();
  auto* entry = dialog.version_entry();
  EXPECT_EQ(entry->text(), "version-2");
  EXPECT_EQ(dialog.error_text(), "Version version-2 already exists");
  EXPECT_FALSE(dialog.upload_button()->isEnabled());
  struct Case {
    QString typed;
    QString error;
  };
  // A space counts as part of the name, so " version-1" is not a duplicate of "version-1". Fifty
  // characters are the longest name that can be entered.
  const Case cases[] = {
      {"", "Please enter a version name"},
      {"version-3", ""},
      {"version-1", "Version version-1 already exists"},
      {"Version-1", ""},  // names are told apart by case
      {" version-1", ""},
      {QString(50, 'x'), ""},
  };
  for (const auto& c : cases) {
    // Each name is typed key by key from an empty entry, so the entry's own filtering applies; the
    // check of the text proves that nothing was swallowed.
    entry->clear();
    QTest::keyClicks(entry, c.typed);
    EXPECT_EQ(entry->text(), c.typed);
    EXPECT_EQ(dialog.error_text(), c.error) << c.typed.toStdString();
    EXPECT_EQ(gui_test::accessible_text(dialog.findChild<QLabel*>("versionError"), QAccessible::Name), c.error);
    EXPECT_EQ(dialog.upload_button()->isEnabled(), c.error.isEmpty()) << c.typed.toStdString();
  }
  // A "/" and a 51st character cannot be typed.
  entry->clear();
  QTest::keyClicks(entry, "a/b");
  EXPECT_EQ(entry->text(), "ab");
  // "ab" and 49 more characters would make 51; the last one is refused and 50 remain.
  QTest::keyClicks(entry, QString(49, 'c'));
  EXPECT_EQ(entry->text().size(), 50);
}

TEST(UploadDialog, ReturnUploadsOnlyAValidNameAsTyped) {
  UploadDialog dialog(nullptr, {"version-1"}, "version-1");
  dialog.show();
  QTest::keyClick(dialog.version_entry(), Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible()) << "Return does nothing while Upload is disabled";
  EXPECT_EQ(dialog.version_name, std::nullopt);
  dialog.version_entry()->clear();
  QTest::keyClicks(dialog.version_entry(), " next ");
  QTest::keyClick(dialog.version_entry(), Qt::Key_Return);
  EXPECT_FALSE(dialog.isVisible());
  // The spaces at both ends are kept: the name is handed over without trimming.
  EXPECT_EQ(dialog.version_name, " next ");
}

TEST(UploadDialog, CancelLeavesNoName) {
  UploadDialog dialog(nullptr, {}, "version-1");
  dialog.show();
  // No names are taken, so the suggested one is valid at once. Escape must still leave
  // version_name unset, which is how a caller tells a cancelled dialog from an accepted one.
  EXPECT_TRUE(dialog.upload_button()->isEnabled());
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.version_name, std::nullopt);
}

// The check box is reported even when the dialog was cancelled: after a tick and Escape,
// should_overwrite_local_changes() is true while should_download() is false. A caller therefore
// has to look at should_download() first.
TEST(ExistingSuiteDialog, ConfirmsWithReturnOrDownloadAndReportsTheCheckBox) {
  struct Case {
    bool tick;
    Qt::Key key;
    bool download;
  };
  for (const Case& c :
       {Case{false, Qt::Key_Return, true}, Case{true, Qt::Key_Return, true}, Case{true, Qt::Key_Escape, false}}) {
    ExistingSuiteDialog dialog(nullptr);
    dialog.show();
    EXPECT_FALSE(dialog.should_overwrite_local_changes());
    if (c.tick) QTest::mouseClick(dialog.overwrite_check_box(), Qt::LeftButton);
    QTest::keyClick(&dialog, c.key);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.should_download(), c.download);
    EXPECT_EQ(dialog.should_overwrite_local_changes(), c.tick);
  }
  // The third argument sets the check box in advance; the two-state answer is available without
  // the dialog being shown.
  ExistingSuiteDialog preset(nullptr, std::nullopt, true);
  EXPECT_TRUE(preset.should_overwrite_local_changes());
}

}  // namespace
}  // namespace qor::ui
