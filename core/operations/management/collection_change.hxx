#pragma once

// What the collection requests share: the names of the collection, the two settings a create and
// an update may carry (with the bound of maxTTL and the bucket capability a history setting
// needs), and the reading of the answer to a change of an existing collection.

#include "core/error_codes.hxx"
#include "core/management/form_body.hxx"
#include "core/management/manifest_change_reply.hxx"
#include "core/management/reply_decoder.hxx"
#include "core/topology/capabilities.hxx"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace tarnwick::core::operations::management {
struct collection_settings_fields
{
  std::string bucket_name{};
  std::string scope_name{};
  std::string collection_name{};
  // -1 (never expire) or more
  std::optional<std::int32_t> max_expiry{};
  std::optional<bool> history{};

  // A request that sets history, true or false, is sent only to a bucket that declares
  // non-deduplicated history.
  [[nodiscard]] std::optional<topology::bucket_capability> required_bucket_capability() const
  {
    return history ? std::optional{ topology::bucket_capability::non_deduped_history } : std::nullopt;
  }

  // invalid_argument for a maximum expiry below -1
  [[nodiscard]] std::error_code max_expiry_refusal() const
  {
    return max_expiry && *max_expiry < -1 ? errc::make_error_code(errc::common::invalid_argument) : std::error_code{};
  }

  void add_max_expiry(core::management::form_body& form) const
  {
    if (max_expiry) {
      form.add("maxTTL", std::string_view{ std::to_string(*max_expiry) });
    }
  }

  void add_history(core::management::form_body& form) const
  {
    if (history) {
      form.add_boolean("history", *history);
    }
  }
};

// The answer to an update or a drop: a 404 names the collection, else the scope, else the bucket.
template<typename Response>
[[nodiscard]] Response
decode_collection_change(http_error_context&& ctx, const io::http_response& encoded, std::error_code refused)
{
  using errc::make_error_code;
  return core::management::decode_reply<Response>(
    std::move(ctx),
    encoded,
    { { 200, {}, {}, true },
      { 400, refused },
      { 404, make_error_code(errc::common::collection_not_found), { "Collection with name ", " is not found" } },
      { 404, make_error_code(errc::common::scope_not_found), { "Scope with name ", " is not found" } },
      { 404, make_error_code(errc::common::bucket_not_found) } },
    [](Response& response, const auto& reply) { response.uid = core::management::read_manifest_uid(reply); });
}
} // namespace tarnwick::core::operations::management
