#include "base/log.hpp"

#include "base/exception_chain.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

namespace qor::log {
namespace {

thread_local std::string_view pending_trace;

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs() {
  static const auto sink = [] {
    auto s = std::make_shared<spdlog::sinks::dist_sink_mt>();
    s->set_level(Level::trace);
    return s;
  }();
  return sink;
}

Logger get(std::string_view name) {
  const std::string key = name.empty() ? std::string("root") : std::string(name);
  std::lock_guard lock(registry_mutex());
  if (auto existing = spdlog::get(key)) return existing;
  auto logger = std::make_shared<spdlog::logger>(key, outputs());
  logger->set_level(Level::trace);  // the outputs decide what they keep
  logger->flush_on(Level::trace);
  spdlog::register_logger(logger);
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
