/*
 * Drives the streaming lexer through its hooks and compares what it reports with fixed event lists
 * or with another run of the same text. A recorder owns a lexer, registers itself as the hook data
 * and turns each push, pop and error into a line of text, so whole runs compare as string vectors.
 * Documents are fed whole and in many cuts, and the reports must agree. Later tests limit or mute
 * events by depth and filter the full report down to what should remain, which checks the silent
 * path against the reporting one. A recorder that has failed ignores further chunks until its flag
 * and events are cleared and the lexer is reset.
 */
#include "core/utils/json_streaming_lexer_core.hxx"

#include "tests/core/json_lexer/chunkings.hxx"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core::utils::json;

// Every event and the first error of one document, as text: "+<level> <TYPE> <begin>" for a push,
// "-<level> <TYPE> <begin>-<pos> #<child_count>" for a pop (pos is where the pop happened), and
// "!<ERROR> @<pos>" for the error, after which the document is not fed further.
struct recorder
{
  std::unique_ptr<json_lexer, void (*)(json_lexer*)> lexer;
  std::vector<std::string> events{};
  bool failed{ false };

  // The lexer keeps a raw pointer to this object, so a recorder must stay where it was
  // constructed. A test that replaces data must also replace the hooks that cast it back to a
  // recorder.
  explicit recorder(std::uint32_t levels = 64)
    : lexer{ json_lexer_new(levels), json_lexer_destroy }
  {
    lexer->data = this;
    lexer->on_action = on_event;
    lexer->on_error = on_error;
    lexer->events_special = lexer->events_object = lexer->events_list = 1;
    lexer->events_string = lexer->events_key = 1;
  }

  static recorder& of(json_lexer* lexer) { return *static_cast<recorder*>(lexer->data); }

  static void on_event(json_lexer* lexer, json_lexer_action action, json_lexer_state* state, const char* /* at */)
  {
    // The enum value of the action is itself the printed character, which is how "+", "-" and "U"
    // get into the expected strings.
    std::string event = static_cast<char>(action) + std::to_string(state->level) + " " +
                        json_lexer_type_name(state->type) + " " + std::to_string(state->begin_pos);
    if (action == json_lexer_action::pop) {
      // The count is read differently by type: for containers it is the number of children, for
      // numbers and literals it carries a value, so 12 pops with "#12".
      event += "-" + std::to_string(lexer->pos) + " #" + std::to_string(state->child_count);
    }
    of(lexer).events.push_back(event);
  }

  static int on_error(json_lexer* lexer, json_lexer_error error, json_lexer_state* /* state */, const char* /* at */)
  {
    of(lexer).events.push_back(std::string{ "!" } + json_lexer_error_name(error) + " @" + std::to_string(lexer->pos));
    // Stops run() before its next chunk. The error is also stored as an event, so it keeps its
    // place after the events that preceded it.
    of(lexer).failed = true;
    return 0;
  }

  // Returns everything recorded since the events were last cleared, not just this call's share.
  // The nesting test relies on this when it feeds a document in two calls and looks at the last
  // entry.
  std::vector<std::string> run(const tarnwick::test::chunking& chunks)
  {
    for (const auto& chunk : chunks) {
      if (failed) {
        break;
      }
      json_lexer_feed(lexer.get(), chunk.data(), chunk.size());
    }
    return events;
  }
};

std::vector<std::string>
events_of(std::string_view document)
{
  // A fresh lexer fed in one piece; the chunking and depth limit tests use this as their
  // reference.
  return recorder{}.run({ document });
}

// The first error, or "" when the document lexes clean.
std::string
error_of(std::string_view document, bool accept_trailing_comma = false)
{
  // The level count is far above what the documents checked here need, so the level limit cannot
  // hide the error under test.
  recorder r{ 600 };
  r.lexer->accept_trailing_comma = accept_trailing_comma ? 1 : 0;
  const auto events = r.run({ document });
  // Taking the last event relies on the lexer reporting nothing more from a chunk once it has
  // raised an error.
  return r.failed ? events.back() : "";
}

TEST(JsonLexerCore, EventsComeInDocumentOrderWithTheirPositions)
{
  // Strings, keys and containers pop at their closing byte, so "s" spans 18-20. A number or
  // literal pops at the byte after it: the 1 at offset 6 gives 6-7. An object counts keys and
  // values alike, so the two members of the outer object give #4.
  const std::vector<std::string> expected{
    "+1 OBJECT 0",       "+2 HKEY 1",          "-2 HKEY 1-3 #0",     "+2 LIST 5",     "+3 SPECIAL 6",
    "-3 SPECIAL 6-7 #1", "+3 SPECIAL 8",       "-3 SPECIAL 8-12 #1", "+3 SPECIAL 13", "-3 SPECIAL 13-17 #0",
    "+3 STRING 18",      "-3 STRING 18-20 #0", "-2 LIST 5-21 #4",    "+2 HKEY 23",    "-2 HKEY 23-25 #0",
    "+2 OBJECT 27",      "-2 OBJECT 27-28 #0", "-1 OBJECT 0-29 #4",
  };
  const std::string document = R"({"a":[1,true,null,"s"],"b":{}})";
  for (const auto& chunks : tarnwick::test::chunkings_of(document)) {
    EXPECT_EQ(recorder{}.run(chunks), expected) << tarnwick::test::describe(chunks);
  }
}

TEST(JsonLexerCore, AnyChunkingGivesTheEventsAndErrorsOfTheWholeDocument)
{
  const std::vector<std::string> documents{
    " { \"k\\\"ey\" : [ -0.5e+3 , 12345678901234567890 , false ] ,\n\t\"\\u00e9\xc3\xa9\xf0\x9f\x98\x80\" : { } } ",
    R"([["a\\", "b\/"], {"x": {"y": [null]}}, 0, -0, 1E5, 2.5e-1])",
    "[1,2,3,tru]",
    R"({"a":1 "b":2})",
    "[\"esc\\q\"]",
    "[1.2.3]",
    "1, 2, {}, []",
    // Long strings: stoppers at every kind of offset within a run of content.
    "[\"0123456789abcdefghij\\\"klmnopqrstuvwxyz0123456789\\u00e9ABCDEFGHIJKLMNOP\x1f\x14QRSTUVWXYZ\", "
    "\"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\"]",
    "[\"0123456789abcdefghijklmnopqrstuvwxyz\x12\"]",
  };
  for (const auto& document : documents) {
    // This test demands agreement between cuts without saying what the events should be; the fixed
    // expectations are in the other tests.
    const auto whole = events_of(document);
    for (const auto& chunks : tarnwick::test::chunkings_of(document)) {
      EXPECT_EQ(recorder{}.run(chunks), whole) << document << " cut " << tarnwick::test::describe(chunks);
    }
  }
}

// The document is a std::string because some inputs contain a zero byte, which would cut a C
// string short.
struct error_case
{
  std::string document;
  std::string error; // "" when accepted
};

TEST(JsonLexerCore, MalformedTextRaisesTheErrorAtTheOffendingByte)
{
  // Positions count from the start of the document and name the byte that made the text wrong. In
  // "[tru]" that is the bracket at 4 that ends the word too early, in "[trux]" the wrong letter at
  // 4. After 16 bytes of content, "\q" fails at 2 + 16 + 1 = 19, the byte after the backslash.
  // Rows with an empty error pin down what this grammar accepts, even where JSON does not. The
  // \x13 literal is split because the "b" would be read as a hex digit.
  const std::vector<error_case> cases{
    { "[1,]", "!TRAILING_COMMA @3" },
    { R"({"a":1,})", "!TRAILING_COMMA @7" },
    { R"({"a"})", "!VALUE_EXPECTED @4" },
    { R"({"a":})", "!VALUE_EXPECTED @5" },
    { R"({"a" 1})", "!CANT_INSERT @5" },
    { "{1}", "!HKEY_EXPECTED @1" },
    { "{{}}", "!HKEY_EXPECTED @1" },
    { R"({"a" "b"})", "!MISSING_TOKEN @5" },
    { R"({"a":1 "b":2})", "!STRAY_TOKEN @7" },
    { "{,}", "!STRAY_TOKEN @1" },
    { R"({"a"::1})", "!STRAY_TOKEN @5" },
    { "[1,,2]", "!STRAY_TOKEN @3" },
    { "[1 2]", "!CANT_INSERT @3" },
    { R"(["a" "b"])", "" },
    { R"(["a" 1])", "!CANT_INSERT @5" },
    { "{}{}", "!CANT_INSERT @2" },
    { "[01]", "!INVALID_NUMBER @2" },
    { "[-01]", "" },
    { "[1.]", "!INVALID_NUMBER @3" },
    { "[1e]", "!INVALID_NUMBER @3" },
    { "[-]", "!INVALID_NUMBER @2" },
    { "[-x]", "!INVALID_NUMBER @2" },
    { "[1e5.5]", "" },
    { "[1.2.3]", "!INVALID_NUMBER @4" },
    { "[1ee]", "!INVALID_NUMBER @3" },
    { "[1+2]", "!INVALID_NUMBER @2" },
    { "[1e+-1]", "!INVALID_NUMBER @4" },
    { "[1x]", "!INVALID_NUMBER @2" },
    { "[1\"a\"]", "!SPECIAL_EXPECTED @2" },
    { "[tru]", "!SPECIAL_INCOMPLETE @4" },
    { "[trux]", "!SPECIAL_EXPECTED @4" },
    { "[truee]", "!SPECIAL_EXPECTED @5" },
    { "[nul]", "!SPECIAL_INCOMPLETE @4" },
    { "[falsy]", "!SPECIAL_EXPECTED @5" },
    { "[true\\]", "!SPECIAL_EXPECTED @5" },
    { R"(["\x"])", "!ESCAPE_INVALID @3" },
    { R"(["\uZZZZ"])", "" },
    { "[\"a\nb\"]", "!WEIRD_WHITESPACE @3" },
    { std::string{ "[\"a\x13" } + "b\"]", "!WEIRD_WHITESPACE @3" },
    { std::string{ "[\"a\x1f" } + "b\"]", "" },
    { "[\"" + std::string(17, 'x') + "\x13\"]", "!WEIRD_WHITESPACE @19" },
    { "[\"" + std::string(40, 'x') + std::string(1, '\0') + "\"]", "!WEIRD_WHITESPACE @42" },
    { "[\"" + std::string(16, 'x') + "\\q\"]", "!ESCAPE_INVALID @19" },
    { "\"a\"", "!STRING_OUTSIDE_CONTAINER @0" },
    { "1,2", "" },
    { "{},{}", "" },
    { "{}x", "!SPECIAL_EXPECTED @2" },
    { "[x]", "!SPECIAL_EXPECTED @1" },
    { "]", "!BRACKET_MISMATCH @0" },
    { "[}", "!BRACKET_MISMATCH @1" },
    { "{]", "!BRACKET_MISMATCH @1" },
    { "\\", "!ESCAPE_OUTSIDE_STRING @0" },
    { std::string{ "[\0]", 3 }, "!FOUND_NULL_BYTE @1" },
    { "[\x01]", "!WEIRD_WHITESPACE @1" },
    { "[\xc3\xa9]", "!SPECIAL_EXPECTED @1" },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.document), c.error) << c.document;
  }
}

TEST(JsonLexerCore, TrailingCommaIsAcceptedWhenAsked)
{
  EXPECT_EQ(error_of("[1,]", true), "");
  EXPECT_EQ(error_of(R"({"a":1,})", true), "");
}

TEST(JsonLexerCore, NumbersAndLiteralsKeepTheirKindAndIntegerPart)
{
  struct special_case
  {
    std::string document;
    std::uint32_t flags;
    std::uint64_t child_count;
  };
  // For a number, child_count holds the integer part without its sign: -42 gives the signed flag
  // and 42, 12.75 gives 12, and -3e8 gives 3 because the exponent is not applied. For literals it
  // is 1 for true and 0 for false and null. The wrapping row is 2^64 + 1, which leaves 1.
  const std::vector<special_case> cases{
    { "[0]", json_special_unsigned, 0 },
    { "[-0]", json_special_unsigned, 0 },
    { "[42]", json_special_unsigned, 42 },
    { "[-42]", json_special_signed, 42 },
    { "[12.75]", json_special_unsigned | json_special_float, 12 },
    { "[-3e8]", json_special_signed | json_special_exponent, 3 },
    { "[18446744073709551617]", json_special_unsigned, 1 }, // wraps modulo 2^64
    { "[true]", json_special_true, 1 },
    { "[false]", json_special_false, 0 },
    { "[null]", json_special_null, 0 },
  };
  for (const auto& c : cases) {
    recorder r;
    struct seen
    {
      std::uint32_t flags{ 0 };
      std::uint64_t child_count{ 0 };
    } popped;
    r.lexer->data = &popped;
    // The recorder's on_event would cast data to a recorder, but data now points to popped, so
    // that hook has to go.
    r.lexer->on_action = nullptr;
    r.lexer->on_pop = [](json_lexer* lexer, json_lexer_action, json_lexer_state* state, const char*) {
      if (state->type == json_lexer_type::special) {
        auto& out = *static_cast<seen*>(lexer->data);
        out = { state->value_flags, state->child_count };
        EXPECT_EQ(state->end_pos, lexer->pos);
      }
    };
    r.lexer->on_error = [](json_lexer*, json_lexer_error, json_lexer_state*, const char*) {
      ADD_FAILURE() << "unexpected error";
      return 0;
    };
    // No random cuts here, but the byte-by-byte cut remains, so digits and flags have to add up
    // across feeds.
    for (const auto& chunks : tarnwick::test::chunkings_of(c.document, 0)) {
      // Reset leaves data and the hooks in place, so they are set once per case and serve all
      // cuts.
      json_lexer_reset(r.lexer.get());
      // Cleared in place, because the lexer still holds the address. A cut that raised no pop
      // would otherwise pass on the previous cut's values.
      popped = {};
      for (const auto& chunk : chunks) {
        json_lexer_feed(r.lexer.get(), chunk.data(), chunk.size());
      }
      EXPECT_EQ(popped.flags, c.flags) << c.document << " cut " << tarnwick::test::describe(chunks);
      EXPECT_EQ(popped.child_count, c.child_count) << c.document << " cut " << tarnwick::test::describe(chunks);
    }
  }
}

TEST(JsonLexerCore, NestingStopsAtTheDeepestLevel)
{
  // Pushed values are numbered from 1, so 512 levels hold 511 nested lists. The next bracket, at
  // offset 511, is the first that finds no level.
  recorder r{ 512 };
  const std::string accepted(511, '[');
  r.run({ accepted });
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.run({ "[" }).back(), "!LEVELS_EXCEEDED @511");
  // A value inside the deepest list needs a level too.
  recorder numbers{ 512 };
  EXPECT_EQ(numbers.run({ accepted, "1" }).back(), "!LEVELS_EXCEEDED @511");
}

// Every level a document reaches looks as a fresh lexer's: its own number, and a tag that is 0 until
// a hook sets it and then kept, past a reset too, however deep the level lies.
TEST(JsonLexerCore, EveryLevelKeepsItsNumberAndItsTagAcrossDocuments)
{
  struct seen
  {
    std::vector<std::string> tags{};
  } record;
  // Built without a recorder, since data has to point to the tag list and the push hook is the
  // sole source of records.
  std::unique_ptr<json_lexer, void (*)(json_lexer*)> lexer{ json_lexer_new(64), json_lexer_destroy };
  lexer->data = &record;
  lexer->events_list = 1;
  lexer->on_error = [](json_lexer*, json_lexer_error, json_lexer_state*, const char*) { return 0; };
  lexer->on_push = [](json_lexer* lx, json_lexer_action, json_lexer_state* state, const char*) {
    auto& tags = static_cast<seen*>(lx->data)->tags;
    // The tag is recorded before it is overwritten, so each entry shows what the level held when
    // it was reached.
    tags.push_back(std::to_string(state->level) + ":" + std::to_string(state->tag));
    state->tag = 100 + state->level;
  };
  // The first document tags levels 1 to 3. The second reaches 20 after a reset, so it must find
  // 101, 102 and 103 there and then 0 from level 4 on, levels not used before.
  const std::string shallow = std::string(3, '[') + std::string(3, ']');
  const std::string deep = std::string(20, '[') + std::string(20, ']');
  json_lexer_feed(lexer.get(), shallow.data(), shallow.size());
  json_lexer_reset(lexer.get());
  json_lexer_feed(lexer.get(), deep.data(), deep.size());
  std::vector<std::string> expected{ "1:0", "2:0", "3:0" };
  for (std::uint32_t level = 1; level <= 20; ++level) {
    expected.push_back(std::to_string(level) + ":" + std::to_string(level <= 3 ? 100 + level : 0));
  }
  EXPECT_EQ(record.tags, expected);
}

TEST(JsonLexerCore, EventsOnlyAboveTheDepthLimitAndOutsideMutedValues)
{
  recorder limited;
  // The limit itself is excluded: with 2, just level 1 reports. The key and the list are still
  // counted, hence #2 on the object's pop.
  limited.lexer->event_depth_limit = 2;
  EXPECT_EQ(limited.run({ R"({"a":[1]})" }), (std::vector<std::string>{ "+1 OBJECT 0", "-1 OBJECT 0-8 #2" }));

  // A hook mutes the list it sees pushed: neither its elements nor its own pop are reported.
  recorder muted;
  // A push hook takes the place of on_action for pushes, so it has to record the event itself;
  // pops still arrive through on_action.
  muted.lexer->on_push = [](json_lexer* lexer, json_lexer_action action, json_lexer_state* state, const char* at) {
    recorder::on_event(lexer, action, state, at);
    if (state->type == json_lexer_type::list && state->level == 2) {
      state->mute_events = 1;
    }
  };
  EXPECT_EQ(
    muted.run({ R"([[1,{}],2])" }),
    (std::vector<std::string>{ "+1 LIST 0", "+2 LIST 1", "+2 SPECIAL 8", "-2 SPECIAL 8-9 #2", "-1 LIST 0-9 #2" }));
}

TEST(JsonLexerCore, HookStopsTheFeedAtTheCurrentByte)
{
  recorder r;
  r.lexer->on_push = [](json_lexer* lexer, json_lexer_action action, json_lexer_state* state, const char* at) {
    recorder::on_event(lexer, action, state, at);
    if (state->type == json_lexer_type::string) {
      // The flag takes effect before the byte is consumed: the opening quote is at offset 3, pos
      // stays at 3, and neither the string's end nor the 3 is reported.
      lexer->stop = 1;
    }
  };
  const std::string document = R"([1,"two",3])";
  json_lexer_feed(r.lexer.get(), document.data(), document.size());
  EXPECT_EQ(r.lexer->pos, 3U);
  EXPECT_EQ(r.events.back(), "+2 STRING 3");
}

TEST(JsonLexerCore, UEscapeEventsAndStopAtTheEscape)
{
  recorder r;
  r.lexer->events_uescape = 1;
  r.lexer->stop_at_uescape = 1;
  const std::string document = R"(["ab\u00e9"])";
  // The backslash at offset 4 is already consumed when the feed returns, so the caller must go on
  // from the "u" at 5 and not from the backslash.
  json_lexer_feed(r.lexer.get(), document.data(), document.size());
  EXPECT_EQ(r.events.back(), "U2 STRING 1");
  EXPECT_EQ(r.lexer->pos, 5U); // at the "u"
  // Fed on from the "u", the string ends normally.
  json_lexer_feed(r.lexer.get(), document.data() + 5, document.size() - 5);
  // Positions run on across the two feeds: the closing bracket is byte 11 of the whole document,
  // though just the sixth byte after the restart point.
  EXPECT_EQ(r.events.back(), "-1 LIST 0-11 #1");
}

TEST(JsonLexerCore, ResetMakesTheLexerReadyForAnotherDocument)
{
  recorder r;
  // Fails with a list still open and a comma pending, so the reset has real state to clear.
  r.run({ "[1,}" });
  ASSERT_TRUE(r.failed);
  json_lexer_reset(r.lexer.get());
  // The reset covers the lexer alone. The recorder's events and flag need clearing too, or run()
  // would skip its chunks and return the old events.
  r.events.clear();
  r.failed = false;
  EXPECT_EQ(r.run({ R"({"a":[1,true,null,"s"],"b":{}})" }), events_of(R"({"a":[1,true,null,"s"],"b":{}})"));
}

TEST(JsonLexerCore, NewRefusesTooFewLevelsAndNamesAreFixed)
{
  EXPECT_EQ(json_lexer_new(0), nullptr);
  EXPECT_EQ(json_lexer_new(1), nullptr);
  // Two is the smallest count accepted. As level 0 holds no pushed value, it leaves room for a
  // single one.
  auto* lexer = json_lexer_new(2);
  ASSERT_NE(lexer, nullptr);
  // The largest 32-bit value, so a new lexer has in effect no depth limit on events.
  EXPECT_EQ(lexer->event_depth_limit, 4294967295U);
  EXPECT_EQ(lexer->value_allowed, 1);
  EXPECT_EQ(lexer->stack[1].level, 1U);
  json_lexer_destroy(lexer);

  EXPECT_STREQ(json_lexer_error_name(json_lexer_error::success), "SUCCESS");
  EXPECT_STREQ(json_lexer_error_name(json_lexer_error::value_expected), "VALUE_EXPECTED");
  EXPECT_STREQ(json_lexer_error_name(json_lexer_error::invalid_codepoint), "INVALID_CODEPOINT");
  // Numbers outside the enum on either side must yield a fixed text and not read beyond the names.
  EXPECT_STREQ(json_lexer_error_name(static_cast<json_lexer_error>(26)), "<UNKNOWN_ERROR>");
  EXPECT_STREQ(json_lexer_error_name(static_cast<json_lexer_error>(-1)), "<UNKNOWN_ERROR>");
  EXPECT_STREQ(json_lexer_type_name(json_lexer_type::uescape), "UESCAPE");
  EXPECT_STREQ(json_lexer_type_name(json_lexer_type::none), "UNKNOWN TYPE");
}
} // namespace

namespace {
using namespace std::string_literals;

// The events at levels below `limit`, and the error, of a run that reports every level.
std::vector<std::string>
events_below(const std::vector<std::string>& events, std::uint32_t limit)
{
  std::vector<std::string> kept;
  for (const auto& event : events) {
    // An error carries no level and is kept whatever the limit. It must be tested first, because
    // stoul would throw on its name. For the others, skipping the action character leaves the
    // level at the front: "-2 LIST 5-21 #4" gives 2.
    if (event[0] == '!' || std::stoul(event.substr(1)) < limit) {
      kept.push_back(event);
    }
  }
  return kept;
}

// Documents whose values lie deeper than the event limits below, clean and broken at every
// depth: content that raises no events is checked in one scan, which must judge it exactly as
// the byte-by-byte path does, events, counts, positions and errors alike.
const std::vector<std::string> deep_documents{
  R"({"a":[{"id":100001,"geo":{"lat":52.37,"lon":-4.89e-2},"tags":["a\"b",true,null,false],"v":"xxxx"},[],{}]})",
  "[ {\n \"k\" : [ 1 , 2.5 , -0 , 0.0 , 1E+5 , \"\\u00e9\\n\\\\\\/\" ] ,\t\"e\" : { } , \"l\" : [ ] } ]",
  "[[\"caf\xc3\xa9\",\"\xf0\x9f\x98\x80\xe2\x82\xac\",\"\x80\xff\",\"\x14\x1f\"]]",
  R"([[["a" "b"],[1e5.5],[1.e5],[-01]]])", // accepted by the grammar, though not JSON
  R"([{"a":[1,]}])",
  R"([{"a":{"b":1,}}])",
  R"([{"a":[1 2]}])",
  R"([{"a":{"b" 1}}])",
  R"([{"a":{"b":}}])",
  R"([{"a":{"b"}}])",
  R"([{"a":{1:2}}])",
  R"([{"a":[}]}])",
  R"([{"a":{]}}])",
  R"([{"a":[01]}])",
  R"([{"a":[1.]}])",
  R"([{"a":[-]}])",
  R"([{"a":[1e]}])",
  R"([{"a":[tru]}])",
  R"([{"a":[nul,1]}])",
  R"([{"a":[falsey]}])",
  R"([{"a":[true"x"]}])",
  R"([{"a":["\q"]}])",
  "[{\"a\":[\"x\ny\"]}]",
  "[{\"a\":[\"x\0y\"]}]"s,
  "[{\"a\":[1,\0]}]"s,
  "[{\"a\":[\x01]}]",
  R"([{"a":[\]}])",
  R"([{"a":[x]}])",
  R"([{"a":["x",,1]}])",
  R"([{"a"::1}])",
  R"([{"a":1 "b":2}])",
  R"([{"a":"b" "c"}])",
  "[" + std::string(70, '[') + std::string(70, ']') + "]",
};

// Every event above the limit, and the error, whatever the limit and the cut.
TEST(JsonLexerCore, ContentBelowTheEventLimitIsJudgedAsWithEvents)
{
  for (const auto& document : deep_documents) {
    // The last document opens 71 lists, more than the recorder's 64 levels can hold, so this
    // report ends in a level error. The limited runs must raise it at the same position although
    // they report few of the lists or none.
    const auto all = events_of(document);
    // Limit 1 silences all events, as levels start at 1, and leaves just the error to compare.
    // Higher limits move the point where the silent path takes over deeper into the document.
    for (std::uint32_t limit = 1; limit <= 4; ++limit) {
      const auto expected = events_below(all, limit);
      for (const auto& chunks : tarnwick::test::chunkings_of(document, 8)) {
        recorder limited;
        limited.lexer->event_depth_limit = limit;
        EXPECT_EQ(limited.run(chunks), expected)
          << document << " limit " << limit << " cut " << tarnwick::test::describe(chunks);
      }
    }
  }
}

// Muted content is judged like the rest: a push hook that mutes its value at level 2 sees no more
// of it, neither inside nor its pop, and the errors inside are the same.
TEST(JsonLexerCore, MutedContentIsJudgedAsWithEvents)
{
  for (const auto& document : deep_documents) {
    std::vector<std::string> expected;
    for (const auto& event : events_of(document)) {
      // Errors get level 0 so that the test below keeps them. At level 2 the pushes stay and the
      // pops are dropped, since the hook mutes each value as it sees it pushed.
      const auto level = event[0] == '!' ? 0 : std::stoul(event.substr(1));
      if (level <= 1 || (level == 2 && event[0] == '+')) {
        expected.push_back(event);
      }
    }
    for (const auto& chunks : tarnwick::test::chunkings_of(document, 4)) {
      recorder muting;
      muting.lexer->on_push = [](json_lexer* lexer, json_lexer_action action, json_lexer_state* state, const char* at) {
        recorder::on_event(lexer, action, state, at);
        if (state->level == 2) {
          // The flag covers this value alone: the next value at level 2 is reported again, so a
          // muted key does not hide the push of its value.
          state->mute_events = 1;
        }
      };
      EXPECT_EQ(muting.run(chunks), expected) << document << " cut " << tarnwick::test::describe(chunks);
    }
  }
}

// String content is scanned 16 bytes at a time: a byte that ends the scan must be found at any
// offset within the block, and a chunk may end anywhere around it, inside an escape included.
TEST(JsonLexerCore, StringStoppersAtEveryOffsetOfAScanBlock)
{
  // Pairs the bytes under test with the error they cause, if any, so that one table serves all
  // offsets and both nesting depths.
  struct stopper_case
  {
    std::string bytes; // placed after `offset` bytes of content
    std::string error; // with "@" the offset of the string's content is added to the position
    std::uint64_t at;
  };
  // The last field is the distance from the first of these bytes to the reported position: 0 when
  // that byte is itself refused, 1 when a backslash is fine and the byte after it is not.
  const std::vector<stopper_case> cases{
    { "\\\"", "", 0 },
    { "\\\\", "", 0 },
    { "\\u00e9", "", 0 },
    { "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "", 0 },
    { "\x14\x1f\x7f\x80\xff", "", 0 },
    { "\x13", "!WEIRD_WHITESPACE @", 0 },
    { "\n", "!WEIRD_WHITESPACE @", 0 },
    { std::string(1, '\0'), "!WEIRD_WHITESPACE @", 0 },
    { "\\q", "!ESCAPE_INVALID @", 1 },
    { "\\\x13", "!ESCAPE_INVALID @", 1 },
  };
  // Going to 40 passes two full blocks of 16, so a stopper falls at each offset of the first and
  // second block and in the early part of a third.
  for (std::size_t offset = 0; offset <= 40; ++offset) {
    for (const auto& c : cases) {
      // At level 2 events are raised; at level 3, under the limit of 3, the quiet scan sees it.
      for (const auto& [open, close] : { std::pair{ "[\"", "y\",1]" }, std::pair{ "[{\"k\":\"", "y\"},1]" } }) {
        const std::string document = open + std::string(offset, 'x') + c.bytes + close;
        // For example, an opening of 2 bytes, 16 bytes of content and "\q" give 2 + 16 + 1 = 19.
        const std::string expected =
          c.error.empty() ? "" : c.error + std::to_string(std::string_view{ open }.size() + offset + c.at);
        EXPECT_EQ(error_of(document), expected) << offset << " " << document;
        const auto whole = events_of(document);
        for (const auto& chunks : tarnwick::test::chunkings_of(document, 2)) {
          EXPECT_EQ(recorder{}.run(chunks), whole) << document << " cut " << tarnwick::test::describe(chunks);
          recorder limited;
          // In the second form the list is level 1, the object 2 and the string 3, so the string
          // raises no events under this limit. In the first form it is at level 2 and still
          // reports.
          limited.lexer->event_depth_limit = 3;
          EXPECT_EQ(limited.run(chunks), events_below(whole, 3))
            << document << " cut " << tarnwick::test::describe(chunks);
        }
      }
    }
  }
}
} // namespace
