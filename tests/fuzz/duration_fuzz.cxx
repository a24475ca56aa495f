// Durations: a text that parses gives a non-negative count that reads back from its own
// nanosecond form, and two texts that parse read as their sum when joined (or overflow).

#include "core/utils/duration_parser.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <fuzzer/FuzzedDataProvider.h>

#include <limits>
#include <optional>
#include <string>

namespace {
using tarnwick::core::utils::duration_parse_error;
using tarnwick::core::utils::parse_duration;
using tarnwick::fuzz::check;

std::optional<std::chrono::nanoseconds>
parse_or_nothing(const std::string& text)
{
  try {
    return parse_duration(text);
  } catch (const duration_parse_error&) {
    return std::nullopt;
  }
}

void
check_one(const std::string& text, const std::optional<std::chrono::nanoseconds>& parsed)
{
  check(parse_or_nothing(text) == parsed, "parsing is deterministic");
  if (!parsed) {
    return;
  }
  check(parsed->count() >= 0, "a duration is never negative");
  check(parse_or_nothing(std::to_string(parsed->count()) + "ns") == parsed, "a duration reads back in nanoseconds");
}

// "0" and a sign stand alone, so they are not pieces of a longer text.
bool
joinable(const std::string& text)
{
  return !text.empty() && text != "0" && text.front() != '+' && text.front() != '-';
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  FuzzedDataProvider provider(data, size);
  const auto split = provider.ConsumeIntegral<std::uint16_t>();
  const std::string text = provider.ConsumeRemainingBytesAsString();
  const auto whole = parse_or_nothing(text);
  check_one(text, whole);

  const std::size_t at = text.empty() ? 0 : split % (text.size() + 1);
  const std::string head = text.substr(0, at);
  const std::string tail = text.substr(at);
  const auto first = parse_or_nothing(head);
  const auto second = parse_or_nothing(tail);
  if (first && second && joinable(head) && joinable(tail)) {
    if (first->count() <= std::numeric_limits<std::int64_t>::max() - second->count()) {
      check(whole == *first + *second, "two durations joined read as their sum");
    } else {
      check(!whole, "two durations joined beyond the range are refused");
    }
  }
  return 0;
}
