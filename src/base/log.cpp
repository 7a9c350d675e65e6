#include "base/log.hpp"

#include "base/exception_chain.hpp"

#include <spdlog/spdlog.h>

#include <map>
#include <mutex>

namespace qor::log {
namespace {

thread_local std::string_view pending_trace;

// The named loggers and the outputs behind them. Made on first use and never destroyed: threads
// that end after main() has returned (a detached relay of the test tool's output, the driver's
// quit) may still log or drop the last reference to a logger, so the log outlives every thread
// instead of being torn down among the static objects while they run.
struct Registry {
  std::mutex mutex;
  std::map<std::string, Logger, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs = [] {
    auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    sink->set_level(Level::trace);
    return sink;
  }();
};

Registry& registry() {
  static Registry* const lasting = new Registry();
  return *lasting;
}

}  // namespace

std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs() {
  return registry().outputs;
}

Logger get(std::string_view name) {
  const std::string_view key = name.empty() ? std::string_view("root") : name;
  Registry& lasting = registry();
  std::lock_guard lock(lasting.mutex);
  if (const auto found = lasting.loggers.find(key); found != lasting.loggers.end()) return found->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(key), lasting.outputs);
  logger->set_level(Level::trace);  // the outputs decide what they keep
  logger->flush_on(Level::trace);
  lasting.loggers.emplace(std::string(key), logger);
  return logger;
}

void with_trace(spdlog::logger& logger, Level level, std::string_view message, std::exception_ptr error) {
  // The sinks run synchronously on this thread, so the formatter can pick the trace up here.
  const std::string trace = error ? describe_exception_chain(error) : std::string();
  pending_trace = trace;
  try {
    logger.log(level, "{}", message);
  } catch (...) {
    pending_trace = {};
    throw;
  }
  pending_trace = {};
}

std::string_view current_trace() {
  return pending_trace;
}

}  // namespace qor::log
