#pragma once

#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"

#include <napi.h>

namespace norvik {
[[nodiscard]] tarnwick::core::cluster_credentials
jsToCredentials(Napi::Value value);

// Each key that is neither undefined nor null enables its trust source; undefined as the whole
// value throws, as its first key cannot be read.
void
applySecurityOptions(Napi::Value value, tarnwick::core::cluster_options& options);

// Writes the options' current values back into the caller's object for the keys it leaves out
// and a duration text as its milliseconds, then takes the completed object into the options.
void
applyDnsOptions(Napi::Value value, tarnwick::core::cluster_options& options);

[[nodiscard]] tarnwick::core::io::dns::dns_config
jsToDnsConfig(Napi::Value value);
} // namespace norvik
