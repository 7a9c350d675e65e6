#include "ui/main_frame.hpp"

#include "ui/spacing.hpp"

#include <QPushButton>
#include <QVBoxLayout>

namespace qor::ui {

MainFrame::MainFrame(SettingsVariables& persistentData, std::shared_ptr<log::LogQueue> queue, QWidget* root,
                     std::function<void()> on_logout, std::shared_ptr<config::KcSettings> kc_settings,
                     MainFrameOptions options)
    : QWidget(root),
      persistentData_(persistentData),
      on_logout_(std::move(on_logout)),
      kc_settings_(std::move(kc_settings)) {
  setObjectName("mainFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(padding_frame());
  log_view_ = new LogView(
      std::move(queue), [] { return false; }, options.borderwidth, options.log_check_period, this);
  layout->addWidget(log_view_, 1);
  logout_button_ = new QPushButton(tr("Logout"), this);
  connect(logout_button_, &QPushButton::clicked, this, [this] {
    if (on_logout_) on_logout_();
  });
  layout->addWidget(logout_button_, 0, Qt::AlignRight);
}

MainFrame::~MainFrame() = default;

void MainFrame::on_logged_in() {
}

void MainFrame::stop_and_wait(std::chrono::milliseconds) {
}

}  // namespace qor::ui
