#pragma once
// A tooltip that also explains disabled widgets: shown half a second after the pointer enters
// the widget, below and right of it (for an entry, beside its insertion cursor), hidden when the
// pointer leaves or a mouse button is pressed on the widget.

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWidget;

namespace qor::ui {

class CreateToolTip final : public QObject {
  Q_OBJECT

 public:
  // Lives as long as the widget (it becomes its child).
  CreateToolTip(QWidget* widget, QString text = QStringLiteral("widget info"));

  // Read each time the tip is shown, so callers may change it at any time; screen readers hear
  // it as the widget's description, which follows each change.
  const QString& text() const { return text_; }
  void set_text(QString text);

  const int waittime = 500;    // milliseconds
  const int wraplength = 180;  // pixels

  // The tip window while it is shown, else null.
  QLabel* tip_window() const { return tip_.data(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void enter();
  void leave();
  void showtip();
  void hidetip();

  QString text_;
  QWidget* widget_;
  QTimer timer_;
  QPointer<QLabel> tip_;
};

}  // namespace qor::ui
