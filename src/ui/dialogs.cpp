#include "ui/dialogs.hpp"

#include <QApplication>
#include <QFileDialog>

#include <deque>
#include <mutex>

namespace qor::ui::dialogs {
namespace {

// Only the GUI thread opens boxes; the lock keeps a test's presets safe all the same.
struct Seams {
  std::mutex mutex;
  bool automatic = false;
  int shown_for_real = 0;  // how many of the next boxes and choosers are shown after all
  bool closed = false;     // the program is ending
  std::deque<QMessageBox::StandardButton> answers;
  std::deque<QString> file_names;
  std::vector<testing::ShownMessage> shown;
  std::optional<testing::ChooserCall> last_chooser;
};

Seams& seams() {
  static Seams instance;
  return instance;
}

QMessageBox::Icon icon_of(Kind kind) {
  switch (kind) {
    case Kind::information: return QMessageBox::Information;
    case Kind::warning: return QMessageBox::Warning;
    case Kind::error: return QMessageBox::Critical;
    case Kind::question: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

// Whether the next box or chooser is answered by a test instead of shown (one shown for real is
// counted off).
bool answered_by_test(Seams& s) {
  if (!s.automatic) return false;
  if (s.shown_for_real == 0) return true;
  --s.shown_for_real;
  return false;
}

// The preset answer of a chooser, when tests answer: nullopt means show the real chooser.
std::optional<QString> preset_file_name(const QString& title, const QString& folder) {
  auto& s = seams();
  std::lock_guard lock(s.mutex);
  if (s.closed) return QString();
  if (!answered_by_test(s)) return std::nullopt;
  s.last_chooser = testing::ChooserCall{title, folder};
  if (s.file_names.empty()) return QString();
  QString name = s.file_names.front();
  s.file_names.pop_front();
  return name;
}

}  // namespace

QMessageBox::StandardButton message(QWidget* parent, Kind kind, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons) {
  {
    auto& s = seams();
    std::lock_guard lock(s.mutex);
    if (s.closed) return QMessageBox::NoButton;
    if (answered_by_test(s)) {
      s.shown.push_back({kind, title, text});
      if (s.answers.empty()) return QMessageBox::Ok;
      const auto answer = s.answers.front();
      s.answers.pop_front();
      return answer;
    }
  }
  QMessageBox box(icon_of(kind), title, text, buttons, parent);
  // Texts may hold what a server answered: shown as they are, never as links or markup.
  box.setTextFormat(Qt::PlainText);
  const int answer = box.exec();
  if (dialogs_closed()) return QMessageBox::NoButton;
  return static_cast<QMessageBox::StandardButton>(answer);
}

QString open_file_name(QWidget* parent, const QString& title, const QString& folder) {
  if (auto preset = preset_file_name(title, folder)) return *preset;
  return QFileDialog::getOpenFileName(parent, title, folder);
}

QString existing_directory(QWidget* parent, const QString& title, const QString& folder) {
  if (auto preset = preset_file_name(title, folder)) return *preset;
  return QFileDialog::getExistingDirectory(parent, title, folder, QFileDialog::ShowDirsOnly);
}

void close_all_dialogs() {
  {
    std::lock_guard lock(seams().mutex);
    seams().closed = true;
  }
  // Each exec() returns as soon as the loops above it have returned.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible()) dialog->reject();
  }
}

bool dialogs_closed() {
  std::lock_guard lock(seams().mutex);
  return seams().closed;
}

void allow_dialogs_again() {
  std::lock_guard lock(seams().mutex);
  seams().closed = false;
}

namespace testing {

void answer_automatically() {
  std::lock_guard lock(seams().mutex);
  seams().automatic = true;
}

void answer_in_person() {
  std::lock_guard lock(seams().mutex);
  seams().automatic = false;
}

void set_next_answer(QMessageBox::StandardButton button) {
  std::lock_guard lock(seams().mutex);
  seams().automatic = true;
  seams().answers.push_back(button);
}

void show_next_for_real() {
  std::lock_guard lock(seams().mutex);
  ++seams().shown_for_real;
}

void set_next_file_name(const QString& path) {
  std::lock_guard lock(seams().mutex);
  seams().automatic = true;
  seams().file_names.push_back(path);
}

std::vector<ShownMessage> take_shown_messages() {
  std::lock_guard lock(seams().mutex);
  return std::exchange(seams().shown, {});
}

std::optional<ChooserCall> last_chooser() {
  std::lock_guard lock(seams().mutex);
  return seams().last_chooser;
}

}  // namespace testing
}  // namespace qor::ui::dialogs
