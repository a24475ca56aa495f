// Core failures as JavaScript Error objects, handed to JavaScript as values, never thrown.
#include "src/errors.hxx"

#include "core/quellar/error.hxx"
#include "core/utils/json.hxx"

#include <string_view>

namespace norvik {
namespace {
// The Quellar client category: its codes are the client's own outcomes, not the server's.
bool
isClientCategory(const std::error_category& category)
{
  const std::string_view name{ category.name() };
  return name.find("client_errc") != std::string_view::npos;
}
} // namespace

Napi::Value
errorCodeToJs(Napi::Env env, std::error_code ec)
{
  return errorCodeToJs(env, ec, {});
}

Napi::Value
errorCodeToJs(Napi::Env env, std::error_code ec, std::string_view detail)
{
  if (ec.value() == 0) {
    return env.Null();
  }
  auto message = ec.message();
  if (!detail.empty()) {
    message.append(": ").append(detail);
  }
  auto error = Napi::Error::New(env, message).Value();
  error.Set("code", Napi::Number::New(env, ec.value()));
  return error;
}

Napi::Value
quellarErrorToJs(Napi::Env env, const tarnwick::core::quellar::error& error)
{
  if (error.ec.value() == 0) {
    return env.Null();
  }
  const auto categoryMessage = error.ec.message();
  auto object = Napi::Error::New(env, categoryMessage).Value();
  object.Set(isClientCategory(error.ec.category()) ? "client_err_code" : "core_err_code",
             Napi::String::New(env, categoryMessage));
  object.Set("code", Napi::Number::New(env, error.ec.value()));
  object.Set("message", Napi::String::New(env, error.message));
  object.Set("ctx", Napi::String::New(env, tarnwick::core::utils::json::json_to_text(error.ctx())));
  object.Set("message_and_ctx", Napi::String::New(env, error.message_with_ctx()));
  if (error.properties) {
    auto properties = Napi::Object::New(env);
    properties.Set("code", Napi::Number::New(env, error.properties->code));
    properties.Set("server_message", Napi::String::New(env, error.properties->server_message));
    object.Set("query_error_properties", properties);
  }
  return object;
}
} // namespace norvik
