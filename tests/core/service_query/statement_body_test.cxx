// The bodies the query and analytics requests send: options to members, as the services read them.

#include "core/cluster_options.hxx"
#include "core/error_codes.hxx"
#include "core/logger/logger.hxx"
#include "core/operations/document_analytics.hxx"
#include "core/operations/document_query.hxx"
#include "core/query_cache.hxx"
#include "core/topology/configuration.hxx"
#include "core/utils/json_streaming_lexer.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using core::operations::analytics_request;
using core::operations::query_request;
using core::topology::cluster_capability;
using namespace std::chrono_literals;

// Checks the HTTP request that query and analytics requests turn into, by calling encode_to()
// directly, with no cluster or socket involved. A test fills in a request, passes it through
// encode() and compares the body, either as text or parsed back from JSON. The configuration,
// options and cache belong to the encoder and outlast a call, so a test can add a capability or a
// cached plan between two encodes and watch the next body change. Encoding also writes to the
// request itself, hence the reference parameter. The final test reads the log lines that encoding
// produces.
struct encoder
{
  core::cluster_options options{};
  core::query_cache cache{};
  std::shared_ptr<core::topology::configuration> config = std::make_shared<core::topology::configuration>();

  template<typename Request>
  std::pair<std::error_code, core::io::http_request> encode(Request& request,
                                                            std::chrono::milliseconds timeout = 75000ms)
  {
    core::operations::http_command_context context{ config, options, cache, "127.0.0.1", 8093 };
    core::io::http_request encoded{};
    encoded.client_context_id = "cc-1";
    encoded.timeout = timeout;
    auto ec = request.encode_to(encoded, context);
    return { ec, std::move(encoded) };
  }
};

// One row of the options table. The set function changes a request that already holds "SELECT 1";
// the body is then checked member by member, so a row names just the members it is about.
struct body_case
{
  std::string name;
  std::function<void(query_request&)> set;
  // members that must be present with these values, and members that must be absent
  nlohmann::json expected;
  // Needed because a member that should have been left out would not disturb the comparison with
  // expected.
  std::vector<std::string> absent{};
  // Rows that don't set it get 75000 ms, which reaches the service as 74500 ms.
  std::chrono::milliseconds timeout{ 75000ms };
};

// Note the order of the last two arguments: sequence number first, then the partition's uuid, as
// in the pairs of a scan vector.
core::mutation_token
token(const std::string& bucket, std::uint16_t partition, std::uint64_t seqno, std::uint64_t uuid)
{
  core::mutation_token t{};
  t.bucket_name = bucket;
  t.partition_id = partition;
  t.sequence_number = seqno;
  t.partition_uuid = uuid;
  return t;
}

TEST(QueryBody, OptionsBecomeTheMembersTheServiceReads)
{
  using core::operations::query_profile;
  using core::operations::query_scan_consistency;
  // Sending less than the caller's timeout leaves the client time to receive the service's own
  // timeout error. The step lies just above 5000 ms: 5000 is sent unchanged, 5001 becomes 4501.
  // Metrics work the other way round from the other flags: false is written out and true is left
  // off.
  const std::vector<body_case> cases{
    { "bare statement",
      [](query_request&) {},
      { { "statement", "SELECT 1" }, { "client_context_id", "cc-1" }, { "timeout", "74500ms" }, { "metrics", false } },
      { "args", "readonly", "scan_consistency", "prepared", "auto_execute" } },
    { "5000 ms is sent as it is", [](query_request&) {}, { { "timeout", "5000ms" } }, {}, 5000ms },
    { "above 5000 ms the service gets 500 ms less", [](query_request&) {}, { { "timeout", "4501ms" } }, {}, 5001ms },
    { "named parameters get a dollar once; the plain name wins a collision",
      [](query_request& r) {
        // Parameter values are JSON texts, so "1" arrives as a number, and a string has to bring
        // its own quotes, as the next line does.
        r.named_parameters["a"] = "1";
        r.named_parameters["$b"] = R"("two")";
        // This name and the plain one below both end up as "$c". The plain one has to win, so the
        // body carries true.
        r.named_parameters["$c"] = "false";
        r.named_parameters["c"] = "true";
      },
      { { "$a", 1 }, { "$b", "two" }, { "$c", true } },
      { "a", "b", "c", "$$b" } },
    { "positional parameters in order",
      [](query_request& r) {
        r.positional_parameters = { "1", R"({"x":[]})" };
      },
      { { "args", nlohmann::json::array({ 1, { { "x", nlohmann::json::array() } } }) } } },
    { "counts as decimal texts",
      [](query_request& r) {
        r.max_parallelism = 4;
        // The largest 64-bit unsigned value. As a JSON number it could be rounded by readers that
        // use doubles, which are exact only up to 2 to the power of 53; as text it stays whole.
        r.scan_cap = 18446744073709551615ULL;
        // A zero that was set is sent; only an option left unset is omitted.
        r.pipeline_batch = 0;
        r.pipeline_cap = 7;
      },
      { { "max_parallelism", "4" },
        { "scan_cap", "18446744073709551615" },
        { "pipeline_batch", "0" },
        { "pipeline_cap", "7" } } },
    { "flags only when they differ from the service's default",
      [](query_request& r) {
        // Setting metrics to true makes the member disappear, as the absent list of this row
        // checks.
        r.metrics = true;
        r.readonly = true;
        r.use_fts = true;
        r.preserve_expiry = true;
      },
      { { "readonly", true }, { "use_fts", true }, { "preserve_expiry", true } },
      { "metrics" } },
    { "profile", [](query_request& r) { r.profile = query_profile::timings; }, { { "profile", "timings" } } },
    { "not_bounded sends no scan_wait",
      [](query_request& r) {
        r.scan_consistency = query_scan_consistency::not_bounded;
        // The wait has no meaning without a consistency to wait for, so it is dropped without an
        // error.
        r.scan_wait = 20ms;
      },
      { { "scan_consistency", "not_bounded" } },
      { "scan_wait", "scan_vectors" } },
    { "request_plus sends scan_wait; a set consistency wins over tokens",
      [](query_request& r) {
        r.scan_consistency = query_scan_consistency::request_plus;
        r.scan_wait = 20ms;
        // The token is ignored because a consistency was chosen explicitly, so no scan_vectors may
        // appear.
        r.mutation_state = { token("b", 1, 2, 3) };
      },
      { { "scan_consistency", "request_plus" }, { "scan_wait", "20ms" } },
      { "scan_vectors" } },
    { "tokens: at_plus with vectors per bucket and partition, the last token of a partition winning",
      [](query_request& r) {
        r.scan_wait = 5ms;
        // Bucket "b" has two tokens for partition 7; the later one replaces the earlier, leaving
        // sequence number 12. Partition 7 of "c" is kept apart from it. In the body, partitions
        // are text keys and each vector is a number followed by the uuid as text, which keeps its
        // full 64 bits.
        r.mutation_state = {
          token("b", 7, 10, 1), token("c", 7, 3, 4), token("b", 7, 12, 18446744073709551615ULL), token("b", 1023, 1, 2)
        };
      },
      { { "scan_consistency", "at_plus" },
        { "scan_wait", "5ms" },
        { "scan_vectors",
          { { "b", { { "7", { 12, "18446744073709551615" } }, { "1023", { 1, "2" } } } },
            { "c", { { "7", { 3, "4" } } } } } } } },
    { "query context",
      [](query_request& r) { r.query_context = "default:`b`.`s`"; },
      { { "query_context", "default:`b`.`s`" } } },
    { "raw options replace computed members",
      [](query_request& r) {
        // Raw options are applied last, so "1s" stands in place of the computed 74500 ms. Their
        // values are JSON texts too, which is why the strings carry inner quotes.
        r.raw["timeout"] = R"("1s")";
        r.raw["statement"] = R"("SELECT 2")";
        r.raw["x_extra"] = "[1]";
      },
      { { "timeout", "1s" }, { "statement", "SELECT 2" }, { "x_extra", { 1 } } } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new encoder per row, so no cache entry or capability carries over from one row to the
    // next.
    encoder enc{};
    auto request = query_request{};
    request.statement = "SELECT 1";
    // Runs after the statement is set, so a row may replace that as well.
    c.set(request);
    auto [ec, encoded] = enc.encode(request, c.timeout);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(encoded.method, "POST");
    EXPECT_EQ(encoded.path, "/query/service");
    EXPECT_EQ(encoded.headers.at("content-type"), "application/json");
    EXPECT_EQ(encoded.headers.at("connection"), "keep-alive");
    // The request keeps the same text it sends, so what is reported about a request later matches
    // what the service received.
    EXPECT_EQ(request.encoded_body, encoded.body);
    const auto body = nlohmann::json::parse(encoded.body);
    for (const auto& [name, value] : c.expected.items()) {
      // Stops the test here, since at() on the next line would throw if the member were missing.
      ASSERT_TRUE(body.contains(name)) << name << " in " << encoded.body;
      EXPECT_EQ(body.at(name), value) << name;
    }
    for (const auto& name : c.absent) {
      EXPECT_FALSE(body.contains(name)) << name << " in " << encoded.body;
    }
  }
}

// Pins the exact text of a body. The names are sorted by byte, so "$x" comes ahead of the letters
// whatever order the options were set in.
TEST(QueryBody, MembersComeInByteOrderWithoutWhiteSpace)
{
  encoder enc{};
  auto request = query_request{};
  request.statement = "SELECT $x";
  request.readonly = true;
  request.query_context = "default:`b`.`s`";
  // The value is parsed and written again rather than spliced in, so its inner spaces vanish and
  // it comes out as [1,2].
  request.named_parameters["x"] = " [ 1 , 2 ] ";
  request.positional_parameters = { "\"p\"" };
  auto [ec, encoded] = enc.encode(request, 5000ms);
  ASSERT_FALSE(ec);
  EXPECT_EQ(encoded.body,
            R"({"$x":[1,2],"args":["p"],"client_context_id":"cc-1","metrics":false,"query_context":"default:`b`.`s`",)"
            R"("readonly":true,"statement":"SELECT $x","timeout":"5000ms"})");
}

// A bad option has to be caught while encoding, before the HTTP request gets its method or body.
TEST(QueryBody, RefusedRequestsSendNothing)
{
  struct refused_case
  {
    std::string name;
    std::function<void(query_request&)> set;
    std::error_code expected;
  };
  const auto invalid = errc::make_error_code(errc::common::invalid_argument);
  const auto unavailable = errc::make_error_code(errc::common::feature_not_available);
  // An empty parameter is refused rather than read as null, and "1 2" is refused because a raw
  // value must be exactly one JSON value.
  const std::vector<refused_case> cases{
    { "an empty parameter name", [](query_request& r) { r.named_parameters[""] = "1"; }, invalid },
    { "a parameter that is not JSON", [](query_request& r) { r.named_parameters["x"] = "{"; }, invalid },
    { "an empty positional parameter",
      [](query_request& r) { r.positional_parameters = { core::json_string{} }; },
      invalid },
    { "a raw value that is two values", [](query_request& r) { r.raw["x"] = "1 2"; }, invalid },
    // the flag's value does not matter: the option itself is unknown to such a cluster
    { "use_replica off without the capability", [](query_request& r) { r.use_replica = false; }, unavailable },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    encoder enc{};
    auto request = query_request{};
    request.statement = "SELECT 1";
    c.set(request);
    auto [ec, encoded] = enc.encode(request);
    EXPECT_EQ(ec, c.expected);
    // The encoder itself fills in the context id and the timeout beforehand, so the test looks at
    // method and body, which encode_to() sets.
    EXPECT_TRUE(encoded.method.empty());
    EXPECT_TRUE(encoded.body.empty());
  }
}

TEST(QueryBody, ReplicaReadsNeedTheCapability)
{
  encoder enc{};
  enc.config->cluster_capabilities = { cluster_capability::read_from_replica };
  for (const bool on : { true, false }) {
    auto request = query_request{};
    request.statement = "SELECT 1";
    // The flag travels as the text "on" or "off", not as a JSON boolean. Once set, it is sent even
    // when false.
    request.use_replica = on;
    auto [ec, encoded] = enc.encode(request);
    ASSERT_FALSE(ec);
    EXPECT_EQ(nlohmann::json::parse(encoded.body).at("use_replica"), on ? "on" : "off");
  }
}

// The blocks share one encoder and one request and depend on their order: the cache is empty for
// the first two, the capability arrives before the second, and the entries before the third.
TEST(QueryBody, PreparedStatementsFollowTheCacheAndTheCapability)
{
  encoder enc{};
  auto request = query_request{};
  request.statement = "SELECT 1";
  request.adhoc = false;
  request.query_context = "default:`b`.`s`";
  {
    SCOPED_TRACE("miss without enhanced prepared statements: the plan is fetched");
    auto [ec, encoded] = enc.encode(request);
    ASSERT_FALSE(ec);
    const auto body = nlohmann::json::parse(encoded.body);
    EXPECT_EQ(body.at("statement"), "PREPARE SELECT 1");
    EXPECT_FALSE(body.contains("auto_execute"));
    // Marks that the reply to this send is a plan to be kept, not the caller's result.
    EXPECT_TRUE(request.extract_encoded_plan);
  }
  enc.config->cluster_capabilities = { cluster_capability::enhanced_prepared_statements };
  {
    SCOPED_TRACE("miss with enhanced prepared statements: prepared and run at once");
    auto [ec, encoded] = enc.encode(request);
    ASSERT_FALSE(ec);
    const auto body = nlohmann::json::parse(encoded.body);
    EXPECT_EQ(body.at("statement"), "PREPARE SELECT 1");
    EXPECT_EQ(body.at("auto_execute"), true);
    // The first encode left this flag true on the same request, so it has to be worked out again
    // on every send. If it stayed set, the caller's rows would be taken for a plan.
    EXPECT_FALSE(request.extract_encoded_plan);
  }
  // Entries are keyed by query context and statement together. The two puts differ in context
  // alone, so a lookup that ignored it would return the wrong name.
  enc.cache.put({ std::string{ "default:`b`.`s`" }, "SELECT 1" }, "p-1", std::string{ "plan-1" });
  enc.cache.put({ std::nullopt, "SELECT 1" }, "p-2", std::nullopt);
  {
    SCOPED_TRACE("hit in the request's scope: name and plan, no statement");
    auto [ec, encoded] = enc.encode(request);
    ASSERT_FALSE(ec);
    const auto body = nlohmann::json::parse(encoded.body);
    EXPECT_EQ(body.at("prepared"), "p-1");
    // The entry holds a plan, so it is sent along even though the capability for enhanced
    // statements is on; the entry without one below sends just the name.
    EXPECT_EQ(body.at("encoded_plan"), "plan-1");
    EXPECT_FALSE(body.contains("statement"));
  }
  {
    SCOPED_TRACE("the same text without a query context has an entry of its own");
    request.query_context.reset();
    auto [ec, encoded] = enc.encode(request);
    ASSERT_FALSE(ec);
    const auto body = nlohmann::json::parse(encoded.body);
    EXPECT_EQ(body.at("prepared"), "p-2");
    EXPECT_FALSE(body.contains("encoded_plan"));
  }
  {
    SCOPED_TRACE("an ad hoc request never reads the cache");
    // An entry for this very text and context exists, "p-2", so the plain statement in the body
    // shows that the cache was passed over. The PREPARE prefix is gone as well.
    request.adhoc = true;
    auto [ec, encoded] = enc.encode(request);
    ASSERT_FALSE(ec);
    EXPECT_EQ(nlohmann::json::parse(encoded.body).at("statement"), "SELECT 1");
  }
}

// A plan fetch returns a row of its own, which must not reach the caller's row callback, so that
// send is not streamed.
TEST(QueryBody, RowsAreStreamedExceptThoseOfAPlanFetch)
{
  encoder enc{};
  auto request = query_request{};
  request.statement = "SELECT 1";
  request.adhoc = false;
  request.row_callback = [](std::string) { return core::utils::json::stream_control::keep_going; };
  {
    auto [ec, encoded] = enc.encode(request);
    ASSERT_FALSE(ec);
    EXPECT_FALSE(encoded.streaming) << "the plan's row is not the caller's";
  }
  // With a cached plan the request goes out by name and its rows are the caller's, so streaming is
  // switched on.
  enc.cache.put({ std::nullopt, "SELECT 1" }, "p-1", std::string{ "plan" });
  // Encodes the same request twice, as a resend does. Moving the callback into the first HTTP
  // request would leave the second without one.
  for (int send = 0; send < 2; ++send) {
    SCOPED_TRACE(send);
    auto [ec, encoded] = enc.encode(request);
    ASSERT_FALSE(ec);
    ASSERT_TRUE(encoded.streaming);
    EXPECT_EQ(encoded.streaming->pointer_expression, "/results/^");
    EXPECT_EQ(encoded.streaming->depth, 4U);
    // every send of the call carries the callback: a resend's rows reach it too
    EXPECT_TRUE(encoded.streaming->row_callback);
  }
}

TEST(ScopeQueryContext, BackticksInNamesAreRefused)
{
  std::string out{};
  // The function returns an error code, so false means success; the result goes to the out
  // parameter.
  EXPECT_FALSE(core::operations::make_scope_query_context("tundra", "ironworks", out));
  EXPECT_EQ(out, "default:`tundra`.`ironworks`");
  // Names are wrapped in backticks, so one inside a name would end the quoting early. The pairs
  // put it in the bucket, in the scope, and in both.
  for (const auto& [bucket, scope] : std::vector<std::pair<std::string, std::string>>{
         { "tun`dra", "ironworks" }, { "tundra", "iro`" }, { "`", "`" } }) {
    // A filled string shows that a refusal leaves the out parameter as it was, not cleared or half
    // written.
    std::string refused{ "unchanged" };
    EXPECT_EQ(core::operations::make_scope_query_context(bucket, scope, refused),
              errc::make_error_code(errc::common::invalid_argument))
      << bucket << "." << scope;
    EXPECT_EQ(refused, "unchanged");
  }
}

TEST(AnalyticsBody, OptionsBecomeMembersAndHeaders)
{
  encoder enc{};
  {
    SCOPED_TRACE("a bare statement: three members, the timeout unchanged, no priority");
    auto request = analytics_request{};
    request.statement = "SELECT 1";
    auto [ec, encoded] = enc.encode(request, 75000ms);
    ASSERT_FALSE(ec);
    // Compared as a whole text, so an extra member would fail too. The 75000 ms go out in full,
    // where a query would send 74500.
    EXPECT_EQ(encoded.body, R"({"client_context_id":"cc-1","statement":"SELECT 1","timeout":"75000ms"})");
    EXPECT_EQ(encoded.path, "/query/service");
    EXPECT_EQ(encoded.headers.count("analytics-priority"), 0U);
    EXPECT_EQ(encoded.headers.count("connection"), 0U);
    EXPECT_EQ(encoded.type, core::service_type::analytics);
  }
  {
    SCOPED_TRACE("priority, scope names, parameters, raw statement");
    auto request = analytics_request{};
    request.statement = "SELECT 1";
    request.priority = true;
    request.readonly = true;
    // Bucket and scope are spliced into the query context only when both are given; the next block
    // clears the scope to show this.
    request.bucket_name = "b";
    request.scope_name = "s";
    request.scan_consistency = core::operations::analytics_scan_consistency::request_plus;
    request.named_parameters["$n"] = "1";
    // Same rule as for queries: both names become "$n" and the plain one wins, giving 2.
    request.named_parameters["n"] = "2";
    request.raw["statement"] = R"("SELECT 2")";
    auto [ec, encoded] = enc.encode(request, 5001ms);
    ASSERT_FALSE(ec);
    // The priority is sent as a header and has no member in the body, which the full comparison
    // below confirms.
    EXPECT_EQ(encoded.headers.at("analytics-priority"), "-1");
    EXPECT_EQ(encoded.body,
              R"({"$n":2,"client_context_id":"cc-1","query_context":"default:`b`.`s`","readonly":true,)"
              R"("scan_consistency":"request_plus","statement":"SELECT 2","timeout":"5001ms"})");
  }
  {
    SCOPED_TRACE("a qualifier wins over the names; a bucket alone sends no context");
    auto request = analytics_request{};
    request.statement = "SELECT 1";
    request.scope_qualifier = "default:x";
    request.bucket_name = "b";
    request.scope_name = "s";
    auto [ec, encoded] = enc.encode(request);
    ASSERT_FALSE(ec);
    EXPECT_EQ(nlohmann::json::parse(encoded.body).at("query_context"), "default:x");
    // The same request is encoded again with only the bucket left, which is not enough to name a
    // scope, so the member is left out without an error.
    request.scope_qualifier.reset();
    request.scope_name.reset();
    auto [ec2, encoded2] = enc.encode(request);
    ASSERT_FALSE(ec2);
    EXPECT_FALSE(nlohmann::json::parse(encoded2.body).contains("query_context"));
  }
  {
    SCOPED_TRACE("a backtick in a spliced name is refused");
    auto request = analytics_request{};
    request.statement = "SELECT 1";
    request.bucket_name = "b`";
    request.scope_name = "s";
    auto [ec, encoded] = enc.encode(request);
    EXPECT_EQ(ec, errc::make_error_code(errc::common::invalid_argument));
    EXPECT_TRUE(encoded.body.empty());
  }
}
// The statement lines of the log, as a custom logger sees them.
class statement_log
{
public:
  // The message is stored as a string of its own, because the logger passes a view that need not
  // outlast the call.
  struct line
  {
    std::string message;
    core::logger::level level;
    std::string function;
  };

  // The logger is shared by the whole process and holds a pointer to this object, so the
  // destructor has to take it out again, and two logs must not be alive at once.
  statement_log()
  {
    core::logger::set_custom_logger(
      [this](std::string_view message, core::logger::level lvl, core::logger::log_location location) {
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test. It keeps unrelated log lines from upsetting the counts and indexes below.
        if (message.rfind("QUERY: ", 0) == 0 || message.rfind("ANALYTICS: ", 0) == 0) {
          std::scoped_lock lock(mutex_);
          lines_.push_back({ std::string{ message }, lvl, location.function });
        }
      });
  }

  ~statement_log() { core::logger::clear_custom_logger(); }

  // A copy would not be the object the logger writes to, and its destructor would clear the logger
  // while the first is still in use.
  statement_log(const statement_log&) = delete;
  statement_log& operator=(const statement_log&) = delete;

  // Hands the lines over and leaves the list empty, so each round of a loop sees its own lines and
  // not those of the round before.
  std::vector<line> take()
  {
    std::scoped_lock lock(mutex_);
    return std::exchange(lines_, {});
  }

private:
  std::mutex mutex_{};
  std::vector<line> lines_{};
};

TEST(StatementLog, StatementsAreLoggedAtDebugUnlessTheOptionsAskForInfo)
{
  statement_log log;
  for (const bool log_statements : { false, true }) {
    SCOPED_TRACE(log_statements);
    const auto expected_level = log_statements ? core::logger::level::info : core::logger::level::debug;
    encoder enc{};
    enc.options.log_statements = log_statements;
    // The entry makes the first request a cache hit, so its line can show a prepared name. The
    // quotes in the statement show that the text is escaped in the log.
    enc.cache.put({ std::nullopt, "SELECT \"q\"" }, "p-1", std::string{ "plan" });
    auto prepared = query_request{};
    prepared.statement = "SELECT \"q\"";
    prepared.adhoc = false;
    prepared.named_parameters["x"] = "1";
    ASSERT_FALSE(enc.encode(prepared, 5000ms).first);
    auto adhoc = query_request{};
    adhoc.statement = "SELECT 1";
    ASSERT_FALSE(enc.encode(adhoc, 5000ms).first);
    auto statement = analytics_request{};
    statement.statement = "SELECT 1";
    // The raw option replaces the statement, and the log must show the one that is sent, "SELECT
    // 2".
    statement.raw["statement"] = R"("SELECT 2")";
    ASSERT_FALSE(enc.encode(statement, 5000ms).first);
    const auto lines = log.take();
    // Stops the test on a wrong count, since the lines are read by index from here on.
    ASSERT_EQ(lines.size(), 3U);
    // neither the statement nor the prepared name is repeated among the options
    EXPECT_EQ(lines[0].message,
              R"(QUERY: client_context_id="cc-1", prep="p-1", "SELECT \"q\"", options={"$x":1,)"
              R"("client_context_id":"cc-1","encoded_plan":"plan","metrics":false,"timeout":"5000ms"})");
    // An ad hoc query has no prepared name and logs prep=false in its place.
    EXPECT_EQ(lines[1].message,
              R"(QUERY: client_context_id="cc-1", prep=false, "SELECT 1", options={"client_context_id":"cc-1",)"
              R"("metrics":false,"timeout":"5000ms"})");
    EXPECT_EQ(lines[2].message, R"(ANALYTICS: client_context_id="cc-1", "SELECT 2")");
    EXPECT_EQ(lines[0].function, "tarnwick::core::operations::query_request::encode_to");
    EXPECT_EQ(lines[2].function, "tarnwick::core::operations::analytics_request::encode_to");
    for (const auto& l : lines) {
      EXPECT_EQ(l.level, expected_level) << l.message;
    }
  }
}
} // namespace
