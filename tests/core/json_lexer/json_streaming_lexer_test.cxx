/*
 * Runs the streaming JSON lexer, which splits a document fed in chunks into a header, rows, and
 * the metadata left when the rows are cut out. Most tests go through lex, which builds a lexer,
 * lets collect_into register the three callbacks, feeds the chunks in order and returns the
 * deliveries as strings. Tables of documents compare that result with one expected value for each
 * way of cutting the text, so a result that depends on a chunk border fails. lex does not call
 * finish, so a document that ends early leaves no completion there; the tests of finish, callback
 * lifetime and pointer errors drive a streaming_lexer directly.
 */
#include "core/utils/json_streaming_lexer.hxx"

#include "tests/core/json_lexer/chunkings.hxx"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
using tarnwick::core::utils::json::stream_control;
using tarnwick::core::utils::json::streaming_lexer;
using tarnwick::core::utils::json::streaming_lexer_limits;
namespace errc = tarnwick::errc;

// Everything the callbacks delivered for one document.
struct delivered
{
  std::vector<std::string> headers{}; // "<error>|<text>" per call
  // Raw text of each row as it was received: a string row keeps its quotes, and a row with inner
  // white space keeps that too.
  std::vector<std::string> rows{};
  std::vector<std::string> completions{}; // "<error>|<rows>|<metadata>" per call

  // Compares the three lists one by one. They are separate vectors, so the order between, say, a
  // header and a row is not recorded and a change in it would not show here.
  bool operator==(const delivered& other) const
  {
    return headers == other.headers && rows == other.rows && completions == other.completions;
  }
};

// googletest prints a value through this operator when a comparison fails. The brackets around
// each entry make empty strings and leading or trailing white space visible.
std::ostream&
operator<<(std::ostream& out, const delivered& d)
{
  out << "headers:";
  for (const auto& h : d.headers) {
    out << " [" << h << "]";
  }
  out << " rows:";
  for (const auto& r : d.rows) {
    out << " [" << r << "]";
  }
  out << " completions:";
  for (const auto& c : d.completions) {
    out << " [" << c << "]";
  }
  return out;
}

// Gives "ok" for a zero error value and the decimal value otherwise, for example "1118" for
// invalid_number. The category is dropped, so the tests that build on this string tell errors
// apart by number only.
std::string
code(std::error_code ec)
{
  return ec ? std::to_string(ec.value()) : "ok";
}

// Registers the callbacks that write into the shared record. Each one holds its own shared_ptr, so
// the record stays alive for as long as the lexer keeps a callback, whatever the caller does with
// its handle.
void
collect_into(streaming_lexer& lexer, const std::shared_ptr<delivered>& out, std::size_t stop_after = 0)
{
  lexer.on_metadata_header_complete(
    [out](std::error_code ec, std::string header) { out->headers.push_back(code(ec) + "|" + header); });
  lexer.on_row([out, stop_after](std::string row) {
    out->rows.push_back(std::move(row));
    // The size is read after the push, so it is at least 1 and a stop_after of 0 never asks to
    // stop. With stop_after 2 the second row is recorded first and then answered with stop.
    return out->rows.size() == stop_after ? stream_control::stop : stream_control::keep_going;
  });
  lexer.on_complete([out](std::error_code ec, std::uint64_t rows, std::string metadata) {
    out->completions.push_back(code(ec) + "|" + std::to_string(rows) + "|" + metadata);
  });
}

// Feeds the chunks to a fresh lexer, so no state carries over from one call to the next. With the
// default pointer and a depth of 4 the elements of the top-level "results" array arrive as rows.
delivered
lex(const tarnwick::test::chunking& chunks,
    const std::string& pointer = "/results/^",
    std::uint32_t depth = 4,
    std::size_t stop_after = 0,
    streaming_lexer_limits limits = {})
{
  streaming_lexer lexer{ pointer, depth, limits };
  auto out = std::make_shared<delivered>();
  collect_into(lexer, out, stop_after);
  for (const auto& chunk : chunks) {
    lexer.feed(chunk);
  }
  // A copy is returned because the record is still shared with the callbacks at this point.
  return *out;
}

// Passes the whole document as a single chunk. The chunk only views the caller's text, which has
// to live until the call returns; the result holds strings of its own.
delivered
lex(std::string_view document, const std::string& pointer = "/results/^", std::uint32_t depth = 4)
{
  return lex(tarnwick::test::chunking{ document }, pointer, depth);
}

TEST(StreamingLexer, CutsHeaderRowsAndMetadataWhateverTheChunking)
{
  struct document_case
  {
    std::string document;
    delivered expected;
  };
  // In the first case the header runs up to and including the opening bracket, the five elements
  // become rows without their commas, and the metadata joins the header to what follows from the
  // closing bracket on, so it contains "results":[] and a count of 5. Where no row is found, the
  // whole document is delivered twice, as the header and as the metadata, with a count of 0.
  const std::vector<document_case> cases{
    { R"({"n":1,"results":[{"a":[1]},"s",-2.5,true,null],"e":{}})",
      { { R"(ok|{"n":1,"results":[)" },
        { R"({"a":[1]})", R"("s")", "-2.5", "true", "null" },
        { R"(ok|5|{"n":1,"results":[],"e":{}})" } } },
    // White space anywhere: the header keeps what stands before the first row, the metadata
    // drops what stands between the last row and the closing bracket.
    { " { \"results\" : [ \n {\"a\" : [ 1 , 2 ] } ,\t\"x\" , 12 \r\n ] , \"status\" : \"ok\" }",
      { { "ok| { \"results\" : [ \n " },
        { "{\"a\" : [ 1 , 2 ] }", "\"x\"", "12" },
        { "ok|3| { \"results\" : [ \n ] , \"status\" : \"ok\" }" } } },
    // Escapes and multi-byte UTF-8 in rows, keys and the trailer.
    { "{\"results\":[\"caf\\u00e9\",\"\xc3\xa9\xf0\x9f\x98\x80\",{\"k\\\"ey\":\"\\\\\"}],\"\xe2\x82\xac\":\"\\\"\"}",
      { { "ok|{\"results\":[" },
        { "\"caf\\u00e9\"", "\"\xc3\xa9\xf0\x9f\x98\x80\"", "{\"k\\\"ey\":\"\\\\\"}" },
        { "ok|3|{\"results\":[],\"\xe2\x82\xac\":\"\\\"\"}" } } },
    // Members before the rows that look like them, and a large row.
    { R"({"a":{"results":[9]},"meta":[1,2],"results":[[1,[2,[3]]],")" + std::string(5000, 'x') + R"("]})",
      { { R"(ok|{"a":{"results":[9]},"meta":[1,2],"results":[)" },
        { "[1,[2,[3]]]", "\"" + std::string(5000, 'x') + "\"" },
        { R"(ok|2|{"a":{"results":[9]},"meta":[1,2],"results":[]})" } } },
    { R"({"results":[]})", { { R"(ok|{"results":[]})" }, {}, { R"(ok|0|{"results":[]})" } } },
    { R"({"errors":[{"code":24045}],"status":"fatal"})",
      { { R"(ok|{"errors":[{"code":24045}],"status":"fatal"})" },
        {},
        { R"(ok|0|{"errors":[{"code":24045}],"status":"fatal"})" } } },
    // "results" that is not an array has no rows.
    { R"({"results":"none","x":1})",
      { { R"(ok|{"results":"none","x":1})" }, {}, { R"(ok|0|{"results":"none","x":1})" } } },
    // A member name with an escaped letter is not "results": names compare as raw text.
    { R"({"r\u0065sults":[1]})", { { R"(ok|{"r\u0065sults":[1]})" }, {}, { R"(ok|0|{"r\u0065sults":[1]})" } } },
  };
  for (const auto& c : cases) {
    for (const auto& chunks : tarnwick::test::chunkings_of(c.document)) {
      EXPECT_EQ(lex(chunks), c.expected) << c.document << " cut " << tarnwick::test::describe(chunks);
    }
  }
}

TEST(StreamingLexer, MetadataEndsWithTheRestOfTheChunkThatClosesTheRoot)
{
  // The root closes at the last brace. White space behind it in the same chunk is still part of
  // the metadata, while the same bytes in a chunk of their own come after the completion and are
  // dropped. This is the one place where the cut may change the result, so these documents are not
  // run through chunkings_of.
  const std::string document = R"({"results":[1]})";
  const std::string metadata = R"({"results":[]})";
  EXPECT_EQ(lex(document + "\n \n").completions, (std::vector<std::string>{ "ok|1|" + metadata + "\n \n" }));
  const auto later = lex(tarnwick::test::chunking{ document, "\n \n" });
  EXPECT_EQ(later.completions, (std::vector<std::string>{ "ok|1|" + metadata }));
  // Anything after the root changes nothing once the completion is out.
  EXPECT_EQ(lex(tarnwick::test::chunking{ document, "x]}" }), later);
}

TEST(StreamingLexer, ErrorsEndTheDocumentWithTheRowsSoFar)
{
  struct error_case
  {
    std::string document;
    std::string pointer;
    std::vector<std::string> rows;
    std::error_code error;
    // True when the opening bracket of the rows was reached before the error, so the header has
    // already gone out with "ok". When false, the header callback gets the error itself with an
    // empty text.
    bool header_before_error;
  };
  // With the object and the results array around them, 600 open brackets go past the nesting the
  // lexer accepts. The row test further down shows that 100 levels inside a row still pass.
  const std::string deep = R"({"results":[)" + std::string(600, '[');
  const std::vector<error_case> cases{
    { R"({"results":[1,2x,3]})", "/results/^", { "1" }, errc::streaming_json_lexer::invalid_number, true },
    { R"({"results":[{"a":1}}]})", "/results/^", { R"({"a":1})" }, errc::streaming_json_lexer::bracket_mismatch, true },
    { R"({"results":[1,,2]})", "/results/^", { "1" }, errc::streaming_json_lexer::stray_token, true },
    { R"({"results":[1],"x":})", "/results/^", { "1" }, errc::streaming_json_lexer::value_expected, true },
    { R"({"results":[1],})", "/results/^", { "1" }, errc::streaming_json_lexer::trailing_comma, true },
    { R"({"results":["a\qb"]})", "/results/^", {}, errc::streaming_json_lexer::escape_invalid, true },
    { R"({"results":[nul]})", "/results/^", {}, errc::streaming_json_lexer::special_incomplete, true },
    { "{\"results\":[\"a\nb\"]}", "/results/^", {}, errc::streaming_json_lexer::weird_whitespace, true },
    { R"({"a" 1})", "/results/^", {}, errc::streaming_json_lexer::cannot_insert, false },
    { deep, "/results/^", {}, errc::streaming_json_lexer::levels_exceeded, true },
    { R"([{"results":[1]}])", "/results/^", {}, errc::streaming_json_lexer::root_is_not_an_object, false },
    { "42", "/results/^", {}, errc::streaming_json_lexer::root_is_not_an_object, false },
    { R"("text")", "/results/^", {}, errc::streaming_json_lexer::string_outside_container, false },
    { R"({"results":[1]})", "/", {}, errc::streaming_json_lexer::root_does_not_match_json_pointer, false },
  };
  for (const auto& c : cases) {
    // Builds the expected header from the document itself: everything through the first opening
    // bracket. This works only while no case with header_before_error set has an earlier bracket,
    // for example in a member before "results".
    std::vector<std::string> headers;
    if (c.header_before_error) {
      headers.push_back("ok|" + c.document.substr(0, c.document.find('[') + 1));
    } else {
      headers.push_back(std::to_string(c.error.value()) + "|");
    }
    // An error completion carries the number of rows delivered before it and no metadata. For the
    // document with 2x this gives the row "1" and the completion "1118|1|".
    const delivered expected{ headers,
                              c.rows,
                              { std::to_string(c.error.value()) + "|" + std::to_string(c.rows.size()) + "|" } };
    for (const auto& chunks : tarnwick::test::chunkings_of(c.document, 4)) {
      EXPECT_EQ(lex(chunks, c.pointer), expected) << c.document << " cut " << tarnwick::test::describe(chunks);
    }
  }
}

// A row counts from the end of the row before it (the comma and white space between them too), the
// metadata is the header and the trailer together; one byte past either limit fails the document
// with not_enough_memory after the rows before it, however the document is cut.
TEST(StreamingLexer, RowAndMetadataLimitsFailTheDocument)
{
  // The first number limits a row to 12 bytes and the second limits the metadata to 40. The
  // lengths in the cases below are counted against these two values, so changing one means
  // recounting them.
  const streaming_lexer_limits limits{ 12, 40 };
  // Pads with x between prefix and suffix until the text is exactly total bytes long. The total
  // must be at least the two lengths together, because the subtraction is unsigned and would wrap
  // around.
  const auto text = [](std::string prefix, std::size_t total, const std::string& suffix) {
    prefix.append(total - prefix.size() - suffix.size(), 'x');
    return prefix + suffix;
  };
  // rows "1,2" and the comma between: the metadata is the document without those three bytes
  const auto with_trailer = [&](std::size_t metadata) {
    // For a metadata size of 40 the document has 43 bytes: 22 of prefix, 19 of padding and 2 of
    // suffix. Cutting out "1,2" leaves the 40.
    return text(R"({"results":[1,2],"s":")", metadata + 3, R"("})");
  };
  struct limit_case
  {
    std::string name;
    std::string document;
    // the document fails after this many rows; none: it passes as it does without limits
    std::optional<std::size_t> fails_after;
    // Read only when fails_after is set, so its value has no effect in the cases that pass.
    bool header_before_error;
  };
  // Each limit is tried at its last good size and one byte beyond. The row {"a":"1234"} has 12
  // bytes and passes as the first row, but as a later row its comma makes it 13 and it fails. In
  // the case of the header alone, the added 3 stands for the bytes "1]}" behind the header, which
  // leaves a header of 41.
  const std::vector<limit_case> cases{
    { "rows at the limit", R"({"results":[{"a":"1234"},{"a":"123"},1234567890,"123456789"]})", {}, false },
    { "first row past it", R"({"results":[{"a":"12345"},1]})", 0, true },
    { "later row past it with its comma", R"({"results":[{"a":"1234"},{"a":"1234"}]})", 1, true },
    { "white space between rows", R"({"results":[1,)" + std::string(11, ' ') + "2]}", 1, true },
    { "white space before the closing bracket at the limit",
      R"({"results":[1)" + std::string(12, ' ') + "]}",
      {},
      false },
    { "white space before the closing bracket past it", R"({"results":[1)" + std::string(13, ' ') + "]}", 1, true },
    { "metadata at the limit", with_trailer(40), {}, false },
    { "trailer takes the metadata past it", with_trailer(41), 2, true },
    { "header alone past it", text(R"({"requestID":")", 41 + 3, R"(","results":[1]})"), 0, false },
    { "document without rows at the limit", text(R"({"s":")", 40, R"("})"), {}, false },
    { "document without rows past it", text(R"({"s":")", 41, R"("})"), 0, false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected result is taken from a run with default limits, so the table only has to say
    // where the failure falls.
    const auto unlimited = lex(c.document);
    // These two checks guard the calls of front below and make sure the document is valid in
    // itself, so that a failure with limits comes from the limits alone.
    ASSERT_EQ(unlimited.completions.size(), 1U);
    ASSERT_EQ(unlimited.completions.front().rfind("ok|", 0), 0U) << unlimited;
    delivered expected = unlimited;
    if (c.fails_after) {
      const auto failed = std::to_string(errc::make_error_code(errc::streaming_json_lexer::not_enough_memory).value());
      expected.headers = { c.header_before_error ? unlimited.headers.front() : failed + "|" };
      // Keeps the rows before the failing one. With fails_after 1, two rows shrink to the first,
      // and the completion reports a count of 1 with empty metadata.
      expected.rows.resize(*c.fails_after);
      expected.completions = { failed + "|" + std::to_string(*c.fails_after) + "|" };
    }
    for (const auto& chunks : tarnwick::test::chunkings_of(c.document, 8)) {
      EXPECT_EQ(lex(chunks, "/results/^", 4, 0, limits), expected)
        << c.document << " cut " << tarnwick::test::describe(chunks);
    }
  }
}

// Rows of every shape, and rows broken anywhere inside, give the same rows and outcome however the
// document is cut: inside a row, where no event is raised, the lexer checks whole rows at once
// where a chunk holds them and byte by byte where it does not.
TEST(StreamingLexer, RowsOfEveryShapeWhateverTheCut)
{
  struct rows_case
  {
    std::vector<std::string> rows; // the last one broken when `error` is set
    std::error_code error{};
  };
  // A valid row of 201 bytes nested 100 deep, which must come through unchanged.
  const std::string deep = std::string(100, '[') + "1" + std::string(100, ']');
  const std::vector<rows_case> cases{
    { { R"({"id":100001,"geo":{"lat":52.37,"lon":4.89},"tags":["a\"b",true,null],"v":"xxxxxxxxxxxxxxxx"})",
        R"({"id":100002,"geo":{"lat":-0.5e-3,"lon":0},"tags":[false,[],{}],"v":"xxxxxxxxxxxxxxxxx"})" } },
    { { "{ \"a\" : [ 1 , 2 ] ,\n\t\"b\" : { \"c\" : null }\r\n}", "[ ]", "{ }" } },
    { { "{\"s\":\"caf\\u00e9 \xc3\xa9 \xf0\x9f\x98\x80 \\\\ \\\" \\/ "
        "\\b\\f\\n\\r\\t\",\"\xe2\x82\xac\":\"\x14\x1f\x80\xff\"}" } },
    { { R"({"n":[0,-0,1.5e-3,-12,1E+9,123456789012345678901,0.0,-1.25E-7]})", deep } },
    { { R"("text")", "1", "-2.5", "true", "false", "null", "{}", "[]" } },
    { { R"({"a":1})", R"({"a":[1,]})" }, tarnwick::errc::streaming_json_lexer::trailing_comma },
    { { R"({"a":1})", R"({"a":{"b":"\q"}})" }, tarnwick::errc::streaming_json_lexer::escape_invalid },
    { { R"({"a":1})", "{\"a\":[\"x\ny\"]}" }, tarnwick::errc::streaming_json_lexer::weird_whitespace },
    { { R"({"a":1})", R"({"a":[01]})" }, tarnwick::errc::streaming_json_lexer::invalid_number },
    { { R"({"a":1})", R"({"a":{"b":1.}})" }, tarnwick::errc::streaming_json_lexer::invalid_number },
    { { R"({"a":1})", R"({"a":[tru]})" }, tarnwick::errc::streaming_json_lexer::special_incomplete },
    { { R"({"a":1})", R"({"a":[truth]})" }, tarnwick::errc::streaming_json_lexer::special_expected },
    { { R"({"a":1})", R"({"a" 1})" }, tarnwick::errc::streaming_json_lexer::cannot_insert },
    { { R"({"a":1})", R"({"a":[1 2]})" }, tarnwick::errc::streaming_json_lexer::cannot_insert },
    { { R"({"a":1})", R"({"a":{"b":1]})" }, tarnwick::errc::streaming_json_lexer::bracket_mismatch },
    { { R"({"a":1})", R"({"a":{"b"}})" }, tarnwick::errc::streaming_json_lexer::value_expected },
    { { R"({"a":1})", R"({"a":{1:2}})" }, tarnwick::errc::streaming_json_lexer::object_key_expected },
    { { R"({"a":1})", R"({"a":[1,,2]})" }, tarnwick::errc::streaming_json_lexer::stray_token },
    { { R"({"a":1})", "{\"a\":[1,\x01]}" }, tarnwick::errc::streaming_json_lexer::weird_whitespace },
    { { R"({"a":1})", "{\"a\":[" + std::string(600, '[') }, tarnwick::errc::streaming_json_lexer::levels_exceeded },
  };
  const std::string header = R"({"requestID":"r","results":[)";
  const std::string trailer = R"(],"status":"success"})";
  for (const auto& c : cases) {
    std::string document = header;
    for (const auto& row : c.rows) {
      // The comma is added only once the document has grown beyond the header, so the first row
      // gets none.
      document += (document.size() > header.size() ? "," : "") + row;
    }
    document += trailer;
    // With an error set, the last row is the broken one and is not delivered. Two rows then give a
    // count of 1, and a completion with that error and no metadata. The list of rows must not be
    // empty, or the subtraction would wrap around.
    const auto good = c.error ? c.rows.size() - 1 : c.rows.size();
    const delivered expected{ { "ok|" + header },
                              { c.rows.begin(), c.rows.begin() + static_cast<std::ptrdiff_t>(good) },
                              { c.error ? std::to_string(c.error.value()) + "|" + std::to_string(good) + "|"
                                        : "ok|" + std::to_string(good) + "|" + header + trailer } };
    for (const auto& chunks : tarnwick::test::chunkings_of(document, 8)) {
      EXPECT_EQ(lex(chunks), expected) << document << " cut " << tarnwick::test::describe(chunks);
    }
  }
}

// A pointer expression is checked in the constructor, which throws std::invalid_argument before
// any document is fed. The message is compared in full, so the name of the parser's error in it is
// part of what callers can rely on.
TEST(StreamingLexer, BadPointerExpressionsAreRefused)
{
  struct refused_case
  {
    std::string expression;
    std::string message;
  };
  const std::vector<refused_case> cases{
    { "results/^", "unable to create JSON pointer: JPR_NOROOT" },
    { "", "unable to create JSON pointer: JPR_NOROOT" },
    { "/results//^", "unable to create JSON pointer: JPR_DUPSLASH" },
    { "/results%4/^", "unable to create JSON pointer: JPR_BADPATH" },
  };
  for (const auto& c : cases) {
    try {
      streaming_lexer lexer{ c.expression, 4 };
      // Reached only when the constructor did not throw. The failure is recorded and the loop goes
      // on with the remaining expressions.
      ADD_FAILURE() << c.expression << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string{ e.what() }, c.message);
    }
  }
}

// Answering stop ends the delivery of rows but not the lexing. The callback sees two rows, yet the
// completion counts all five and its metadata still includes the status member behind the array.
TEST(StreamingLexer, StoppedRowsStillCount)
{
  const std::string document = R"({"results":[1,2,3,4,5],"status":"success"})";
  for (const auto& chunks : tarnwick::test::chunkings_of(document, 4)) {
    const auto got = lex(chunks, "/results/^", 4, 2);
    EXPECT_EQ(got.rows, (std::vector<std::string>{ "1", "2" })) << tarnwick::test::describe(chunks);
    EXPECT_EQ(got.completions, (std::vector<std::string>{ R"(ok|5|{"results":[],"status":"success"})" }));
  }
}

TEST(StreamingLexer, DepthDecidesWhichLevelRaisesEvents)
{
  // With a depth of 4 this document has the rows 1 and [2]. The checks below move the depth to
  // either side of that. At 5 the inner 2 arrives before [2], because a row is delivered when its
  // value ends and the inner value ends first.
  const std::string document = R"({"results":[1,[2]]})";
  // Too shallow: no event at all, so no callback.
  EXPECT_EQ(lex(document, "/results/^", 1), delivered{});
  EXPECT_EQ(lex(document, "/results/^", 0), delivered{});
  // The array itself raises no event: the whole document is metadata.
  EXPECT_EQ(lex(document, "/results/^", 2).completions, (std::vector<std::string>{ "ok|0|" + document }));
  // Too deep: what lies inside a row counts as rows too.
  EXPECT_EQ(lex(document, "/results/^", 5).rows, (std::vector<std::string>{ "1", "2", "[2]" }));
}

// A body that ends before the root closes is not complete; finish reports it through the
// callbacks at once, with the rows that did arrive.
TEST(StreamingLexer, FinishFailsADocumentThatEndedEarly)
{
  const std::string document = R"({"results":[1,{"a":2}],"status":"success"})";
  // Tries each proper prefix, from the empty one to the document without its last brace. None of
  // them closes the root, so each must count as incomplete.
  for (std::size_t length = 0; length < document.size(); ++length) {
    streaming_lexer lexer{ "/results/^", 4 };
    auto out = std::make_shared<delivered>();
    collect_into(lexer, out);
    lexer.feed(std::string_view{ document }.substr(0, length));
    EXPECT_FALSE(lexer.document_complete()) << length;
    // Taken before finish is called, so the check of the completion also proves that finish
    // reports exactly the rows that the feed had delivered.
    const auto rows = out->rows.size();
    EXPECT_EQ(lexer.finish(), errc::streaming_json_lexer::generic) << length;
    EXPECT_EQ(out->completions, (std::vector<std::string>{ "1126|" + std::to_string(rows) + "|" })) << length;
    // One header in each case: for a longer prefix the feed has delivered it already, for a
    // shorter one it comes from finish. Neither may lead to a second.
    ASSERT_EQ(out->headers.size(), 1U) << length;
    // Asking again answers the same and delivers nothing more.
    EXPECT_EQ(lexer.finish(), errc::streaming_json_lexer::generic);
    EXPECT_EQ(out->completions.size(), 1U);
  }

  // For a document that did complete, finish returns no error and does not deliver the completion
  // again.
  streaming_lexer lexer{ "/results/^", 4 };
  auto out = std::make_shared<delivered>();
  collect_into(lexer, out);
  lexer.feed(document);
  EXPECT_TRUE(lexer.document_complete());
  EXPECT_EQ(lexer.finish(), std::error_code{});
  EXPECT_EQ(out->completions.size(), 1U);

  // After a failed feed, finish returns the error found there and not the generic one for an early
  // end. This lexer has no callbacks registered, so it also shows that a feed works without them.
  streaming_lexer broken{ "/results/^", 4 };
  broken.feed(R"({"results":[x)");
  EXPECT_EQ(broken.finish(), errc::streaming_json_lexer::special_expected);
}

// The callbacks may hold their owner: they are let go once the document completes or fails, so
// the owner is freed with the last outside reference.
TEST(StreamingLexer, CallbacksAreReleasedWhenTheDocumentEnds)
{
  // The owner holds the lexer, the lexer holds the callbacks, and each callback holds the owner.
  // This ring of references is broken only when the lexer lets go of all three callbacks.
  struct owner
  {
    streaming_lexer lexer{ "/results/^", 4 };
  };
  // One body completes and the other fails at the x, since both ways of ending must release the
  // callbacks.
  const std::vector<std::string> bodies{ R"({"results":[1]})", R"({"results":[1,x)" };
  for (const auto& body : bodies) {
    auto held = std::make_shared<owner>();
    held->lexer.on_row([held](std::string) { return stream_control::keep_going; });
    held->lexer.on_metadata_header_complete([held](std::error_code, std::string) {});
    held->lexer.on_complete([held](std::error_code, std::uint64_t, std::string) {});
    // A weak reference does not keep the owner alive. After the reset below it has expired only if
    // no callback is left that still holds the owner.
    const std::weak_ptr<owner> watch = held;
    held->lexer.feed(body);
    held.reset();
    EXPECT_TRUE(watch.expired()) << body;
  }
}

// A callback that drops the last handle to the lexer (its owner gives up on the stream) must not
// pull the state out from under the feed.
TEST(StreamingLexer, CallbackMayDropTheLexer)
{
  // The lexer sits in a unique_ptr inside a shared holder, so the callback can destroy it through
  // its own copy of the holder while feed is still running.
  auto holder = std::make_shared<std::unique_ptr<streaming_lexer>>(std::make_unique<streaming_lexer>("/results/^", 4));
  std::vector<std::string> rows;
  (*holder)->on_row([holder, &rows](std::string row) {
    rows.push_back(std::move(row));
    // Destroys the lexer during the first row. For the second and third row the pointer is already
    // null and the reset does nothing, but the rows still arrive because the running feed goes on
    // to the end of its chunk.
    holder->reset();
    return stream_control::keep_going;
  });
  (*holder)->feed(R"({"results":[1,2,3]})");
  EXPECT_EQ(rows, (std::vector<std::string>{ "1", "2", "3" }));
  EXPECT_EQ(*holder, nullptr);
}

TEST(StreamingLexer, ErrorCategoryNamesItsCodes)
{
  const auto& category = tarnwick::core::impl::streaming_json_lexer_category();
  EXPECT_STREQ(category.name(), "tarnwick.streaming_json_lexer");
  struct message_case
  {
    int value;
    std::string message;
  };
  const std::string unknown =
    "FIXME: unknown error code (recompile with newer library): tarnwick.streaming_json_lexer.";
  // The codes 1101 and 1128 are known while 1100 and 1129 are not, which pins both ends of the
  // range. A negative value keeps its sign in the message for unknown codes.
  const std::vector<message_case> cases{
    { 1101, "garbage_trailing (1101)" },
    { 1111, "levels_exceeded (1111)" },
    { 1113, "object_key_expected (1113)" },
    { 1115, "unicode_escape_is_too_short (1115)" },
    { 1125, "invalid_codepoint (1125)" },
    { 1126, "generic (1126)" },
    { 1128, "root_does_not_match_json_pointer (1128)" },
    { 1100, unknown + "1100" },
    { 1129, unknown + "1129" },
    { -3, unknown + "-3" },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(category.message(c.value), c.message);
  }
  const std::error_code ec = errc::streaming_json_lexer::invalid_number;
  EXPECT_EQ(ec.value(), 1118);
  // Error categories are compared by address, so the code must refer to the very object that
  // streaming_json_lexer_category returns. A second instance with the same name would make equal
  // codes compare as different.
  EXPECT_EQ(&ec.category(), &category);
}
} // namespace
