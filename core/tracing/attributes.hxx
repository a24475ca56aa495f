/*
 * Holds tag names and fixed tag values for spans as compile-time string views, so that code
 * writing a tag and code reading it can share one spelling. request_span::add_tag takes
 * std::string, so a caller has to build a string from these constants explicitly.
 */
#pragma once

#include <string_view>

// Names of the tags that spans carry.
namespace tarnwick::core::tracing::attributes {
inline constexpr std::string_view service{ "tw.service" };
inline constexpr std::string_view operation_id{ "tw.operation_id" };
inline constexpr std::string_view local_id{ "tw.local_id" };
inline constexpr std::string_view local_socket{ "tw.local_socket" };
inline constexpr std::string_view remote_socket{ "tw.remote_socket" };
inline constexpr std::string_view server_duration{ "tw.server_duration" };
inline constexpr std::string_view orphan{ "tw.orphan" };
inline constexpr std::string_view instance{ "db.instance" };
inline constexpr std::string_view system{ "db.system" };
inline constexpr std::string_view cluster_name{ "db.tarnwick.cluster_name" };
inline constexpr std::string_view cluster_uuid{ "db.tarnwick.cluster_uuid" };
inline constexpr std::string_view span_kind{ "span.kind" };
inline constexpr std::string_view component{ "db.tarnwick.component" };

// Values written under those tags.
inline constexpr std::string_view system_value{ "tarnwick" };
// The same text as service_type_name gives for service_type::kv; to keep them equal, change both
// together.
inline constexpr std::string_view service_kv{ "kv" };
inline constexpr std::string_view span_kind_client{ "client" };
inline constexpr std::string_view orphan_canceled{ "canceled" };
} // namespace tarnwick::core::tracing::attributes
