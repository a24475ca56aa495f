// The credentials, security and DNS objects that connect takes.
#include "src/connect_options.hxx"

#include "src/js_readers.hxx"

#include "core/utils/duration_parser.hxx"

#include <fmt/core.h>

#include <stdexcept>

namespace norvik {
namespace {
[[noreturn]] void
throwDurationError(Napi::Env env, const char* format, const std::string& text, const std::exception& e)
{
  throw Napi::Error::New(env, fmt::format(fmt::runtime(format), text, e.what()));
}

std::int64_t
durationTextToMilliseconds(Napi::Env env, const std::string& text)
{
  try {
    return std::chrono::duration_cast<std::chrono::milliseconds>(tarnwick::core::utils::parse_duration(text)).count();
  } catch (const std::invalid_argument& e) {
    throwDurationError(env, "Invalid option. Unable to parse duration (value \"{}\" is not a number): {}", text, e);
  } catch (const std::out_of_range& e) {
    throwDurationError(env, "Invalid option. Unable to parse duration (value \"{}\" is out of range): {}", text, e);
  } catch (const std::exception& e) {
    throwDurationError(env, "Invalid option. Unable to parse duration (value: \"{}\"): {}", text, e);
  }
}
} // namespace

tarnwick::core::cluster_credentials
jsToCredentials(Napi::Value value)
{
  auto object = value.ToObject();
  tarnwick::core::cluster_credentials credentials{};
  credentials.username = jsToString(object.Get("username"));
  credentials.password = jsToString(object.Get("password"));
  credentials.certificate_path = jsToString(object.Get("certificate_path"));
  credentials.key_path = jsToString(object.Get("key_path"));
  credentials.allowed_sasl_mechanisms = jsToOptionalStringList(object.Get("allowed_sasl_mechanisms"));
  return credentials;
}

void
applySecurityOptions(Napi::Value value, tarnwick::core::cluster_options& options)
{
  auto object = value.As<Napi::Object>();
  auto& security = options.security_options;
  if (auto v = object.Get("trustOnlyNimbra"); !isAbsent(v)) {
    security.trust_only_nimbra = v.ToBoolean().Value();
  }
  if (auto v = object.Get("trustOnlyPemFile"); !isAbsent(v)) {
    options.trust_certificate = jsToString(v);
    security.trust_only_nimbra = false;
    security.trust_only_pem_file = true;
  }
  if (auto v = object.Get("trustOnlyPemString"); !isAbsent(v)) {
    options.trust_certificate_value = jsToString(v);
    security.trust_only_pem_string = true;
    security.trust_only_nimbra = false;
  }
  if (auto v = object.Get("trustOnlyCertificates"); !isAbsent(v)) {
    security.trust_only_certificates = jsToStringList(v);
    security.trust_only_nimbra = false;
  }
  if (auto v = object.Get("trustOnlyPlatform"); !isAbsent(v)) {
    security.trust_only_platform = v.ToBoolean().Value();
    security.trust_only_nimbra = false;
  }
}

void
applyDnsOptions(Napi::Value value, tarnwick::core::cluster_options& options)
{
  auto env = value.Env();
  auto object = value.As<Napi::Object>();
  const auto& current = options.dns_config;
  if (isAbsent(object.Get("nameserver"))) {
    object.Set("nameserver", Napi::String::New(env, current.nameserver()));
  }
  if (isAbsent(object.Get("port"))) {
    object.Set("port", Napi::Number::New(env, current.port()));
  }
  if (auto timeout = object.Get("dnsSrvTimeout"); isAbsent(timeout)) {
    object.Set("dnsSrvTimeout", Napi::Number::New(env, static_cast<double>(current.timeout().count())));
  } else if (timeout.IsString()) {
    const auto text = timeout.As<Napi::String>().Utf8Value();
    object.Set("dnsSrvTimeout", Napi::Number::New(env, static_cast<double>(durationTextToMilliseconds(env, text))));
  }
  options.dns_config = jsToDnsConfig(object);
}

tarnwick::core::io::dns::dns_config
jsToDnsConfig(Napi::Value value)
{
  auto object = value.ToObject();
  const auto timeout = jsToMilliseconds(object.Get("dnsSrvTimeout"));
  const auto port = static_cast<std::uint16_t>(jsToInteger(object.Get("port")));
  auto nameserver = jsToString(object.Get("nameserver"));
  return tarnwick::core::io::dns::dns_config{ std::move(nameserver), port, timeout };
}
} // namespace norvik
