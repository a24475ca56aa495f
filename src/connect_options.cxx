// The credentials, security and DNS objects that connect takes.
#include "src/connect_options.hxx"

#include "src/js_readers.hxx"

#include "core/utils/duration_parser.hxx"
#include "core/utils/shown_text.hxx"

#include <fmt/core.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace norvik {
namespace {
// The caller's text quoted as errors show outside text, beside the parser's reason (which does so
// too).
[[noreturn]] void
throwDurationError(Napi::Env env, const char* format, const std::string& text, const std::exception& e)
{
  throw Napi::Error::New(env, fmt::format(fmt::runtime(format), tarnwick::core::utils::shown_text(text), e.what()));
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

// Number conversion, refused unless it is finite and its integer part lies in [0, most]: the
// field would otherwise hold some other value than the one given (a port cut to 16 bits, a
// negative wait).
std::int64_t
jsToBoundedInteger(Napi::Value value, std::int64_t most, const char* refusal)
{
  const double number = value.ToNumber().DoubleValue();
  if (!std::isfinite(number) || std::trunc(number) < 0 || std::trunc(number) > static_cast<double>(most)) {
    throw Napi::RangeError::New(value.Env(), refusal);
  }
  return static_cast<std::int64_t>(number);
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
    options.trust_certificate_value_name = "trustOnlyPemString";
    security.trust_only_pem_string = true;
    security.trust_only_nimbra = false;
  }
  if (auto v = object.Get("trustOnlyCertificates"); !isAbsent(v)) {
    security.trust_only_certificates = jsToStringList(v);
    security.trust_only_certificates_name = "trustOnlyCertificates";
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
  std::chrono::milliseconds timeout{ 0 };
  if (auto v = object.Get("dnsSrvTimeout"); !isAbsent(v)) {
    timeout = std::chrono::milliseconds{ jsToBoundedInteger(
      v,
      std::numeric_limits<std::int64_t>::max() / 1'000'000,
      R"(The DNS option "dnsSrvTimeout" must be a number of milliseconds from 0 up, or a duration text)") };
  }
  std::uint16_t port = 0;
  if (auto v = object.Get("port"); !isAbsent(v)) {
    port = static_cast<std::uint16_t>(jsToBoundedInteger(
      v, std::numeric_limits<std::uint16_t>::max(), R"(The DNS option "port" must be a number from 0 to 65535)"));
  }
  auto nameserver = jsToString(object.Get("nameserver"));
  return tarnwick::core::io::dns::dns_config{ std::move(nameserver), port, timeout };
}
} // namespace norvik
