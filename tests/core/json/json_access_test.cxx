/*
 * Reads nlohmann values through the access helpers and pins down what each returns or throws:
 * lookup by key, typed reads, and conversion to a number. A missing key ends in std::out_of_range,
 * a value of the wrong type in std::bad_variant_access, and a value that is no number in
 * std::logic_error from as_number. Conversion of numbers does not fail on range; it truncates and
 * wraps, and the tables hold the expected results. The tests share no state and can run in any
 * order.
 */
#include "core/utils/json.hxx"
#include "core/utils/json_access.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <variant>

namespace {
namespace tj = tarnwick::core::utils::json;
using nlohmann::json;

TEST(JsonAccess, MemberLookup)
{
  // "b" is present but null, so the lookups below must tell a null member from an absent one: find
  // gives a pointer for "b" and nullptr for "c".
  auto v = tj::parse_json_text(R"({"a":1,"b":null})");
  EXPECT_EQ(tj::at(v, "a"), 1);
  EXPECT_TRUE(tj::at(v, "b").is_null());
  ASSERT_NE(tj::find(v, "b"), nullptr);
  EXPECT_EQ(tj::find(v, "c"), nullptr);

  try {
    static_cast<void>(tj::at(v, "missing"));
    ADD_FAILURE() << "no failure";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "JSON object key 'missing' not found");
  }

  // Mutable forms hand out the member itself.
  tj::at(v, "a") = "changed";
  *tj::find(v, "b") = 2;
  EXPECT_EQ(tj::json_to_text(v), R"({"a":"changed","b":2})");
  EXPECT_EQ(v.size(), 2U); // lookups never insert
  // The const reference selects the const form of find, which must likewise report an absent key
  // without adding it.
  const json& cv = v;
  EXPECT_EQ(tj::find(cv, "zz"), nullptr);
  EXPECT_EQ(v.size(), 2U);
}

TEST(JsonAccess, TypedReadsRefuseOtherTypes)
{
  // One sample for each kind tested: null, boolean, unsigned, signed, floating, string, array,
  // object and uninitialized. Each read must refuse all of them but its own kind.
  const json samples[] = { nullptr, true, 1U, -1, 1.5, "s", json::array(), json::object(), tj::uninitialized() };
  for (const auto& v : samples) {
    const std::string label = v.is_discarded() ? std::string{ "uninitialized" } : v.dump();
    // True only when the read throws std::bad_variant_access. A read that succeeds and one that
    // finds no such key both give false, and an exception of another kind escapes and fails the
    // test.
    auto throws_type_error = [&](auto&& read) {
      try {
        read();
        return false;
      } catch (const std::bad_variant_access& e) {
        EXPECT_NE(std::string{ e.what() }.find("expected"), std::string::npos) << e.what();
        return true;
      } catch (const std::out_of_range&) {
        return false; // the empty object has no member "k"
      }
    };
    EXPECT_EQ(throws_type_error([&] { static_cast<void>(tj::get_string(v)); }), !v.is_string()) << label;
    EXPECT_EQ(throws_type_error([&] { static_cast<void>(tj::get_boolean(v)); }), !v.is_boolean()) << label;
    EXPECT_EQ(throws_type_error([&] { static_cast<void>(tj::get_array(v)); }), !v.is_array()) << label;
    EXPECT_EQ(throws_type_error([&] { static_cast<void>(tj::get_object(v)); }), !v.is_object()) << label;
    // On the empty object find returns nullptr while at throws std::out_of_range; neither counts
    // as a type error, so the same expectation serves both.
    EXPECT_EQ(throws_type_error([&] { static_cast<void>(tj::find(v, "k")); }), !v.is_object()) << label;
    EXPECT_EQ(throws_type_error([&] { static_cast<void>(tj::at(v, "k")); }), !v.is_object()) << label;
  }
  EXPECT_EQ(tj::get_string(json("s")), "s");
  EXPECT_TRUE(tj::get_boolean(json(true)));
  EXPECT_EQ(tj::get_array(tj::parse_json_text("[1,2]")).size(), 2U);
  EXPECT_EQ(tj::get_object(tj::parse_json_text(R"({"a":0})")).count("a"), 1U);

  try {
    static_cast<void>(tj::get_string(json(true)));
  } catch (const tj::type_error& e) {
    EXPECT_STREQ(e.what(), "JSON string expected, got boolean");
  }
}

TEST(JsonAccess, NumbersFromIntegers)
{
  // Integers wrap to the width of the target: 76746 is 65536 + 11210, which leaves 11210, and
  // 4294967297 is 2^32 + 1, which leaves 1.
  EXPECT_EQ(tj::as_number<std::uint16_t>(tj::parse_json_text("76746")), 11210); // low 16 bits
  EXPECT_EQ(tj::as_number<std::int16_t>(tj::parse_json_text("-1")), -1);
  EXPECT_EQ(tj::as_number<std::uint16_t>(tj::parse_json_text("-1")), 0xffff);
  EXPECT_EQ(tj::as_number<std::uint32_t>(tj::parse_json_text("4294967297")), 1U);
  EXPECT_EQ(tj::as_number<std::int64_t>(tj::parse_json_text("-9223372036854775808")),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(tj::as_number<std::uint64_t>(tj::parse_json_text("18446744073709551615")),
            std::numeric_limits<std::uint64_t>::max());
  // The largest unsigned value has all 64 bits set, and the same bits read as signed are -1.
  EXPECT_EQ(tj::as_number<std::int64_t>(tj::parse_json_text("18446744073709551615")), -1);
  EXPECT_EQ(tj::as_number<double>(tj::parse_json_text("3")), 3.0);
  EXPECT_EQ(tj::as_number<double>(tj::parse_json_text("-3")), -3.0);
}

TEST(JsonAccess, NumbersFromDoubles)
{
  // The unsigned 64-bit result has no column, because the loop derives it from as_int64.
  struct row
  {
    double input;
    std::int64_t as_int64;
    std::uint16_t as_uint16;
    std::int32_t as_int32;
  };
  // The first double above the int64_t range. A plain cast of it to std::int64_t would be
  // undefined behaviour, so the conversion has to reduce it first.
  const double two_to_63 = 9223372036854775808.0;
  // Fractions are cut toward zero, so -3600.9 gives -3600 and -0.5 gives 0. Narrower targets then
  // keep the low bits: 2^32 + 5 gives 5 in both 16 and 32 bits. The addend 4096 is the spacing of
  // doubles just above 2^64, so 2^64 + 4096 is exact and reduces to 4096.
  const row rows[] = {
    { 11210.0, 11210, 11210, 11210 },
    { 3600.9, 3600, 3600, 3600 },
    { -3600.9, -3600, static_cast<std::uint16_t>(-3600), -3600 },
    { -0.5, 0, 0, 0 },
    { -1.0, -1, 0xffff, -1 },
    { 76746.0, 76746, 11210, 76746 },
    { 4294967296.0 + 5.0, 4294967301, 5, 5 },
    // out of every integer range: reduced modulo 2^64, never undefined
    { two_to_63, std::numeric_limits<std::int64_t>::min(), 0, 0 },
    { 18446744073709551616.0 + 4096.0, 4096, 4096, 4096 },
    { -18446744073709551616.0 - 4096.0, -4096, static_cast<std::uint16_t>(-4096), -4096 },
    { 1e300, 0, 0, 0 }, // a multiple of 2^64
    { std::numeric_limits<double>::infinity(), 0, 0, 0 },
    { -std::numeric_limits<double>::infinity(), 0, 0, 0 },
    { std::numeric_limits<double>::quiet_NaN(), 0, 0, 0 },
  };
  for (const auto& r : rows) {
    // Built from the double directly, since infinity and NaN cannot be written as JSON text.
    const json v(r.input);
    EXPECT_EQ(tj::as_number<std::int64_t>(v), r.as_int64) << r.input;
    EXPECT_EQ(tj::as_number<std::uint16_t>(v), r.as_uint16) << r.input;
    EXPECT_EQ(tj::as_number<std::int32_t>(v), r.as_int32) << r.input;
    EXPECT_EQ(tj::as_number<std::uint64_t>(v), static_cast<std::uint64_t>(r.as_int64)) << r.input;
  }
  EXPECT_EQ(tj::as_number<double>(json(2.25)), 2.25);
}

TEST(JsonAccess, NumbersRefuseOtherTypes)
{
  struct row
  {
    json value;
    const char* type;
  };
  const row rows[] = {
    { true, "boolean" },
    { false, "boolean" },
    { nullptr, "null" },
    { "1", "string" },
    { json::array(), "array" },
    { json::object(), "object" },
    { tj::uninitialized(), "uninitialized" },
  };
  for (const auto& r : rows) {
    // Signed, unsigned and floating targets must all refuse with the same message. The string "1"
    // is refused as well: digits in a string are not parsed.
    for (int target = 0; target < 3; ++target) {
      try {
        if (target == 0) {
          static_cast<void>(tj::as_number<int>(r.value));
        } else if (target == 1) {
          static_cast<void>(tj::as_number<unsigned long long>(r.value));
        } else {
          static_cast<void>(tj::as_number<double>(r.value));
        }
        ADD_FAILURE() << r.type << " converted to a number";
      } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string{ e.what() },
                  std::string{ "invalid JSON type '" } + r.type + "' for conversion to a number");
      }
    }
  }
}
} // namespace
