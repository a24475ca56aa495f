#pragma once

#include <napi.h>

#include <string_view>
#include <system_error>

namespace tarnwick::core::quellar {
class error;
} // namespace tarnwick::core::quellar

namespace norvik {
// null for a zero code, else an Error with the category's message and "code".
Napi::Value
errorCodeToJs(Napi::Env env, std::error_code ec);

// The same, with what failed after the category's message: "invalid_argument (3): unable to ...".
// An empty detail gives the category's message alone.
Napi::Value
errorCodeToJs(Napi::Env env, std::error_code ec, std::string_view detail);

// null for a record without a code, else an Error carrying the record's code, message and context.
Napi::Value
quellarErrorToJs(Napi::Env env, const tarnwick::core::quellar::error& error);
} // namespace norvik
