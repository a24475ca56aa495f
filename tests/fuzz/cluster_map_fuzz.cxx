// The cluster map reader: a document reads to the same map, or the same refusal, from the same
// text and after being written back; the vbucket lookups of a map that was read name only nodes
// it has, and a node's endpoints use its own ports.

#include "core/topology/configuration_json.hxx"
#include "tests/fuzz/json_reader_check.hxx"

#include <fmt/ranges.h>

#include <set>

namespace {
using namespace tarnwick::core;
using tarnwick::fuzz::check;
using tarnwick::fuzz::describe_optional;
using tarnwick::fuzz::printable;
using topology::configuration;

// Plain and TLS ports, of nodes and of alternate addresses alike, go through here, so they share
// one field order.
std::string
describe_ports(const configuration::port_map& ports)
{
  return fmt::format("{}/{}/{}/{}/{}/{}/{}",
                     describe_optional(ports.key_value),
                     describe_optional(ports.management),
                     describe_optional(ports.analytics),
                     describe_optional(ports.search),
                     describe_optional(ports.views),
                     describe_optional(ports.query),
                     describe_optional(ports.eventing));
}

// Enum values are written as their numbers, separated by commas. A std::set iterates in sorted
// order, so the text does not depend on the order of insertion; an empty set gives an empty
// string.
template<typename Enum>
std::string
describe_set(const std::set<Enum>& values)
{
  std::vector<int> numbers;
  for (const auto value : values) {
    numbers.push_back(static_cast<int>(value));
  }
  return fmt::format("{}", fmt::join(numbers, ","));
}

// Exercises the lookups of a map that has been read. A lookup may find no server, but an index it
// does return must lie within the node list, since callers would use it to pick a node.
void
check_lookups(const configuration& config)
{
  if (config.vbmap) {
    // The lookup takes a 16-bit vbucket, so the loop stops after 0xffff: index 65536 would wrap to
    // 0 and test the wrong row.
    for (std::size_t vbucket = 0; vbucket < config.vbmap->size() && vbucket <= 0xffff; ++vbucket) {
      // Runs one column past the end of the row on purpose: a row of two entries is asked for
      // columns 0, 1 and 2, and the last must not yield an index outside the node list either.
      for (std::size_t column = 0; column <= (*config.vbmap)[vbucket].size(); ++column) {
        const auto server = config.server_by_vbucket(static_cast<std::uint16_t>(vbucket), column);
        check(!server || *server < config.nodes.size(), "a vbucket names a node of the map");
      }
    }
  }
  // Called even when there is no vbucket map. The vbucket it returns is checked only against a map
  // with rows, as otherwise there is no range to hold it to.
  const auto [vbucket, server] = config.map_key(std::string_view{ "fuzz" }, 0);
  check(!server || *server < config.nodes.size(), "a key maps to a node of the map");
  check(!config.vbmap || config.vbmap->empty() || vbucket < config.vbmap->size(), "a key maps to a vbucket of the map");
  for (const auto& node : config.nodes) {
    for (const bool tls : { false, true }) {
      const auto& ports = tls ? node.services_tls : node.services_plain;
      // An unset port and port 0 count alike: neither may give an endpoint, while any other value
      // must. Plain and TLS are compared with their own port sets, so a port taken from the other
      // set shows up when only one of them is filled.
      const auto endpoint = node.endpoint("default", service_type::kv, tls);
      // a port that reads as 0 (its low 16 bits) offers nothing
      check(endpoint.has_value() == (ports.key_value.value_or(0) != 0),
            "a node has an endpoint exactly where it has a port");
    }
  }
}

} // namespace

// Reads the document into a map, checks its lookups and returns the map as one line of text. Two
// maps that differ only in a field left out here would give the same text, so a new field of the
// configuration has to be added to be compared. An exception from the reader is not caught here
// and passes to the caller.
std::string
tarnwick::fuzz::describe_document(const core::utils::json::value& doc)
{
  using namespace tarnwick::core;
  const auto config = topology::configuration_from_json(doc);
  check_lookups(config);
  std::string out = fmt::format("epoch={} rev={} replicas={} uuid={} bucket={} manifest={} locator={} name={} "
                                "cluster={} force={} bucket_caps={} cluster_caps={}",
                                describe_optional(config.epoch),
                                describe_optional(config.rev),
                                describe_optional(config.num_replicas),
                                describe_optional(config.uuid),
                                describe_optional(config.bucket),
                                describe_optional(config.collections_manifest_uid),
                                static_cast<int>(config.node_locator),
                                describe_optional(config.cluster_name),
                                describe_optional(config.cluster_uuid),
                                config.force,
                                describe_set(config.bucket_capabilities),
                                describe_set(config.cluster_capabilities));
  // Nodes are written in the order of the map's list, because the vbucket rows refer to them by
  // position.
  for (const auto& node : config.nodes) {
    out += fmt::format(" node[{} {} {} {} {} {} {} {}",
                       node.this_node,
                       node.index,
                       printable(node.hostname),
                       describe_ports(node.services_plain),
                       describe_ports(node.services_tls),
                       printable(node.server_group),
                       describe_optional(node.app_telemetry_path),
                       printable(node.node_uuid));
    for (const auto& [network, address] : node.alternate_addresses) {
      out += fmt::format(" alt({} {} {} {} {})",
                         printable(network),
                         printable(address.name),
                         printable(address.hostname),
                         describe_ports(address.services_plain),
                         describe_ports(address.services_tls));
    }
    out += "]";
  }
  // The marker is written even for a map without rows, which keeps an empty map distinct from an
  // absent one. Rows are separated by blanks and entries by commas: rows {0,1} and {1,0} give
  // "vbmap 0,1 1,0".
  if (config.vbmap) {
    out += " vbmap";
    for (const auto& row : *config.vbmap) {
      out += fmt::format(" {}", fmt::join(row, ","));
    }
  }
  return out;
}
