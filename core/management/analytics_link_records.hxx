#pragma once

// The three kinds of analytics link: to another cluster, to S3 and to Azure blob storage. Each
// checks its own fields (validate) and writes itself as the form body of a create or replace
// (encode_form, pairs in key order). A dataverse of several parts ("a/b") names the link in the
// request path instead of the form (link_endpoint).

#include "core/operations/service_path_segment.hxx"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core::management::analytics {
enum class encryption_level : std::uint32_t
{
  none = 0,
  half = 1,
  full = 2,
};

// "none", "half" or "full"; a value outside the enumeration gives "none"
[[nodiscard]] std::string_view
to_string(encryption_level level) noexcept;

// An optional field set to the empty text counts as set.
struct tarnwick_remote_link
{
  std::string name{};
  std::string dataverse{};
  std::string hostname{};
  std::optional<std::string> username{};
  std::optional<std::string> password{};
  encryption_level encryption{ encryption_level::none };
  // the remote cluster's certificate, which the link trusts
  std::optional<std::string> certificate{};
  // the link's own certificate and key, in place of username and password
  std::optional<std::string> client_certificate{};
  std::optional<std::string> client_key{};

  // invalid_argument unless the fields make a usable link
  [[nodiscard]] std::error_code validate() const;
  [[nodiscard]] std::string encode_form() const;
};

struct s3_external_link
{
  std::string name{};
  std::string dataverse{};
  std::string access_key_id{};
  std::string secret_access_key{};
  std::optional<std::string> session_token{};
  std::string region{};
  std::optional<std::string> service_endpoint{};

  [[nodiscard]] std::error_code validate() const;
  [[nodiscard]] std::string encode_form() const;
};

struct azure_blob_external_link
{
  std::string name{};
  std::string dataverse{};
  std::optional<std::string> connection_string{};
  std::optional<std::string> account_name{};
  std::optional<std::string> account_key{};
  std::optional<std::string> shared_access_signature{};
  std::optional<std::string> blob_endpoint{};
  std::optional<std::string> endpoint_suffix{};

  [[nodiscard]] std::error_code validate() const;
  [[nodiscard]] std::string encode_form() const;
};

// Whether the dataverse name has several parts, which then travel in the path.
[[nodiscard]] constexpr bool
dataverse_in_path(std::string_view dataverse) noexcept
{
  return dataverse.find('/') != std::string_view::npos;
}

// "/analytics/link", or "/analytics/link/<dataverse>/<link>" (each one escaped segment) for a
// dataverse of several parts. An empty link name in the path is refused.
[[nodiscard]] operations::segment_path
link_endpoint(std::string_view dataverse, std::string_view link_name);

template<typename Link>
[[nodiscard]] operations::segment_path
link_endpoint(const Link& link)
{
  return link_endpoint(link.dataverse, link.name);
}
} // namespace tarnwick::core::management::analytics
