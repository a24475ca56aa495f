#pragma once

#include <napi.h>

namespace norvik {
// Sets the tables retry_reason, quellar_query_scan_consistency, quellar_errc and
// quellar_client_errc, each a plain object of names to numbers in the enumeration's order.
void
exportConstants(Napi::Env env, Napi::Object exports);
} // namespace norvik
