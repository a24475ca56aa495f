// The module's front door: registration, initialisation and the two logger functions.
#include "src/connection.hxx"
#include "src/constants.hxx"
#include "src/module_instance_data.hxx"
#include "src/query_result.hxx"

#include "core/logger/logger.hxx"
#include "core/meta/version.hxx"

#include <napi.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <string>

namespace norvik {
namespace {
constexpr const char* kVersion = "1.0.0-beta";

// Compares the whole text, case included: "warn" gives warn, while "WARN", "warning" and an empty
// value end at off, as an unset variable does.
tarnwick::core::logger::level
levelFromEnvironment()
{
  using tarnwick::core::logger::level;
  const char* text = std::getenv("TWPPLOGLEVEL");
  if (text == nullptr) {
    return level::off;
  }
  const std::string value{ text };
  if (value == "trace") {
    return level::trace;
  }
  if (value == "debug") {
    return level::debug;
  }
  if (value == "info") {
    return level::info;
  }
  if (value == "warn") {
    return level::warn;
  }
  if (value == "err") {
    return level::err;
  }
  if (value == "critical") {
    return level::critical;
  }
  return level::off;
}

// spdlog's settings belong to the process, so a worker that loads the module applies them again
// for everyone.
void
setUpLogging()
{
  spdlog::set_pattern("[%Y-%m-%d %T.%e] [%P,%t] [%^%l%$] %oms, %v", spdlog::pattern_time_type::local);
  const auto level = levelFromEnvironment();
  if (level != tarnwick::core::logger::level::off) {
    tarnwick::core::logger::create_console_logger();
  }
  // The cast keeps the bare number, so the core's levels must be numbered as spdlog's are.
  spdlog::set_level(static_cast<spdlog::level::level_enum>(level));
  tarnwick::core::logger::set_log_levels(level);
}

// Builds the error without throwing it; the logger functions hand it back as their return value.
Napi::Value
unexpectedError(Napi::Env env)
{
  return Napi::Error::New(env, "Unexpected C++ error").Value();
}
} // namespace

// Failures are returned, not thrown: the caller gets null or an Error object and has to look at
// which it is.
Napi::Value
enableProtocolLogger(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  try {
    // A value that refuses string conversion, such as a symbol, throws here and is answered with
    // the general error below.
    const std::string filename = info[0].ToString().Utf8Value();
    if (filename.empty()) {
      // no protocol logger is asked for: nothing is created, and that is no failure
      return env.Null();
    }
    tarnwick::core::logger::configuration configuration{};
    configuration.filename = filename;
    configuration.buffer_size = 8192;
    configuration.cycle_size = 104857600;
    configuration.synchronous = false;
    configuration.console = true;
    configuration.log_level = tarnwick::core::logger::level::info;
    configuration.console_log_level = tarnwick::core::logger::level::trace;
    configuration.sink = nullptr;
    // A file that cannot be created is told by the logging library's text, which names the file
    // and the file system's reason; the earlier protocol logger, if any, stays.
    if (auto failure = tarnwick::core::logger::create_protocol_logger(configuration); failure) {
      return Napi::Error::New(env, *failure).Value();
    }
    return env.Null();
  } catch (...) {
    return unexpectedError(env);
  }
}

Napi::Value
shutdownLogger(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  try {
    tarnwick::core::logger::shutdown();
    return env.Null();
  } catch (...) {
    return unexpectedError(env);
  }
}

Napi::Object
initModule(Napi::Env env, Napi::Object exports)
{
  // Comes first so that the debug message at the end already obeys the chosen level.
  setUpLogging();
  // Must precede the class definitions: QueryResult::defineClass stores its constructor in this
  // record, and moduleInstanceData ends the process when there is none.
  attachModuleInstanceData(env);
  exportConstants(env, exports);
  Connection::defineClass(env, exports);
  QueryResult::defineClass(env, exports);

  exports.Set("twppVersion", Napi::String::New(env, kVersion));
  exports.Set("twppMetadata", Napi::String::New(env, tarnwick::core::meta::build_info_json()));
  exports.Set("enableProtocolLogger", Napi::Function::New(env, enableProtocolLogger, "enableProtocolLogger"));
  exports.Set("shutdownLogger", Napi::Function::New(env, shutdownLogger, "shutdownLogger"));
  TW_LOG_DEBUG("tarnwick_impl {} loaded: {}", kVersion, tarnwick::core::meta::build_info_line());
  return exports;
}
} // namespace norvik

// Node finds this function by its exact name and calls it for each environment that loads the
// module, so initModule may run several times in one process. RegisterModule turns a Napi::Error
// thrown inside into a JavaScript exception.
extern "C" NAPI_MODULE_EXPORT napi_value
napi_register_module_v1(napi_env env, napi_value exports)
{
  return Napi::RegisterModule(env, exports, norvik::initModule);
}

// Also looked up by name: Node asks it which Node-API version the module expects, and the answer
// is fixed when the module is built.
extern "C" NAPI_MODULE_EXPORT int32_t
node_api_module_get_api_version_v1(void)
{
  return NAPI_VERSION;
}
