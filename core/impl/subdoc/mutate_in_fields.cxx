/*
 * Turns the reply to a multi-path mutation into one field per requested path, or into the error of
 * the first failed path.
 */
#include "core/impl/subdoc/mutate_in_fields.hxx"

#include "core/error_codes.hxx"
#include "core/impl/subdoc/field_order.hxx"
#include "core/protocol/status_mapping.hxx"

namespace tarnwick::core::impl::subdoc {
mutate_in_fields
assemble_mutate_in_fields(const std::vector<command>& sent_specs,
                          const std::vector<protocol::mutate_in_response_body::entry>& entries)
{
  mutate_in_fields result{};
  // All indexes are checked before any field is built, so a bad entry never leaves a half-filled
  // result.
  for (const auto& entry : entries) {
    if (entry.index >= sent_specs.size()) {
      result.ec = errc::network::protocol_error;
      return result;
    }
  }
  result.fields = fields_for<mutate_in_field>(sent_specs);
  for (const auto& entry : entries) {
    auto& field = result.fields[entry.index];
    if (entry.status == protocol::key_value_status_code::success) {
      field.value = entry.value;
      continue;
    }
    field.status = entry.status;
    field.ec = protocol::map_status_code(protocol::client_opcode::subdoc_multi_mutation,
                                         static_cast<std::uint16_t>(entry.status));
    if (!field.ec) {
      // a document-level success status cannot be the failure of one path
      field.ec = errc::network::protocol_error;
    }
    // Fields of entries not reached keep their default success status, so result.ec must be
    // consulted before them.
    result.ec = field.ec;
    result.first_error_index = entry.index;
    result.first_error_path = field.path;
    break;
  }
  // Must come last: entry.index counts in sent order, which this sort undoes.
  restore_callers_order(result.fields);
  return result;
}
} // namespace tarnwick::core::impl::subdoc
