/*
 * Checks projection paths in three stages: text is parsed into steps, the steps look a value up in
 * a JSON document, and the steps place a value in a target. The lookup and insert tests depend on
 * the parser, since they build their paths with it and stop at a path that does not parse. Tables
 * of cases drive the tests, and a null expectation marks a refused path or a value that is not
 * found. Found values and targets are compared as serialized text, so member order and null
 * padding count as well.
 */
#include "core/error_codes.hxx"
#include "core/impl/projection_path.hxx"
#include "core/utils/json.hxx"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core::impl;
using tarnwick::core::utils::json::json_to_text;
using tarnwick::core::utils::json::parse_json_text;
namespace errc = tarnwick::errc;

// A path's steps as text: names bare, indexes in brackets, joined by spaces.
std::string
steps_of(const projection_path& path)
{
  std::string out;
  for (const auto& step : path) {
    if (!out.empty()) {
      out += ' ';
    }
    // The index is printed from its parsed number, so a plus sign in the source text is lost:
    // "tags[+2]" comes out as "tags [2]", while "tags[-1]" keeps its minus.
    out += step.is_index ? "[" + std::to_string(step.index) + "]" : step.name;
  }
  return out;
}

TEST(ProjectionPath, Grammar)
{
  struct path_case
  {
    const char* path;
    const char* steps; // nullptr: refused with invalid_argument
  };
  // A name must come first, dots only separate names, and an index holds decimal digits with at
  // most one sign. Spaces and dashes are ordinary characters in a name but not inside brackets.
  // The last case has well-formed digits and is refused because the number is too large for an
  // index.
  const path_case cases[] = {
    { "name", "name" },
    { "address.city", "address city" },
    { "tags[1]", "tags [1]" },
    { "tags[-1]", "tags [-1]" },
    { "tags[+2]", "tags [2]" },
    { "m[0][12].x", "m [0] [12] x" },
    { "a[0].b[1].c", "a [0] b [1] c" },
    { "$document.flags", "$document flags" },
    { "with space.and-dash", "with space and-dash" },
    { "", nullptr },
    { ".a", nullptr },
    { "a.", nullptr },
    { "a..b", nullptr },
    { "[0]", nullptr },
    { "a.[0]", nullptr },
    { "a[0", nullptr },
    { "a0]", nullptr },
    { "a]", nullptr },
    { "a[[0]]", nullptr },
    { "a[0]]", nullptr },
    { "a[0][", nullptr },
    { "a[0].", nullptr },
    { "a[0]b", nullptr },
    { "a[]", nullptr },
    { "a[x]", nullptr },
    { "a[1.5]", nullptr },
    { "a[ 1]", nullptr },
    { "a[-]", nullptr },
    { "a[+-1]", nullptr },
    { "a[--1]", nullptr },
    { "a[0x1]", nullptr },
    { "a[99999999999999999999]", nullptr },
  };
  for (const auto& c : cases) {
    const auto parsed = parse_projection_path(c.path);
    if (c.steps == nullptr) {
      // The assertion has to come before error() is read, because a successful parse holds no
      // error.
      ASSERT_FALSE(parsed) << c.path;
      EXPECT_EQ(parsed.error(), errc::common::invalid_argument) << c.path;
    } else {
      ASSERT_TRUE(parsed) << c.path;
      EXPECT_EQ(steps_of(*parsed), c.steps) << c.path;
    }
  }
}

TEST(ProjectionPath, Lookup)
{
  const auto document = parse_json_text(
    R"({"age":5,"address":{"city":"Oslo","zip":"0150"},"tags":["a","b","c"],"empty":[],"m":[[1,2],[3,{"x":4}]],"n":null})");
  struct lookup_case
  {
    const char* path;
    const char* found; // nullptr: not found
  };
  // With three tags, 0 to 2 and -1 are found, but -2 is not, so -1 is the one negative index that
  // resolves here. A member holding null counts as found. A step that does not fit the value, such
  // as an index into an object, gives not found and no error.
  const lookup_case cases[] = {
    { "age", "5" },
    { "address", R"({"city":"Oslo","zip":"0150"})" },
    { "address.city", R"("Oslo")" },
    { "tags[0]", R"("a")" },
    { "tags[2]", R"("c")" },
    { "tags[-1]", R"("c")" },
    { "m[1][1].x", "4" },
    { "m[0][-1]", "2" },
    { "n", "null" },
    { "tags[3]", nullptr },
    { "tags[5]", nullptr },
    { "tags[-2]", nullptr },
    { "empty[-1]", nullptr },
    { "empty[0]", nullptr },
    { "age.b", nullptr },
    { "age[0]", nullptr },
    { "address[0]", nullptr },
    { "tags.a", nullptr },
    { "missing", nullptr },
    { "address.street", nullptr },
    { "n.x", nullptr },
  };
  for (const auto& c : cases) {
    const auto path = parse_projection_path(c.path);
    ASSERT_TRUE(path) << c.path;
    const auto found = lookup_projection(document, *path);
    if (c.found == nullptr) {
      EXPECT_FALSE(found) << c.path;
    } else {
      ASSERT_TRUE(found) << c.path;
      EXPECT_EQ(json_to_text(*found), c.found) << c.path;
    }
  }
}

// Each case inserts its (path, value) pairs in order into an empty object.
TEST(ProjectionPath, Insert)
{
  struct insert_case
  {
    const char* name;
    std::vector<std::pair<const char*, const char*>> inserts;
    bool preserve;
    const char* result;
    std::error_code ec;
  };
  // Without preserve an index means "append", so "tags[1]" yields one element and two paths
  // through a[0] yield two. With preserve the position is kept: tags[1] pads slot 0 with null, and
  // a second path through a[0] replaces the element, losing x. A failed insert is not rolled back
  // in full, as the last case shows: the new empty array stays in the target.
  const insert_case cases[] = {
    { "names, members ordered by name",
      { { "name", R"("n")" }, { "address.city", R"("Oslo")" } },
      false,
      R"({"address":{"city":"Oslo"},"name":"n"})",
      {} },
    { "siblings share their parent", { { "a.x", "1" }, { "a.y", "2" } }, false, R"({"a":{"x":1,"y":2}})", {} },
    { "an index appended", { { "tags[1]", R"("b")" } }, false, R"({"tags":["b"]})", {} },
    { "an index kept", { { "tags[1]", R"("b")" } }, true, R"({"tags":[null,"b"]})", {} },
    { "two paths through one index: two elements",
      { { "a[0].x", "1" }, { "a[0].y", "2" } },
      false,
      R"({"a":[{"x":1},{"y":2}]})",
      {} },
    { "two paths through one kept index: the second replaces the first",
      { { "a[0].x", "1" }, { "a[0].y", "2" } },
      true,
      R"({"a":[{"y":2}]})",
      {} },
    { "a negative index is appended even when kept",
      { { "a[-1]", "1" }, { "a[-1]", "2" } },
      true,
      R"({"a":[1,2]})",
      {} },
    { "nested arrays", { { "m[1][0]", "3" } }, true, R"({"m":[null,[3]]})", {} },
    { "an array element that is an array", { { "m[0][0]", "3" } }, false, R"({"m":[[3]]})", {} },
    { "a name replaced", { { "a", "1" }, { "a", "2" } }, false, R"({"a":2})", {} },
    { "a name inside a value that is not an object",
      { { "a", "1" }, { "a.b", "2" } },
      false,
      R"({"a":1})",
      errc::key_value::path_mismatch },
    { "an index inside a value that is not an array",
      { { "a", "{}" }, { "a[0]", "2" } },
      false,
      R"({"a":{}})",
      errc::key_value::path_mismatch },
    { "a name inside an array",
      { { "a[0]", "1" }, { "a.b", "2" } },
      false,
      R"({"a":[1]})",
      errc::key_value::path_mismatch },
    { "an index beyond what is kept", { { "a[1048577]", "1" } }, true, R"({"a":[]})", errc::common::invalid_argument },
  };
  for (const auto& c : cases) {
    auto target = nlohmann::json::object();
    std::error_code ec{};
    for (const auto& [path, value] : c.inserts) {
      const auto parsed = parse_projection_path(path);
      ASSERT_TRUE(parsed) << c.name << ": " << path;
      ec = insert_projection(target, *parsed, parse_json_text(value), c.preserve);
      if (ec) {
        // Stopping here keeps the error from being overwritten by a later insert and leaves the
        // target as the failing insert left it, which is what the expected text describes.
        break;
      }
    }
    EXPECT_EQ(ec, c.ec) << c.name;
    EXPECT_EQ(json_to_text(target), c.result) << c.name;
  }
}
} // namespace
