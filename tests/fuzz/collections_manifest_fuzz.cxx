// The collections manifest reader: a document reads to the same manifest, or the same refusal,
// from the same text and after being written back.

#include "core/topology/collections_manifest_json.hxx"
#include "tests/fuzz/json_reader_check.hxx"

namespace {
using namespace tarnwick::core;
using tarnwick::fuzz::describe_optional;
using tarnwick::fuzz::printable;
} // namespace

std::string
tarnwick::fuzz::describe_document(const core::utils::json::value& doc)
{
  using namespace tarnwick::core;
  const auto manifest = topology::collections_manifest_from_json(doc);
  std::string out = fmt::format("uid={}", manifest.uid);
  for (const auto& scope : manifest.scopes) {
    out += fmt::format(" scope[{} {}", scope.uid, printable(scope.name));
    for (const auto& collection : scope.collections) {
      out += fmt::format(" ({} {} {} {})",
                         collection.uid,
                         printable(collection.name),
                         collection.max_expiry,
                         describe_optional(collection.history));
    }
    out += "]";
  }
  return out;
}
