/*
 * Feeds texts to the JSON parser through its entry points for text, bytes and json_string, and
 * requires the same value or the same error from each. Errors are compared by byte, line, column
 * and reason, and the nesting limit is tested on both sides of its edge. The partial readers
 * object_without_member and parse_json_members are held against the full parse, which serves as
 * their reference for values and failures. The remaining tests cover the uninitialized value,
 * which is distinct from null and cannot be written, and the three states of json_string.
 */
#include "core/utils/json.hxx"
#include "core/utils/json_string.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
namespace tj = tarnwick::core::utils::json;
using nlohmann::json;
using tarnwick::core::json_string;

std::vector<std::byte>
to_bytes(const std::string& text)
{
  std::vector<std::byte> bytes(text.size());
  // An empty vector may return a null data pointer, and memcpy must not be given one even for zero
  // bytes.
  if (!text.empty()) {
    std::memcpy(bytes.data(), text.data(), text.size());
  }
  return bytes;
}

TEST(JsonParse, NumberKinds)
{
  struct row
  {
    const char* text;
    json::value_t type;
  };
  // The spelling decides the kind: an integer without a sign is unsigned, one with a minus is
  // signed, and a fraction or exponent makes a float even when the value is whole, as in 1e2.
  // 18446744073709551616 is one above the largest 64-bit value and falls back to a float.
  const row rows[] = {
    { "0", json::value_t::number_unsigned },
    { "18446744073709551615", json::value_t::number_unsigned },
    { "-1", json::value_t::number_integer },
    { "-9223372036854775808", json::value_t::number_integer },
    { "1.0", json::value_t::number_float },
    { "1e2", json::value_t::number_float },
    { "18446744073709551616", json::value_t::number_float },
  };
  for (const auto& r : rows) {
    EXPECT_EQ(tj::parse_json_text(r.text).type(), r.type) << r.text;
  }
}

TEST(JsonParse, AllEntryPointsAgree)
{
  // Whitespace on both ends, an escaped character and keys out of order, so that the entry points
  // have something to disagree on.
  const std::string text = " {\"b\":[1,-2,3.5,\"x\\u00e9\"],\"a\":{\"t\":true,\"n\":null}}\r\n\t";
  const json expected = json::parse(text);
  EXPECT_EQ(tj::parse_json_text(text), expected);
  auto bytes = to_bytes(text);
  EXPECT_EQ(tj::parse_json_bytes(bytes), expected);
  EXPECT_EQ(tj::parse_json_bytes(bytes.data(), bytes.size()), expected);
  EXPECT_EQ(tj::parse_json_string(json_string{ text }), expected);
  EXPECT_EQ(tj::parse_json_string(json_string{ bytes }), expected);
  // The writer sorts the keys, drops the whitespace and emits the escaped character as its two raw
  // UTF-8 bytes.
  EXPECT_EQ(tj::json_to_text(expected), "{\"a\":{\"n\":null,\"t\":true},\"b\":[1,-2,3.5,\"x\xc3\xa9\"]}");
}

TEST(JsonParse, ErrorsCarryReasonAndPosition)
{
  struct row
  {
    std::string text;
    // Offset from zero, while line and column count from one. Input that ends too early is
    // reported at its length, as "tru" is at byte 3.
    std::size_t byte;
    std::size_t line;
    std::size_t column;
    // Looked for anywhere in the message; an empty string matches every message, so such a row
    // checks the position only.
    const char* reason_part;
  };
  const row rows[] = {
    { "", 0, 1, 1, "unexpected end of input" },
    { "   ", 3, 1, 4, "unexpected end of input" },
    { "tru", 3, 1, 4, "invalid literal" },
    { "[1,]", 3, 1, 4, "unexpected ']'" },
    { "[1,", 3, 1, 4, "unexpected end of input" },
    { "{\"a\":1} x", 8, 1, 9, "expected end of input" },
    { "{\"a\" 1}", 5, 1, 6, "expected ':'" },
    { "[1,\n  ?]", 6, 2, 3, "invalid literal" },
    { "\"\xff\"", 1, 1, 2, "ill-formed UTF-8" },
    { "\"a\tb\"", 2, 1, 3, "control character" },
    { "1e400", 4, 1, 5, "number overflow" },
    { "[1] // comment", 4, 1, 5, "invalid literal" },
    { "nul", 3, 1, 4, "invalid literal" },
    { std::string{ "[1\0]", 4 }, 2, 1, 3, "" },
    // The nesting bound: the bracket that opens level 1025 is the failing byte.
    { std::string(1025, '['), 1024, 1, 1025, "nesting deeper than 1024 levels" },
    { "[\"[[\",\n" + std::string(1024, '['), 1030, 2, 1024, "nesting deeper than 1024 levels" },
    { [] {
       std::string text;
       for (int i = 0; i < 1025; ++i) {
         // Each step is eight bytes and opens one level; the bracket, escaped quote and brace
         // inside the key must not count. Level 1025 therefore starts at 1024 * 8 = 8192.
         text += "{\"[\\\"{\":";
       }
       return text;
     }(),
      1024 * 8,
      1,
      1024 * 8 + 1,
      "nesting deeper than 1024 levels" },
    // What fails first is reported first.
    { "x" + std::string(2000, '['), 0, 1, 1, "invalid literal" },
    { "[" + std::string(1024, '{'), 2, 1, 3, "object key" },
  };
  for (const auto& r : rows) {
    for (int form = 0; form < 3; ++form) {
      try {
        if (form == 0) {
          static_cast<void>(tj::parse_json_text(r.text));
        } else if (form == 1) {
          static_cast<void>(tj::parse_json_bytes(to_bytes(r.text)));
        } else {
          static_cast<void>(tj::parse_json_string(json_string{ r.text }));
        }
        ADD_FAILURE() << "no parse error for '" << r.text << "'";
      } catch (const tj::parse_error& e) {
        EXPECT_EQ(e.position().byte, r.byte) << r.text;
        EXPECT_EQ(e.position().line, r.line) << r.text;
        EXPECT_EQ(e.position().column, r.column) << r.text;
        EXPECT_NE(e.message().find(r.reason_part), std::string::npos) << e.message();
        // The underlying library's own exception prefix must not leak into the message.
        EXPECT_EQ(e.message().find("json.exception"), std::string::npos) << e.message();
        const std::string prefix = "parse error at line " + std::to_string(r.line) + ", column " +
                                   std::to_string(r.column) + " (byte " + std::to_string(r.byte) + "): ";
        // message() holds the reason alone, and what() puts the position in front of it.
        EXPECT_EQ(std::string{ e.what() }, prefix + e.message());
      }
    }
  }
}

// Copying a parsed value recurses once per level: a server must not be able to choose the depth.
TEST(JsonParse, NestingIsBounded)
{
  struct row
  {
    std::string open;
    std::string close;
    // Nesting levels opened by one repetition of open; the mixed row opens an array and an object
    // at once.
    std::size_t levels_per_step;
  };
  const row rows[] = {
    { "[", "]", 1 },
    { "{\"k\":", "}", 1 },
    { "[{\"k\":", "}]", 2 },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.open);
    // Rounds up to whole steps, so 1025 levels at two per step become 513 steps and 1026 levels.
    // The limit of 1024 divides evenly, so the deepest accepted text sits exactly on it.
    const auto nested = [&r](std::size_t levels) {
      const std::size_t steps = (levels + r.levels_per_step - 1) / r.levels_per_step;
      std::string text;
      text.reserve(steps * (r.open.size() + r.close.size()) + 1);
      for (std::size_t i = 0; i < steps; ++i) {
        text += r.open;
      }
      // The innermost value; without it the object forms would end in a key with no value and fail
      // for another reason.
      text += '0';
      for (std::size_t i = 0; i < steps; ++i) {
        text += r.close;
      }
      return text;
    };
    const auto deepest = tj::parse_json_text(nested(tj::max_nesting_depth));
    const json copy = deepest;
    EXPECT_EQ(copy, deepest);
    EXPECT_EQ(tj::parse_json_text(tj::json_to_text(copy)), deepest);

    // The first byte of the step that holds level 1025.
    const std::size_t refused_at = tj::max_nesting_depth / r.levels_per_step * r.open.size();
    // One level too many and a million must fail at the same byte, so the parser stops where the
    // limit is crossed instead of going on to the end.
    for (const std::size_t levels : { tj::max_nesting_depth + 1, std::size_t{ 1'000'000 } }) {
      try {
        static_cast<void>(tj::parse_json_bytes(to_bytes(nested(levels))));
        ADD_FAILURE() << "no parse error at " << levels << " levels";
      } catch (const tj::parse_error& e) {
        EXPECT_EQ(e.message(), "nesting deeper than 1024 levels");
        // For the mixed row this is 1024 / 2 * 6 = 3072, the array bracket that begins step 513.
        EXPECT_EQ(e.position().byte, refused_at);
      }
    }
  }
}

// The member check and the parse of some members read a text as the parse does: the same answer
// the parsed value gives, and the same failure for a text the parse refuses.
TEST(JsonParse, PartialReadsAgreeWithTheParsedValue)
{
  struct row
  {
    std::string text;
    // True only for an object that has no "errors" member at its top level; arrays, strings and
    // null give false.
    bool without;
  };
  // The rows cover a null member, which still counts as present, a key spelled with an escape, the
  // name at deeper levels, names that differ by a letter or by case, and a repeated key, of which
  // the last value stays.
  const row rows[] = {
    { R"({"requestID":"r","signature":{"*":"*"},"results":[],"status":"success"})", true },
    { R"({"requestID":"r","errors":[{"code":1,"msg":"m"}],"results":[]})", false },
    { R"({"errors":null})", false },
    { R"({"err\u006frs":[],"status":1})", false },
    { R"({"a":{"errors":[],"status":2},"b":[{"errors":1}],"status":"s","c":3})", true },
    { R"({"errorsx":1,"xerrors":2,"Errors":3,"status":[{"x":{}}]})", true },
    { R"({"status":1,"status":{"a":[1]},"b":{"status":4}})", true },
    { R"({})", true },
    { R"([{"errors":[]}])", false },
    { R"("errors")", false },
    { "null", false },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(tj::object_without_member(r.text, "errors"), r.without);
    const auto parsed = tj::parse_json_text(r.text);
    // Checks the table itself against the parsed value, so a wrong row cannot pass unnoticed.
    EXPECT_EQ(r.without, parsed.is_object() && !parsed.contains("errors"));

    // The expected partial result is the full value with all other top-level members erased. A
    // value that is not an object stays whole.
    auto kept = parsed;
    if (kept.is_object()) {
      for (auto it = kept.begin(); it != kept.end();) {
        // erase returns the iterator after the removed member, so the loop header must not advance
        // it again.
        it = it.key() == "errors" || it.key() == "status" ? std::next(it) : kept.erase(it);
      }
    }
    EXPECT_EQ(tj::parse_json_members(r.text, { "errors", "status" }), kept);
  }

  // Several faults lie inside "a", which neither reader is asked for: skipped members must still
  // be validated. Both nesting rows reach 1025 levels, the last one as an object around 1024
  // arrays.
  const std::string refused[] = {
    "",
    "{\"errors\":",
    "{\"a\":1} x",
    "{\"a\":\"\xff\"}",
    "{\"a\":[1,]}",
    std::string(tj::max_nesting_depth + 1, '[') + "0",
    "{\"a\":" + std::string(tj::max_nesting_depth, '[') + "0",
  };
  for (const auto& text : refused) {
    std::string expected{};
    try {
      static_cast<void>(tj::parse_json_text(text));
    } catch (const tj::parse_error& e) {
      expected = e.what();
    }
    // Guards the comparison: if the full parse accepted the text, there would be no failure to
    // compare with.
    ASSERT_FALSE(expected.empty());
    // Returns the error text, or a sentence that cannot equal it when nothing was thrown. The text
    // is cut to 20 bytes because some inputs are over a thousand long.
    const auto failure_of = [&text](const auto& read) {
      try {
        read();
      } catch (const tj::parse_error& e) {
        return std::string{ e.what() };
      }
      return std::string{ "no parse error for " } + text.substr(0, 20);
    };
    EXPECT_EQ(failure_of([&] { static_cast<void>(tj::object_without_member(text, "errors")); }), expected);
    EXPECT_EQ(failure_of([&] { static_cast<void>(tj::parse_json_members(text, { "status" })); }), expected);
  }
}

TEST(JsonParse, ParseErrorIsARuntimeError)
{
  EXPECT_THROW(static_cast<void>(tj::parse_json_text("{")), std::runtime_error);
}

TEST(JsonUninitialized, IsNeitherNullNorWritable)
{
  // A json_string that holds nothing parses to the uninitialized value, whereas one that holds an
  // empty text is a parse error.
  const json values[] = { tj::parse_json_string(json_string{}), tj::uninitialized() };
  for (const auto& v : values) {
    EXPECT_TRUE(tj::is_uninitialized(v));
    EXPECT_FALSE(v.is_null());
    for (int bytes = 0; bytes < 2; ++bytes) {
      try {
        // Both branches are cast to void to give the conditional one type, since the writers
        // return different ones.
        bytes != 0 ? static_cast<void>(tj::json_to_bytes(v)) : static_cast<void>(tj::json_to_text(v));
        ADD_FAILURE() << "no failure";
      } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "unable to produce events from uninitialized values");
      }
    }
  }
  // A default-constructed value and a parsed null are both ordinary nulls, which the writer
  // accepts.
  EXPECT_FALSE(tj::is_uninitialized(json{}));
  EXPECT_FALSE(tj::is_uninitialized(tj::parse_json_text("null")));
  EXPECT_EQ(tj::json_to_text(json{}), "null");

  // Anywhere inside a value it stops the writer as well.
  json holder = json::array({ 1 });
  holder.push_back(tj::uninitialized());
  EXPECT_THROW(static_cast<void>(tj::json_to_text(holder)), std::logic_error);
  json member = json::object();
  member["x"] = tj::uninitialized();
  EXPECT_THROW(static_cast<void>(tj::json_to_bytes(member)), std::logic_error);
}

TEST(JsonString, HoldsNothingTextOrBytes)
{
  // The default state is neither text nor binary, so asking for the text throws instead of giving
  // an empty string.
  json_string nothing;
  EXPECT_FALSE(nothing.is_string());
  EXPECT_FALSE(nothing.is_binary());
  EXPECT_THROW(static_cast<void>(nothing.str()), std::bad_variant_access);

  json_string text{ "5" };
  EXPECT_TRUE(text.is_string());
  EXPECT_EQ(text.str(), "5");
  EXPECT_THROW(static_cast<void>(text.bytes()), std::bad_variant_access);

  json_string bytes{ to_bytes("[]") };
  EXPECT_TRUE(bytes.is_binary());
  EXPECT_EQ(bytes.bytes().size(), 2U);

  // An empty text is text, and not valid JSON.
  EXPECT_THROW(static_cast<void>(tj::parse_json_string(json_string{ "" })), tj::parse_error);
}
} // namespace
