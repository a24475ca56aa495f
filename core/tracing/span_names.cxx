/*
 * Turns a service or a key-value opcode into the text its span carries. The two service functions
 * read different members of the same table row, so a service's span name and tag value are edited
 * in one place. The opcode function is a switch with a fallback for opcodes that have no case, and
 * its results are views of string literals, which stay valid for the whole run.
 */
#include "core/tracing/span_names.hxx"

#include "core/io/http_service_table.hxx"

#include <cstdint>

namespace tarnwick::core::tracing {
std::string_view
http_span_name(service_type service) noexcept
{
  return io::http_service(service).span_name;
}

std::string_view
service_attribute_value(service_type service) noexcept
{
  return io::http_service(service).service_attribute;
}

std::string_view
kv_span_name(protocol::client_opcode opcode) noexcept
{
  using protocol::client_opcode;
  switch (opcode) {
    case client_opcode::get:
      return "tw.get";
    case client_opcode::upsert:
      return "tw.upsert";
    case client_opcode::insert:
      return "tw.insert";
    case client_opcode::replace:
      return "tw.replace";
    case client_opcode::remove:
      return "tw.remove";
    case client_opcode::increment:
      return "tw.increment";
    case client_opcode::decrement:
      return "tw.decrement";
    case client_opcode::append:
      return "tw.append";
    case client_opcode::prepend:
      return "tw.prepend";
    case client_opcode::touch:
      return "tw.touch";
    case client_opcode::get_and_touch:
      return "tw.get_and_touch";
    case client_opcode::get_replica:
      return "tw.get_replica";
    // The span takes the name exists here, so a search for observe among span names finds nothing.
    case client_opcode::observe:
      return "tw.exists";
    case client_opcode::get_and_lock:
      return "tw.get_and_lock";
    case client_opcode::unlock:
      return "tw.unlock";
    case client_opcode::subdoc_multi_lookup:
      return "tw.lookup_in";
    case client_opcode::subdoc_multi_mutation:
      return "tw.mutate_in";
    case client_opcode::range_scan_create:
      return "tw.range_scan_create";
    case client_opcode::range_scan_continue:
      return "tw.range_scan_continue";
    case client_opcode::range_scan_cancel:
      return "tw.range_scan_cancel";
    // Needs its own case: the code after the switch could only answer with the internal or the
    // unknown name.
    case client_opcode::invalid:
      return "invalid_command";
    default:
      break;
  }
  // Reached only by opcodes without a case above. An enum value can hold a number that matches no
  // enumerator, hence the lookup by raw byte.
  if (protocol::is_known_opcode(static_cast<std::uint8_t>(opcode))) {
    return "tw.internal";
  }
  return "unknown_command";
}
} // namespace tarnwick::core::tracing
