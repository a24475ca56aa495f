/*
 * Pins down how metric attributes become tags. outcome_name turns an error code into a CamelCase
 * word, and encode() builds the whole tag map, including that word and the service name. A test
 * error category supplies messages with odd spacing, underscores and capitals, so that the
 * conversion can be checked apart from the library's own errors.
 */
#include "core/error_codes.hxx"
#include "core/metrics/metric_attributes.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace {
using tarnwick::core::service_type;
using tarnwick::core::metrics::metric_attributes;
using tarnwick::core::metrics::outcome_name;
namespace errc = tarnwick::errc;

// Messages that the system's own categories never produce, to reach the word conversion's corners.
class odd_messages_category : public std::error_category
{
public:
  [[nodiscard]] const char* name() const noexcept override { return "test.odd_messages"; }

  [[nodiscard]] std::string message(int ev) const override
  {
    // The values matter as much as the texts: 700 and -5 are there to show that a code below 1000
    // is named from its message.
    switch (ev) {
      case 1:
        return "abc";
      case 2:
        return "double__under (2)";
      case 3:
        return " leading_space (3)";
      case 4:
        return "_starts_and_ends_ (4)";
      case 5:
        return "already_Upper_9lives";
      case 700:
        return "not_crypto (700)";
      case -5:
        return "negative_value (-5)";
    }
    // Value 0 ends up here, so the "Success" expected for it below cannot have come from the
    // message.
    return "unexpected";
  }
};

// An error_code keeps only a reference to its category and compares categories by address, so this
// one object has to outlive the codes built on it.
const odd_messages_category odd_messages{};

TEST(MetricAttributes, OutcomeNames)
{
  struct outcome_case
  {
    std::error_code ec;
    std::string expected;
  };
  // Value 0 gives "Success" in three different categories, and 1001 gives "TarnwickError" even in
  // the generic one. Smaller values take the message up to its first space, split it at
  // underscores and capitalise each piece: "double__under (2)" gives "double", an empty piece and
  // "under", hence "DoubleUnder". A message that starts with a space therefore gives an empty
  // name. The generic cryptography failure is an exception with a fixed name, while 700 in the
  // test category goes by its message.
  const std::vector<outcome_case> cases{
    { { 0, tarnwick::core::impl::key_value_category() }, "Success" },
    { std::error_code{}, "Success" },
    { { 0, odd_messages }, "Success" },
    { errc::network::resolve_failure, "TarnwickError" },
    { { 1001, tarnwick::core::impl::common_category() }, "TarnwickError" },
    { { 1001, std::generic_category() }, "TarnwickError" },
    { { 1000, tarnwick::core::impl::field_level_encryption_category() }, "TarnwickError" },
    { errc::field_level_encryption::generic_cryptography_failure, "CryptoError" },
    { errc::field_level_encryption::encryption_failure, "EncryptionFailure" },
    { { 700, odd_messages }, "NotCrypto" },
    { errc::common::request_canceled, "RequestCanceled" },
    { errc::key_value::durable_write_re_commit_in_progress, "DurableWriteReCommitInProgress" },
    { { 1, odd_messages }, "Abc" },
    { { 2, odd_messages }, "DoubleUnder" },
    { { 3, odd_messages }, "" },
    { { 4, odd_messages }, "StartsAndEnds" },
    { { 5, odd_messages }, "AlreadyUpper9lives" },
    // Below 1000 by signed comparison: named from the message like any other value.
    { { -5, odd_messages }, "NegativeValue" },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_name(c.ec), c.expected) << c.ec.category().name() << " " << c.ec.value();
  }
}

TEST(MetricAttributes, ServiceTagNamesEachServiceAndLeavesOthersEmpty)
{
  const std::vector<std::pair<service_type, std::string>> cases{
    { service_type::kv, "kv" },
    { service_type::query, "query" },
    { service_type::analytics, "analytics" },
    { service_type::search, "search" },
    { service_type::views, "views" },
    { service_type::mgmt, "management" },
    { service_type::eventing, "eventing" },
    { static_cast<service_type>(7), "" },
    { static_cast<service_type>(255), "" },
  };
  for (const auto& [service, expected] : cases) {
    metric_attributes attrs{};
    attrs.service = service;
    // at() throws when the key is missing, so the tag has to be present even for the values 7 and
    // 255, with an empty text.
    EXPECT_EQ(attrs.encode().at("db.tarnwick.service"), expected) << static_cast<int>(service);
  }
}

TEST(MetricAttributes, TagMapHoldsOnlyWhatIsKnown)
{
  metric_attributes http{};
  http.service = service_type::query;
  http.operation = "query";
  http.ec = errc::common::unambiguous_timeout;
  // Comparing whole maps makes a surplus tag fail as surely as a missing one: the unset bucket,
  // scope, collection and cluster fields must not appear.
  EXPECT_EQ(http.encode(),
            (std::map<std::string, std::string>{
              { "db.tarnwick.service", "query" }, { "db.operation", "query" }, { "outcome", "UnambiguousTimeout" } }));

  // Present but empty still counts as known.
  metric_attributes kv{};
  kv.service = service_type::kv;
  kv.operation = "upsert";
  kv.bucket_name = "tundra";
  kv.scope_name = "";
  kv.collection_name = "abalone";
  kv.cluster_name = "east";
  kv.cluster_uuid = "0f1e2d3c";
  // No error code was set, and a default one has value 0, which is why the outcome reads
  // "Success".
  EXPECT_EQ(kv.encode(),
            (std::map<std::string, std::string>{ { "db.tarnwick.service", "kv" },
                                                 { "db.operation", "upsert" },
                                                 { "outcome", "Success" },
                                                 { "db.tarnwick.cluster_name", "east" },
                                                 { "db.tarnwick.cluster_uuid", "0f1e2d3c" },
                                                 { "db.name", "tundra" },
                                                 { "db.tarnwick.scope", "" },
                                                 { "db.tarnwick.collection", "abalone" } }));
}
} // namespace
