#include "core/error_context/deferred_operation_id.hxx"
#include "core/error_context/key_value_error_context.hxx"
#include "core/impl/make_key_value_error_context.hxx"
#include "core/io/operation_id.hxx"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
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
    { "deferred over a written text",
      [] {
        deferred_operation_id id{ 0x01, tarnwick::core::uuid::uuid_t{} };
        static_cast<void>(id.text());
        id.defer(0x0a, sample_uuid);
        return id;
      },
      sample_text },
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
// The ids commands draw for themselves: each distinct, each "<opcode>/<uuid>" with a version 4
// uuid of the RFC 4122 variant, also when drawn on several threads at once.
TEST(DeferredOperationId, CommandIdsAreDistinctAndWellFormed)
{
  constexpr int threads = 4;
  constexpr int per_thread = 500;
  std::vector<std::vector<std::string>> drawn(threads);
  std::vector<std::thread> workers{};
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&drawn, t] {
      for (int i = 0; i < per_thread; ++i) {
        const tarnwick::core::operations::operation_id id{ static_cast<std::uint8_t>(i) };
        drawn[t].push_back(id.to_string());
      }
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  std::set<std::string> seen{};
  for (const auto& texts : drawn) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto& text = texts[i];
      ASSERT_EQ(text.size(), 39U) << text;
      EXPECT_EQ(text.substr(0, 2), fmt::format("{:02x}", i & 0xFFU)) << text;
      EXPECT_EQ(text[2], '/') << text;
      for (std::size_t p = 3; p < text.size(); ++p) {
        const auto at = p - 3;
        if (at == 8 || at == 13 || at == 18 || at == 23) {
          EXPECT_EQ(text[p], '-') << text;
        } else {
          EXPECT_TRUE(is_hex(text[p])) << text;
        }
      }
      EXPECT_EQ(text[3 + 14], '4') << text;
      EXPECT_NE(std::string("89ab").find(text[3 + 19]), std::string::npos) << text;
      seen.insert(text.substr(3));
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
}
} // namespace
