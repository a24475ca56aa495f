/*
 * Checks JSON pointer expressions from parsing to matching. Expressions are first parsed into
 * components or refused with a specific error, and a parsed pointer is then matched in three ways.
 * One matcher gets a parent's type and level with a key or index. Another is attached to a running
 * lexer and is asked at each pushed value, keeping its progress per level. The third gets parent
 * and child states built by hand. They share one set of results, which tell a finished path from
 * one that may still finish, a wrong name or index, and a value of the wrong type.
 */
#include "core/utils/json_pointer_matcher.hxx"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core::utils::json;

using pointer_handle = std::unique_ptr<json_pointer, void (*)(json_pointer*)>;

// The handle owns the pointer. A refused expression gives null, for which unique_ptr does not run
// the deleter, so callers can test the result without any cleanup.
pointer_handle
parse(const char* expression, json_lexer_error& error)
{
  return { json_pointer_new(expression, &error), json_pointer_destroy };
}

// Components as text: "root", "^", "#<index>" or the decoded name in quotes.
std::vector<std::string>
components_of(const json_pointer& pointer)
{
  std::vector<std::string> out;
  for (std::size_t i = 0; i < pointer.component_count; ++i) {
    const auto& c = pointer.components[i];
    switch (c.kind) {
      case json_pointer_component_kind::root:
        out.emplace_back("root");
        break;
      case json_pointer_component_kind::wildcard:
        out.emplace_back("^");
        break;
      case json_pointer_component_kind::numeric:
        out.push_back("#" + std::to_string(c.index));
        break;
      case json_pointer_component_kind::string:
        // Built from pointer and length, so the comparison covers exactly the decoded name and
        // does not depend on a terminator.
        out.push_back("'" + std::string{ c.text, c.length } + "'");
        break;
    }
  }
  return out;
}

TEST(JsonPointer, ParsesComponents)
{
  struct parse_case
  {
    const char* expression;
    std::vector<std::string> components;
  };
  // Splitting comes before decoding: in "/a%2Fb" the decoded slash belongs to the name and starts
  // no new component. A decoded zero byte ends the name, so "/a%00b" leaves "a". A trailing slash
  // adds nothing, while "//a" has an empty name after the root. Just a lone "^" is a wildcard and
  // just all-digit text is an index; an index too large for 32 bits becomes 4294967295.
  const std::vector<parse_case> cases{
    { "/results/^", { "root", "'results'", "^" } },
    { "/", { "root" } },
    { "/a/", { "root", "'a'" } },
    { "//a", { "root", "''", "'a'" } },
    { "/a%2Fb", { "root", "'a/b'" } },
    { "/a%2fb%25", { "root", "'a/b%'" } },
    { "/a%00b", { "root", "'a'" } },
    { "/12/0", { "root", "#12", "#0" } },
    { "/1a/^x", { "root", "'1a'", "'^x'" } },
    { "/99999999999", { "root", "#4294967295" } },
  };
  for (const auto& c : cases) {
    auto error = json_lexer_error::success;
    const auto pointer = parse(c.expression, error);
    ASSERT_NE(pointer, nullptr) << c.expression;
    EXPECT_EQ(error, json_lexer_error::success);
    EXPECT_EQ(components_of(*pointer), c.components) << c.expression;
    // The stored expression stays as written, percent signs included; decoding affects the
    // components alone.
    EXPECT_EQ(std::string(pointer->expression, pointer->expression_length), c.expression);
  }
}

TEST(JsonPointer, RefusesMalformedExpressions)
{
  struct refused_case
  {
    const char* expression;
    json_lexer_error error;
  };
  // An empty name is accepted directly after the root but not later, hence the refusal of
  // "/results//^". A percent sign needs two hex digits after it: "/a%2" ends too soon, and in
  // "/a%2/b" a slash stands in the second place.
  const std::vector<refused_case> cases{
    { nullptr, json_lexer_error::jpr_noroot },     { "", json_lexer_error::jpr_noroot },
    { "results/^", json_lexer_error::jpr_noroot }, { "/results//^", json_lexer_error::jpr_dupslash },
    { "///", json_lexer_error::jpr_dupslash },     { "/a%2", json_lexer_error::jpr_badpath },
    { "/a%2/b", json_lexer_error::jpr_badpath },   { "/a%zz", json_lexer_error::jpr_badpath },
  };
  for (const auto& c : cases) {
    auto error = json_lexer_error::success;
    // A null expression is one of the cases and must not be streamed as a C string, so the message
    // uses a substitute.
    EXPECT_EQ(parse(c.expression, error), nullptr) << (c.expression ? c.expression : "(null)");
    EXPECT_EQ(error, c.error) << (c.expression ? c.expression : "(null)");
  }
}

TEST(JsonPointer, MatchesOneValue)
{
  auto error = json_lexer_error::success;
  const auto rows = parse("/results/^", error);
  const auto second = parse("/list/1", error);
  const auto by_name = parse("/0", error);
  // The parent level picks the component to compare: in "/results/^" a value under a level 1
  // parent is compared with "results", one under a level 2 parent with the wildcard, and level 3
  // is past the end. A numeric component also matches an object key of the same digits, as the
  // "/0" rows show.
  struct match_case
  {
    const json_pointer* pointer;
    json_lexer_type parent_type;
    std::uint32_t parent_level;
    std::string key;
    std::size_t index; // for list parents
    json_pointer_match_result result;
  };
  using t = json_lexer_type;
  using r = json_pointer_match_result;
  const std::vector<match_case> cases{
    { rows.get(), t::none, 0, "", 0, r::possible },        { rows.get(), t::object, 1, "results", 0, r::possible },
    { rows.get(), t::object, 1, "result", 0, r::nomatch }, { rows.get(), t::list, 1, "", 0, r::type_mismatch },
    { rows.get(), t::list, 2, "", 7, r::complete },        { rows.get(), t::object, 3, "x", 0, r::nomatch },
    { second.get(), t::list, 2, "", 1, r::complete },      { second.get(), t::list, 2, "", 0, r::nomatch },
    { by_name.get(), t::object, 1, "0", 0, r::complete },  { by_name.get(), t::object, 1, "1", 0, r::nomatch },
  };
  for (const auto& c : cases) {
    // The length argument has two uses: it is the key's length under an object and the element's
    // index under a list, where the key text does not matter.
    const auto length = c.parent_type == t::list ? c.index : c.key.size();
    EXPECT_EQ(json_pointer_match(c.pointer, c.parent_type, c.parent_level, c.key.data(), length), c.result)
      << c.pointer->expression << " level " << c.parent_level << " key " << c.key;
  }
}

// Runs the incremental matcher at every push of a value (keys are only remembered) and records
// "<level> <TYPE> <RESULT>".
struct match_recorder
{
  std::string document;
  std::string key{};
  std::vector<std::string> seen{};
};

std::vector<std::string>
incremental_matches(const char* expression, const std::string& document)
{
  auto error = json_lexer_error::success;
  const auto pointer = parse(expression, error);
  // The match state hangs on the lexer, so it is cleaned up while the lexer still exists. The
  // parsed pointer is declared earlier and therefore outlives both.
  std::unique_ptr<json_lexer, void (*)(json_lexer*)> lexer{ json_lexer_new(32), [](json_lexer* l) {
                                                             json_pointer_match_state_cleanup(l);
                                                             json_lexer_destroy(l);
                                                           } };
  json_pointer* pointers[] = { pointer.get() };
  // Must come before the first feed, because the push hook asks for the match state from the very
  // first value.
  json_pointer_match_state_init(lexer.get(), pointers, 1);
  match_recorder out{ document };
  lexer->data = &out;
  lexer->events_special = lexer->events_object = lexer->events_list = lexer->events_string = lexer->events_key = 1;
  lexer->on_push = [](json_lexer* l, json_lexer_action, json_lexer_state* state, const char*) {
    auto& self = *static_cast<match_recorder*>(l->data);
    if (state->type == json_lexer_type::hkey) {
      return;
    }
    auto result = json_pointer_match_result::nomatch;
    // The last key is passed for list elements too, where it is stale or empty. There the matcher
    // goes by the element's position: "/1" finds the second element of a list without any key
    // having been seen.
    const auto* completed = json_pointer_match_state(l, state, self.key.data(), self.key.size(), &result);
    EXPECT_EQ(completed != nullptr, result == json_pointer_match_result::complete);
    self.seen.push_back(std::to_string(state->level) + " " + json_lexer_type_name(state->type) + " " +
                        json_pointer_match_name(result));
  };
  lexer->on_pop = [](json_lexer* l, json_lexer_action, json_lexer_state* state, const char*) {
    auto& self = *static_cast<match_recorder*>(l->data);
    if (state->type == json_lexer_type::hkey) {
      // Both positions are those of the quotes. For {"a": they are 1 and 3, so one character is
      // taken from offset 2. The text is not decoded, and the slice works because the whole
      // document is fed once from position 0. A key pops before its value is pushed, so the hook
      // above finds the right name.
      self.key = self.document.substr(state->begin_pos + 1, state->end_pos - state->begin_pos - 1);
    }
  };
  lexer->on_error = [](json_lexer*, json_lexer_error e, json_lexer_state*, const char*) {
    ADD_FAILURE() << json_lexer_error_name(e);
    return 0;
  };
  json_lexer_feed(lexer.get(), document.data(), document.size());
  return out.seen;
}

TEST(JsonPointer, IncrementalMatchFollowsThePathLevelByLevel)
{
  // The inner "results" has the right name at the wrong depth and must not match, since its parent
  // has already failed. Once that branch closes, the matcher has to start afresh at level 2 for
  // the outer "results", whose two elements both complete the path.
  EXPECT_EQ(incremental_matches("/results/^", R"({"a":{"results":[1]},"results":[{"x":[2]},3],"z":4})"),
            (std::vector<std::string>{
              "1 OBJECT POSSIBLE",
              "2 OBJECT NOMATCH", // under "a"
              "3 LIST NOMATCH",   // and everything below it
              "4 SPECIAL NOMATCH",
              "2 LIST POSSIBLE",
              "3 OBJECT COMPLETE",
              "4 LIST NOMATCH",
              "5 SPECIAL NOMATCH",
              "3 SPECIAL COMPLETE",
              "2 SPECIAL NOMATCH",
            }));
  EXPECT_EQ(
    incremental_matches("/1", R"([5,6,7])"),
    (std::vector<std::string>{ "1 LIST POSSIBLE", "2 SPECIAL NOMATCH", "2 SPECIAL COMPLETE", "2 SPECIAL NOMATCH" }));
  // Names compare as raw text: an escaped letter is not the letter.
  EXPECT_EQ(incremental_matches("/results/^", R"({"r\u0065sults":[1]})"),
            (std::vector<std::string>{ "1 OBJECT POSSIBLE", "2 LIST NOMATCH", "3 SPECIAL NOMATCH" }));
}

TEST(JsonPointer, PathMatchOfOneChild)
{
  auto error = json_lexer_error::success;
  const auto rows = parse("/results/^", error);
  const auto indexed = parse("/2/name", error);
  json_lexer_state root_object{ json_lexer_type::object };
  root_object.level = 1;
  json_lexer_state root_list{ json_lexer_type::list };
  root_list.level = 1;
  // The count already includes the child being matched, so 3 means index 2, which fits "/2/name".
  // Lowering it to 2 further down makes the same child index 1 and the match fails.
  root_list.child_count = 3;
  json_lexer_state results{ json_lexer_type::list };
  results.level = 2;
  results.child_count = 1;
  const json_lexer_state object_child{ json_lexer_type::object };
  const json_lexer_state list_child{ json_lexer_type::list };
  const json_lexer_state number_child{ json_lexer_type::special };
  using r = json_pointer_match_result;

  // A null parent stands for the outermost value. As "results" is a name, that value has to be an
  // object to hold it, so a list is refused at once.
  EXPECT_EQ(json_pointer_path_match(rows.get(), nullptr, &object_child, nullptr, 0), r::possible);
  EXPECT_EQ(json_pointer_path_match(rows.get(), nullptr, &list_child, nullptr, 0), r::type_mismatch);
  EXPECT_EQ(json_pointer_path_match(rows.get(), &root_object, &list_child, "results", 7), r::possible);
  // The name fits, but the path goes on below it and a number cannot hold children. This is
  // reported apart from a wrong name, which gives no match.
  EXPECT_EQ(json_pointer_path_match(rows.get(), &root_object, &number_child, "results", 7), r::type_mismatch);
  EXPECT_EQ(json_pointer_path_match(rows.get(), &root_object, &list_child, "other", 5), r::nomatch);
  EXPECT_EQ(json_pointer_path_match(rows.get(), &results, &number_child, nullptr, 0), r::complete);
  EXPECT_EQ(json_pointer_path_match(indexed.get(), &root_list, &object_child, nullptr, 0), r::possible);
  root_list.child_count = 2;
  EXPECT_EQ(json_pointer_path_match(indexed.get(), &root_list, &object_child, nullptr, 0), r::nomatch);

  EXPECT_STREQ(json_pointer_match_name(r::complete), "COMPLETE");
  EXPECT_STREQ(json_pointer_match_name(r::type_mismatch), "TYPE_MISMATCH");
  EXPECT_STREQ(json_pointer_match_name(static_cast<r>(7)), "<UNKNOWN>");
}
} // namespace
