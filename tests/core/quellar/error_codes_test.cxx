/*
 * Checks the two error categories of the quellar module, one for errors of the service and one for
 * errors on the client's side, and the function that translates core errors into them. Messages
 * are the bare names of the codes, and the translation changes just a few codes and hands the
 * others back as they came.
 */
#include "core/quellar/error_codes.hxx"

#include "core/error_codes.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace quellar = tarnwick::core::quellar;
namespace core_errc = tarnwick::errc;

// Names are compared as exact text, so renaming a category breaks this test even if the codes
// still work.
TEST(QuellarErrorCodes, CategoryNamesAreTheBindingsContract)
{
  EXPECT_STREQ(quellar::quellar_category().name(), "tarnwick.core.quellar.errc");
  EXPECT_STREQ(quellar::quellar_client_category().name(), "tarnwick.core.quellar.client_errc");
  // Building an error_code from the enum picks the category, so these two lines check that each
  // enum is tied to its own.
  EXPECT_EQ(std::error_code{ quellar::errc::timeout }.category(), quellar::quellar_category());
  EXPECT_EQ(std::error_code{ quellar::client_errc::canceled }.category(), quellar::quellar_client_category());
}

TEST(QuellarErrorCodes, MessagesAreBareNamesByTheLowByte)
{
  // A value without a name gives this prefix, then the category's name and the value.
  const std::string fixme = "FIXME: unknown error code (recompile with newer library): ";
  struct message_case
  {
    // A reference, because std::error_category cannot be copied.
    const std::error_category& category;
    int value;
    std::string message;
  };
  // The name is chosen by the low byte in both categories: 259 is 256 + 3 and reads as 3. For 256
  // the low byte is 0, which has no name, so the fallback text is used. A negative value takes the
  // same path: the low byte of -1 is 255, also without a name.
  const std::vector<message_case> cases{
    { quellar::quellar_category(), 1, "generic_quellar_error" },
    { quellar::quellar_category(), 2, "invalid_credential" },
    { quellar::quellar_category(), 3, "timeout" },
    { quellar::quellar_category(), 4, "query_error" },
    // 260 = 256 + 4: only the low 8 bits choose the name
    { quellar::quellar_category(), 260, "query_error" },
    { quellar::quellar_category(), 9, fixme + "tarnwick.core.quellar.errc.9" },
    { quellar::quellar_category(), 0, fixme + "tarnwick.core.quellar.errc.0" },
    // the full value, not its low byte, is written
    { quellar::quellar_category(), 256, fixme + "tarnwick.core.quellar.errc.256" },
    { quellar::quellar_client_category(), 1, "canceled" },
    { quellar::quellar_client_category(), 2, "invalid_argument" },
    { quellar::quellar_client_category(), 3, "cluster_closed" },
    { quellar::quellar_client_category(), 259, "cluster_closed" },
    // no full stop between the name and the value in this category
    { quellar::quellar_client_category(), 9, fixme + "tarnwick.core.quellar.client_errc9" },
    { quellar::quellar_client_category(), -1, fixme + "tarnwick.core.quellar.client_errc-1" },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.category.message(c.value), c.message) << c.category.name() << " " << c.value;
  }
}

TEST(QuellarErrorCodes, MapCoreErrorTranslatesOnlyTheCodesThatReachTheCaller)
{
  struct map_case
  {
    std::error_code core;
    std::error_code expected;
  };
  // Both core timeouts become one timeout, so the caller can no longer tell whether the request
  // may have taken effect. Codes without a counterpart, codes that are already quellar's and the
  // empty code come back unchanged.
  const std::vector<map_case> cases{
    { core_errc::common::unambiguous_timeout, quellar::errc::timeout },
    { core_errc::common::ambiguous_timeout, quellar::errc::timeout },
    { core_errc::common::request_canceled, quellar::client_errc::canceled },
    { core_errc::network::cluster_closed, quellar::client_errc::cluster_closed },
    { core_errc::common::invalid_argument, quellar::client_errc::invalid_argument },
    { core_errc::network::resolve_failure, core_errc::network::resolve_failure },
    { core_errc::common::service_not_available, core_errc::common::service_not_available },
    // the same values in another category are not the core's codes
    { std::error_code{ 14, std::generic_category() }, std::error_code{ 14, std::generic_category() } },
    { std::error_code{ 1006, std::system_category() }, std::error_code{ 1006, std::system_category() } },
    { quellar::errc::query_error, quellar::errc::query_error },
    { std::error_code{}, std::error_code{} },
  };
  for (const auto& c : cases) {
    // Equality of error codes covers category and value, so a matching number in the wrong
    // category fails here.
    EXPECT_EQ(quellar::map_core_error(c.core), c.expected) << c.core.category().name() << " " << c.core.value();
  }
}
} // namespace
