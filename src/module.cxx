// The module's front door: registration, initialisation and the two logger functions.
#include "src/module_instance_data.hxx"

#include "core/logger/logger.hxx"
#include "core/meta/version.hxx"

#include <napi.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <string>

namespace norvik {
namespace {
constexpr const char* kVersion = "1.0.0-beta";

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

void
setUpLogging()
{
  spdlog::set_pattern("[%Y-%m-%d %T.%e] [%P,%t] [%^%l%$] %oms, %v", spdlog::pattern_time_type::local);
  const auto level = levelFromEnvironment();
  if (level != tarnwick::core::logger::level::off) {
    tarnwick::core::logger::create_console_logger();
  }
  spdlog::set_level(static_cast<spdlog::level::level_enum>(level));
  tarnwick::core::logger::set_log_levels(level);
}

void
finalizeInstanceData(napi_env /* env */, void* data, void* /* hint */)
{
  delete static_cast<ModuleInstanceData*>(data);
}

void
attachInstanceData(Napi::Env env)
{
  auto* data = new ModuleInstanceData{};
  if (napi_set_instance_data(env, data, finalizeInstanceData, nullptr) != napi_ok) {
    delete data;
    napi_fatal_error(
      "norvik::initModule", NAPI_AUTO_LENGTH, "unable to attach the module's instance data", NAPI_AUTO_LENGTH);
  }
}

Napi::Value
unexpectedError(Napi::Env env)
{
  return Napi::Error::New(env, "Unexpected C++ error").Value();
}
} // namespace

ModuleInstanceData&
moduleInstanceData(Napi::Env env)
{
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok || data == nullptr) {
    napi_fatal_error(
      "norvik::moduleInstanceData", NAPI_AUTO_LENGTH, "the module's instance data is missing", NAPI_AUTO_LENGTH);
  }
  return *static_cast<ModuleInstanceData*>(data);
}

Napi::Value
enableProtocolLogger(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  try {
    const std::string filename = info[0].ToString().Utf8Value();
    tarnwick::core::logger::configuration configuration{};
    configuration.filename = filename;
    configuration.buffer_size = 8192;
    configuration.cycle_size = 104857600;
    configuration.synchronous = false;
    configuration.console = true;
    configuration.log_level = tarnwick::core::logger::level::info;
    configuration.console_log_level = tarnwick::core::logger::level::trace;
    configuration.sink = nullptr;
    // An empty name answers "File name is missing"; like every other outcome it stays here.
    (void)tarnwick::core::logger::create_protocol_logger(configuration);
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
  setUpLogging();
  attachInstanceData(env);

  // The constant tables (retry_reason, quellar_query_scan_consistency, quellar_errc,
  // quellar_client_errc) and the classes Connection and QueryResult are exported here, in that
  // order, before the version strings.

  exports.Set("twppVersion", Napi::String::New(env, kVersion));
  exports.Set("twppMetadata", Napi::String::New(env, tarnwick::core::meta::build_info_json()));
  exports.Set("enableProtocolLogger", Napi::Function::New(env, enableProtocolLogger, "enableProtocolLogger"));
  exports.Set("shutdownLogger", Napi::Function::New(env, shutdownLogger, "shutdownLogger"));
  TW_LOG_DEBUG("tarnwick_impl {} loaded: {}", kVersion, tarnwick::core::meta::build_info_line());
  return exports;
}
} // namespace norvik

extern "C" NAPI_MODULE_EXPORT napi_value
napi_register_module_v1(napi_env env, napi_value exports)
{
  return Napi::RegisterModule(env, exports, norvik::initModule);
}

extern "C" NAPI_MODULE_EXPORT int32_t
node_api_module_get_api_version_v1(void)
{
  return NAPI_VERSION;
}
