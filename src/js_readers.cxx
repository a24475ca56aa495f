/*
 * Converts values handed over by JavaScript into the C++ types of the core's options. Except for
 * the boolean one, the optional readers settle only undefined themselves and leave null and
 * conversion to their plain counterparts, so each of those rules sits in one place. Conversions
 * and element reads can run script (toString, valueOf, getters), so the readers belong on the
 * JavaScript thread.
 */
#include "src/js_readers.hxx"

#include <cstdint>

namespace norvik {
bool
isAbsent(Napi::Value value)
{
  return value.IsUndefined() || value.IsNull();
}

std::string
jsToString(Napi::Value value)
{
  if (isAbsent(value)) {
    return {};
  }
  return value.ToString().Utf8Value();
}

std::optional<std::string>
jsToOptionalString(Napi::Value value)
{
  if (value.IsUndefined()) {
    return std::nullopt;
  }
  return jsToString(value);
}

// Truthiness decides, so the string "false" gives true; null gives a set false, not an empty
// optional.
std::optional<bool>
jsToOptionalBool(Napi::Value value)
{
  if (value.IsUndefined()) {
    return std::nullopt;
  }
  if (value.IsNull()) {
    return false;
  }
  return value.ToBoolean().Value();
}

std::int64_t
jsToInteger(Napi::Value value)
{
  return value.ToNumber().Int64Value();
}

std::chrono::milliseconds
jsToMilliseconds(Napi::Value value)
{
  if (isAbsent(value)) {
    return std::chrono::milliseconds{ 0 };
  }
  return std::chrono::milliseconds{ jsToInteger(value) };
}

std::optional<std::chrono::milliseconds>
jsToOptionalMilliseconds(Napi::Value value)
{
  if (value.IsUndefined()) {
    return std::nullopt;
  }
  return jsToMilliseconds(value);
}

std::vector<std::string>
jsToStringList(Napi::Value value)
{
  std::vector<std::string> list;
  if (isAbsent(value)) {
    return list;
  }
  // Length() throws for a value that is not an array.
  auto array = value.As<Napi::Array>();
  for (std::uint32_t index = 0; index < array.Length(); ++index) {
    list.push_back(jsToString(array.Get(index)));
  }
  return list;
}

std::optional<std::vector<std::string>>
jsToOptionalStringList(Napi::Value value)
{
  if (value.IsUndefined()) {
    return std::nullopt;
  }
  return jsToStringList(value);
}

std::vector<JsonText>
jsToJsonTextList(Napi::Value value)
{
  std::vector<JsonText> list;
  // The returned list lives for the whole loop, so its strings can be moved out.
  for (auto& text : jsToStringList(value)) {
    list.emplace_back(std::move(text));
  }
  return list;
}

std::map<std::string, JsonText>
jsToJsonTextMap(Napi::Value value)
{
  std::map<std::string, JsonText> map;
  if (isAbsent(value)) {
    return map;
  }
  // A primitive is wrapped rather than refused: the string "ab" yields the keys "0" and "1".
  auto object = value.ToObject();
  auto names = object.GetPropertyNames();
  for (std::uint32_t index = 0; index < names.Length(); ++index) {
    auto key = names.Get(index);
    // A key whose value is undefined or null stays in the map, with empty text.
    map.try_emplace(jsToString(key), jsToString(object.Get(key)));
  }
  return map;
}
} // namespace norvik
