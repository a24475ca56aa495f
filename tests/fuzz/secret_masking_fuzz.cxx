// The masking rule over any text: it never fails, a value that holds no secret is shown as it is,
// and a secret key's value placed at the end of any text is never shown.

#include "core/utils/secret_masking.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

namespace {
using tarnwick::core::utils::holds_secret;
using tarnwick::core::utils::is_secret_parameter;
using tarnwick::core::utils::masked_secrets;
using tarnwick::core::utils::masked_url;
using tarnwick::core::utils::masked_value;
using tarnwick::fuzz::check;

// A word no input of the seeds holds, so that finding it in a masked text means it was shown.
constexpr std::string_view marker{ "Zq9Mk4Secret" };
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  FuzzedDataProvider provider(data, size);
  const auto offset = provider.ConsumeIntegral<std::uint16_t>();
  const auto user_info = provider.ConsumeIntegral<std::uint16_t>();
  const auto key = provider.ConsumeRandomLengthString(64);
  const std::string text = provider.ConsumeRemainingBytesAsString();

  static_cast<void>(masked_secrets(text, offset, user_info));
  static_cast<void>(masked_url(text));
  const auto shown = masked_value(key, text);
  if (!is_secret_parameter(key) && !holds_secret(text)) {
    check(shown == text, "a value that holds no secret is shown as it is");
  }
  if (text.find(marker.substr(0, 4)) == std::string::npos) {
    for (const auto* form : { "?token=", "#api_key=", "?x=1&password=" }) {
      const auto given = text + form + std::string{ marker };
      check(masked_url(given).find(marker) == std::string::npos, "a secret key's value in a URL is masked");
      check(masked_value("network", given).find(marker) == std::string::npos,
            "a secret key's value in an option is masked");
    }
  }
  return 0;
}
