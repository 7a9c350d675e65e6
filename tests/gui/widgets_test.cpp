/*
 * Drives small widgets with synthetic keys, mouse moves and clipboard pastes, then checks their
 * visible state and, for some, the texts a screen reader gets. The widgets are really shown, since
 * focus, hover and modal loops need a live window. Where a reaction comes from a timer, the tests
 * poll with a deadline. Dialog tests queue their input on a timer before calling run(), which
 * blocks until the dialog closes, and check the outcome afterwards.
 */
#include "accessibility.hpp"
#include "ui/base_dialog.hpp"
#include "ui/constrained_entry.hpp"
#include "ui/data_files.hpp"
#include "ui/message_label.hpp"
#include "ui/tool_tip.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace qor::ui {
namespace {

TEST(ConstrainedEntry, RefusesEditsBeyondTheLimitOrWithInvalidCharacters) {
  ConstrainedEntry entry(50, "/");
  entry.show();
  // 49 letters leave room for one more: "b" makes 50 and is kept, "c" would make 51.
  QTest::keyClicks(&entry, QString(49, 'a'));
  QTest::keyClicks(&entry, "bc");
  EXPECT_EQ(entry.text(), QString(49, 'a') + "b") << "the 51st character is refused";

  entry.clear();
  QApplication::clipboard()->setText(QString(51, 'p'));
  entry.paste();
  EXPECT_EQ(entry.text(), "") << "a paste beyond the limit is refused whole";
  // Three characters are well within the limit, so only the slash can cause the refusal. The paste
  // is dropped whole, while the keys typed next are judged one by one: "v" and "1" stay and "/" is
  // refused.
  QApplication::clipboard()->setText("x/y");
  entry.paste();
  EXPECT_EQ(entry.text(), "");
  QTest::keyClicks(&entry, "v1/");
  EXPECT_EQ(entry.text(), "v1");

  entry.setText(QString(60, 'z') + "/");
  EXPECT_EQ(entry.text(), QString(60, 'z') + "/") << "text the program sets is not checked";
}

TEST(ConstrainedEntry, CountsCharactersNotCodeUnits) {
  ConstrainedEntry entry(3);
  // Each four-byte UTF-8 sequence is one character but two UTF-16 units in a QString, so the text
  // has size 6 and still fits a limit of 3.
  EXPECT_TRUE(entry.accepts(QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80")));
  EXPECT_FALSE(entry.accepts("abcd"));
}

// The window comes first because members are initialised in order and the widgets below take it as
// their parent, which also deletes them.
struct ToolTipFixture : ::testing::Test {
  QWidget window;
  QPushButton* button = new QPushButton("Upload", &window);
  QWidget* elsewhere = new QWidget(&window);
  CreateToolTip* tip = new CreateToolTip(button, "Select a suite first");

  ToolTipFixture() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(button);
    layout->addWidget(elsewhere);
    // An empty widget has no size of its own; the minimum height leaves the mouse somewhere to go
    // when it leaves the button.
    elsewhere->setMinimumHeight(40);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
};

TEST_F(ToolTipFixture, ShowsAfterTheWaitEvenOnADisabledWidget) {
  button->setEnabled(false);
  QTest::mouseMove(button);
  // After 200 ms the wait must still be running; the poll below then allows up to two seconds for
  // the tip.
  QTest::qWait(200);
  EXPECT_EQ(tip->tip_window(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tip->tip_window() != nullptr; }, 2000));
  EXPECT_EQ(tip->tip_window()->text(), "Select a suite first");
  const QPoint expected = button->mapToGlobal(QPoint(25, 20));
  EXPECT_EQ(tip->tip_window()->pos(), expected);
  QTest::mouseMove(elsewhere);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tip->tip_window() == nullptr; }, 2000));
}

TEST_F(ToolTipFixture, LeavingWithinTheWaitShowsNothingAndAPressHidesTheTip) {
  QTest::mouseMove(button);
  // Leaves inside the wait, then idles for another 700 ms so that a tip whose timer was not
  // cancelled would have time to show up.
  QTest::qWait(100);
  QTest::mouseMove(elsewhere);
  QTest::qWait(700);
  EXPECT_EQ(tip->tip_window(), nullptr);

  tip->set_text("changed text");
  EXPECT_EQ(button->accessibleDescription(), "changed text") << "screen readers hear the new text";
  QTest::mouseMove(button);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tip->tip_window() != nullptr; }, 2000));
  EXPECT_EQ(tip->tip_window()->text(), "changed text");
  QTest::mousePress(button, Qt::LeftButton);
  // Checked without waiting: the press itself must remove the tip, not a later event.
  EXPECT_EQ(tip->tip_window(), nullptr);
  QTest::mouseRelease(button, Qt::LeftButton);
}

// A dialog with one entry that must not be empty.
class NameDialog final : public BaseDialog {
 public:
  explicit NameDialog(QWidget* parent) : BaseDialog(parent, QStringLiteral("Name")) {}
  // Null until body() has run, so the tests use it only from timers that fire while the dialog is
  // open.
  QLineEdit* entry = nullptr;
  QString name;
  int applied = 0;
  std::function<void()> on_apply;

 protected:
  // Relies on the frame already having a QVBoxLayout. The entry is returned as the field that is
  // to have the focus.
  QWidget* body(QWidget* frame) override {
    auto* layout = qobject_cast<QVBoxLayout*>(frame->layout());
    layout->addWidget(new QLabel("Name", frame));
    entry = new QLineEdit(frame);
    layout->addWidget(entry);
    return entry;
  }
  bool validate() override { return !entry->text().isEmpty(); }
  void apply() override {
    name = entry->text();
    ++applied;
    if (on_apply) on_apply();
  }
};

TEST(BaseDialog, ReturnWithAFailingValidationKeepsTheDialogOpenWithTheFocusOnItsField) {
  QWidget parent;
  parent.show();
  NameDialog dialog(&parent);
  std::vector<std::string> seen;
  // The first Return meets an empty entry, so validate() fails and the dialog must stay; after
  // typing, the second Return passes and ends run().
  QTimer::singleShot(100, [&] {
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    seen.push_back(dialog.isVisible() ? "open" : "closed");
    seen.push_back(dialog.focusWidget() == dialog.entry ? "focus on entry" : "focus elsewhere");
    QTest::keyClicks(dialog.entry, "suite-1");
    QTest::keyClick(dialog.entry, Qt::Key_Return);
  });
  EXPECT_TRUE(dialog.run());
  EXPECT_EQ(seen, (std::vector<std::string>{"open", "focus on entry"}));
  EXPECT_EQ(dialog.name, "suite-1");
  EXPECT_EQ(dialog.applied, 1);
  EXPECT_EQ(dialog.windowTitle(), "Name");
  EXPECT_EQ(dialog.pos(), parent.mapToGlobal(QPoint(50, 50)));
}

TEST(BaseDialog, OkAppliesWithoutLettingOtherEventsRunInTheMiddle) {
  QWidget parent;
  parent.show();
  NameDialog dialog(&parent);
  bool other_event_ran = false;
  // Empty until apply() runs, so the comparison with false at the end also fails if apply() was
  // never called.
  std::optional<bool> ran_before_apply;
  dialog.on_apply = [&] { ran_before_apply = other_event_ran; };
  QTimer::singleShot(100, [&] {
    QTest::keyClicks(dialog.entry, "suite-1");
    // A job's poll or a click waiting in the queue comes after OK, not inside it.
    QMetaObject::invokeMethod(
        &parent, [&] { other_event_ran = true; }, Qt::QueuedConnection);
    // The key is delivered directly while the queued call still waits for the event loop; the flag
    // could be true in apply() only if handling OK processed events first.
    QTest::keyClick(dialog.entry, Qt::Key_Return);
  });
  EXPECT_TRUE(dialog.run());
  EXPECT_EQ(ran_before_apply, false);
  EXPECT_FALSE(dialog.isVisible());
}

TEST(BaseDialog, EscapeAndTheCloseControlCancelWithoutApplying) {
  QWidget parent;
  parent.show();
  for (const bool escape : {true, false}) {
    NameDialog dialog(&parent);
    QTimer::singleShot(100, [&] {
      // With text in the entry validation would pass, so only the cancelling keeps applied at 0.
      QTest::keyClicks(dialog.entry, "x");
      if (escape) {
        QTest::keyClick(&dialog, Qt::Key_Escape);
      } else {
        dialog.close();
      }
    });
    EXPECT_FALSE(dialog.run());
    EXPECT_EQ(dialog.applied, 0);
  }
}

TEST(MessageLabel, AScreenReaderHearsTheMessageAsTheLabelsNameAndTheCaptionAsItsDescription) {
  QWidget window;
  auto* label = new MessageLabel("Login message", &window);
  window.show();
  // The empty message comes last to check that clearing empties the name too, instead of leaving
  // the old message or falling back to the caption.
  for (const QString message : {"Logging in...", "Failed to login: refused", ""}) {
    label->show_message(message);
    EXPECT_EQ(label->text(), message);
    EXPECT_EQ(gui_test::accessible_text(label, QAccessible::Name), message);
    EXPECT_EQ(gui_test::accessible_text(label, QAccessible::Description), "Login message");
  }
}

TEST(DataFiles, PicturesAreFoundAndLoadedAndAMissingOneIsAnError) {
  const auto logo = find_data_file("resources/QOR_Agent_Logo.png");
  EXPECT_TRUE(std::filesystem::exists(logo)) << logo;
  EXPECT_FALSE(load_image("resources/QOR_Agent_Logo.png").isNull());
  for (const char* name :
       {"resources/ERROR.png", "resources/exclamation-triangle-solid_12.png", "resources/info-circle-solid.png",
        "resources/exclamation-triangle-solid.png", "resources/suite-missing.png", "resources/suite-out-of-date.png",
        "resources/suite-up-to-date.png", "resources/file-added.png", "resources/file-modified.png",
        "resources/file-deleted.png", "resources/QOR-circle-64.png", "resources/ai_circle_x64-x16.ico"}) {
    EXPECT_FALSE(load_image(name).isNull()) << name;
  }
  // A missing picture must throw, not come back as a null image that a caller could overlook.
  EXPECT_THROW(load_image("resources/no-such-picture.png"), DataFileError);
}

}  // namespace
}  // namespace qor::ui
