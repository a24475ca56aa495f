/*
 * Builds the number from the "uid" text one digit at a time, four bits each: "1f" gives 1, then 16
 * + 15 = 31.
 */
#include "core/management/manifest_change_reply.hxx"

#include "core/management/json_record.hxx"

namespace tarnwick::core::management {
std::uint64_t
read_manifest_uid(const utils::json::value& reply)
{
  const auto text = json_record{ reply, "reply" }.text("uid");
  if (text.empty()) {
    throw reply_shape_error("'uid': expected hexadecimal digits");
  }
  std::uint64_t uid = 0;
  for (const char c : text) {
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      throw reply_shape_error("'uid': expected hexadecimal digits");
    }
    // Asked before the shift, which would silently drop the top four bits. Sixteen f digits still
    // pass, a seventeenth throws, and leading zeros may run to any length.
    if (uid > (UINT64_MAX >> 4U)) {
      throw reply_shape_error("'uid': beyond 64 bits");
    }
    uid = (uid << 4U) | digit;
  }
  return uid;
}
} // namespace tarnwick::core::management
