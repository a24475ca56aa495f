// Connection strings: parsing is deterministic, and a text that parses, written again from its
// record (scheme, nodes with their ports and modes, bucket, parameters as written), parses to
// the same record with the same options and warnings.

#include "core/cluster_options_json.hxx"
#include "core/utils/connection_string.hxx"
#include "core/utils/json.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {
using namespace tarnwick::core;
using tarnwick::fuzz::check;
using tarnwick::fuzz::printable;
using utils::connection_string;

// Flattens the record, options and warnings included, into one line, so that two records compare
// as strings and a difference can be read. Nodes, parameters and warnings keep their order, so a
// reordering counts as a difference.
std::string
describe(const connection_string& record)
{
  std::string out = fmt::format("scheme={} tls={} mode={} port={} bucket={} error={}",
                                printable(record.scheme),
                                record.tls,
                                static_cast<int>(record.default_mode),
                                record.default_port,
                                printable(record.default_bucket_name.value_or("-")),
                                printable(record.error.value_or("-")));
  for (const auto& node : record.bootstrap_nodes) {
    out += fmt::format(" node[{} {} {} {}]",
                       printable(node.address),
                       node.port,
                       static_cast<int>(node.type),
                       static_cast<int>(node.mode));
  }
  for (const auto& [key, value] : record.params) {
    out += fmt::format(" param[{}={}]", printable(key), printable(value));
  }
  for (const auto& warning : record.warnings) {
    out += fmt::format(" warning[{}]", printable(warning));
  }
  // The options are compared through their JSON form, so a new option takes part only once to_json
  // writes it.
  out += " options=" + utils::json::json_to_text(to_json(record.options));
  return out;
}

// Goes the other way from the parser, using the record's fields alone. It does not look at the
// error, so the caller must rule that out first.
std::string
render(const connection_string& record)
{
  std::string out = record.scheme + "://";
  for (std::size_t i = 0; i < record.bootstrap_nodes.size(); ++i) {
    const auto& node = record.bootstrap_nodes[i];
    if (i > 0) {
      out += ',';
    }
    // Brackets keep the colons of an IPv6 address apart from the one before the port.
    out += node.type == connection_string::address_type::ipv6 ? "[" + node.address + "]" : node.address;
    // Port 0 stands for a node without a port of its own; nothing is written for it, and
    // default_port is not filled in.
    if (node.port != 0) {
      out += ":" + std::to_string(node.port);
    }
    if (node.mode != connection_string::bootstrap_mode::unspecified) {
      out += node.mode == connection_string::bootstrap_mode::http ? "=http" : "=gcccp";
    }
  }
  if (record.default_bucket_name) {
    out += "/" + *record.default_bucket_name;
  }
  // Parameters a=1 and b=2 come out as "?a=1&b=2"; without parameters no '?' is written.
  char separator = '?';
  for (const auto& [key, value] : record.params) {
    out += separator + key + "=" + value;
    separator = '&';
  }
  return out;
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text{ tarnwick::fuzz::as_text(data, size) };
  const auto record = utils::parse_connection_string(text);
  const auto described = describe(record);
  check(describe(utils::parse_connection_string(text)) == described, "parsing is deterministic");
  // A refused text has no record worth writing again, so determinism is all that is asked of it.
  if (record.error) {
    return 0;
  }
  const auto rendered = render(record);
  const auto again = utils::parse_connection_string(rendered);
  check(!again.error, "a connection string written from its record parses");
  check(describe(again) == described, "a connection string written from its record parses to the same record");
  return 0;
}
