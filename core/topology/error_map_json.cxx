/*
 * Builds an error_map from its parsed JSON document. error_map_from_json reads the version and
 * revision, then turns each member of "errors" into an error_info keyed by its code, using
 * required_string for the mandatory texts and error_map_attribute_from_name for the attributes.
 * Code and name are read before the attributes because the warning for an unknown attribute prints
 * both.
 */
#include "core/topology/error_map_json.hxx"

#include "core/logger/logger.hxx"
#include "core/topology/number_text.hxx"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace tarnwick::core {
namespace {
constexpr const char* log_file = "core/topology/error_map_json";
} // namespace

namespace {
namespace json = utils::json;

const std::string&
required_string(const json::value& entry, std::string_view key)
{
  if (const auto* member = json::find(entry, key); member != nullptr) {
    return json::get_string(*member);
  }
  throw std::out_of_range("invalid map<K, T> key");
}
} // namespace

error_map
error_map_from_json(const utils::json::value& v)
{
  json::get_object(v);
  error_map map;
  map.id = uuid::random();
  map.version = json::as_number<std::uint16_t>(json::at(v, "version"));
  map.revision = json::as_number<std::uint16_t>(json::at(v, "revision"));
  // Object members come in byte order of their key texts, so of two spellings of one code
  // ("0x1f", "1f") the one that sorts first stays.
  for (const auto& [key, entry] : json::get_object(json::at(v, "errors"))) {
    json::get_object(entry);
    error_map::error_info info;
    // The key is read as hexadecimal: "1f" gives code 31 and "10" gives 16.
    info.code = static_cast<std::uint16_t>(topology::detail::stoul(key, 16));
    info.name = required_string(entry, "name");
    info.description = required_string(entry, "desc");
    // Without "attrs" the set stays empty; repeated names collapse in it.
    if (const auto* attrs = json::find(entry, "attrs"); attrs != nullptr) {
      for (const auto& attr : json::get_array(*attrs)) {
        const auto& text = json::get_string(attr);
        if (auto attribute = error_map_attribute_from_name(text); attribute) {
          info.attributes.insert(*attribute);
        } else {
          TW_LOG_AT(log_file,
                    __LINE__,
                    "tarnwick::core::error_map_from_json",
                    logger::level::warn,
                    R"(skipping unknown attribute "{}" in error map for code={} and name="{}")",
                    text,
                    info.code,
                    info.name);
        }
      }
    }
    // emplace leaves an existing code alone, which is what keeps the first spelling.
    map.errors.emplace(info.code, std::move(info));
  }
  return map;
}
} // namespace tarnwick::core
