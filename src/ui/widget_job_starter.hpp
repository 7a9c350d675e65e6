#pragma once
// Jobs of the suite manager as background jobs polled on a widget's timer: a job whose widget is
// gone drops its end.

#include "suites/suite_manager.hpp"
#include "ui/background_job.hpp"

#include <QObject>

namespace qor::ui {

class WidgetJobStarter final : public suites::JobStarter {
 public:
  explicit WidgetJobStarter(QObject* widget) : widget_(widget) {}

  void start(std::function<void()> work, std::function<void(std::exception_ptr error)> finished) override {
    run_background_job(widget_,
                       JobCallback<bool>([finished = std::move(finished)](
                                             std::optional<bool>, std::exception_ptr error) { finished(error); }),
                       [work = std::move(work)] {
                         work();
                         return true;
                       });
  }

 private:
  QObject* widget_;
};

}  // namespace qor::ui
