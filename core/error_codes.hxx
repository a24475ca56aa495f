#pragma once

// The error codes of the client core. Every failure travels as a std::error_code whose category
// is one of the nine below; a code is made from its enumerator by make_error_code (or by the
// implicit conversion that std::is_error_code_enum enables).

#include <system_error>

namespace tarnwick::errc {
enum class common
{
  request_canceled = 2,
  invalid_argument = 3,
  service_not_available = 4,
  internal_server_failure = 5,
  authentication_failure = 6,
  temporary_failure = 7,
  parsing_failure = 8,
  cas_mismatch = 9,
  bucket_not_found = 10,
  collection_not_found = 11,
  unsupported_operation = 12,
  ambiguous_timeout = 13,
  unambiguous_timeout = 14,
  feature_not_available = 15,
  scope_not_found = 16,
  index_not_found = 17,
  index_exists = 18,
  encoding_failure = 19,
  decoding_failure = 20,
  rate_limited = 21,
  quota_limited = 22,
};

// 106, 112, 125 and 129 are not assigned.
enum class key_value
{
  document_not_found = 101,
  document_irretrievable = 102,
  document_locked = 103,
  value_too_large = 104,
  document_exists = 105,
  durability_level_not_available = 107,
  durability_impossible = 108,
  durability_ambiguous = 109,
  durable_write_in_progress = 110,
  durable_write_re_commit_in_progress = 111,
  path_not_found = 113,
  path_mismatch = 114,
  path_invalid = 115,
  path_too_big = 116,
  path_too_deep = 117,
  value_too_deep = 118,
  value_invalid = 119,
  document_not_json = 120,
  number_too_big = 121,
  delta_invalid = 122,
  path_exists = 123,
  xattr_unknown_macro = 124,
  xattr_invalid_key_combo = 126,
  xattr_unknown_virtual_attribute = 127,
  xattr_cannot_modify_virtual_attribute = 128,
  xattr_no_access = 130,
  document_not_locked = 131,
  cannot_revive_living_document = 132,
  mutation_token_outdated = 133,
  range_scan_completed = 134,
};

// Note the spelling: common::request_canceled has one l, network::request_cancelled two.
enum class network
{
  resolve_failure = 1001,
  no_endpoints_left = 1002,
  handshake_failure = 1003,
  protocol_error = 1004,
  configuration_not_available = 1005,
  cluster_closed = 1006,
  end_of_stream = 1007,
  need_more_data = 1008,
  operation_queue_closed = 1009,
  operation_queue_full = 1010,
  request_already_queued = 1011,
  request_cancelled = 1012,
  bucket_closed = 1013,
};

enum class query
{
  planning_failure = 201,
  index_failure = 202,
  prepared_statement_failure = 203,
  dml_failure = 204,
};

enum class analytics
{
  compilation_failure = 301,
  job_queue_full = 302,
  dataset_not_found = 303,
  dataverse_not_found = 304,
  dataset_exists = 305,
  dataverse_exists = 306,
  link_not_found = 307,
  link_exists = 308,
};

enum class search
{
  index_not_ready = 401,
  consistency_mismatch = 402,
};

enum class view
{
  view_not_found = 501,
  design_document_not_found = 502,
};

enum class management
{
  collection_exists = 601,
  scope_exists = 602,
  user_not_found = 603,
  group_not_found = 604,
  bucket_exists = 605,
  user_exists = 606,
  bucket_not_flushable = 607,
  eventing_function_not_found = 608,
  eventing_function_not_deployed = 609,
  eventing_function_compilation_failure = 610,
  eventing_function_identical_keyspace = 611,
  eventing_function_not_bootstrapped = 612,
  eventing_function_deployed = 613,
  eventing_function_paused = 614,
};

enum class field_level_encryption
{
  generic_cryptography_failure = 700,
  encryption_failure = 701,
  decryption_failure = 702,
  crypto_key_not_found = 703,
  invalid_crypto_key = 704,
  decrypter_not_found = 705,
  encrypter_not_found = 706,
  invalid_ciphertext = 707,
};
} // namespace tarnwick::errc

namespace tarnwick::core::impl {
// The one instance of each category; category identity is the address of that instance.
[[nodiscard]] const std::error_category&
common_category() noexcept;

[[nodiscard]] const std::error_category&
key_value_category() noexcept;

[[nodiscard]] const std::error_category&
network_category() noexcept;

[[nodiscard]] const std::error_category&
query_category() noexcept;

[[nodiscard]] const std::error_category&
analytics_category() noexcept;

[[nodiscard]] const std::error_category&
search_category() noexcept;

[[nodiscard]] const std::error_category&
view_category() noexcept;

[[nodiscard]] const std::error_category&
management_category() noexcept;

[[nodiscard]] const std::error_category&
field_level_encryption_category() noexcept;
} // namespace tarnwick::core::impl

namespace tarnwick::errc {
[[nodiscard]] inline std::error_code
make_error_code(common e) noexcept
{
  return { static_cast<int>(e), core::impl::common_category() };
}

[[nodiscard]] inline std::error_code
make_error_code(key_value e) noexcept
{
  return { static_cast<int>(e), core::impl::key_value_category() };
}

[[nodiscard]] inline std::error_code
make_error_code(network e) noexcept
{
  return { static_cast<int>(e), core::impl::network_category() };
}

[[nodiscard]] inline std::error_code
make_error_code(query e) noexcept
{
  return { static_cast<int>(e), core::impl::query_category() };
}

[[nodiscard]] inline std::error_code
make_error_code(analytics e) noexcept
{
  return { static_cast<int>(e), core::impl::analytics_category() };
}

[[nodiscard]] inline std::error_code
make_error_code(search e) noexcept
{
  return { static_cast<int>(e), core::impl::search_category() };
}

[[nodiscard]] inline std::error_code
make_error_code(view e) noexcept
{
  return { static_cast<int>(e), core::impl::view_category() };
}

[[nodiscard]] inline std::error_code
make_error_code(management e) noexcept
{
  return { static_cast<int>(e), core::impl::management_category() };
}

[[nodiscard]] inline std::error_code
make_error_code(field_level_encryption e) noexcept
{
  return { static_cast<int>(e), core::impl::field_level_encryption_category() };
}
} // namespace tarnwick::errc

namespace std {
template<>
struct is_error_code_enum<tarnwick::errc::common> : true_type
{
};

template<>
struct is_error_code_enum<tarnwick::errc::key_value> : true_type
{
};

template<>
struct is_error_code_enum<tarnwick::errc::network> : true_type
{
};

template<>
struct is_error_code_enum<tarnwick::errc::query> : true_type
{
};

template<>
struct is_error_code_enum<tarnwick::errc::analytics> : true_type
{
};

template<>
struct is_error_code_enum<tarnwick::errc::search> : true_type
{
};

template<>
struct is_error_code_enum<tarnwick::errc::view> : true_type
{
};

template<>
struct is_error_code_enum<tarnwick::errc::management> : true_type
{
};

template<>
struct is_error_code_enum<tarnwick::errc::field_level_encryption> : true_type
{
};
} // namespace std
