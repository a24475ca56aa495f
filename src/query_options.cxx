// The options object of query.
#include "src/query_options.hxx"

#include "src/js_readers.hxx"

namespace norvik {
tarnwick::core::quellar::query_options
jsToQueryOptions(Napi::Value value)
{
  namespace quellar = tarnwick::core::quellar;
  auto object = value.ToObject();
  quellar::query_options options{};
  options.statement = jsToString(object.Get("statement"));
  options.database_name = jsToOptionalString(object.Get("database_name"));
  options.scope_name = jsToOptionalString(object.Get("scope_name"));
  options.priority = jsToOptionalBool(object.Get("priority"));
  options.positional_parameters = jsToJsonTextList(object.Get("positional_parameters"));
  options.named_parameters = jsToJsonTextMap(object.Get("named_parameters"));
  options.read_only = jsToOptionalBool(object.Get("read_only"));
  if (auto v = object.Get("scan_consistency"); !v.IsUndefined()) {
    // Only the low 8 bits name the enumeration value; null reads as 0.
    options.scan_consistency = static_cast<quellar::query_scan_consistency>(static_cast<std::uint8_t>(jsToInteger(v)));
  }
  options.raw = jsToJsonTextMap(object.Get("raw"));
  options.timeout = jsToOptionalMilliseconds(object.Get("timeout"));
  return options;
}
} // namespace norvik
