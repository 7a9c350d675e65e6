#include "ui/constrained_entry.hpp"

#include <QValidator>

namespace qor::ui {
namespace {

// Refuses the whole edit (typed text or paste), not only the part beyond the limit.
class Limits final : public QValidator {
 public:
  explicit Limits(const ConstrainedEntry& entry) : QValidator(const_cast<ConstrainedEntry*>(&entry)), entry_(entry) {}
  State validate(QString& input, int&) const override { return entry_.accepts(input) ? Acceptable : Invalid; }

 private:
  const ConstrainedEntry& entry_;
};

}  // namespace

ConstrainedEntry::ConstrainedEntry(int max_length_, QString invalid_chars_, QWidget* parent)
    : QLineEdit(parent), max_length(max_length_), invalid_chars(std::move(invalid_chars_)) {
  setValidator(new Limits(*this));
}

bool ConstrainedEntry::accepts(const QString& proposed) const {
  // Characters as the tester sees them: a letter outside the basic plane counts once.
  if (proposed.toUcs4().size() > max_length) return false;
  for (const QChar c : invalid_chars) {
    if (proposed.contains(c)) return false;
  }
  return true;
}

}  // namespace qor::ui
