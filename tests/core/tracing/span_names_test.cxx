/*
 * Fixes the span names and service attribute values derived from service types and key-value
 * opcodes. The HTTP part compares a table that includes values outside the named services. The
 * opcode part walks all 256 byte values and sorts each into one of three groups: a name of its
 * own, the shared internal name, or the unknown name.
 */
#include "core/tracing/span_names.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace {
using tarnwick::core::service_type;
using tarnwick::core::protocol::client_opcode;
using tarnwick::core::tracing::kv_span_name;

TEST(SpanNames, HttpServices)
{
  struct row
  {
    int value;
    const char* span;
    const char* attribute;
  };
  // 0 has a fallback text of its own, distinct from the one for values past the last named
  // service, such as 7 and 255.
  const row table[] = {
    { 0, "unexpected_http_service", "unexpected_http_service" },
    { 1, "tw.query", "query" },
    { 2, "tw.analytics", "analytics" },
    { 3, "tw.search", "search" },
    { 4, "tw.views", "views" },
    { 5, "tw.manager", "management" },
    { 6, "tw.eventing", "eventing" },
    { 7, "unknown_http_service", "unknown_http_service" },
    { 255, "unknown_http_service", "unknown_http_service" },
  };
  for (const auto& r : table) {
    const auto service = static_cast<service_type>(r.value);
    EXPECT_EQ(tarnwick::core::tracing::http_span_name(service), r.span) << r.value;
    EXPECT_EQ(tarnwick::core::tracing::service_attribute_value(service), r.attribute) << r.value;
  }
}

TEST(SpanNames, KeyValueOpcodesOverAllBytes)
{
  const std::map<std::uint8_t, std::string> own{
    { 0x00, "tw.get" },
    { 0x01, "tw.upsert" },
    { 0x02, "tw.insert" },
    { 0x03, "tw.replace" },
    { 0x04, "tw.remove" },
    { 0x05, "tw.increment" },
    { 0x06, "tw.decrement" },
    { 0x0e, "tw.append" },
    { 0x0f, "tw.prepend" },
    { 0x1c, "tw.touch" },
    { 0x1d, "tw.get_and_touch" },
    { 0x83, "tw.get_replica" },
    { 0x92, "tw.exists" },
    { 0x94, "tw.get_and_lock" },
    { 0x95, "tw.unlock" },
    { 0xd0, "tw.lookup_in" },
    { 0xd1, "tw.mutate_in" },
    { 0xda, "tw.range_scan_create" },
    { 0xdb, "tw.range_scan_continue" },
    { 0xdc, "tw.range_scan_cancel" },
    { 0xff, "invalid_command" },
  };
  std::set<std::uint8_t> internal{ 0x0a, 0x0b, 0x10, 0x1b, 0x1f, 0x20, 0x21, 0x22, 0x48, 0x87, 0x89, 0x91,
                                   0x93, 0x96, 0x97, 0xa0, 0xa2, 0xa4, 0xa8, 0xaa, 0xb1, 0xb2, 0xfe };
  // This range and the next leave out 0x5a on purpose: that byte is expected to be unknown.
  for (int b = 0x50; b <= 0x59; ++b) {
    internal.insert(static_cast<std::uint8_t>(b));
  }
  for (int b = 0x5b; b <= 0x65; ++b) {
    internal.insert(static_cast<std::uint8_t>(b));
  }
  for (int b = 0xb5; b <= 0xbc; ++b) {
    internal.insert(static_cast<std::uint8_t>(b));
  }
  // Guards the list itself: 23 single bytes plus ranges of 10, 11 and 8 make 52, so a duplicate or
  // a slip in a bound shows here.
  ASSERT_EQ(internal.size(), 52U);

  std::size_t unknown = 0;
  // The counter is an int because a one-byte counter could never exceed 0xff and the loop would
  // not end.
  for (int b = 0; b <= 0xff; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const auto name = kv_span_name(static_cast<client_opcode>(byte));
    if (auto it = own.find(byte); it != own.end()) {
      EXPECT_EQ(name, it->second) << b;
    } else if (internal.count(byte) > 0) {
      EXPECT_EQ(name, "tw.internal") << b;
    } else {
      EXPECT_EQ(name, "unknown_command") << b;
      ++unknown;
    }
  }
  // 256 bytes less 21 with their own name and 52 internal ones leave 183; an opcode listed in both
  // groups would raise this number.
  EXPECT_EQ(unknown, 183U);
}
} // namespace
