#include "core/error_context/deferred_operation_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/impl/make_key_value_error_context.hxx"
#include "core/io/operation_id.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
using tarnwick::core::deferred_operation_id;
using tarnwick::core::key_value_error_context;
using tarnwick::core::key_value_error_facts;

constexpr tarnwick::core::uuid::uuid_t sample_uuid{ 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef,
                                                    0x81, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef };
const std::string sample_text{ "0a/12345678-9abc-4def-8123-456789abcdef" };

// Copies and moves of an id in each of its states: given as text, not yet written out, written
// out. Every copy reads the same text; a moved-from id reads empty.
TEST(DeferredOperationId, CopiesAndMovesInEveryState)
{
  struct row
  {
    const char* name;
    deferred_operation_id (*make)();
    std::string expected;
  };
  const std::vector<row> table{
    { "given as text", [] { return deferred_operation_id{ std::string{ "op-1" } }; }, "op-1" },
    { "not written out",
      [] {
        return deferred_operation_id{ 0x0a, sample_uuid };
      },
      sample_text },
    { "written out",
      [] {
        deferred_operation_id id{ 0x0a, sample_uuid };
        static_cast<void>(id.text());
        return id;
      },
      sample_text },
    { "empty", [] { return deferred_operation_id{}; }, "" },
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    const auto original = r.make();
    const deferred_operation_id copied{ original };
    EXPECT_EQ(copied.text(), r.expected);
    EXPECT_EQ(original.text(), r.expected);
    deferred_operation_id assigned{ "other" };
    assigned = r.make();
    EXPECT_EQ(assigned.text(), r.expected);
    auto source = r.make();
    const deferred_operation_id moved{ std::move(source) };
    EXPECT_EQ(moved.text(), r.expected);
    EXPECT_TRUE(source.text().empty()); // NOLINT(bugprone-use-after-move): the moved-from state
  }
  // the command's own form is the same text
  EXPECT_EQ((tarnwick::core::operations::operation_id{ 0x0a, sample_uuid }.to_string()), sample_text);
  EXPECT_EQ(deferred_operation_id::render(0xba, sample_uuid).substr(0, 3), "ba/");
}

// Many readers of one context's id at once: one writes it out, all read the same text.
TEST(DeferredOperationId, ReadersOnSeveralThreadsReadOneText)
{
  for (int round = 0; round < 50; ++round) {
    key_value_error_facts facts{};
    facts.operation_id = deferred_operation_id{ 0x00, sample_uuid };
    facts.id = "k";
    const key_value_error_context ctx{ std::move(facts) };
    std::atomic<bool> go{ false };
    std::vector<std::string> seen(4);
    std::vector<std::thread> readers{};
    for (std::size_t t = 0; t < seen.size(); ++t) {
      readers.emplace_back([&, t]() {
        while (!go.load()) {
          std::this_thread::yield();
        }
        seen[t] = ctx.operation_id();
        // a copy of the context made meanwhile reads the same
        const key_value_error_context copy{ ctx };
        EXPECT_EQ(copy.operation_id(), seen[t]);
      });
    }
    go = true;
    for (auto& reader : readers) {
      reader.join();
    }
    for (const auto& text : seen) {
      ASSERT_EQ(text, "00/12345678-9abc-4def-8123-456789abcdef");
    }
    // the facts of the context, and a context made from them, keep it
    EXPECT_EQ(key_value_error_context{ ctx.facts() }.operation_id(), seen[0]);
  }
}
} // namespace
