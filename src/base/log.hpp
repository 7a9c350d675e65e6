#pragma once
// The program's one log: named loggers that all write to the same outputs.
//
// Every logger returned by get() forwards to one shared fan-out sink; the start-up code adds
// the console, file and GUI-queue outputs to it (see app/logging_setup.hpp). Until then log
// lines go nowhere, which is what library users and tests expect.

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace qor::log {

using Level = spdlog::level::level_enum;
using Logger = std::shared_ptr<spdlog::logger>;

// The root logger when name is empty, else the named one ("tvf", "versioned-asset-manager", ...).
Logger get(std::string_view name = {});

// The fan-out sink behind every logger: outputs are added to it.
std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs();

// Logs message followed by the trace of the exception (its chain of causes), as the
// log line format appends it. The message is already formatted.
void with_trace(spdlog::logger& logger, Level level, std::string_view message,
                std::exception_ptr error = std::current_exception());

// The trace of the line being formatted on this thread, or empty; read by the line formatter.
std::string_view current_trace();

}  // namespace qor::log
