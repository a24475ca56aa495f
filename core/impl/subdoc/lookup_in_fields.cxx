/*
 * Turns the reply to a multi-path lookup into one field per requested path. Fields are first
 * created in sent order, filled from the entries by position, and only then sorted back to the
 * caller's order.
 */
#include "core/impl/subdoc/lookup_in_fields.hxx"

#include "core/error_codes.hxx"
#include "core/impl/subdoc/field_order.hxx"
#include "core/protocol/status_mapping.hxx"

#include <string_view>

namespace tarnwick::core::impl::subdoc {
namespace {
std::vector<std::byte>
bytes_of(std::string_view text)
{
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return { data, data + text.size() };
}
} // namespace

lookup_in_fields
assemble_lookup_in_fields(const std::vector<command>& sent_specs,
                          const std::vector<protocol::lookup_in_response_body::entry>& entries)
{
  using protocol::key_value_status_code;
  lookup_in_fields result{};
  // Checked first, because the loop indexes the fields by entry position.
  if (entries.size() > sent_specs.size()) {
    result.ec = errc::network::protocol_error;
    return result;
  }
  result.fields = fields_for<lookup_in_field>(sent_specs);
  for (std::size_t j = 0; j < entries.size(); ++j) {
    auto& field = result.fields[j];
    const auto& entry = entries[j];
    field.status = entry.status;
    field.ec =
      protocol::map_status_code(protocol::client_opcode::subdoc_multi_lookup, static_cast<std::uint16_t>(entry.status));
    const bool is_exists = field.opcode == protocol::subdoc_opcode::exists;
    if (is_exists && field.ec == errc::key_value::path_not_found) {
      // a missing path is the answer of an existence test, not its failure
      field.ec = {};
    }
    // Taken from the status, not from ec: a missing path under an exists spec has had its ec
    // cleared by now, yet must give exists false and the value "false".
    field.exists =
      entry.status == key_value_status_code::success || entry.status == key_value_status_code::subdoc_success_deleted;
    // An exists spec that failed for another reason keeps its error and the bytes the server sent.
    if (is_exists && !field.ec) {
      field.value = bytes_of(field.exists ? "true" : "false");
    } else {
      field.value = entry.value;
    }
    // Only the first failure is recorded; later ones stay visible in their own fields.
    if (field.ec && !result.first_error_index) {
      result.first_error_index = j;
      result.first_error_path = field.path;
    }
  }
  restore_callers_order(result.fields);
  return result;
}
} // namespace tarnwick::core::impl::subdoc
