#pragma once
// Message boxes and file and folder choosers, all through one door so that tests can answer
// them: a test presets the next answer or file name, and the box is then recorded instead of
// shown (the way a person would have seen it: its kind, title and text).

#include <QMessageBox>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace qor::ui::dialogs {

enum class Kind { information, warning, error, question };

// Shows a modal message box and returns the button pressed.
QMessageBox::StandardButton message(QWidget* parent, Kind kind, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
inline void show_information(QWidget* parent, const QString& title, const QString& text) {
  message(parent, Kind::information, title, text);
}
inline void show_warning(QWidget* parent, const QString& title, const QString& text) {
  message(parent, Kind::warning, title, text);
}
inline void show_error(QWidget* parent, const QString& title, const QString& text) {
  message(parent, Kind::error, title, text);
}

// A file to open; empty when the chooser was cancelled.
QString open_file_name(QWidget* parent, const QString& title = {}, const QString& folder = {});
// An existing folder; empty when the chooser was cancelled.
QString existing_directory(QWidget* parent, const QString& title, const QString& folder = {});

// The end of the program (a stop signal): every open modal dialog, box and chooser is closed as
// its Cancel would close it, innermost and outer alike, and from now on none opens: a box answers
// NoButton, a chooser is cancelled and a dialog's run() returns false at once. A job still
// running in a closed dialog ends in the background and its result is dropped.
void close_all_dialogs();
bool dialogs_closed();
// Dialogs open again (the window that ended is gone; tests build the next one).
void allow_dialogs_again();

// For tests: answers instead of a person.
namespace testing {

struct ShownMessage {
  Kind kind;
  QString title;
  QString text;
};

// From now on no box or chooser is shown: each takes the next preset answer, or, when none is
// left, Ok (a message box) or a cancel (a chooser).
void answer_automatically();
// From now on boxes and choosers are shown again, for a test that looks at a real one (and
// closes it itself).
void answer_in_person();
void set_next_answer(QMessageBox::StandardButton button);
// The next file or folder a chooser returns; an empty text cancels it.
void set_next_file_name(const QString& path);
// The next box or chooser is shown for real, as a modal window a test can see open; those after
// it are answered again.
void show_next_for_real();
// The message boxes "shown" since the last call, oldest first.
std::vector<ShownMessage> take_shown_messages();
// The title and starting folder the last chooser was opened with.
struct ChooserCall {
  QString title;
  QString folder;
};
std::optional<ChooserCall> last_chooser();

}  // namespace testing
}  // namespace qor::ui::dialogs
