/*
 * Holds the process's main logger, custom callback and protocol logger, and routes log statements
 * to them. Log sites ask the should_log functions first and then call a write function, both
 * reading a slot through the calling thread's cached copy. Functions that create, replace or
 * remove an output change its slot under the slot's mutex, which makes each thread refresh its
 * copy at its next read. The spdlog registry is kept beside the slots: level changes and level
 * queries go through it, so they reach only registered loggers.
 */
#include "core/logger/logger.hxx"

#include "core/logger/cached_slot.hxx"
#include "core/logger/level_translation.hxx"
#include "core/logger/log_pattern.hxx"
#include "core/logger/logger_names.hxx"
#include "core/logger/protocol_logger_slot.hxx"

#include <spdlog/details/registry.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

namespace tarnwick::core::logger {
namespace {
// Never defined, since they only tell the slots apart. The main and protocol slots hold the same
// type, and with one shared tag they would also share a single per-thread cache.
struct main_logger_tag;
struct custom_logger_tag;
struct protocol_logger_tag;

// The three process-wide outputs. All three are constant-initialised, so they outlive the
// logging library's own statics.
cached_slot<spdlog::logger, main_logger_tag> main_slot{};
cached_slot<custom_log_callback, custom_logger_tag> custom_slot{};
cached_slot<spdlog::logger, protocol_logger_tag> protocol_slot{};

spdlog::string_view_t
to_library_text(std::string_view text)
{
  return { text.data(), text.size() };
}

// Makes `logger` the main logger and the registry's entry of the main logger name.
void
replace_main_logger(std::shared_ptr<spdlog::logger> logger)
{
  // Declared outside the update so that the old logger is released after the slot's mutex is
  // unlocked.
  std::shared_ptr<spdlog::logger> previous;
  main_slot.update([&](std::shared_ptr<spdlog::logger>& slot) {
    // Registering a name that is already present throws, so the old entry goes first. The slot's
    // mutex is taken before the registry's here; keep that order elsewhere.
    spdlog::drop(main_logger_name);
    if (logger) {
      previous = std::exchange(slot, logger);
      spdlog::register_logger(std::move(logger));
    }
  });
}

std::shared_ptr<spdlog::logger>
make_main_logger(spdlog::sink_ptr sink, spdlog::level::level_enum lvl)
{
  auto logger = std::make_shared<spdlog::logger>(main_logger_name, std::move(sink));
  logger->set_level(lvl);
  logger->set_pattern(log_pattern, spdlog::pattern_time_type::local);
  return logger;
}
} // namespace

std::shared_ptr<spdlog::logger>
store_protocol_logger(std::shared_ptr<spdlog::logger> logger)
{
  // Changes the slot only; the registry entry comes from build_logger. The earlier logger is
  // handed back so that the caller decides when it is destroyed.
  return protocol_slot.exchange(std::move(logger));
}

void
write(const char* file, int line, const char* function, level lvl, std::string_view message)
{
  // The copy keeps the logger alive for the whole call even if another thread replaces it
  // meanwhile.
  const auto logger = main_slot.get();
  if (!logger) {
    return;
  }
  const auto library_level = to_library_level(lvl);
  if (logger->should_log(library_level) || logger->should_backtrace()) {
    // Passed as finished text, not as a format string, so braces in the message are written as
    // they are.
    logger->log(spdlog::source_loc{ file, line, function }, library_level, to_library_text(message));
  }
}

void
write_custom(const char* file, int line, const char* function, level lvl, std::string_view message)
{
  // A copy: the callback may log itself, which may refresh this thread's cached reference.
  const auto callback = custom_slot.get();
  // The slot can hold a callback object that is itself empty, and calling that would throw.
  if (!callback || !*callback) {
    return;
  }
  (*callback)(message, lvl, log_location{ file, function, line });
}

void
write_protocol(const char* file, int line, const char* function, std::string_view message)
{
  const auto logger = protocol_slot.get();
  if (!logger) {
    return;
  }
  if (logger->should_log(spdlog::level::trace) || logger->should_backtrace()) {
    logger->log(spdlog::source_loc{ file, line, function }, spdlog::level::trace, to_library_text(message));
  }
}

bool
should_log(level lvl)
{
  const auto& logger = main_slot.cached();
  return logger && logger->should_log(to_library_level(lvl));
}

bool
should_log_custom()
{
  const auto& callback = custom_slot.cached();
  return callback && *callback;
}

bool
should_log_anywhere(level lvl)
{
  // The callback takes every level, so an installed one makes this true whatever `lvl` is.
  return should_log_custom() || should_log(lvl);
}

bool
should_log_protocol()
{
  return static_cast<bool>(protocol_slot.cached());
}

bool
is_initialized()
{
  return static_cast<bool>(main_slot.cached());
}

void
create_console_logger()
{
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
  replace_main_logger(make_main_logger(std::move(sink), spdlog::level::info));
}

void
create_blackhole_logger()
{
  // The sink needs no lock because it discards everything. Level off makes should_log refuse trace
  // to critical, so the macros skip formatting, while is_initialized still answers true.
  auto sink = std::make_shared<spdlog::sinks::null_sink_st>();
  replace_main_logger(make_main_logger(std::move(sink), spdlog::level::off));
}

void
install_main_logger(std::shared_ptr<spdlog::logger> logger)
{
  // A logger from build_logger is already registered under the main name; it is dropped and
  // registered again together with the slot change.
  replace_main_logger(std::move(logger));
}

void
set_log_levels(level lvl)
{
  const auto library_level = to_library_level(lvl);
  // The registry holds its own mutex during this call, so the lambda must not register or drop
  // loggers. It warns through the logger it was given, as the macros could take a slot mutex in
  // the reverse order.
  spdlog::apply_all([library_level](std::shared_ptr<spdlog::logger> logger) {
    const auto target = logger->name() == protocol_logger_name ? spdlog::level::trace : library_level;
    try {
      logger->set_level(target);
    } catch (const spdlog::spdlog_ex& e) {
      logger->warn("Exception caught when attempting to change the verbosity of logger {} to spdlog level {}. "
                   "e.what()={}",
                   logger->name(),
                   spdlog::level::to_string_view(library_level),
                   e.what());
    }
  });
  flush();
}

void
flush()
{
  if (const auto logger = main_slot.get(); logger) {
    logger->flush();
  }
}

void
shutdown()
{
  // Has to come before the slot is emptied, because flush finds the logger through that slot.
  flush();
  const auto previous_main = main_slot.exchange(nullptr);
  // An asynchronous protocol logger would outlive the worker pool that the library's shutdown
  // releases, and every later traffic line would then end in a library error.
  const auto previous_protocol = protocol_slot.exchange(nullptr);
  // The library's shutdown drains and joins the worker pool. Holding the loggers until then lets
  // the worker write what is queued, and their files close here rather than on the worker.
  spdlog::shutdown();
}

void
set_custom_logger(custom_log_callback callback)
{
  custom_slot.exchange(std::make_shared<custom_log_callback>(std::move(callback)));
}

void
clear_custom_logger()
{
  // A write_custom call already running on another thread has its own copy, so the callback may
  // still be running after this returns.
  custom_slot.exchange(nullptr);
}

void
release_loggers()
{
  // Leaves the slot's value alone and uses update for its mutex, so the drop cannot fall between
  // the drop and the registration in replace_main_logger. The main logger keeps writing but no
  // longer follows set_log_levels.
  main_slot.update([](std::shared_ptr<spdlog::logger>& /* slot */) { spdlog::drop(main_logger_name); });
  spdlog::drop(protocol_logger_name);
  protocol_slot.exchange(nullptr);
}

void
register_library_logger(std::shared_ptr<spdlog::logger> logger)
{
  // Copied, because the logger is moved away below and the catch block still needs its name. The
  // pointer must not be null.
  const auto name = logger->name();
  if (is_initialized()) {
    TW_LOG_DEBUG("Registering logger {}", name);
  }
  try {
    spdlog::register_logger(std::move(logger));
  } catch (const spdlog::spdlog_ex& e) {
    if (is_initialized()) {
      TW_LOG_WARNING("Exception caught when attempting to register the logger {} in the spdlog registry. The "
                     "verbosity of this logger cannot be changed at runtime. e.what()={}",
                     name,
                     e.what());
    }
  }
}

void
drop_logger(const std::string& name)
{
  // Releases the registry's reference only; a logger held in a slot goes on receiving lines.
  spdlog::drop(name);
}

spdlog::logger*
main_logger()
{
  // The pointer is kept alive by this thread's cached copy, so after a replacement the thread's
  // next log call may invalidate it.
  return main_slot.cached().get();
}

level
lowest_registered_level()
{
  // Stays off when nothing is registered. With main at info and protocol at trace the result is
  // trace.
  auto lowest = spdlog::level::off;
  spdlog::apply_all([&lowest](std::shared_ptr<spdlog::logger> logger) { lowest = std::min(lowest, logger->level()); });
  return from_library_level(lowest);
}

bool
all_loggers_at_level(level lvl)
{
  const auto expected = to_library_level(lvl);
  // An empty registry gives true. A registered protocol logger at trace makes the answer false for
  // info, even right after set_log_levels(info).
  bool same = true;
  spdlog::apply_all(
    [&same, expected](std::shared_ptr<spdlog::logger> logger) { same = same && logger->level() == expected; });
  return same;
}

level
level_from_name(std::string_view name)
{
  // An unknown name and "off" give the same result, so a caller cannot tell them apart.
  return from_library_level(spdlog::level::from_str(std::string{ name }));
}
} // namespace tarnwick::core::logger
