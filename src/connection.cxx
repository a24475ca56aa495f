// Connection: connect, shutdown and the operations that run on its instance.
#include "src/connection.hxx"

#include "src/connect_options.hxx"
#include "src/errors.hxx"
#include "src/instance.hxx"
#include "src/module_instance_data.hxx"
#include "src/thread_safe_callback.hxx"

#include "core/origin.hxx"
#include "core/utils/connection_string.hxx"
#include "core/utils/join_strings.hxx"

#include <fmt/core.h>

#include <future>
#include <utility>

namespace norvik {
void
Connection::defineClass(Napi::Env env, Napi::Object exports)
{
  auto constructor = DefineClass(env,
                                 "Connection",
                                 {
                                   InstanceMethod<&Connection::jsConnect>("connect"),
                                   InstanceMethod<&Connection::jsShutdown>("shutdown"),
                                   InstanceMethod<&Connection::jsOpenBucket>("openBucket"),
                                 });
  exportClass(exports, "Connection", constructor, moduleInstanceData(env).connectionConstructor);
}

Connection::Connection(const Napi::CallbackInfo& info)
  : Napi::ObjectWrap<Connection>{ info }
{
}

Instance&
Connection::instance(Napi::Env env)
{
  if (!instance_) {
    throw Napi::Error::New(env, "Connection is not connected");
  }
  return *instance_;
}

Napi::Value
Connection::jsConnect(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  const auto text = info[0].ToString().Utf8Value();
  auto parsed = tarnwick::core::utils::parse_connection_string(text, tarnwick::core::cluster_options{});
  if (!parsed.warnings.empty()) {
    throw Napi::Error::New(
      env,
      fmt::format("Invalid option(s) found. Details: {}", tarnwick::core::utils::join_strings(parsed.warnings, ",")));
  }
  if (parsed.error) {
    throw Napi::Error::New(env, fmt::format("Error parsing connection string. Details: {}", *parsed.error));
  }
  auto credentials = jsToCredentials(info[1]);
  auto& options = parsed.options;
  // The security and DNS objects are read before the instance exists, so that one that throws
  // leaves nothing behind.
  if (!info[2].IsNull()) {
    applySecurityOptions(info[2], options);
  }
  if (!options.trust_certificate.empty()) {
    options.security_options.trust_only_pem_file = true;
  }
  if (!info[3].IsNull()) {
    applyDnsOptions(info[3], options);
  }
  const tarnwick::core::origin origin{ std::move(credentials), parsed };

  // A second connect replaces the first instance, whose cluster is closed now; its QueryResults
  // keep what is left of it until they go.
  if (instance_) {
    instance_->cluster().close([] {});
    instance_.reset();
  }
  instance_ = Instance::create(moduleInstanceData(env).state());

  std::promise<std::error_code> opened;
  auto answer = opened.get_future();
  instance_->cluster().open_in_background(origin, [&opened](std::error_code ec) { opened.set_value(ec); });
  return errorCodeToJs(env, answer.get());
}

Napi::Value
Connection::jsShutdown(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  auto& instance = this->instance(env);
  ThreadSafeCallback callback{ env, info[0], "twShutdownCallback" };
  Ref();
  instance.cluster().close([this, callback = std::move(callback)]() mutable {
    callback.deliver([this](Napi::Env env, Napi::Function function) {
      Unref();
      callJs(env, function, { env.Null() });
    });
  });
  return env.Null();
}

Napi::Value
Connection::jsOpenBucket(const Napi::CallbackInfo& info)
{
  auto env = info.Env();
  auto& instance = this->instance(env);
  const auto name = info[0].ToString().Utf8Value();
  ThreadSafeCallback callback{ env, info[1], "twOpenBucketCallback" };
  Ref();
  instance.cluster().open_bucket(name, [this, callback = std::move(callback)](std::error_code ec) mutable {
    callback.deliver([this, ec](Napi::Env env, Napi::Function function) {
      Unref();
      callJs(env, function, { errorCodeToJs(env, ec) });
    });
  });
  return env.Null();
}
} // namespace norvik
