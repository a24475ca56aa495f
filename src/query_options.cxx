// The options object of query.
#include "src/query_options.hxx"

#include "src/js_readers.hxx"

#include <fmt/core.h>

#include <cmath>
#include <cstdint>

namespace norvik {
namespace {
// More parameters than any statement has placeholders for; the length is checked before a single
// entry is read, so a sparse array of billions of holes is refused at once.
constexpr std::uint32_t max_positional_parameters = 65535;

std::vector<JsonText>
jsToPositionalParameters(Napi::Env env, Napi::Value value)
{
  std::vector<JsonText> list;
  if (isAbsent(value)) {
    return list;
  }
  // Length() throws for a value that is not an array.
  auto array = value.As<Napi::Array>();
  if (const auto length = array.Length(); length > max_positional_parameters) {
    throw Napi::RangeError::New(
      env,
      fmt::format(R"(The query option "positional_parameters" holds {} entries; at most {} are accepted)",
                  length,
                  max_positional_parameters));
  }
  for (std::uint32_t index = 0; index < array.Length() && index < max_positional_parameters; ++index) {
    auto text = jsToString(array.Get(index));
    const bool empty = text.empty();
    list.emplace_back(std::move(text));
    // An entry without JSON text (a hole, undefined, null) makes the query fail on it: the
    // entries after it would never be looked at.
    if (empty) {
      break;
    }
  }
  return list;
}

std::optional<std::chrono::milliseconds>
jsToQueryTimeout(Napi::Env env, Napi::Value value)
{
  if (value.IsUndefined()) {
    return std::nullopt;
  }
  if (value.IsNull()) {
    return std::chrono::milliseconds{ 0 };
  }
  if (!value.IsNumber() || !std::isfinite(value.As<Napi::Number>().DoubleValue())) {
    throw Napi::TypeError::New(env, R"(The query option "timeout" must be a finite number of milliseconds)");
  }
  return jsToMilliseconds(value);
}

// Number conversion as for any count, but only a finite integer that names one of the exported
// values is taken: "request_plus" (NaN), 1.5 or 257 name nothing, and would otherwise read as
// some other consistency than the caller asked for.
tarnwick::core::quellar::query_scan_consistency
jsToScanConsistency(Napi::Env env, Napi::Value value)
{
  namespace quellar = tarnwick::core::quellar;
  // null reads as 0, as number conversion has it
  const double number = value.ToNumber().DoubleValue();
  if (number == static_cast<double>(quellar::query_scan_consistency::not_bounded)) {
    return quellar::query_scan_consistency::not_bounded;
  }
  if (number == static_cast<double>(quellar::query_scan_consistency::request_plus)) {
    return quellar::query_scan_consistency::request_plus;
  }
  throw Napi::RangeError::New(env,
                              R"(The query option "scan_consistency" must be a value of )"
                              R"(quellar_query_scan_consistency: 0 (not_bounded) or 1 (request_plus))");
}
} // namespace

tarnwick::core::quellar::query_options
jsToQueryOptions(Napi::Value value)
{
  namespace quellar = tarnwick::core::quellar;
  auto env = value.Env();
  auto object = value.ToObject();
  quellar::query_options options{};
  options.statement = jsToString(object.Get("statement"));
  options.database_name = jsToOptionalString(object.Get("database_name"));
  options.scope_name = jsToOptionalString(object.Get("scope_name"));
  options.priority = jsToOptionalBool(object.Get("priority"));
  options.positional_parameters = jsToPositionalParameters(env, object.Get("positional_parameters"));
  options.named_parameters = jsToJsonTextMap(object.Get("named_parameters"));
  options.read_only = jsToOptionalBool(object.Get("read_only"));
  if (auto v = object.Get("scan_consistency"); !v.IsUndefined()) {
    options.scan_consistency = jsToScanConsistency(env, v);
  }
  options.raw = jsToJsonTextMap(object.Get("raw"));
  options.timeout = jsToQueryTimeout(env, object.Get("timeout"));
  return options;
}
} // namespace norvik
