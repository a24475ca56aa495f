// The error map reader: a document reads to the same map, or the same refusal, from the same
// text and after being written back; every entry is filed under its own code.

#include "core/topology/error_map_json.hxx"
#include "tests/fuzz/json_reader_check.hxx"

#include <fmt/ranges.h>

namespace {
using namespace tarnwick::core;
using tarnwick::fuzz::check;
using tarnwick::fuzz::printable;
} // namespace

std::string
tarnwick::fuzz::describe_document(const core::utils::json::value& doc)
{
  using namespace tarnwick::core;
  const auto map = error_map_from_json(doc);
  std::string out = fmt::format("version={} revision={}", map.version, map.revision);
  for (const auto& [code, info] : map.errors) {
    check(code == info.code, "an error map entry is filed under its own code");
    std::vector<int> attributes;
    for (const auto attribute : info.attributes) {
      attributes.push_back(static_cast<int>(attribute));
    }
    out += fmt::format(
      " [{} {} {} {}]", info.code, printable(info.name), printable(info.description), fmt::join(attributes, ","));
  }
  return out;
}
