#include "ui/tool_tip.hpp"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace qor::ui {

CreateToolTip::CreateToolTip(QWidget* widget, QString tip_text) : QObject(widget), widget_(widget) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &CreateToolTip::showtip);
  // Disabled widgets get no hover events of their own; the filter sees enter and leave anyway.
  widget_->setAttribute(Qt::WA_Hover);
  widget_->installEventFilter(this);
  // Qt's own tip would show beside this one.
  widget_->setToolTip({});
  set_text(std::move(tip_text));
}

void CreateToolTip::set_text(QString tip_text) {
  text_ = std::move(tip_text);
  // Screen readers hear the explanation too (Qt announces the change of description).
  widget_->setAccessibleDescription(text_);
}

bool CreateToolTip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_) {
    switch (event->type()) {
      case QEvent::Enter:
      case QEvent::HoverEnter: enter(); break;
      case QEvent::Leave:
      case QEvent::HoverLeave:
      case QEvent::MouseButtonPress:
      case QEvent::Hide: leave(); break;
      case QEvent::ToolTip: return true;  // the widget's own tip stays off
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void CreateToolTip::enter() {
  if (tip_) return;
  timer_.start(waittime);
}

void CreateToolTip::leave() {
  timer_.stop();
  hidetip();
}

void CreateToolTip::showtip() {
  if (tip_ || !widget_->isVisible()) return;
  QPoint position = widget_->mapToGlobal(QPoint(25, 20));
  if (const auto* entry = qobject_cast<const QLineEdit*>(widget_))
    position += entry->inputMethodQuery(Qt::ImCursorRectangle).toRect().topLeft();
  auto* tip = new QLabel(text_, nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
  tip->setAttribute(Qt::WA_DeleteOnClose);
  tip->setAttribute(Qt::WA_ShowWithoutActivating);
  tip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  tip->setWordWrap(true);
  tip->setMaximumWidth(wraplength);
  tip->setStyleSheet(QStringLiteral("QLabel { background: #ffff99; color: black; border: 0; padding: 0 1px; }"));
  tip->adjustSize();
  tip->move(position);
  tip->show();
  tip_ = tip;
}

void CreateToolTip::hidetip() {
  if (tip_) tip_->close();
  tip_ = nullptr;
}

}  // namespace qor::ui
