#pragma once
// A label whose text is a message that changes (what happened, what went wrong, how far a
// transfer is): a screen reader hears the message itself, not a fixed caption. Its accessible
// name is the current text, the caption goes into its description, and every new text is
// announced with a name-change event. Texts are plain, never rich text.

#include <QLabel>

namespace qor::ui {

class MessageLabel final : public QLabel {
  Q_OBJECT

 public:
  // caption: what the messages are about ("Login message"), for the accessible description.
  MessageLabel(const QString& caption, QWidget* parent);

  // Shows the text and announces it when it differs from the one shown.
  void show_message(const QString& text);
};

}  // namespace qor::ui
