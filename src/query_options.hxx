/*
 * Turns query's JavaScript options object into core options, throwing on invalid ones.
 */
#pragma once

#include "core/quellar/query_options.hxx"

#include <napi.h>

namespace norvik {
[[nodiscard]] tarnwick::core::quellar::query_options
jsToQueryOptions(Napi::Value value);
} // namespace norvik
