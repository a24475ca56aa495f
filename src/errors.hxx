#pragma once

#include <napi.h>

#include <system_error>

namespace tarnwick::core::quellar {
class error;
} // namespace tarnwick::core::quellar

namespace norvik {
// null for a zero code, else an Error with the category's message and "code".
Napi::Value
errorCodeToJs(Napi::Env env, std::error_code ec);

// null for a record without a code, else an Error carrying the record's code, message and context.
Napi::Value
quellarErrorToJs(Napi::Env env, const tarnwick::core::quellar::error& error);
} // namespace norvik
