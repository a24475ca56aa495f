#pragma once

#include <string_view>

// Name and tag keys of the operation latency metric.
namespace tarnwick::core::metrics::attributes {
inline constexpr std::string_view operations_meter_name{ "db.tarnwick.operations" };

inline constexpr std::string_view service{ "db.tarnwick.service" };
inline constexpr std::string_view operation{ "db.operation" };
inline constexpr std::string_view outcome{ "outcome" };
inline constexpr std::string_view cluster_name{ "db.tarnwick.cluster_name" };
inline constexpr std::string_view cluster_uuid{ "db.tarnwick.cluster_uuid" };
inline constexpr std::string_view bucket_name{ "db.name" };
inline constexpr std::string_view scope_name{ "db.tarnwick.scope" };
inline constexpr std::string_view collection_name{ "db.tarnwick.collection" };

// Fixed values of the "outcome" tag; other values are derived from error messages.
inline constexpr std::string_view outcome_success{ "Success" };
inline constexpr std::string_view outcome_tarnwick_error{ "TarnwickError" };
inline constexpr std::string_view outcome_crypto_error{ "CryptoError" };
} // namespace tarnwick::core::metrics::attributes
