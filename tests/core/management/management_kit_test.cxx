/*
 * Checks the helpers that build management requests and read their replies, mostly with a table of
 * cases for each test. On the way out, names and values pass through segment_path or form_body,
 * and the encoder runs a request's encode_to without a session. On the way back, decode hands a
 * made-up status and body to decode_reply, whose callback reads the JSON through json_record; a
 * refusal by that reader ends as parsing_failure. The tests share no state, so a table can grow
 * without touching the others.
 */
#include "management_encoder.hxx"

#include "core/error_codes.hxx"
#include "core/management/form_body.hxx"
#include "core/management/json_record.hxx"
#include "core/management/reply_decoder.hxx"
#include "core/operations/management/bucket_drop.hxx"
#include "core/operations/management/bucket_get.hxx"
#include "core/operations/service_path_segment.hxx"
#include "core/utils/json.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using core::management::json_kind;
using core::management::json_record;
using core::management::reply_shape_error;
using core::operations::segment_path;

// Each name is one segment: whatever could end it, start a query or a fragment, or be taken for
// another resource is escaped or refused before anything is sent.
TEST(ManagementKit, PathsWithHostileNames)
{
  struct path_case
  {
    std::string name;
    std::optional<std::string> path; // empty: refused
  };
  // An escape in the caller's text is escaped again: "%2e%2e" becomes "%252e%252e", which decodes
  // to the same text and not to "..". Just the empty name, "." and ".." are refused; "..." is an
  // ordinary name. The name with a zero byte is given its length of 8, since a plain literal would
  // end after "nul".
  const std::vector<path_case> cases{
    { "tundra-ledger_1.x~", "/pools/default/buckets/tundra-ledger_1.x~/controller" },
    { "a b/c", "/pools/default/buckets/a%20b%2Fc/controller" },
    { "$&+:=@", "/pools/default/buckets/$&+:=@/controller" },
    { "q?x#y;z,w", "/pools/default/buckets/q%3Fx%23y%3Bz%2Cw/controller" },
    { "../admin", "/pools/default/buckets/..%2Fadmin/controller" },
    { "%2e%2e", "/pools/default/buckets/%252e%252e/controller" },
    { "\r\nhost: evil", "/pools/default/buckets/%0D%0Ahost:%20evil/controller" },
    { std::string{ "nul\0byte", 8 }, "/pools/default/buckets/nul%00byte/controller" },
    { "\xc3\xa9t\xc3\xa9", "/pools/default/buckets/%C3%A9t%C3%A9/controller" },
    { "...", "/pools/default/buckets/.../controller" },
    { "", std::nullopt },
    { ".", std::nullopt },
    { "..", std::nullopt },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    segment_path path{ "/pools/default/buckets/" };
    // name escapes what it is given, while text appends its argument as it stands, so the slash in
    // "/controller" stays a separator and the one in "a b/c" becomes "%2F".
    path.name(c.name).text("/controller");
    if (c.path) {
      EXPECT_FALSE(path.error());
      EXPECT_EQ(path.path(), *c.path);
    } else {
      EXPECT_EQ(path.error(), errc::make_error_code(errc::common::invalid_argument));
    }
  }
}

// Query values are URI components: a strict decoder reads back exactly the caller's text, a blank
// as "%20" (never "+", which it reads as a plus sign), and no value starts another pair.
TEST(ManagementKit, QueryValuesAreComponents)
{
  struct query_case
  {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string path;
  };
  // Stricter than a path segment: "$", ":" and "@" pass through a segment unchanged but are
  // escaped here. In "a&scope=b" both "&" and "=" are escaped, so the text remains a single value.
  // An empty value keeps its key, as "scope=".
  const std::vector<query_case> cases{
    { { { "bucket", "b" } }, "/f?bucket=b" },
    { { { "bucket", "b" }, { "scope", "s" } }, "/f?bucket=b&scope=s" },
    { { { "scope", "a b" } }, "/f?scope=a%20b" },
    { { { "scope", "a+b" } }, "/f?scope=a%2Bb" },
    { { { "scope", "a&scope=b" } }, "/f?scope=a%26scope%3Db" },
    { { { "scope", "a/b?c#d%e" } }, "/f?scope=a%2Fb%3Fc%23d%25e" },
    { { { "scope", "-._~AZaz09" } }, "/f?scope=-._~AZaz09" },
    { { { "scope", "$:@,;!*'()" } }, "/f?scope=%24%3A%40%2C%3B%21%2A%27%28%29" },
    { { { "scope", "\r\n\xc3\xa9" } }, "/f?scope=%0D%0A%C3%A9" },
    { { { "scope", "" } }, "/f?scope=" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    segment_path path{ "/f" };
    for (const auto& [key, value] : c.pairs) {
      // The path picks the separator itself: "?" before the first pair and "&" before later ones.
      path.query(key, value);
    }
    EXPECT_FALSE(path.error());
    EXPECT_EQ(path.path(), c.path);
  }
}

// A refused name stops the request in encode_to: nothing of it reaches the encoded request.
TEST(ManagementKit, RefusedNameWritesNothing)
{
  test::management::encoder encoder{};
  for (const std::string name : { "", ".", ".." }) {
    SCOPED_TRACE(name);
    core::operations::management::bucket_drop_request request{};
    request.name = name;
    auto [ec, encoded] = encoder.encode(request);
    EXPECT_EQ(ec, errc::make_error_code(errc::common::invalid_argument));
    // The method must be empty too, so encode_to has to check the name before it fills in
    // anything.
    EXPECT_TRUE(encoded.method.empty());
    EXPECT_TRUE(encoded.path.empty());
  }
}

// Pairs come out in the order they are added; names and values are form-encoded.
TEST(ManagementKit, FormBodiesKeepTheCallersOrder)
{
  // With prefix_every_pair set, the first pair gets an "&" as well, so the text can follow one
  // that already has pairs. With no pairs the body is empty either way.
  struct form_case
  {
    bool prefix_every_pair;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string body;
  };
  // Form encoding isn't the query encoding above: a blank becomes "+", the hex digits are lower
  // case, "*" stays and "~" is escaped. A repeated name is kept twice and not merged.
  const std::vector<form_case> cases{
    { false, {}, "" },
    { true, {}, "" },
    { false, { { "z", "1" }, { "a", "2" }, { "m", "3" } }, "z=1&a=2&m=3" },
    { true, { { "z", "1" }, { "a", "2" } }, "&z=1&a=2" },
    { false, { { "name", "my bucket&x=1" } }, "name=my+bucket%26x%3d1" },
    { false, { { "k", "*-._`~!" } }, "k=*-._`%7e%21" },
    { false, { { "k e", "\xff\n" } }, "k+e=%ff%0a" },
    { false, { { "dup", "1" }, { "dup", "2" } }, "dup=1&dup=2" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    core::management::form_body form{ c.prefix_every_pair };
    for (const auto& [name, value] : c.pairs) {
      form.add(name, value);
    }
    EXPECT_EQ(form.text(), c.body);
  }
  core::management::form_body typed{};
  // The largest 64-bit value must come out in full, with no detour through a signed or floating
  // type. The two ways to write a truth value differ: add_flag gives 0 or 1, add_boolean gives the
  // word.
  typed.add("n", std::uint64_t{ 18446744073709551615U }).add_flag("f", false).add_boolean("b", true);
  EXPECT_EQ(typed.take(), "n=18446744073709551615&f=0&b=true");
}

// The least a response needs for these tests: the context that carries the error, and one value
// that shows whether the body was read.
struct decoded
{
  core::http_error_context ctx{};
  std::string value{};
};

// Runs one reply through a fixed set of rows. The 200 row has its body read by the callback, the
// two 400 rows pick a code by texts in the body, and the 409 row is a success whose body isn't
// read. The argument already plants an error in the context before decoding starts.
decoded
decode(std::uint32_t status, const std::string& body, std::error_code already = {})
{
  core::http_error_context ctx{};
  ctx.ec = already;
  ctx.client_context_id = "kit";
  const auto conflict = errc::make_error_code(errc::management::bucket_exists);
  const auto invalid = errc::make_error_code(errc::common::invalid_argument);
  return core::management::decode_reply<decoded>(std::move(ctx),
                                                 test::management::reply(status, body),
                                                 {
                                                   { 200, {}, {}, true },
                                                   { 400, conflict, { "already", "exists" } },
                                                   { 400, invalid, { "Flush is disabled" } },
                                                   { 409, {} },
                                                 },
                                                 [](decoded& response, const core::utils::json::value& reply) {
                                                   // Making the record refuses anything but an object,
                                                   // so a reply that is an array fails here, before a
                                                   // member is read.
                                                   const json_record record{ reply };
                                                   // Read before "refine" on purpose: a reply without
                                                   // "refine" fails after the value has been set, which
                                                   // lets the table check that the value is dropped.
                                                   response.value = record.text("value");
                                                   if (record.boolean("refine")) {
                                                     // The callback may turn a 200 into an error of its
                                                     // own. That isn't a shape failure, so the value
                                                     // already read is kept.
                                                     response.ctx.ec =
                                                       errc::make_error_code(errc::common::invalid_argument);
                                                   }
                                                 });
}

// The first row holding the status and accepting the body decides; no row: the status rule.
TEST(ManagementKit, DecoderRows)
{
  const auto ok = std::error_code{};
  const auto parsing = errc::make_error_code(errc::common::parsing_failure);
  struct row_case
  {
    std::uint32_t status;
    std::string body;
    std::error_code already;
    std::error_code expected;
    std::string value;
  };
  const auto timeout = errc::make_error_code(errc::common::ambiguous_timeout);
  // Texts are matched within one line and by case: "Bucket already\nexists" and "flush is
  // disabled" match no row and fall to internal_server_failure. A status without a row isn't a
  // success even at 201. Text after the JSON, an empty body and 2000 open brackets all end as
  // parsing_failure.
  const std::vector<row_case> cases{
    { 200, R"({"value":"v","refine":false})", ok, ok, "v" },
    { 200, R"({"value":"v","refine":true})", ok, errc::make_error_code(errc::common::invalid_argument), "v" },
    // whatever was read before the shape failed is dropped
    { 200, R"({"value":"v"})", ok, parsing, "" },
    { 200, R"({"value":1,"refine":false})", ok, parsing, "" },
    { 200, R"([{"value":"v"}])", ok, parsing, "" },
    { 200, "", ok, parsing, "" },
    { 200, "{\"value\":\"v\",\"refine\":false} x", ok, parsing, "" },
    { 200, std::string(2000, '['), ok, parsing, "" },
    // an error already there wins over every status and body
    { 200, R"({"value":"v","refine":false})", timeout, timeout, "" },
    { 0, "", timeout, timeout, "" },
    // the two texts must share a line
    { 400, "Bucket already\nexists", ok, errc::make_error_code(errc::common::internal_server_failure), "" },
    { 400, "x\nit already exists\ny", ok, errc::make_error_code(errc::management::bucket_exists), "" },
    { 400, "Flush is disabled", ok, errc::make_error_code(errc::common::invalid_argument), "" },
    { 400, "flush is disabled", ok, errc::make_error_code(errc::common::internal_server_failure), "" },
    { 409, "anything", ok, ok, "" },
    { 429, "Limit(s) exceeded", ok, errc::make_error_code(errc::common::rate_limited), "" },
    { 201, "", ok, errc::make_error_code(errc::common::internal_server_failure), "" },
  };
  for (const auto& c : cases) {
    // Cut to 40 characters, so the body of 2000 brackets doesn't flood the trace.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 40));
    auto got = decode(c.status, c.body, c.already);
    EXPECT_EQ(got.ctx.ec, c.expected) << got.ctx.ec.message();
    EXPECT_EQ(got.value, c.value);
    // The context passed in must survive each outcome, including those where the rest of the
    // response is dropped.
    EXPECT_EQ(got.ctx.client_context_id, "kit");
  }
}

// What the log may say of an unread reply: the kind of failure, and where the JSON broke off unless
// the request's body was secret; never the parser's or the reader's own words, which quote the
// reply.
TEST(ManagementKit, UnreadableReplyReasons)
{
  using core::management::reply_secrecy;
  using core::management::unreadable_reply_reason;
  // Keeps the parser's exception for later, so the table can hold failures of different types. A
  // text that parses gives a null pointer.
  const auto failure_of = [](const std::string& body) -> std::exception_ptr {
    try {
      static_cast<void>(core::utils::json::parse_json_text(body));
    } catch (...) {
      return std::current_exception();
    }
    return {};
  };
  struct reason_case
  {
    std::exception_ptr failure;
    reply_secrecy secrecy;
    std::string reason;
  };
  const reply_shape_error shape{ "'pa55word': expected text" };
  const std::vector<reason_case> cases{
    { failure_of(R"({"a":"pa55word)"), reply_secrecy::open, "not JSON at line 1, column 15 (byte 14)" },
    { failure_of(R"({"a":"pa55word)"), reply_secrecy::secret, "not JSON" },
    { failure_of("{\n \"a\": pa55word}"), reply_secrecy::open, "not JSON at line 2, column 7 (byte 8)" },
    { failure_of(""), reply_secrecy::open, "not JSON at line 1, column 1 (byte 0)" },
    { failure_of(std::string(2000, '[')),
      reply_secrecy::open,
      "JSON nested too deeply at line 1, column 1025 (byte 1024)" },
    { failure_of(std::string(2000, '[')), reply_secrecy::secret, "JSON nested too deeply" },
    { std::make_exception_ptr(shape), reply_secrecy::open, "not of the expected shape" },
    { std::make_exception_ptr(std::out_of_range{ "pa55word" }), reply_secrecy::open, "not of the expected shape" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Rethrowing a null pointer is undefined, so a text that unexpectedly parsed must stop the
    // test here.
    ASSERT_TRUE(c.failure);
    try {
      std::rethrow_exception(c.failure);
    } catch (const std::exception& e) {
      // Passed by address to keep the exception's real type, which is what separates a parse
      // failure from a shape failure.
      const auto reason = unreadable_reply_reason(&e, c.secrecy);
      EXPECT_EQ(reason, c.reason);
      EXPECT_EQ(reason.find("pa55"), std::string::npos);
    }
  }
  EXPECT_EQ(unreadable_reply_reason(nullptr, reply_secrecy::open), "not of the expected shape");
}

// Every refusal of the reader is a reply_shape_error, never the JSON library's own exception or a
// silent conversion.
TEST(ManagementKit, JsonReaderRefusals)
{
  using reader = std::function<void(const json_record&)>;
  struct refusal_case
  {
    std::string json;
    reader read;
  };
  // Optional readers forgive absence and null, not a wrong type: the text "1" is no number, and 0
  // is no boolean. A negative or fractional number is refused when an unsigned integer is
  // required, though number would convert it. The last two cases have empty readers because making
  // the record is what must fail.
  const std::vector<refusal_case> cases{
    { R"({})", [](const json_record& r) { (void)r.text("a"); } },
    { R"({"a":1})", [](const json_record& r) { (void)r.text("a"); } },
    { R"({"a":null})", [](const json_record& r) { (void)r.text("a"); } },
    { R"({"a":true})", [](const json_record& r) { (void)r.number<std::uint32_t>("a"); } },
    { R"({"a":"1"})", [](const json_record& r) { (void)r.number<std::uint32_t>("a"); } },
    { R"({"a":"1"})", [](const json_record& r) { (void)r.optional_number<std::uint32_t>("a"); } },
    { R"({"a":0})", [](const json_record& r) { (void)r.boolean("a"); } },
    { R"({"a":1})", [](const json_record& r) { (void)r.optional_boolean("a"); } },
    { R"({"a":{}})", [](const json_record& r) { (void)r.optional_text("a"); } },
    // present_text reads null as present, and so refuses it
    { R"({"a":null})", [](const json_record& r) { (void)r.present_text("a"); } },
    { R"({"a":1})", [](const json_record& r) { (void)r.present_text("a"); } },
    { R"({"a":{}})", [](const json_record& r) { r.each("a", false, [](const auto&) {}); } },
    { R"({"a":null})", [](const json_record& r) { r.each("a", false, [](const auto&) {}); } },
    { R"({})", [](const json_record& r) { r.each("a", true, [](const auto&) {}); } },
    { R"({"a":[1]})", [](const json_record& r) { r.each("a", true, [](const auto& e) { (void)json_record{ e }; }); } },
    { R"({"a":-1})", [](const json_record& r) { (void)r.required("a", json_kind::unsigned_integer); } },
    { R"({"a":1.5})", [](const json_record& r) { (void)r.required("a", json_kind::unsigned_integer); } },
    { R"([1])", [](const json_record&) {} },
    { R"("text")", [](const json_record&) {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto value = core::utils::json::parse_json_text(c.json);
    // The record is made inside the macro, so a refusal by its constructor counts as well. An
    // unrelated exception type fails the check.
    EXPECT_THROW(c.read(json_record{ value }), reply_shape_error);
  }
}

// What the reader accepts: absent and null optional members are empty, numbers are cut to the
// field's width (a fraction toward zero first), arrays are read in order.
TEST(ManagementKit, JsonReaderConversions)
{
  const auto value = core::utils::json::parse_json_text(
    R"({"t":"x","n":70000,"f":12.9,"neg":-1,"nul":null,"b":false,"list":[{"k":"a"},{"k":"b"}]})");
  const json_record r{ value };
  EXPECT_EQ(r.text("t"), "x");
  // The value wraps and isn't clamped: 70000 less 65536 is 4464.
  EXPECT_EQ(r.number<std::uint16_t>("n"), 70000 % 65536);
  EXPECT_EQ(r.number<std::uint32_t>("f"), 12U);
  // A negative number wraps as well: -1 becomes 4294967295.
  EXPECT_EQ(r.number<std::uint32_t>("neg"), 0xffffffffU);
  EXPECT_FALSE(r.optional_number<std::uint32_t>("nul"));
  EXPECT_FALSE(r.optional_number<std::uint32_t>("missing"));
  EXPECT_FALSE(r.optional_text("nul"));
  EXPECT_EQ(r.present_text("t"), std::optional<std::string>{ "x" });
  // Absent is empty here, but a null is refused, as the table of refusals shows; optional_text
  // takes both as empty.
  EXPECT_FALSE(r.present_text("missing"));
  // A false that is present must stay distinct from a member that is absent.
  EXPECT_EQ(r.optional_boolean("b"), std::optional<bool>{ false });
  // Here a number gives an empty result where text would throw, so this reader suits a member that
  // may hold another type.
  EXPECT_EQ(r.text_if_text("n"), std::nullopt);
  std::vector<std::string> keys{};
  r.each("list", true, [&](const auto& e) { keys.push_back(json_record{ e }.text("k")); });
  EXPECT_EQ(keys, (std::vector<std::string>{ "a", "b" }));
}
} // namespace
