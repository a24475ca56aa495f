/*
 * Drives HTTP sessions against a one-node test cluster over real sockets and checks both ends:
 * what the callbacks report and what the service recorded. A test opens a session through the
 * manager, connects it, and writes buffered or streamed requests. Callbacks hand their results to
 * a once_probe, on which the test thread waits, and its call count shows whether a callback ran
 * more than once. Service-side checks look at connections newer than baseline_, so that value has
 * to be taken before the sessions under test connect. The cases cover request heads, response
 * framing, failures, stopping, idle timers, logging and TLS.
 */
#include "http_fixture.hxx"

#include "core/error_codes.hxx"
#include "core/http_response.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_session.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/io/http_streaming_response.hxx"
#include "core/logger/logger.hxx"
#include "core/meta/version.hxx"
#include "core/utils/uuid.hxx"
#include "tests/support/protocol_log_capture.hxx"

#include <filesystem>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using core::io::http_session;

// Runs each test against one node. The client id given to the base constructor matters to the
// tests: "client-1" comes back in the expected user agent and in the expected log prefix.
class HttpSessionTest : public http_cluster_test<1>
{
protected:
  HttpSessionTest()
    : http_cluster_test("client-1")
  {
  }

  void SetUp() override
  {
    // The base set-up goes first, because the lines below already use the cluster and the manager.
    http_cluster_test::SetUp();
    // Bounds the connect attempts to the port that does not accept, so those tests end soon. It
    // must be set before the options are passed to the manager on the next line.
    options_.connect_timeout = std::chrono::milliseconds(300);
    manager_->apply_cluster_config(make_config(*cluster_, { 0 }), options_);
    // Taken last, so that connections made during set-up stay out of the counts. A test expecting
    // exactly one record relies on this.
    baseline_ = last_connection_id(*cluster_);
  }

  // Hands back a session that is not connected yet: its remote address is empty until connect has
  // succeeded, so tests call connect before they write.
  std::shared_ptr<http_session> open(core::service_type type, std::uint16_t port)
  {
    return manager_->open_http_session(type, credentials_of(*cluster_), "127.0.0.1", port, "node-0");
  }

  // Pulls a streamed body to its end.
  static std::pair<std::error_code, std::string> read_body(core::io::http_streaming_response response)
  {
    // Asks for one piece at a time and issues the next read after the previous one has answered. A
    // piece ends the loop in three ways: no answer in time, an error, or empty data without an
    // error, which marks the regular end. The text gathered so far is returned in each case, so a
    // caller can check what arrived before a failure.
    std::string body;
    for (;;) {
      once_probe<std::pair<std::string, std::error_code>> piece;
      response.body().next([&piece](std::string data, std::error_code ec) { piece.set({ std::move(data), ec }); });
      auto got = piece.wait();
      // No callback within the probe's wait is turned into a timeout error, so a stalled body
      // fails the test instead of hanging it.
      if (!got) {
        return { errc::make_error_code(errc::common::unambiguous_timeout), body };
      }
      // The error is looked at before the data, because a failed read also delivers empty data and
      // would otherwise pass for a regular end.
      if (got->second) {
        return { got->second, body };
      }
      if (got->first.empty()) {
        return { {}, body };
      }
      body += got->first;
    }
  }

  static core::io::http_request get_request(core::service_type type, const std::string& path)
  {
    core::io::http_request request{};
    request.type = type;
    request.method = "GET";
    request.path = path;
    return request;
  }
};

// Compares the bytes the service received with a complete expected text, so header order, spelling
// and line ends all count. Host and authorization come first and the remaining headers follow in
// alphabetical order.
TEST_F(HttpSessionTest, WritesTheExactRequestHead)
{
  control(*cluster_, "setHttpBehaviour", { { "service", "search" }, { "echo", true } });
  const auto port = cluster_->port(0, "fts");
  auto session = open(core::service_type::search, port);
  ASSERT_TRUE(connect(session));

  core::io::http_request post{};
  post.type = core::service_type::search;
  post.method = "POST";
  post.path = "/api/index/x?y=1";
  post.headers["content-type"] = "application/json";
  post.headers["connection"] = "keep-alive";
  post.headers["client-context-id"] = "ctx-1";
  // This value and the authorization below must not reach the wire: the expected text has the
  // session's own values in both places.
  post.headers["user-agent"] = "replaced";
  post.headers["authorization"] = "replaced";
  post.body = "{}";
  auto [ec, response] = exchange_buffered(session, post);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(response.status_code, 200U);
  EXPECT_TRUE(session->keep_alive());

  core::io::http_request get{};
  get.type = core::service_type::search;
  get.method = "GET";
  get.path = "/api/ping";
  std::tie(ec, response) = exchange_buffered(session, get);
  ASSERT_FALSE(ec) << ec.message();

  // The user agent contains the session id, so the expected text can only be built once the
  // session exists.
  const auto user_agent = core::meta::http_user_agent("client-1", session->id(), "");
  const auto authorization = "Basic " + core::base64::encode(cluster_->username() + ":" + cluster_->password());
  const auto host = "host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Both requests form one string because they share a connection. The POST body "{}" gives
  // content-length 2, while the GET has no body and is expected without a content-length or
  // connection header.
  const std::string expected = "POST /api/index/x?y=1 HTTP/1.1\r\n" + host + "authorization: " + authorization +
                               "\r\nclient-context-id: ctx-1\r\nconnection: keep-alive\r\ncontent-length: 2\r\n"
                               "content-type: application/json\r\nuser-agent: " +
                               user_agent + "\r\n\r\n{}" + "GET /api/ping HTTP/1.1\r\n" + host +
                               "authorization: " + authorization + "\r\nuser-agent: " + user_agent + "\r\n\r\n";
  auto records = connections(*cluster_, "search", baseline_, true);
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(core::base64::decode_to_string(records[0].at("raw").get<std::string>()), expected);
}

// What the socket does not take at once waits for it: a body many times the send buffer, then a
// small request on the same connection, each reaching the service whole and in order.
TEST_F(HttpSessionTest, RequestsBeyondWhatTheSocketTakesAtOnceGoOutWhole)
{
  control(*cluster_, "setHttpBehaviour", { { "service", "search" }, { "echo", true } });
  auto session = open(core::service_type::search, cluster_->port(0, "fts"));
  ASSERT_TRUE(connect(session));
  // The order matters: 8 MiB goes first, so any bytes left over or sent late would end up in front
  // of the 100-byte request and spoil it.
  for (const std::size_t size : { std::size_t{ 8 } * 1024 * 1024, std::size_t{ 100 } }) {
    SCOPED_TRACE(size);
    std::string body(size, ' ');
    for (std::size_t i = 0; i < size; ++i) {
      // Each run of 26 letters is the previous one shifted by one: index 0 gives 'a', index 1
      // gives 'h' (7), and index 26 gives 183 % 26 = 1, so 'b'. The pattern repeats after 676
      // bytes, which does not divide any power of two, so swapped or lost blocks of such sizes
      // change the text.
      body[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }
    core::io::http_request post{};
    post.type = core::service_type::search;
    post.method = "POST";
    post.path = "/api/index/large";
    post.headers["connection"] = "keep-alive";
    post.body = body;
    auto [ec, response] = exchange_buffered(session, post);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(response.status_code, 200U);
    const auto echo = nlohmann::json::parse(response.body.data());
    EXPECT_EQ(echo.at("method"), "POST");
    const auto received = echo.at("body").get<std::string>();
    ASSERT_EQ(received.size(), size);
    // Compared as a bool because EXPECT_EQ would print both strings on a mismatch, and the first
    // ones are 8 MiB long. The size check above already gives a readable message for lost bytes.
    EXPECT_TRUE(received == body);
  }
  // One record for two requests proves that the large body did not cost the session its
  // connection.
  EXPECT_EQ(connections(*cluster_, "search", baseline_).size(), 1U);
}

TEST_F(HttpSessionTest, ProtocolLogMasksTheCredentials)
{
  // The capture starts before the session is opened, so the whole exchange falls inside it, and is
  // stopped before its lines are read.
  test::protocol_log_capture protocol{ "http" };
  ASSERT_TRUE(protocol.started());

  control(*cluster_, "setHttpBehaviour", { { "service", "search" }, { "echo", true } });
  auto session = open(core::service_type::search, cluster_->port(0, "fts"));
  ASSERT_TRUE(connect(session));
  auto request = get_request(core::service_type::search, "/logged");
  auto [ec, response] = exchange_buffered(session, request);
  ASSERT_FALSE(ec);
  protocol.stop();

  const auto secret = core::base64::encode(cluster_->username() + ":" + cluster_->password());
  bool out = false;
  bool in = false;
  bool masked = false;
  for (const auto& line : protocol.lines()) {
    // The flags gather evidence over all lines, since the outgoing, incoming and masked texts may
    // stand on different ones. The absence of the secret, in contrast, has to hold for every
    // single line.
    out = out || line.find("[HTTP, OUT] type=search, host=\"" + session->remote_address() + "\", buffer_size=") !=
                   std::string::npos;
    in = in || line.find("[HTTP, IN] type=search, host=\"" + session->remote_address() +
                         "\", rc=ok, bytes_received=") != std::string::npos;
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    // "authorization: " followed by the masked value in the text column of the dump
    masked = masked || line.find("authorization: ****") != std::string::npos;
  }
  EXPECT_TRUE(out);
  EXPECT_TRUE(in);
  EXPECT_TRUE(masked);
}

// All bad requests go to the same session, followed by a good one. This shows two things: a
// refused request writes nothing, and it leaves the session fit for use.
TEST_F(HttpSessionTest, RefusesHeadsThatWouldBreakTheRequestLine)
{
  control(*cluster_, "setHttpBehaviour", { { "service", "search" }, { "echo", true } });
  auto session = open(core::service_type::search, cluster_->port(0, "fts"));
  ASSERT_TRUE(connect(session));

  struct bad_case
  {
    std::string name;
    std::string method;
    std::string path;
    std::string header_name;
    std::string header_value;
  };
  // In the NUL case the explicit length 3 keeps std::string from ending at the NUL. The literal is
  // split because "\02" in one piece would be read as a single octal escape, giving one character
  // instead of two.
  const std::vector<bad_case> cases{
    { "CR LF in a value", "GET", "/", "x-a", "1\r\nx-injected: 2" },
    { "LF in a name", "GET", "/", "x\na", "1" },
    { "NUL in a value",
      "GET",
      "/",
      "x-a",
      std::string("1\0"
                  "2",
                  3) },
    { "CR LF in the path", "GET", "/a HTTP/1.1\r\nx: y", "x-a", "1" },
    { "space-free LF in the method", "GET\n", "/", "x-a", "1" },
  };
  for (const auto& c : cases) {
    core::io::http_request request{};
    request.type = core::service_type::search;
    request.method = c.method;
    request.path = c.path;
    request.headers[c.header_name] = c.header_value;
    auto [ec, response] = exchange_buffered(session, request);
    EXPECT_EQ(ec, errc::make_error_code(errc::common::invalid_argument)) << c.name;
  }
  core::io::http_request good{};
  good.type = core::service_type::search;
  good.method = "GET";
  good.path = "/ok";
  auto [ec, response] = exchange_buffered(session, good);
  ASSERT_FALSE(ec);
  auto records = connections(*cluster_, "search", baseline_, true);
  ASSERT_EQ(records.size(), 1U);
  auto raw = core::base64::decode_to_string(records[0].at("raw").get<std::string>());
  // rfind with position 0 tests for a prefix. The good request has to be the very first thing on
  // the connection, so not even part of a refused head can have been sent before it.
  EXPECT_EQ(raw.rfind("GET /ok HTTP/1.1\r\n", 0), 0U) << raw;
  EXPECT_EQ(raw.find("injected"), std::string::npos);
}

// One response shape and how to provoke it. A null rule selects the statement; otherwise the rule
// is registered with the service and the statement stays empty.
struct framing_case
{
  std::string name;
  // a scripted rule (content-length framing) or a Quellar statement (chunked framing)
  nlohmann::json rule;
  std::string statement;
  // Tells whether the response announces the end of the connection; the session's keep_alive must
  // then be the opposite.
  bool connection_close;
};

// Runs every case twice, buffered and streamed, each time on a fresh session, and expects the same
// body, headers and keep-alive result from both ways of reading. Writes of one byte put a boundary
// at every position, including inside line ends and chunk sizes.
TEST_F(HttpSessionTest, ParsesFramedAndChunkedResponsesSplitDownToOneByte)
{
  const std::vector<framing_case> cases{
    { "content-length, whole",
      { { "path", "/r" }, { "body", "{\"a\":1}" }, { "headers", { { "x-Mixed", "V" } } } },
      "",
      false },
    { "content-length, one byte per write",
      { { "path", "/r" }, { "body", "{\"a\":1}" }, { "splitWrites", 1 }, { "headers", { { "x-Mixed", "V" } } } },
      "",
      false },
    { "content-length, connection close",
      { { "path", "/r" }, { "body", "{}" }, { "connectionClose", true } },
      "",
      true },
    { "content-length, connection close, one byte per write",
      { { "path", "/r" }, { "body", "{}" }, { "connectionClose", true }, { "splitWrites", 1 } },
      "",
      true },
    { "chunked, whole", nullptr, R"(/*tw:{"rows":3}*/ SELECT 1)", false },
    { "chunked, one byte per write", nullptr, R"(/*tw:{"rows":3,"splitWrites":1}*/ SELECT 1)", false },
    { "chunked, large rows", nullptr, R"(/*tw:{"rows":300,"rowPadding":200}*/ SELECT 1)", false },
    { "chunked, connection close", nullptr, R"(/*tw:{"rows":2,"connectionClose":true}*/ SELECT 1)", true },
    { "chunked, connection close, one byte per write",
      nullptr,
      R"(/*tw:{"rows":2,"connectionClose":true,"splitWrites":1}*/ SELECT 1)",
      true },
  };
  const auto analytics_port = cluster_->port(0, "tzan");
  for (bool streamed : { false, true }) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (streamed ? " (streamed)" : " (buffered)"));
      // Built for the statement cases first. The rule cases then overwrite path, method and body
      // but keep the rest of the request, including its service type.
      core::io::http_request request = quellar_request(c.statement);
      if (!c.rule.is_null()) {
        // The case list is const and used in both passes, so the count is added to a copy, and
        // each pass registers a rule of its own.
        auto rule = c.rule;
        rule["times"] = 1;
        control(*cluster_, "addHttpRule", rule);
        request.path = "/r";
        request.method = "GET";
        request.body.clear();
      }
      auto session = open(core::service_type::analytics, analytics_port);
      ASSERT_TRUE(connect(session));
      std::string body;
      std::map<std::string, std::string> headers;
      if (!streamed) {
        auto [ec, response] = exchange_buffered(session, request);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_EQ(response.status_code, 200U);
        body = response.body.data();
        headers = response.headers;
      } else {
        once_probe<std::pair<core::bootstrap_result, core::io::http_streaming_response>> head;
        once_probe<bool> completed;
        session->write_and_stream(
          request,
          [&head](core::bootstrap_result result, core::io::http_streaming_response response) {
            head.set({ std::move(result), std::move(response) });
          },
          [&completed]() { completed.set(true); });
        auto got = head.wait();
        ASSERT_TRUE(got);
        // Index 0 is the alternative of the result that carries no error.
        ASSERT_EQ(got->first.index(), 0U);
        ASSERT_EQ(got->second.status_code(), 200U);
        headers = got->second.headers();
        auto [ec, text] = read_body(got->second);
        ASSERT_FALSE(ec) << ec.message();
        body = text;
        // Checked after the body has been read to its end, because completion belongs to the end
        // of the exchange and not to the arrival of the head.
        EXPECT_TRUE(completed.wait());
        EXPECT_EQ(completed.calls(), 1);
        EXPECT_EQ(head.calls(), 1);
      }
      if (c.rule.is_null()) {
        auto json = nlohmann::json::parse(body);
        EXPECT_EQ(
          json.at("results").size(),
          nlohmann::json::parse(c.statement.substr(5, c.statement.find("*/") - 5)).at("rows").get<std::size_t>());
      } else {
        EXPECT_EQ(body, c.rule.at("body").get<std::string>());
        if (c.rule.contains("headers")) {
          // The service sends "x-Mixed", and the lookup uses lower case, so this holds only if
          // header names are lower-cased on receipt. A missing name would yield an empty string
          // here and fail the comparison.
          EXPECT_EQ(headers["x-mixed"], "V");
        }
      }
      EXPECT_EQ(session->keep_alive(), !c.connection_close);
      session->stop();
    }
  }
}

// The service drops the connection after 1000 of 2000 rows, when the head has long been delivered.
// The failure must therefore reach the reader through the body, while the head callback has
// reported success and is not run again with an error.
TEST_F(HttpSessionTest, BodyReadFailureStaysWithTheBody)
{
  auto session = open(core::service_type::analytics, cluster_->port(0, "tzan"));
  ASSERT_TRUE(connect(session));
  auto request = quellar_request(R"(/*tw:{"rows":2000,"rowPadding":100,"closeAfterRows":1000}*/ SELECT 1)");
  once_probe<core::io::http_streaming_response> head;
  once_probe<bool> completed;
  session->write_and_stream(
    request,
    [&head](core::bootstrap_result result, core::io::http_streaming_response response) {
      EXPECT_EQ(result.index(), 0U);
      head.set(std::move(response));
    },
    [&completed]() { completed.set(true); });
  auto response = head.wait();
  ASSERT_TRUE(response);
  auto [ec, body] = read_body(*response);
  EXPECT_TRUE(ec) << "the body must not end with success";
  EXPECT_GT(body.size(), 0U);
  // The error has to stick: further reads after the failure answer with the same code and no data,
  // rather than hanging or looking like a regular end.
  for (int i = 0; i < 2; ++i) {
    once_probe<std::pair<std::string, std::error_code>> later;
    response->body().next([&later](std::string data, std::error_code e) { later.set({ std::move(data), e }); });
    auto got = later.wait();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->first.empty());
    EXPECT_EQ(got->second, ec);
  }
  // A connection broken in the middle of a body cannot carry another request, so the session has
  // stopped itself. The completion callback still runs, once.
  EXPECT_TRUE(session->is_stopped());
  EXPECT_TRUE(completed.wait());
  EXPECT_EQ(completed.calls(), 1);
}

// The end of a streamed body hands the session back (here: the next request is written on it)
// before the reader hears of the end. A close of that response from another thread in this
// window must leave the session, and the request now on it, alone.
TEST_F(HttpSessionTest, ClosingAFinishedBodyLeavesTheNextExchangeAlone)
{
  auto session = open(core::service_type::analytics, cluster_->port(0, "tzan"));
  ASSERT_TRUE(connect(session));
  // Shared between the head callback, which fills it, and the completion callback, which needs the
  // response before the reader has been told of the end.
  auto head_response = std::make_shared<core::io::http_streaming_response>();
  once_probe<core::io::http_streaming_response> head;
  once_probe<std::pair<std::error_code, std::uint32_t>> next_exchange;
  auto first = quellar_request(R"(/*tw:{"rows":50,"rowPadding":1000}*/ SELECT 1)");
  session->write_and_stream(
    first,
    [&head, head_response](core::bootstrap_result result, core::io::http_streaming_response response) {
      EXPECT_EQ(result.index(), 0U);
      *head_response = response;
      // Comes after the copy above for two reasons: the move leaves response unusable, and setting
      // the probe lets the test thread start reading, which can lead to completion, where the copy
      // is needed.
      head.set(std::move(response));
    },
    [session, head_response, &next_exchange]() {
      // the session's next owner writes its request ...
      auto next = quellar_request("SELECT 2");
      // Written from inside the completion callback, so the session must already accept a new
      // exchange at that moment.
      session->write_and_subscribe(next, [&next_exchange](std::error_code ec, core::io::http_response&& response) {
        next_exchange.set({ ec, response.status_code });
      });
      // ... while the first response's reader closes it on its own thread
      std::thread closer([head_response]() { core::http_response{ *head_response }.close(); });
      // Joining here holds up the completion callback until the close is done. That places the
      // close inside the window instead of leaving it to thread timing.
      closer.join();
    });
  auto response = head.wait();
  ASSERT_TRUE(response);
  auto [ec, body] = read_body(*response);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(nlohmann::json::parse(body).at("results").size(), 50U);
  auto next = next_exchange.wait();
  ASSERT_TRUE(next);
  // If the close had reached the session, this second exchange would have ended with an error
  // instead of status 200.
  EXPECT_FALSE(next->first) << next->first.message();
  EXPECT_EQ(next->second, 200U);
  EXPECT_FALSE(session->is_stopped());
}

// A server that sends a head beyond the parsers' bound: the request fails with protocol_error
// (not a cancel), and the connection is given up.
TEST_F(HttpSessionTest, OversizedResponseHeadFailsTheRequest)
{
  // The header value alone is as long as the bound, so the status line and header name push the
  // head over it whatever the constant is set to.
  const std::string big(core::io::max_response_head_size, 'h');
  for (bool streamed : { false, true }) {
    SCOPED_TRACE(streamed ? "streamed" : "buffered");
    control(*cluster_,
            "addHttpRule",
            { { "path", "/big-head" }, { "body", "{}" }, { "headers", { { "x-big", big } } }, { "times", 1 } });
    auto session = open(core::service_type::analytics, cluster_->port(0, "tzan"));
    ASSERT_TRUE(connect(session));
    auto request = get_request(core::service_type::analytics, "/big-head");
    std::error_code ec;
    if (streamed) {
      once_probe<core::bootstrap_result> head;
      session->write_and_stream(
        request,
        [&head](core::bootstrap_result result, core::io::http_streaming_response) { head.set(std::move(result)); },
        []() {});
      auto got = head.wait();
      ASSERT_TRUE(got);
      ec = core::error_code_of(*got);
    } else {
      ec = exchange_buffered(session, request).first;
    }
    // Both ways of reading must give the same code, although it arrives through the result variant
    // in one and as a plain error code in the other.
    EXPECT_EQ(ec, errc::make_error_code(errc::network::protocol_error));
    EXPECT_TRUE(session->is_stopped());
  }
}

// Stops a session whose request has been received but not answered. The waiting callback must get
// request_canceled exactly once, in the buffered and the streamed form.
TEST_F(HttpSessionTest, StopFailsThePendingResponseOnce)
{
  auto port = cluster_->port(0, "tzan");
  for (bool streamed : { false, true }) {
    SCOPED_TRACE(streamed ? "streamed" : "buffered");
    control(*cluster_, "addHttpRule", { { "path", "/silent" }, { "noReply", true }, { "times", 1 } });
    auto session = open(core::service_type::analytics, port);
    ASSERT_TRUE(connect(session));
    core::io::http_request request{};
    request.type = core::service_type::analytics;
    request.method = "GET";
    request.path = "/silent";
    once_probe<std::error_code> failed;
    once_probe<bool> completed;
    if (streamed) {
      session->write_and_stream(
        request,
        [&failed](core::bootstrap_result result, core::io::http_streaming_response response) {
          // A head callback that reports failure still receives a response object, one with status
          // 0.
          EXPECT_EQ(response.status_code(), 0U);
          failed.set(core::error_code_of(result));
        },
        [&completed]() { completed.set(true); });
    } else {
      session->write_and_subscribe(request,
                                   [&failed](std::error_code ec, core::io::http_response&&) { failed.set(ec); });
    }
    // Waits until the service has seen the request, so the stop below hits a pending response and
    // not a request still on its way out.
    ASSERT_TRUE(eventually([&]() { return request_count(connections(*cluster_, "analytics", baseline_)) >= 1; }));
    session->stop();
    // The second call is deliberate: stopping again must not run the callbacks a second time,
    // which the call counts below confirm.
    session->stop();
    EXPECT_EQ(failed.wait(), errc::make_error_code(errc::common::request_canceled));
    if (streamed) {
      EXPECT_TRUE(completed.wait());
    }
    EXPECT_TRUE(eventually([&]() { return open_connections(*cluster_, "analytics", baseline_) == 0; }));
    EXPECT_EQ(failed.calls(), 1);
    // The buffered form has no completion callback, so its probe stays at 0.
    EXPECT_EQ(completed.calls(), streamed ? 1 : 0);
    // a stopped session refuses new work at once
    once_probe<std::error_code> refused;
    session->write_and_subscribe(request,
                                 [&refused](std::error_code ec, core::io::http_response&&) { refused.set(ec); });
    EXPECT_EQ(refused.wait(), errc::make_error_code(errc::common::request_canceled));
    // Moves past this pass's connection. Otherwise its request would still be counted in the
    // second pass, and the wait for a received request would succeed before the new one had
    // arrived.
    baseline_ = last_connection_id(*cluster_);
  }
}

// A failed connect cycle runs the callback but does not stop the session: it stays in the
// disconnected state until it is stopped explicitly. Both a refused connection and one that runs
// into the 300 ms timeout must end this way.
TEST_F(HttpSessionTest, FailedConnectCyclesReportAfterThePause)
{
  struct connect_case
  {
    std::string name;
    std::uint16_t port;
  };
  const std::vector<connect_case> cases{
    { "refused", fixture_port(*cluster_, "refusedPort") },
    { "never accepted (connect timeout)", fixture_port(*cluster_, "neverAcceptPort") },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = open(core::service_type::analytics, c.port);
    once_probe<bool> done;
    // The callback carries no result, so the outcome is read from the session inside it.
    session->connect([&done, session]() { done.set(session->is_connected()); });
    auto connected = done.wait();
    ASSERT_TRUE(connected);
    EXPECT_FALSE(*connected);
    EXPECT_FALSE(session->is_stopped());
    EXPECT_EQ(session->diag_info().state, core::io::connection_state::disconnected);
    EXPECT_TRUE(session->diag_info().last_activity.has_value());
    session->stop();
    EXPECT_EQ(done.calls(), 1);
  }
}

TEST_F(HttpSessionTest, StopDuringAConnectCycleRunsTheCallbackOnce)
{
  // A port that does not accept keeps the connect attempt pending, which leaves time for the stop
  // to interrupt it.
  auto session = open(core::service_type::analytics, fixture_port(*cluster_, "neverAcceptPort"));
  EXPECT_FALSE(session->diag_info().last_activity.has_value());
  once_probe<bool> done;
  session->connect([&done, session]() { done.set(session->is_connected()); });
  session->stop();
  auto connected = done.wait();
  ASSERT_TRUE(connected);
  EXPECT_FALSE(*connected);
  // A short wait that gives a wrongly repeated callback the chance to show up before the calls are
  // counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done.calls(), 1);

  // connect on a stopped session never calls back
  once_probe<bool> never;
  session->connect([&never]() { never.set(true); });
  // Proving that nothing is called means sitting out the full second; a passing run takes that
  // long here.
  EXPECT_FALSE(never.wait(std::chrono::seconds(1)));
}

// Two sessions are compared: the one whose timer was cancelled must outlive the one whose timer
// runs out.
TEST_F(HttpSessionTest, IdleTimerStopsTheSessionUnlessCancelled)
{
  auto port = cluster_->port(0, "tzan");
  auto expiring = open(core::service_type::analytics, port);
  auto kept = open(core::service_type::analytics, port);
  ASSERT_TRUE(connect(expiring));
  ASSERT_TRUE(connect(kept));
  EXPECT_EQ(open_connections(*cluster_, "analytics", baseline_), 2U);

  kept->set_idle(std::chrono::milliseconds(100));
  // The return value tells whether an idle period was ended by this call: true the first time,
  // false once there is none left. A pool can use it to see whether the session is still to be
  // had.
  EXPECT_TRUE(kept->cancel_idle());
  EXPECT_FALSE(kept->cancel_idle());
  expiring->set_idle(std::chrono::hours(1));
  expiring->set_idle(std::chrono::milliseconds(50)); // only the last deadline counts
  ASSERT_TRUE(eventually([&]() { return expiring->is_stopped(); }));
  // After the timer has stopped the session there is nothing to cancel, so a caller that gets
  // false must not go on to use it.
  EXPECT_FALSE(expiring->cancel_idle());
  EXPECT_TRUE(eventually([&]() { return open_connections(*cluster_, "analytics", baseline_) == 1; }));
  // Goes well beyond the 100 ms that were set for the kept session, so a cancelled timer that
  // fired anyway would be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(kept->is_stopped());
  EXPECT_EQ(open_connections(*cluster_, "analytics", baseline_), 1U);
}

// A session taken from the pool and given back begins a new idle period: the wait of the first
// one may still fire, but it must not stop the session before the new period has run out.
TEST_F(HttpSessionTest, IdleTimeoutCountsFromTheLastCheckIn)
{
  auto port = cluster_->port(0, "tzan");
  auto session = open(core::service_type::analytics, port);
  ASSERT_TRUE(connect(session));

  session->set_idle(std::chrono::milliseconds(200));
  ASSERT_TRUE(session->cancel_idle());
  // The new period starts while the first deadline of 200 ms is still ahead. The 600 ms sleep
  // passes that deadline but is far from the hour set here, so a stop seen after it could only
  // come from the old wait.
  session->set_idle(std::chrono::hours(1));
  // well past the first period's end
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(session->is_stopped());
  EXPECT_EQ(open_connections(*cluster_, "analytics", baseline_), 1U);

  // taken again and given back with a short period: that one counts
  ASSERT_TRUE(session->cancel_idle());
  session->set_idle(std::chrono::milliseconds(50));
  ASSERT_TRUE(eventually([&]() { return session->is_stopped(); }));
  EXPECT_FALSE(session->cancel_idle());
  EXPECT_TRUE(eventually([&]() { return open_connections(*cluster_, "analytics", baseline_) == 0; }));
}

// Exchanges back to back on one pooled session: each one gets its own response, and a session
// given back between them stays open.
TEST_F(HttpSessionTest, PooledSessionServesExchangesBackToBack)
{
  auto port = cluster_->port(0, "tzan");
  auto session = open(core::service_type::analytics, port);
  ASSERT_TRUE(connect(session));
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    auto [ec, response] = exchange_buffered(session, quellar_request("SELECT " + std::to_string(i)));
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(response.status_code, 200U);
    // The loop number is part of the statement and is looked for in the reply, which ties each
    // response to its own request.
    EXPECT_NE(response.body.data().find(std::to_string(i)), std::string::npos) << response.body.data();
    // Imitates a return to the pool and a new check-out after each exchange; 30 seconds is long
    // enough that the timer does not interfere.
    session->set_idle(std::chrono::seconds(30));
    ASSERT_TRUE(session->cancel_idle());
  }
  EXPECT_FALSE(session->is_stopped());
  EXPECT_EQ(open_connections(*cluster_, "analytics", baseline_), 1U);
}

TEST_F(HttpSessionTest, RecordsEndpointsOnceConnected)
{
  auto port = cluster_->port(0, "tzan");
  auto session = open(core::service_type::analytics, port);
  // Before the connect there is no address to report, so the log prefix consists of client id and
  // session id alone. The endpoint is added to it once the connection stands.
  EXPECT_EQ(session->remote_address(), "");
  EXPECT_EQ(session->log_prefix(), "[client-1/" + session->id() + "]");
  ASSERT_TRUE(connect(session));
  EXPECT_EQ(session->remote_address(), "127.0.0.1:" + std::to_string(port));
  // Only the address part is compared, because the local port is picked by the system and differs
  // from run to run.
  EXPECT_EQ(session->local_address().rfind("127.0.0.1:", 0), 0U);
  EXPECT_EQ(session->log_prefix(), "[client-1/" + session->id() + "] <127.0.0.1:" + std::to_string(port) + ">");
  auto diag = session->diag_info();
  EXPECT_EQ(diag.state, core::io::connection_state::connected);
  EXPECT_EQ(diag.remote, session->remote_address());
  EXPECT_EQ(diag.id, session->id());
}

TEST_F(HttpSessionTest, SpeaksTlsWithTheNodeName)
{
  auto tls_options = options_;
  tls_options.enable_tls = true;
  // TLS is switched on through the options given to a manager, so this test uses a manager of its
  // own and leaves the fixture's one on plain connections. The port must be the service's TLS port
  // to match.
  auto manager = std::make_shared<core::io::http_session_manager>("client-tls", io_.ctx(), *tls_);
  manager->apply_cluster_config(make_config(*cluster_, { 0 }), tls_options);
  auto session = manager->open_http_session(
    core::service_type::analytics, credentials_of(*cluster_), "127.0.0.1", cluster_->port(0, "tzanSSL"), "n");
  ASSERT_TRUE(connect(session));
  auto [ec, response] = exchange_buffered(session, quellar_request("SELECT 42"));
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(response.status_code, 200U);
  EXPECT_NE(response.body.data().find("42"), std::string::npos) << response.body.data();
  auto records = connections(*cluster_, "analytics", baseline_);
  ASSERT_EQ(records.size(), 1U);
  // The service's own record confirms the encryption; a successful response alone would not tell
  // the two kinds of connection apart.
  EXPECT_TRUE(records[0].at("tls").get<bool>());
  manager->close_all_sessions();
  session->stop();
}
} // namespace
