#pragma once

// The shared property of the readers of server documents: a JSON text that parses is read, or
// refused with one of the reader's documented errors, and the same text parsed again, as well as
// the value written back to text and parsed again, reads to the same model or the same refusal.
// The model is compared through a description that names every member except the fresh id.
//
// A target includes this header once and defines describe_document: read the model from the
// document (the reader's own errors escape) and describe it.

#include "core/utils/json.hxx"
#include "core/utils/json_access.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace tarnwick::fuzz {
template<typename T>
std::string
describe_optional(const std::optional<T>& value)
{
  return value ? fmt::format("<{}>", *value) : std::string{ "-" };
}

// The description of the model read from `doc`, or nothing when the reader refused it.
std::string
describe_document(const core::utils::json::value& doc);

inline std::optional<std::string>
read_model(const core::utils::json::value& doc)
{
  try {
    return describe_document(doc);
  } catch (const core::utils::json::type_error&) {
  } catch (const std::logic_error&) {
    // std::out_of_range and std::invalid_argument included
  }
  return std::nullopt;
}

inline void
check_reader(const std::uint8_t* data, std::size_t size)
{
  const auto text = as_text(data, size);
  core::utils::json::value doc;
  try {
    doc = core::utils::json::parse_json_text(text);
  } catch (const core::utils::json::parse_error&) {
    return;
  }
  const auto first = read_model(doc);
  const auto second = read_model(core::utils::json::parse_json_text(text));
  check(first == second, "the same text reads to the same model twice");

  const auto written = core::utils::json::json_to_text(doc);
  const auto rewritten = read_model(core::utils::json::parse_json_text(written));
  check(first == rewritten, "the document written back and parsed again reads to the same model");
}
} // namespace tarnwick::fuzz

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  tarnwick::fuzz::check_reader(data, size);
  return 0;
}
