#pragma once
// The modal dialogs' common frame: a body that subclasses build, a button box ("OK" and
// "Cancel" by default), and the validate/apply protocol. run() builds the dialog, shows it over
// its parent and returns when it has been closed; the caller then reads what apply() stored.
//
//   class NameDialog : public BaseDialog { ... QWidget* body(QWidget* frame) override; ... };
//   NameDialog dialog(parent);
//   if (dialog.run()) use(dialog.name);

#include <QDialog>
#include <QPointer>
#include <QString>

#include <optional>

class QBoxLayout;
class QPushButton;

namespace qor::ui {

class BaseDialog : public QDialog {
  Q_OBJECT

 public:
  explicit BaseDialog(QWidget* parent, std::optional<QString> title = std::nullopt);

  // Builds the body and buttons (once), shows the dialog modal 50 pixels right of and below
  // the parent's top-left corner and returns when it is closed: true when ok() applied it.
  bool run();

  // Validates; when that passes, hides the dialog, applies it and closes it. Otherwise the
  // focus goes back to the body's first field and the dialog stays.
  void ok();
  // Closes the dialog without applying; the focus goes back to the parent.
  void cancel();

 protected:
  // Builds the dialog's content into frame and returns the widget that gets the initial focus
  // (the dialog itself when null).
  virtual QWidget* body(QWidget* frame);
  // Builds the buttons below the body into row; the default is "OK" (the default button) and "Cancel".
  virtual void buttonbox(QBoxLayout& row);
  virtual bool validate() { return true; }
  virtual void apply() {}

  void done(int result) override;
  // Builds without showing: for run(), and for tests and pictures of the dialog.
  void build();

  QPointer<QWidget> initial_focus_;

 private:
  bool built_ = false;
  bool closing_ = false;
};

// A button as wide as width_chars average characters, at least.
QPushButton* make_button(const QString& text, QWidget* parent, int width_chars = 10);

}  // namespace qor::ui
