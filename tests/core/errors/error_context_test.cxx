/*
 * Builds error contexts at the base, key-value and sub-document layers and checks what they report
 * when empty, after copies and moves, and through references to their bases. fully_populated()
 * makes a sub-document context with distinctive values, and expect_same() compares two such
 * contexts getter by getter, so a field lost on the way shows up by name. The tests share no
 * state: each builds its own contexts. Moved-from objects are read on purpose, to show that the
 * texts were really taken and not copied.
 */
#include "core/error_codes.hxx"
#include "core/error_context/subdocument_error_context.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {
using tarnwick::retry_reason;
using tarnwick::core::base_error_context;
using tarnwick::core::error_map_attribute;
using tarnwick::core::key_value_error_context;
using tarnwick::core::key_value_error_map_info;
using tarnwick::core::key_value_extended_error_info;
using tarnwick::core::subdocument_error_context;
using tarnwick::core::protocol::key_value_status_code;

// Casts each integer from 0 up to and including views_no_active_partition, which needs the
// enumerators to be contiguous from 0. A reason numbered above that one is not visited unless the
// bound is raised.
std::vector<retry_reason>
all_retry_reasons()
{
  std::vector<retry_reason> reasons{};
  for (std::uint32_t value = 0; value <= static_cast<std::uint32_t>(retry_reason::views_no_active_partition); ++value) {
    reasons.push_back(static_cast<retry_reason>(value));
  }
  return reasons;
}

// Long texts, so that a copy made where a move was asked for cannot hide in a short-string buffer.
std::string
long_text(const std::string& stem)
{
  return stem + std::string(64, '.');
}

// Returns a new, equal context on each call, so a test can move from one and still compare the
// result with another.
subdocument_error_context
fully_populated()
{
  tarnwick::core::subdocument_error_facts facts{};
  facts.operation_id = long_text("op-id");
  facts.ec = tarnwick::errc::key_value::path_not_found;
  facts.last_dispatched_to = long_text("10.0.0.1:11210");
  facts.last_dispatched_from = long_text("10.0.0.2:53124");
  facts.retry_attempts = 3;
  facts.retry_reasons = { retry_reason::kv_locked, retry_reason::kv_temporary_failure };
  facts.id = long_text("abalone_10");
  facts.bucket = long_text("tundra");
  facts.scope = long_text("ironworks");
  facts.collection = long_text("abalone");
  facts.opaque = 0x1234abcd;
  // Differs from ec, which names the single path error, so a getter that mixed up the two would be
  // noticed.
  facts.status_code = key_value_status_code::subdoc_multi_path_failure;
  // Uses the upper 32 bits as well, so a copy that kept only the lower half would differ.
  facts.cas = 0xfeedfacecafebeefULL;
  facts.error_map_info = key_value_error_map_info{
    0xcc, "SUBDOC_MULTI_PATH_FAILURE", "one or more paths failed", { error_map_attribute::subdoc }
  };
  facts.extended_error_info = key_value_extended_error_info{ long_text("ref"), long_text("ctx") };
  facts.first_error_path = long_text("geo.alt");
  facts.first_error_index = 2;
  facts.deleted = true;
  return subdocument_error_context{ std::move(facts) };
}

// Has to return void, as the ASSERT macros leave the function with a plain return. A failed ASSERT
// ends only this comparison; the calling test carries on.
void
expect_same(const subdocument_error_context& actual, const subdocument_error_context& expected)
{
  EXPECT_EQ(actual.operation_id(), expected.operation_id());
  EXPECT_EQ(actual.ec(), expected.ec());
  EXPECT_EQ(actual.last_dispatched_to(), expected.last_dispatched_to());
  EXPECT_EQ(actual.last_dispatched_from(), expected.last_dispatched_from());
  EXPECT_EQ(actual.retry_attempts(), expected.retry_attempts());
  EXPECT_EQ(actual.retry_reasons(), expected.retry_reasons());
  EXPECT_EQ(actual.id(), expected.id());
  EXPECT_EQ(actual.bucket(), expected.bucket());
  EXPECT_EQ(actual.scope(), expected.scope());
  EXPECT_EQ(actual.collection(), expected.collection());
  EXPECT_EQ(actual.opaque(), expected.opaque());
  EXPECT_EQ(actual.status_code(), expected.status_code());
  EXPECT_EQ(actual.cas(), expected.cas());
  // Stops here on a mismatch, because the lines below dereference both optionals after testing
  // only the expected one.
  ASSERT_EQ(actual.error_map_info().has_value(), expected.error_map_info().has_value());
  if (expected.error_map_info()) {
    EXPECT_EQ(actual.error_map_info()->code, expected.error_map_info()->code);
    EXPECT_EQ(actual.error_map_info()->name, expected.error_map_info()->name);
    EXPECT_EQ(actual.error_map_info()->description, expected.error_map_info()->description);
    EXPECT_EQ(actual.error_map_info()->attributes, expected.error_map_info()->attributes);
  }
  ASSERT_EQ(actual.extended_error_info().has_value(), expected.extended_error_info().has_value());
  if (expected.extended_error_info()) {
    EXPECT_EQ(actual.extended_error_info()->reference, expected.extended_error_info()->reference);
    EXPECT_EQ(actual.extended_error_info()->context, expected.extended_error_info()->context);
  }
  EXPECT_EQ(actual.first_error_path(), expected.first_error_path());
  EXPECT_EQ(actual.first_error_index(), expected.first_error_index());
  EXPECT_EQ(actual.deleted(), expected.deleted());
}

TEST(ErrorContext, DefaultKeyValueContextReportsNothing)
{
  const key_value_error_context ctx{};
  EXPECT_EQ(ctx.ec().value(), 0);
  EXPECT_FALSE(ctx.ec());
  // Stricter than the two checks above, which look at the value alone: equality also needs the
  // category of a default std::error_code, the system category.
  EXPECT_EQ(ctx.ec(), std::error_code{});
  // No reply read is not a reply of status success.
  EXPECT_FALSE(ctx.status_code().has_value());
  EXPECT_EQ(ctx.retry_attempts(), 0U);
  EXPECT_TRUE(ctx.retry_reasons().empty());
  EXPECT_TRUE(ctx.operation_id().empty());
  // An absent address is an empty optional, not an empty string.
  EXPECT_FALSE(ctx.last_dispatched_to().has_value());
  EXPECT_FALSE(ctx.last_dispatched_from().has_value());
  EXPECT_TRUE(ctx.id().empty());
  EXPECT_TRUE(ctx.bucket().empty());
  EXPECT_TRUE(ctx.scope().empty());
  EXPECT_TRUE(ctx.collection().empty());
  EXPECT_EQ(ctx.opaque(), 0U);
  EXPECT_EQ(ctx.cas(), 0U);
  EXPECT_FALSE(ctx.error_map_info().has_value());
  EXPECT_FALSE(ctx.extended_error_info().has_value());
}

TEST(ErrorContext, RetriedBecauseOfHoldsExactlyTheGivenReasons)
{
  const base_error_context never_retried{};
  const base_error_context retried_once{ "op", {}, {}, {}, 1, { retry_reason::kv_not_my_vbucket } };
  const subdocument_error_context subdoc = fully_populated();
  const base_error_context& subdoc_as_base = subdoc;
  // Goes through the reasons one by one, so a wrongly reported reason fails just as a missing one
  // does.
  for (const auto reason : all_retry_reasons()) {
    SCOPED_TRACE(tarnwick::retry_reason_name(reason));
    EXPECT_FALSE(never_retried.retried_because_of(reason));
    EXPECT_EQ(retried_once.retried_because_of(reason), reason == retry_reason::kv_not_my_vbucket);
    // Asked through the base reference, yet answered from the reasons given to the sub-document
    // context: two are true and the rest false, although it counts 3 attempts.
    EXPECT_EQ(subdoc_as_base.retried_because_of(reason),
              reason == retry_reason::kv_locked || reason == retry_reason::kv_temporary_failure);
  }
}

TEST(ErrorContext, CopiesKeepEveryLayerAndMovesTakeTheTexts)
{
  const auto original = fully_populated();
  // Tied to a literal, since expect_same() only shows that two contexts agree, not that either
  // holds the right code.
  ASSERT_EQ(original.ec(), tarnwick::errc::key_value::path_not_found);

  const subdocument_error_context copy_constructed{ original };
  expect_same(copy_constructed, original);
  subdocument_error_context copy_assigned{};
  copy_assigned = original;
  expect_same(copy_assigned, original);

  // Looks only at plain strings. The dispatch addresses are optionals, and a moved-from optional
  // still holds a value, so has_value() would not show the move.
  const auto expect_texts_taken = [](const subdocument_error_context& source) {
    EXPECT_TRUE(source.operation_id().empty());
    EXPECT_TRUE(source.id().empty());
    EXPECT_TRUE(source.bucket().empty());
    EXPECT_TRUE(source.scope().empty());
    EXPECT_TRUE(source.collection().empty());
  };
  // A separate source for each move, because original has to stay intact as the yardstick.
  auto move_source = fully_populated();
  const subdocument_error_context move_constructed{ std::move(move_source) };
  expect_same(move_constructed, original);
  expect_texts_taken(move_source); // NOLINT(bugprone-use-after-move): inspecting the moved-from state

  auto assign_source = fully_populated();
  subdocument_error_context move_assigned{};
  move_assigned = std::move(assign_source);
  expect_same(move_assigned, original);
  expect_texts_taken(assign_source); // NOLINT(bugprone-use-after-move): inspecting the moved-from state
}

TEST(ErrorContext, ReadsThroughBaseReferencesReachTheDerivedRecord)
{
  auto owned = std::make_unique<subdocument_error_context>(fully_populated());
  const base_error_context& as_base = *owned;
  const key_value_error_context& as_key_value = *owned;
  EXPECT_EQ(as_base.ec(), tarnwick::errc::key_value::path_not_found);
  EXPECT_EQ(as_base.operation_id(), long_text("op-id"));
  EXPECT_EQ(as_base.last_dispatched_to(), long_text("10.0.0.1:11210"));
  EXPECT_EQ(as_base.last_dispatched_from(), long_text("10.0.0.2:53124"));
  EXPECT_EQ(as_base.retry_attempts(), 3U);
  EXPECT_EQ(as_key_value.ec(), tarnwick::errc::key_value::path_not_found);
  // An optional compared with a plain value is equal only if it holds one, so this also proves
  // that a status is present.
  EXPECT_EQ(as_key_value.status_code(), key_value_status_code::subdoc_multi_path_failure);

  // Destroyed through the base: every layer's members are released (LeakSanitizer sees it).
  std::unique_ptr<base_error_context> base_owner = std::move(owned);
  // Deleting through the base pointer needs a virtual destructor, without which it is undefined
  // behaviour. Both references above dangle from here on.
  base_owner.reset();
}
} // namespace
