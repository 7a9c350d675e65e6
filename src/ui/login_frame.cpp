#include "ui/login_frame.hpp"

#include "ui/data_files.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qor::ui {

LoginFrameKeycloak::LoginFrameKeycloak(TextVariable&, TextVariable&, TextVariable&, TextVariable&, TextVariable&,
                                       std::function<void()> on_logged_in_callback, QWidget* parent, std::string,
                                       std::shared_ptr<config::KcSettings>, config::AgentSettings, TextVariable&,
                                       TextVariable&, TextVariable&)
    : QWidget(parent), on_logged_in_callback_(std::move(on_logged_in_callback)) {
  setObjectName("loginFrame");
  auto* layout = new QVBoxLayout(this);
  auto* logo = new QLabel(this);
  try {
    logo->setPixmap(load_image("resources/QOR_Agent_Logo.png"));
  } catch (const DataFileError&) {
    logo->setText(tr("Tavelorn QOR Design Agent"));
  }
  layout->addWidget(logo, 0, Qt::AlignCenter);
  auto* enter = new QPushButton(tr("Enter"), this);
  connect(enter, &QPushButton::clicked, this, [this] {
    if (on_logged_in_callback_) on_logged_in_callback_();
  });
  layout->addWidget(enter, 0, Qt::AlignCenter);
}

void LoginFrameKeycloak::reset_spaces_combobox() {
}

}  // namespace qor::ui
