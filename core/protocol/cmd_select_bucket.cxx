/*
 * Puts the bucket name in the request key; the reply parser reads nothing and returns false.
 */
#include "core/protocol/cmd_select_bucket.hxx"

#include "core/protocol/byte_text.hxx"

namespace tarnwick::core::protocol {
void
select_bucket_request_body::bucket_name(std::string_view name)
{
  assign_text(key_, name);
}

bool
select_bucket_response_body::parse(const response_frame& /* frame */)
{
  return false;
}
} // namespace tarnwick::core::protocol
