#pragma once

// Typed readers of JavaScript values. Undefined means absent, null the target's empty value, and
// anything else goes through JavaScript's own conversions, whose exceptions are thrown on.

#include "core/utils/json_string.hxx"

#include <napi.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvik {
using JsonText = tarnwick::core::json_string;

[[nodiscard]] bool
isAbsent(Napi::Value value);

[[nodiscard]] std::string
jsToString(Napi::Value value);

[[nodiscard]] std::optional<std::string>
jsToOptionalString(Napi::Value value);

[[nodiscard]] std::optional<bool>
jsToOptionalBool(Napi::Value value);

// Number conversion, then the integer part (NaN and the infinities give 0).
[[nodiscard]] std::int64_t
jsToInteger(Napi::Value value);

[[nodiscard]] std::chrono::milliseconds
jsToMilliseconds(Napi::Value value);

[[nodiscard]] std::optional<std::chrono::milliseconds>
jsToOptionalMilliseconds(Napi::Value value);

// The length is read again before each element, so a getter that shrinks the array is honoured.
[[nodiscard]] std::vector<std::string>
jsToStringList(Napi::Value value);

[[nodiscard]] std::optional<std::vector<std::string>>
jsToOptionalStringList(Napi::Value value);

// Each element is taken as JSON text as it is; nothing is encoded here.
[[nodiscard]] std::vector<JsonText>
jsToJsonTextList(Napi::Value value);

// Enumerable string keys, inherited ones included; a key met twice keeps its first value.
[[nodiscard]] std::map<std::string, JsonText>
jsToJsonTextMap(Napi::Value value);
} // namespace norvik
