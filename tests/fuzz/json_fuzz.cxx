// The JSON layer: a text that parses is written and parsed again to an equal value, the written
// text is a fixed point, and the text and byte entry points agree.

#include "core/utils/json.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace {
using namespace tarnwick::core::utils;
using tarnwick::fuzz::check;

std::optional<json::value>
parse_or_nothing(std::string_view text)
{
  try {
    return json::parse_json_text(text);
  } catch (const json::parse_error&) {
    return std::nullopt;
  }
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const auto text = tarnwick::fuzz::as_text(data, size);
  const auto parsed = parse_or_nothing(text);

  std::optional<json::value> from_bytes;
  try {
    from_bytes = json::parse_json_bytes(reinterpret_cast<const std::byte*>(data), size);
  } catch (const json::parse_error&) {
  }
  check(parsed.has_value() == from_bytes.has_value(), "text and bytes parse alike");
  if (!parsed) {
    return 0;
  }
  const std::string written = json::json_to_text(*parsed);
  check(written == json::json_to_text(*from_bytes), "text and bytes give the same value");
  const auto bytes = json::json_to_bytes(*parsed);
  check(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == written,
        "the text and byte writers agree");

  // A depth bound refuses the written text exactly when it refused the input, so a value that
  // parsed once parses again.
  const auto again = parse_or_nothing(written);
  check(again.has_value(), "the written text parses");
  check(*again == *parsed, "parse, write, parse gives an equal value");
  check(json::json_to_text(*again) == written, "the written text is a fixed point");
  return 0;
}
