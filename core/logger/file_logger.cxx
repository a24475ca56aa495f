// The configurable loggers: the file logger (the main logger) and the protocol logger.
#include "core/logger/build_logger.hxx"
#include "core/logger/custom_rotating_file_sink.hxx"
#include "core/logger/level_translation.hxx"
#include "core/logger/log_pattern.hxx"
#include "core/logger/logger.hxx"
#include "core/logger/logger_names.hxx"
#include "core/logger/protocol_logger_slot.hxx"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/registry.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>

namespace tarnwick::core::logger {
namespace {
std::uint64_t
cycle_size_for(const configuration& config)
{
  const char* maximize = std::getenv(maximize_cycle_size_variable);
  if (maximize != nullptr && *maximize != '\0') {
    return maximized_cycle_size;
  }
  return config.cycle_size;
}
} // namespace

std::pair<std::optional<std::string>, std::shared_ptr<spdlog::logger>>
build_logger(const std::string& name, const configuration& config)
{
  try {
    auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    sink->set_level(spdlog::level::trace);

    if (!config.filename.empty()) {
      auto file_sink =
        std::make_shared<custom_rotating_file_sink_mt>(config.filename, cycle_size_for(config), log_pattern);
      file_sink->set_level(spdlog::level::trace);
      sink->add_sink(std::move(file_sink));
    }

    if (config.console) {
      auto console_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
      console_sink->set_pattern(log_pattern);
      console_sink->set_level(to_library_level(config.console_log_level));
      sink->add_sink(std::move(console_sink));
    }

    if (config.sink) {
      config.sink->set_pattern(log_pattern);
      sink->add_sink(config.sink);
    }

    spdlog::drop(name);

    std::shared_ptr<spdlog::logger> logger;
    if (config.synchronous) {
      logger = std::make_shared<spdlog::logger>(name, std::move(sink));
    } else {
      auto pool = std::make_shared<spdlog::details::thread_pool>(static_cast<std::size_t>(config.buffer_size), 1U);
      spdlog::details::registry::instance().set_tp(pool);
      logger = std::make_shared<spdlog::async_logger>(
        name, std::move(sink), std::move(pool), spdlog::async_overflow_policy::block);
    }

    logger->set_pattern(log_pattern, spdlog::pattern_time_type::local);
    logger->set_level(to_library_level(config.log_level));
    spdlog::flush_every(std::chrono::seconds{ 1 });
    spdlog::register_logger(logger);
    return { std::nullopt, std::move(logger) };
  } catch (const spdlog::spdlog_ex& e) {
    return { std::string{ "Log initialization failed: " } + e.what(), nullptr };
  }
}

std::optional<std::string>
create_file_logger(const configuration& config)
{
  auto [error, logger] = build_logger(main_logger_name, config);
  if (error) {
    return error;
  }
  install_main_logger(std::move(logger));
  return std::nullopt;
}

std::optional<std::string>
create_protocol_logger(const configuration& config)
{
  if (config.filename.empty()) {
    return "File name is missing";
  }
  // An asynchronous build replaces the library's worker pool, and the earlier protocol logger
  // holds only a weak reference to its own. Keep that pool until the new logger has taken the
  // slot, so that traffic lines logged meanwhile still reach the earlier logger.
  auto previous_pool = spdlog::details::registry::instance().get_tp();

  auto protocol_config = config;
  protocol_config.log_level = level::trace;
  auto [error, logger] = build_logger(protocol_logger_name, protocol_config);
  if (error) {
    return error;
  }
  auto previous_logger = store_protocol_logger(std::move(logger));
  // The earlier pool drains and joins here (when nothing else holds it), then the earlier logger
  // is let go, so its file closes on this thread.
  previous_pool.reset();
  previous_logger.reset();
  return std::nullopt;
}
} // namespace tarnwick::core::logger
