/*
 * Compares the nine error categories, and the codes made from their enumerators, with tables of
 * expected names, numbers and texts. The namespace-level table pairs a category's accessor with
 * its name and with values that have no text of their own; three of the tests loop over it, while
 * the others bring their own rows or literals. Rows hold accessor functions, so a test can call
 * one twice and compare addresses, which is how std::error_category decides equality. The fallback
 * prefix is shared too: it is required for unassigned values and forbidden for assigned ones.
 */
#include "core/error_codes.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
using tarnwick::core::impl::analytics_category;
using tarnwick::core::impl::common_category;
using tarnwick::core::impl::field_level_encryption_category;
using tarnwick::core::impl::key_value_category;
using tarnwick::core::impl::management_category;
using tarnwick::core::impl::network_category;
using tarnwick::core::impl::query_category;
using tarnwick::core::impl::search_category;
using tarnwick::core::impl::view_category;
namespace errc = tarnwick::errc;

// Start of the text for a value without an enumerator. The category name, a dot and the number
// follow, so -5 in the key-value category ends in "tarnwick.key_value.-5".
const std::string unknown_prefix = "FIXME: unknown error code (recompile with newer library): ";

struct category_case
{
  // A function pointer, so filling the table at static initialization calls no accessor.
  const std::error_category& (*accessor)() noexcept;
  std::string name;
  // Values that must give the fallback text: the neighbours of the assigned range and the gaps
  // inside it. For key_value, 100 and 135 border 101 to 134, and 106, 112, 125 and 129 are gaps.
  std::vector<int> unassigned;
};

// Zero is in each row because std::error_code reads it as "no error", yet message(0) must still
// give the fallback text; -5 shows that the sign is kept. A new enumerator at the end of a range
// takes the value listed here as its upper neighbour, so the row must then change.
const std::vector<category_case> categories{
  { common_category, "tarnwick.common", { 0, 1, 23, 99, -5 } },
  { key_value_category, "tarnwick.key_value", { 0, 100, 106, 112, 125, 129, 135, -5 } },
  { network_category, "tarnwick.network", { 0, 1000, 1014, -5 } },
  { query_category, "tarnwick.query", { 0, 200, 205, -5 } },
  { analytics_category, "tarnwick.analytics", { 0, 300, 309, -5 } },
  { search_category, "tarnwick.search", { 0, 400, 403, -5 } },
  { view_category, "tarnwick.view", { 0, 500, 503, -5 } },
  { management_category, "tarnwick.management", { 0, 600, 615, -5 } },
  { field_level_encryption_category, "tarnwick.field_level_encryption", { 0, 699, 708, -5 } },
};

TEST(ErrorCategories, NameIsFixedAndStable)
{
  for (const auto& c : categories) {
    const auto& category = c.accessor();
    EXPECT_EQ(category.name(), c.name);
    // Both sides are const char*, so this compares pointers: the second call has to return the
    // same storage, not merely equal characters.
    EXPECT_EQ(category.name(), c.accessor().name()) << c.name;
    // A second instance of a category would make codes with the same number compare unequal.
    EXPECT_EQ(&category, &c.accessor()) << c.name;
  }
}

TEST(ErrorCategories, UnassignedValuesNameCategoryAndValue)
{
  for (const auto& c : categories) {
    for (const int value : c.unassigned) {
      EXPECT_EQ(c.accessor().message(value), unknown_prefix + c.name + "." + std::to_string(value));
    }
  }
  // The loop builds its expectation from unknown_prefix; these two literals pin the whole text
  // independently of it.
  EXPECT_EQ(common_category().message(99),
            "FIXME: unknown error code (recompile with newer library): tarnwick.common.99");
  EXPECT_EQ(key_value_category().message(-5),
            "FIXME: unknown error code (recompile with newer library): tarnwick.key_value.-5");
}

struct code_case
{
  // Filled by implicit conversion from the enumerator, so the rows compile only while each enum is
  // registered as an error code enum.
  std::error_code code;
  const std::error_category& (*accessor)() noexcept;
  int value;
  std::string message;
};

TEST(ErrorCategories, EnumeratorsGiveNameAndValue)
{
  const std::vector<code_case> cases{
    { errc::common::request_canceled, common_category, 2, "request_canceled (2)" },
    { errc::common::invalid_argument, common_category, 3, "invalid_argument (3)" },
    { errc::common::temporary_failure, common_category, 7, "temporary_failure (7)" },
    { errc::common::index_not_found, common_category, 17, "index_not_found (17)" },
    { errc::common::quota_limited, common_category, 22, "quota_limited (22)" },
    { errc::key_value::document_not_found, key_value_category, 101, "document_not_found (101)" },
    { errc::key_value::document_exists, key_value_category, 105, "document_exists (105)" },
    { errc::key_value::durability_level_not_available,
      key_value_category,
      107,
      "durability_level_not_available (107)" },
    { errc::key_value::durable_write_re_commit_in_progress,
      key_value_category,
      111,
      "durable_write_re_commit_in_progress (111)" },
    { errc::key_value::path_not_found, key_value_category, 113, "path_not_found (113)" },
    { errc::key_value::xattr_unknown_macro, key_value_category, 124, "xattr_unknown_macro (124)" },
    { errc::key_value::xattr_invalid_key_combo, key_value_category, 126, "xattr_invalid_key_combo (126)" },
    { errc::key_value::xattr_cannot_modify_virtual_attribute,
      key_value_category,
      128,
      "xattr_cannot_modify_virtual_attribute (128)" },
    { errc::key_value::xattr_no_access, key_value_category, 130, "xattr_no_access (130)" },
    { errc::key_value::range_scan_completed, key_value_category, 134, "range_scan_completed (134)" },
    { errc::network::resolve_failure, network_category, 1001, "resolve_failure (1001)" },
    { errc::network::cluster_closed, network_category, 1006, "cluster_closed (1006)" },
    { errc::network::request_cancelled, network_category, 1012, "request_cancelled (1012)" },
    { errc::network::bucket_closed, network_category, 1013, "bucket_closed (1013)" },
    { errc::query::planning_failure, query_category, 201, "planning_failure (201)" },
    { errc::query::dml_failure, query_category, 204, "dml_failure (204)" },
    { errc::analytics::compilation_failure, analytics_category, 301, "compilation_failure (301)" },
    { errc::analytics::link_exists, analytics_category, 308, "link_exists (308)" },
    { errc::search::index_not_ready, search_category, 401, "index_not_ready (401)" },
    { errc::search::consistency_mismatch, search_category, 402, "consistency_mismatch (402)" },
    { errc::view::view_not_found, view_category, 501, "view_not_found (501)" },
    { errc::view::design_document_not_found, view_category, 502, "design_document_not_found (502)" },
    { errc::management::collection_exists, management_category, 601, "collection_exists (601)" },
    { errc::management::eventing_function_paused, management_category, 614, "eventing_function_paused (614)" },
    { errc::field_level_encryption::generic_cryptography_failure,
      field_level_encryption_category,
      700,
      "generic_cryptography_failure (700)" },
    { errc::field_level_encryption::invalid_ciphertext,
      field_level_encryption_category,
      707,
      "invalid_ciphertext (707)" },
  };
  for (const auto& c : cases) {
    // Checked apart from the number, so that an enum wired to the wrong category fails even when
    // its value and name are right.
    EXPECT_EQ(&c.code.category(), &c.accessor()) << c.message;
    EXPECT_EQ(c.code.value(), c.value) << c.message;
    EXPECT_EQ(c.code.message(), c.message);
  }
}

// Every value of each range either has its "name (n)" text or is one of the listed gaps.
TEST(ErrorCategories, EveryValueOfEachRangeHasItsOwnText)
{
  // An inclusive range of values; those in gaps have no enumerator.
  struct range
  {
    const std::error_category& (*accessor)() noexcept;
    int first;
    int last;
    std::vector<int> gaps;
  };
  // The key-value row spans 34 values, of which 4 are gaps, so 30 must have a text.
  const std::vector<range> ranges{
    { common_category, 2, 22, {} },
    { key_value_category, 101, 134, { 106, 112, 125, 129 } },
    { network_category, 1001, 1013, {} },
    { query_category, 201, 204, {} },
    { analytics_category, 301, 308, {} },
    { search_category, 401, 402, {} },
    { view_category, 501, 502, {} },
    { management_category, 601, 614, {} },
    { field_level_encryption_category, 700, 707, {} },
  };
  for (const auto& r : ranges) {
    for (int value = r.first; value <= r.last; ++value) {
      const auto message = r.accessor().message(value);
      const bool gap = std::find(r.gaps.begin(), r.gaps.end(), value) != r.gaps.end();
      if (gap) {
        // rfind with position 0 can match only at the start, so 0 means "begins with the prefix"
        // and npos means it does not.
        EXPECT_EQ(message.rfind(unknown_prefix, 0), 0U) << message;
      } else {
        // The opening parenthesis keeps a longer number from matching: " (17)" is not found in "
        // (117)". The suffix is searched for anywhere because the text of common value 6 goes on
        // after its number.
        const auto suffix = " (" + std::to_string(value) + ")";
        EXPECT_EQ(message.rfind(unknown_prefix, 0), std::string::npos) << message;
        EXPECT_NE(message.find(suffix), std::string::npos) << message;
      }
    }
  }
}

TEST(ErrorCategories, AuthenticationFailureHasTheLongText)
{
  EXPECT_EQ(make_error_code(errc::common::authentication_failure).message(),
            "authentication_failure (6). Possible reasons: incorrect authentication configuration, "
            "bucket doesn't exist or bucket may be hibernated.");
}

TEST(ErrorCategories, CodesCompareByCategoryAndValue)
{
  const std::error_code common_17 = errc::common::index_not_found;
  EXPECT_EQ(common_17, make_error_code(errc::common::index_not_found));
  EXPECT_EQ(common_17, errc::common::index_not_found);
  EXPECT_EQ(common_17, std::error_code(17, common_category()));
  for (const auto& c : categories) {
    if (&c.accessor() != &common_category()) {
      // The number 17 alone must not make codes equal; common itself is skipped by address.
      EXPECT_NE(common_17, std::error_code(17, c.accessor())) << c.name;
    }
  }
  // Near-identical names, but 2 in common and 1012 in network.
  EXPECT_NE(make_error_code(errc::common::request_canceled), make_error_code(errc::network::request_cancelled));
  EXPECT_NE(common_17, std::error_code(17, std::generic_category()));
  // The conversion to bool looks at the value alone: 17 is not zero, so the code counts as an
  // error.
  EXPECT_TRUE(static_cast<bool>(common_17));
}
} // namespace
