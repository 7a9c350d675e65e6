/*
 * Logs a failed job's exception with its trace, as an error.
 */
#include "ui/background_job.hpp"

namespace qor::ui::detail {

void report_failed_job(std::exception_ptr error) {
  log::with_trace(*log::get(), log::Level::err, "Background job failed", error);
}

}  // namespace qor::ui::detail
