/*
 * Plans a projected read as a single sub-document lookup and rebuilds the partial JSON document
 * from its reply. The planner checks every path and fixes the order of the specs; the reply is
 * then read by position, so both functions must be given the same expiry flag and the same lists
 * of paths. An empty list of effective projections means that the whole document was fetched, and
 * projected paths are then picked out of it locally.
 */
#include "core/impl/projected_document.hxx"

#include "core/error_codes.hxx"
#include "core/impl/projection_path.hxx"
#include "core/impl/subdoc/lookup_in_macro.hxx"
#include "core/impl/subdoc/spec_list.hxx"
#include "core/protocol/status_mapping.hxx"
#include "core/protocol/subdoc_specs.hxx"
#include "core/utils/json.hxx"

#include <charconv>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwick::core::impl {
namespace {
// A whole unsigned decimal number of 32 bits, or nothing.
std::optional<std::uint32_t>
parse_u32(const std::vector<std::byte>& text)
{
  const auto* begin = reinterpret_cast<const char*>(text.data());
  const auto* end = begin + text.size();
  std::uint32_t number = 0;
  if (text.empty() || *begin == '-' || *begin == '+') {
    return {};
  }
  // Both tests are needed: "12a" converts to 12 without an error but stops before the end, while
  // "4294967296" is all digits and fails as out of range.
  if (const auto [ptr, ec] = std::from_chars(begin, end, number); ec != std::errc{} || ptr != end) {
    return {};
  }
  return number;
}

// The JSON of a field, or nothing when it does not parse.
std::optional<utils::json::value>
parse_field(const std::vector<std::byte>& bytes)
{
  try {
    return utils::json::parse_json_bytes(bytes);
  } catch (const utils::json::parse_error&) {
    return {};
  }
}

// Keeps one entry for each projection, in the same order, because the caller pairs paths[i] with
// the reply field at first_path + i.
std::vector<projection_path>
parsed_paths(const std::vector<std::string>& projections)
{
  std::vector<projection_path> paths;
  paths.reserve(projections.size());
  for (const auto& projection : projections) {
    // checked before the lookup was sent
    paths.push_back(parse_projection_path(projection).value_or(projection_path{}));
  }
  return paths;
}
} // namespace

tl::expected<projected_lookup, std::error_code>
make_projected_lookup(const std::vector<std::string>& projections, bool with_expiry, bool preserve_array_indexes)
{
  for (const auto& projection : projections) {
    const auto path = parse_projection_path(projection);
    if (!path) {
      return tl::make_unexpected(path.error());
    }
    if (preserve_array_indexes) {
      for (const auto& step : *path) {
        // Only indexes that an array would be padded up to are limited; a negative one is appended
        // by insert_projection, so it passes.
        if (step.is_index && step.index > max_preserved_array_index) {
          return tl::make_unexpected(std::error_code{ errc::common::invalid_argument });
        }
      }
    }
  }
  projected_lookup lookup{};
  const std::size_t attribute_specs = with_expiry ? 2 : 1;
  // The attributes share the spec limit with the paths: 3 paths with expiry need 2 + 3 = 5 specs.
  // Over the limit the list stays empty, which selects the whole-document get below.
  if (attribute_specs + projections.size() <= protocol::max_subdoc_specs) {
    lookup.effective_projections = projections;
  }
  // The flags come first and the expiry second, since make_projected_document reads them as
  // fields[0] and fields[1].
  subdoc::append_get_spec(lookup.specs, { subdoc::to_string(subdoc::lookup_in_macro::flags), true });
  if (with_expiry) {
    subdoc::append_get_spec(lookup.specs, { subdoc::to_string(subdoc::lookup_in_macro::exptime), true });
  }
  if (lookup.effective_projections.empty()) {
    subdoc::append_get_spec(lookup.specs, {});
  }
  for (const auto& projection : lookup.effective_projections) {
    subdoc::append_get_spec(lookup.specs, { projection });
  }
  return lookup;
}

projected_document
make_projected_document(const std::vector<std::string>& projections,
                        const std::vector<std::string>& effective_projections,
                        bool with_expiry,
                        bool preserve_array_indexes,
                        const std::vector<protocol::lookup_in_response_body::entry>& fields)
{
  projected_document result{};
  const std::size_t first_path = with_expiry ? 2 : 1;
  const std::size_t paths_read = effective_projections.empty() ? 1 : effective_projections.size();
  // With expiry and 3 paths, first_path is 2 and at least 5 fields must be there; this check keeps
  // the later indexes into fields within bounds.
  if (fields.size() < first_path + paths_read) {
    result.ec = errc::network::protocol_error;
    return result;
  }
  const auto flags = parse_u32(fields[0].value);
  if (!flags) {
    result.ec = errc::network::protocol_error;
    return result;
  }
  result.flags = *flags;
  // An empty expiry field leaves the expiry absent instead of failing the read.
  if (with_expiry && !fields[1].value.empty()) {
    const auto expiry = parse_u32(fields[1].value);
    if (!expiry) {
      result.ec = errc::network::protocol_error;
      return result;
    }
    result.expiry = expiry;
  }

  auto document = utils::json::value::object();
  if (!effective_projections.empty()) {
    const auto paths = parsed_paths(effective_projections);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const auto& field = fields[first_path + i];
      // A path the document lacks is left out, and the remaining ones are still applied.
      if (field.status == protocol::key_value_status_code::subdoc_path_not_found) {
        continue;
      }
      if (field.status != protocol::key_value_status_code::success || field.value.empty()) {
        result.ec = protocol::map_status_code(protocol::client_opcode::subdoc_multi_lookup,
                                              static_cast<std::uint16_t>(field.status));
        if (!result.ec) {
          // a success without a value, or a status that counts as success for a document only
          result.ec = errc::network::protocol_error;
        }
        return result;
      }
      auto value = parse_field(field.value);
      if (!value) {
        result.ec = errc::common::parsing_failure;
        return result;
      }
      if (const auto ec = insert_projection(document, paths[i], std::move(*value), preserve_array_indexes); ec) {
        result.ec = ec;
        return result;
      }
    }
  } else if (projections.empty()) {
    // Without projections the received bytes are passed on unparsed.
    result.value = fields[first_path].value;
    return result;
  } else {
    const auto whole = parse_field(fields[first_path].value);
    if (!whole) {
      result.ec = errc::common::parsing_failure;
      return result;
    }
    // The caller's projections are used here, as the effective ones are empty; the document is
    // parsed once for all of them.
    for (const auto& path : parsed_paths(projections)) {
      auto value = lookup_projection(*whole, path);
      if (!value) {
        result.ec = errc::key_value::path_not_found;
        return result;
      }
      if (const auto ec = insert_projection(document, path, std::move(*value), preserve_array_indexes); ec) {
        result.ec = ec;
        return result;
      }
    }
  }
  result.value = utils::json::json_to_bytes(document);
  return result;
}
} // namespace tarnwick::core::impl
