/*
 * Checks the serialiser that returns text and the one that returns bytes against fixed output,
 * fixed error messages and very deep nesting. The table-driven tests build a json value per row
 * and pass it to one shared helper, which runs both serialisers against a single expected string.
 * The failure table drives the same two functions and demands a runtime error with an exact
 * message. Two tests take another path: one parses the written text back to compare doubles, the
 * other sends parser output straight into a byte writer that already holds data.
 */
#include "core/utils/json.hxx"
#include "core/utils/json_writer.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
namespace tj = tarnwick::core::utils::json;
using nlohmann::json;

// Takes the length from the vector, so zero bytes survive the conversion; the append test compares
// output that starts with one.
std::string
bytes_as_text(const std::vector<std::byte>& bytes)
{
  return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

// Both serialisers write the same bytes; every golden row is checked through both.
void
expect_written(const json& v, const std::string& expected, const std::string& label)
{
  // Both checks are non-fatal, so a failing row still shows whether one serialiser or both are
  // wrong.
  EXPECT_EQ(tj::json_to_text(v), expected) << label;
  EXPECT_EQ(bytes_as_text(tj::json_to_bytes(v)), expected) << label;
}

TEST(JsonWriter, GoldenValues)
{
  // Inserted in reverse order: nlohmann::json keeps object members sorted by key, so "a" must come
  // out first.
  json b_then_a = json::object();
  b_then_a["b"] = 1;
  b_then_a["a"] = json::array({ true, nullptr });

  // Order follows the raw key bytes, not their escaped form. DEL is 0x7f and sorts after "a"
  // (0x61), although its escape starts with a backslash (0x5c), which would put it between "A" and
  // "a".
  json keys = json::object();
  keys["\x7f"] = 1;
  keys["A"] = 2;
  keys["a"] = 3;
  keys["\xc3\xa9"] = 4;
  keys[""] = 5;

  struct row
  {
    const char* label;
    json value;
    std::string expected;
  };
  // The suffixes and casts choose the stored number kind: 0U is unsigned, the int64 values are
  // signed, 1.0 is a double. Doubles with an integral value must keep ".0", otherwise they would
  // read back as integers.
  const row rows[] = {
    { "null", nullptr, "null" },
    { "true", true, "true" },
    { "false", false, "false" },
    { "zero", 0U, "0" },
    { "signed", std::int64_t{ -42 }, "-42" },
    { "int64 min", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808" },
    { "uint64 max", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615" },
    { "double", 1.5, "1.5" },
    { "integral double", 1.0, "1.0" },
    { "large integral double", 100.0, "100.0" },
    { "negative zero", -0.0, "-0.0" },
    { "zero double", 0.0, "0.0" },
    { "shortest round trip", 0.1, "0.1" },
    { "needs all digits", 0.30000000000000004, "0.30000000000000004" },
    { "large exponent", 1e21, "1e+21" },
    { "small exponent", 1e-7, "1e-07" },
    { "max double", std::numeric_limits<double>::max(), "1.7976931348623157e+308" },
    { "denormal", 5e-324, "5e-324" },
    { "empty string", "", "\"\"" },
    { "empty array", json::array(), "[]" },
    { "empty object", json::object(), "{}" },
    { "nested empty array", json::array({ json::array() }), "[[]]" },
    { "nested empties",
      json::array({ json::array(), json::object(), json::array({ json::array() }) }),
      "[[],{},[[]]]" },
    { "array after nested",
      json::array({ json::array({ 1 }), 2, json::object({ { "x", json::array() } }), 3 }),
      "[[1],2,{\"x\":[]},3]" },
    { "members in key order", b_then_a, "{\"a\":[true,null],\"b\":1}" },
    { "keys in byte order", keys, "{\"\":5,\"A\":2,\"a\":3,\"\\u007f\":1,\"\xc3\xa9\":4}" },
    { "nested object",
      json::parse(R"({"z":{"y":{"x":null}},"a":[{"b":{}}]})"),
      "{\"a\":[{\"b\":{}}],\"z\":{\"y\":{\"x\":null}}}" },
  };
  for (const auto& r : rows) {
    expect_written(r.value, r.expected, r.label);
  }
}

TEST(JsonWriter, StringEscapes)
{
  struct row
  {
    std::string input;
    std::string expected; // between the quotes
  };
  // The explicit length on the zero byte is needed because a plain char pointer would end there.
  // The literal after \x7f is split because the following "d" would be taken as another hex digit.
  // Bytes from 0x80 up pass through unchanged, whether or not they form valid UTF-8.
  const row rows[] = {
    { "plain", "plain" },
    { "\"", "\\\"" },
    { "\\", "\\\\" },
    { "/", "/" },
    { "\b\t\n\f\r", "\\b\\t\\n\\f\\r" },
    { std::string{ "\0", 1 }, "\\u0000" },
    { "\x01\x07\x0b\x0e\x1f", "\\u0001\\u0007\\u000b\\u000e\\u001f" },
    { " ~", " ~" },
    { "\x7f", "\\u007f" },
    // tab, DEL, then the two bytes of a two-byte UTF-8 letter
    { "\t\x7f\xc3\xa9", "\\t\\u007f\xc3\xa9" },
    // not UTF-8 at all: lone continuation bytes, a truncated sequence, 0xff
    { "\x80\xbf\xc3\xff\xfe", "\x80\xbf\xc3\xff\xfe" },
    { "a\"b\\c\x7f"
      "d\ne",
      "a\\\"b\\\\c\\u007fd\\ne" },
    { "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80" },
  };
  for (const auto& r : rows) {
    expect_written(json(r.input), "\"" + r.expected + "\"", r.input);
    // The same text is also written as a member name, so names and values must be escaped alike.
    json as_key = json::object();
    as_key[r.input] = 0;
    expect_written(as_key, "{\"" + r.expected + "\":0}", r.input);
  }
}

TEST(JsonWriter, DoublesReadBackUnchanged)
{
  // 9007199254740993 is 2^53 + 1, which a double cannot hold. The literal is already rounded to a
  // neighbour when compiled, and it is that rounded value that must come back.
  const double values[] = { 0.1, 1.0 / 3.0, 2.5e-300, 123456789.125, -7.0e15, 9007199254740993.0, 1e300 };
  for (double d : values) {
    auto text = tj::json_to_text(json(d));
    EXPECT_EQ(tj::parse_json_text(text).get<double>(), d) << text;
    // Without a point or an exponent the text would parse as an integer, and get<double>() would
    // convert it and hide the lost type.
    EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

TEST(JsonWriter, Failures)
{
  struct row
  {
    const char* label;
    json value;
    const char* message;
  };
  // The nested rows put the bad value below containers that are already open, so the check has to
  // work at any depth and not just on the outermost value.
  const row rows[] = {
    { "nan", std::nan(""), "non-finite double value invalid for JSON string representation" },
    { "infinity",
      std::numeric_limits<double>::infinity(),
      "non-finite double value invalid for JSON string representation" },
    { "nested -infinity",
      json::object({ { "a", json::array({ 1, -std::numeric_limits<double>::infinity() }) } }),
      "non-finite double value invalid for JSON string representation" },
    { "binary", json::binary({ 1, 2, 3 }), "binary data invalid for JSON string representation" },
    { "nested binary", json::array({ json::binary({}) }), "binary data invalid for JSON string representation" },
  };
  for (const auto& r : rows) {
    for (int bytes = 0; bytes < 2; ++bytes) {
      try {
        // The casts to void give both branches of the conditional the same type and discard the
        // results.
        bytes != 0 ? static_cast<void>(tj::json_to_bytes(r.value)) : static_cast<void>(tj::json_to_text(r.value));
        ADD_FAILURE() << r.label << " did not throw";
      } catch (const std::logic_error& e) {
        // logic_error is not a runtime_error, so the handler below would not catch it; this one
        // reports it with the row's label.
        ADD_FAILURE() << r.label << " threw a logic error: " << e.what();
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), r.message) << r.label;
      }
    }
  }
}

TEST(JsonWriter, WriterAppendsToExistingOutput)
{
  std::vector<std::byte> output{ std::byte{ 0x00 } };
  tj::to_byte_vector writer{ output };
  tj::produce_events(tj::parse_json_text(R"({"k":[1,"v"]})"), writer);
  // The length 14 is the zero byte already present plus 13 characters of JSON; without it the
  // expected string would be empty.
  EXPECT_EQ(bytes_as_text(output), std::string("\0{\"k\":[1,\"v\"]}", 14));
}

TEST(JsonWriter, DeepNestingDoesNotRecurse)
{
  constexpr std::size_t depth = 200000;
  std::string text(depth, '[');
  text.append(depth, ']');
  // Built by hand: the parser refuses this depth from outside, but the core may still build it.
  auto v = json::array();
  // Each array receives exactly one element, so the pointer to that element stays valid while the
  // next level is built. The loop starts at 1 because v is itself the first level.
  auto* innermost = &v;
  for (std::size_t i = 1; i < depth; ++i) {
    innermost->push_back(json::array());
    innermost = &innermost->back();
  }
  EXPECT_EQ(tj::json_to_text(v), text);
  EXPECT_EQ(tj::json_to_bytes(v).size(), text.size());
}
} // namespace
