#include "../http_session/http_fixture.hxx"

#include "core/cluster.hxx"
#include "core/cluster_execute.hxx"
#include "core/crypto/base64.hxx"
#include "core/diag/ping_collector.hxx"
#include "core/error_codes.hxx"
#include "core/io/http_command_dispatch.hxx"
#include "core/io/http_command_telemetry.hxx"
#include "core/io/http_noop.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/io/retry_http_request.hxx"
#include "core/operations/document_analytics.hxx"
#include "core/operations/document_query.hxx"
#include "core/operations/management/http_free_form.hxx"
#include "core/operations/search_request.hxx"
#include "core/operations/view_query_request.hxx"

#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using core::operations::http_noop_request;
using core::operations::http_noop_response;
using core::operations::management::freeform_request;
using core::operations::management::freeform_response;

// Lacks make_response: not an HTTP request type.
struct incomplete_request
{
  using response_type = http_noop_response;
  using encoded_response_type = core::io::http_response;
  static constexpr std::string_view operation_name{ "incomplete" };
  core::service_type type{};
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};
  std::error_code encode_to(core::io::http_request&, const core::operations::http_command_context&) { return {}; }
  bool is_idempotent() const { return false; }
};
static_assert(core::operations::is_http_request_v<http_noop_request>);
static_assert(core::operations::is_http_request_v<freeform_request>);
static_assert(!core::operations::is_http_request_v<incomplete_request>);

// A management request that asks for a resend whenever the server answers 503.
struct resending_request
{
  using response_type = freeform_response;
  using encoded_response_type = core::io::http_response;
  static constexpr std::string_view operation_name{ "resending" };
  core::service_type type{ core::service_type::mgmt };
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};

  std::error_code encode_to(core::io::http_request& encoded, const core::operations::http_command_context& context)
  {
    if (!context.config || context.config->nodes.empty()) {
      // the snapshot taken at dispatch is what the encoder sees
      return errc::make_error_code(errc::common::invalid_argument);
    }
    encoded.method = "GET";
    encoded.path = "/flaky";
    encoded.headers["connection"] = "keep-alive";
    return {};
  }

  freeform_response make_response(core::http_error_context&& ctx, core::io::http_response&& encoded) const
  {
    if (encoded.status_code == 503) {
      throw core::priv::retry_http_request{};
    }
    return { std::move(ctx), encoded.status_code, encoded.headers, encoded.body.data() };
  }

  bool is_idempotent() const { return false; }
};

// Asks for a resend the first time its response is built, whatever the outcome.
struct resend_once_request
{
  using response_type = freeform_response;
  using encoded_response_type = core::io::http_response;
  static constexpr std::string_view operation_name{ "resend_once" };
  core::service_type type{ core::service_type::mgmt };
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};
  std::string path{ "/" };
  std::shared_ptr<std::atomic_int> built{ std::make_shared<std::atomic_int>(0) };

  std::error_code encode_to(core::io::http_request& encoded, const core::operations::http_command_context&)
  {
    encoded.method = "GET";
    encoded.path = path;
    encoded.headers["connection"] = "keep-alive";
    return {};
  }

  freeform_response make_response(core::http_error_context&& ctx, core::io::http_response&& encoded) const
  {
    if (built->fetch_add(1) == 0) {
      throw core::priv::retry_http_request{};
    }
    return { std::move(ctx), encoded.status_code, encoded.headers, encoded.body.data() };
  }

  bool is_idempotent() const { return false; }
};

// Runs the test's hook from inside encode_to, then asks for GET /.
struct hooked_encoding_request
{
  using response_type = freeform_response;
  using encoded_response_type = core::io::http_response;
  static constexpr std::string_view operation_name{ "hooked_encoding" };
  core::service_type type{ core::service_type::mgmt };
  std::optional<std::string> client_context_id{};
  std::optional<std::chrono::milliseconds> timeout{};
  std::shared_ptr<std::function<void()>> while_encoding{ std::make_shared<std::function<void()>>() };

  std::error_code encode_to(core::io::http_request& encoded, const core::operations::http_command_context&)
  {
    if (*while_encoding) {
      (*while_encoding)();
    }
    encoded.method = "GET";
    encoded.path = "/";
    return {};
  }

  freeform_response make_response(core::http_error_context&& ctx, core::io::http_response&& encoded) const
  {
    return { std::move(ctx), encoded.status_code, encoded.headers, encoded.body.data() };
  }

  bool is_idempotent() const { return true; }
};

class test_collector
  : public core::diag::ping_collector
  , public core::diag::ping_reporter
  , public std::enable_shared_from_this<test_collector>
{
public:
  std::shared_ptr<core::diag::ping_reporter> build_reporter() override
  {
    std::scoped_lock lock(mutex_);
    ++expected_;
    return shared_from_this();
  }

  void report(core::diag::endpoint_ping_info&& info) override
  {
    std::scoped_lock lock(mutex_);
    records_.push_back(std::move(info));
    changed_.notify_all();
  }

  std::vector<core::diag::endpoint_ping_info> wait_all()
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [this]() { return records_.size() >= expected_; });
    return records_;
  }

  std::size_t expected() const
  {
    std::scoped_lock lock(mutex_);
    return expected_;
  }

private:
  mutable std::mutex mutex_{};
  std::condition_variable changed_{};
  std::size_t expected_{ 0 };
  std::vector<core::diag::endpoint_ping_info> records_{};
};

struct service_case
{
  core::service_type type;
  std::string name;
  std::string ping_path;
};

const std::vector<service_case> http_services{
  { core::service_type::query, "query", "/admin/ping" }, { core::service_type::analytics, "analytics", "/admin/ping" },
  { core::service_type::search, "search", "/api/ping" }, { core::service_type::views, "views", "/" },
  { core::service_type::eventing, "eventing", "/" },     { core::service_type::mgmt, "mgmt", "/" },
};

class HttpCommandTest : public http_cluster_test<2>
{
protected:
  HttpCommandTest()
    : http_cluster_test("client-cmd")
  {
  }

  void SetUp() override
  {
    http_cluster_test::SetUp();
    options_.idle_http_connection_timeout = std::chrono::seconds(30);
    options_.connect_timeout = std::chrono::milliseconds(500);
    manager_->set_dispatch_timeout(std::chrono::seconds(10));
    baseline_ = last_connection_id(*cluster_);
  }

  // Every HTTP service of the nodes.
  core::topology::configuration full_config(const std::vector<std::size_t>& nodes) const
  {
    auto config = make_config(*cluster_, nodes);
    for (auto& node : config.nodes) {
      const auto index = node.index;
      node.services_plain.query = cluster_->port(index, "qryx");
      node.services_tls.query = cluster_->port(index, "qryxSSL");
      node.services_plain.views = cluster_->port(index, "tapi");
      node.services_tls.views = cluster_->port(index, "tapiSSL");
      node.services_plain.eventing = cluster_->port(index, "eventingAdminPort");
      node.services_tls.eventing = cluster_->port(index, "eventingSSL");
    }
    return config;
  }

  static freeform_request freeform(core::service_type type,
                                   const std::string& method,
                                   const std::string& path,
                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt)
  {
    freeform_request request{};
    request.type = type;
    request.method = method;
    request.path = path;
    request.headers["connection"] = "keep-alive";
    request.timeout = timeout;
    return request;
  }

  std::string basic_authorization() const
  {
    return "Basic " + core::base64::encode(cluster_->username() + ":" + cluster_->password());
  }
};

TEST_F(HttpCommandTest, FreeFormRoundTripCarriesMethodPathHeadersBodyAndStatus)
{
  configure(full_config({ 0 }));
  control(*cluster_, "setHttpBehaviour", { { "service", "search" }, { "echo", true }, { "echoStatus", 201 } });
  auto request = freeform(core::service_type::search, "PUT", "/api/index/x?pretty=1");
  request.headers["content-type"] = "application/json";
  request.headers["x-custom"] = "custom value";
  // the session's own headers win over the caller's
  request.headers["authorization"] = "Basic bm9ib2R5Om5vdGhpbmc=";
  request.body = R"({"doc":"payload"})";
  request.client_context_id = "ff-round-trip";
  auto got = execute(request)->wait();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ctx.ec);
  EXPECT_EQ(got->status, 201U);
  EXPECT_EQ(got->headers.at("content-type"), "application/json");
  EXPECT_EQ(got->ctx.http_status, 201U);
  EXPECT_EQ(got->ctx.method, "PUT");
  EXPECT_EQ(got->ctx.path, "/api/index/x?pretty=1");
  EXPECT_EQ(got->ctx.client_context_id, "ff-round-trip");
  EXPECT_EQ(got->ctx.port, cluster_->port(0, "fts"));
  ASSERT_TRUE(got->ctx.last_dispatched_to);
  EXPECT_EQ(*got->ctx.last_dispatched_to, "127.0.0.1:" + std::to_string(cluster_->port(0, "fts")));
  auto echo = nlohmann::json::parse(got->body);
  EXPECT_EQ(echo.at("method"), "PUT");
  EXPECT_EQ(echo.at("path"), "/api/index/x?pretty=1");
  EXPECT_EQ(echo.at("body"), R"({"doc":"payload"})");
  const auto& headers = echo.at("headers");
  EXPECT_EQ(headers.at("x-custom"), "custom value");
  EXPECT_EQ(headers.at("content-type"), "application/json");
  EXPECT_EQ(headers.at("client-context-id"), "ff-round-trip");
  EXPECT_EQ(headers.at("authorization"), basic_authorization());
  EXPECT_EQ(headers.at("content-length"), "17");
}

TEST_F(HttpCommandTest, ErrorStatusPassesHeadersAndBodyThrough)
{
  configure(full_config({ 0 }));
  control(*cluster_,
          "addHttpRule",
          { { "service", "mgmt" },
            { "path", "/pools/missing" },
            { "status", 404 },
            { "headers", { { "x-reason", "no such pool" } } },
            { "body", R"({"error":"not found"})" } });
  auto got = execute(freeform(core::service_type::mgmt, "GET", "/pools/missing"))->wait();
  ASSERT_TRUE(got);
  // the status is the caller's to interpret
  EXPECT_FALSE(got->ctx.ec);
  EXPECT_EQ(got->status, 404U);
  EXPECT_EQ(got->headers.at("x-reason"), "no such pool");
  EXPECT_EQ(got->body, R"({"error":"not found"})");
  EXPECT_EQ(got->ctx.http_body, R"({"error":"not found"})");
  // the session went back to the pool after the error status
  EXPECT_TRUE(eventually([&]() { return manager_->idle_count(core::service_type::mgmt) == 1; }));
}

TEST_F(HttpCommandTest, NoopPingsEveryServicePath)
{
  configure(full_config({ 0 }));
  for (const auto& service : http_services) {
    SCOPED_TRACE(service.name);
    http_noop_request request{};
    request.type = service.type;
    request.client_context_id = "noop-" + service.name;
    auto got = execute(request)->wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ctx.ec) << got->ctx.ec.message();
    EXPECT_EQ(got->ctx.http_status, 200U);
    EXPECT_EQ(got->ctx.path, service.ping_path);
    auto records = connections(*cluster_, service.name, baseline_);
    ASSERT_EQ(records.size(), 1U);
    ASSERT_EQ(records[0].at("requests").size(), 1U);
    const auto& sent = records[0].at("requests")[0];
    EXPECT_EQ(sent.at("method"), "GET");
    EXPECT_EQ(sent.at("path"), service.ping_path);
    EXPECT_EQ(sent.at("headers").at("connection"), "keep-alive");
    EXPECT_EQ(sent.at("headers").at("client-context-id"), "noop-" + service.name);
  }
}

TEST_F(HttpCommandTest, EncoderRefusalsWriteNothing)
{
  configure(full_config({ 0 }));
  http_noop_request noop{};
  noop.type = core::service_type::kv;
  auto noop_got = execute(noop)->wait();
  auto free_got = execute(freeform(core::service_type::kv, "GET", "/"))->wait();
  ASSERT_TRUE(noop_got && free_got);
  // key-value offers no HTTP port, so nothing is even checked out
  EXPECT_EQ(noop_got->ctx.ec, errc::make_error_code(errc::common::service_not_available));
  EXPECT_EQ(free_got->ctx.ec, errc::make_error_code(errc::common::service_not_available));

  // an encoder that refuses ends the command before anything reaches the session
  resending_request needs_config{};
  auto unconfigured = std::make_shared<core::operations::http_command<resending_request>>(
    io_.ctx(), needs_config, nullptr, nullptr, nullptr, std::chrono::seconds(5), std::chrono::seconds(5));
  once_probe<std::error_code> refused;
  unconfigured->start(
    [&refused](core::bootstrap_result result, core::io::http_response&&) { refused.set(core::error_code_of(result)); });
  auto [ec, session] = manager_->check_out(core::service_type::mgmt, credentials_of(*cluster_), {});
  ASSERT_FALSE(ec);
  ASSERT_TRUE(connect(session));
  unconfigured->set_session(session);
  unconfigured->send_via_session();
  EXPECT_EQ(refused.wait(), errc::make_error_code(errc::common::invalid_argument));
  EXPECT_EQ(request_count(connections(*cluster_, "mgmt", baseline_)), 0U);
  manager_->check_in(core::service_type::mgmt, session);
}

// The request type's encoder runs without the command's lock: what the timers and a cancel take
// is free meanwhile, so a cancel from another thread during a slow encoding returns at once. Its
// answer waits for the encoder (make_response never runs beside encode_to, both may touch the
// request), and the encoding that ends after it writes nothing.
TEST_F(HttpCommandTest, EncodingHoldsNoLockAgainstACancel)
{
  using command_type = core::operations::http_command<hooked_encoding_request>;
  configure(full_config({ 0 }));
  auto [ec, session] = manager_->check_out(core::service_type::mgmt, credentials_of(*cluster_), {});
  ASSERT_FALSE(ec);
  ASSERT_TRUE(connect(session));
  hooked_encoding_request request{};
  auto command = std::make_shared<command_type>(
    io_.ctx(), request, nullptr, nullptr, nullptr, std::chrono::seconds(60), std::chrono::seconds(60));
  // kept outside the encoder: a thread held up by the lock is joined only once the send is over
  std::future<bool> other_thread{};
  std::atomic_bool answered_during_encoding{ false };
  std::atomic_bool handler_ran{ false };
  std::atomic_bool handler_ran_during_encoding{ false };
  *request.while_encoding = [&, weak = std::weak_ptr<command_type>(command)]() {
    other_thread = std::async(std::launch::async, [target = weak.lock()]() {
      static_cast<void>(target->expiries());
      return target->cancel_with_error(errc::make_error_code(errc::common::request_canceled));
    });
    // generous: on a free lock both calls return at once
    answered_during_encoding = other_thread.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    handler_ran_during_encoding = handler_ran.load();
  };
  once_probe<std::error_code> done;
  command->start([&done, &handler_ran](core::bootstrap_result result, core::io::http_response&&) {
    handler_ran = true;
    done.set(core::error_code_of(result));
  });
  command->set_session(session);
  command->send_via_session();
  ASSERT_TRUE(other_thread.valid());
  EXPECT_FALSE(handler_ran_during_encoding);
  EXPECT_TRUE(answered_during_encoding);
  EXPECT_TRUE(other_thread.get());
  EXPECT_EQ(done.wait(std::chrono::seconds(5)), errc::make_error_code(errc::common::request_canceled));
  EXPECT_TRUE(command->completed());
  EXPECT_TRUE(command->error_context({}).method.empty());
  EXPECT_EQ(request_count(connections(*cluster_, "mgmt", baseline_)), 0U);
}

// A request type's encoder that throws (out of memory) fails the request as one that refuses:
// the caller is answered once, at once and with encoding_failure, and nothing is written. A
// deadline or a cancel that answered it while it was encoded keeps its own outcome, delivered
// once the encoder has given up. Neither a later deadline nor a later cancel answers again.
TEST_F(HttpCommandTest, AnEncoderThatThrowsIsAnsweredOnce)
{
  using command_type = core::operations::http_command<hooked_encoding_request>;
  struct throwing_case
  {
    const char* name;
    std::chrono::milliseconds timeout;
    // run inside encode_to before it throws
    std::function<void(const std::shared_ptr<command_type>&)> meanwhile;
    errc::common expected;
  };
  const std::vector<throwing_case> cases{
    { "alone", std::chrono::milliseconds(400), nullptr, errc::common::encoding_failure },
    { "the deadline passes meanwhile",
      std::chrono::milliseconds(100),
      [](const std::shared_ptr<command_type>& command) {
        EXPECT_TRUE(eventually([&]() { return command->completed(); }));
      },
      errc::common::ambiguous_timeout },
    { "a cancel comes meanwhile",
      std::chrono::seconds(60),
      [](const std::shared_ptr<command_type>& command) {
        auto other = std::async(std::launch::async, [command]() {
          return command->cancel_with_error(errc::make_error_code(errc::common::request_canceled));
        });
        EXPECT_TRUE(other.get());
      },
      errc::common::request_canceled },
  };
  configure(full_config({ 0 }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ec, session] = manager_->check_out(core::service_type::mgmt, credentials_of(*cluster_), {});
    ASSERT_FALSE(ec);
    ASSERT_TRUE(connect(session));
    hooked_encoding_request request{};
    auto command = std::make_shared<command_type>(
      io_.ctx(), request, nullptr, nullptr, nullptr, c.timeout, std::chrono::seconds(60));
    *request.while_encoding = [&c, weak = std::weak_ptr<command_type>(command)]() {
      if (c.meanwhile) {
        c.meanwhile(weak.lock());
      }
      throw std::bad_alloc();
    };
    auto done = std::make_shared<once_probe<std::error_code>>();
    command->start(
      [done](core::bootstrap_result result, core::io::http_response&&) { done->set(core::error_code_of(result)); });
    command->set_session(session);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(command->send_via_session());
    // answered by the time the send returns
    EXPECT_EQ(done->calls(), 1);
    EXPECT_EQ(done->wait(std::chrono::seconds(5)), errc::make_error_code(c.expected));
    if (c.expected == errc::common::encoding_failure) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, c.timeout);
    }
    EXPECT_TRUE(command->completed());
    EXPECT_FALSE(command->cancel_with_error(errc::make_error_code(errc::common::request_canceled)));
    // past any deadline it had
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(c.timeout, std::chrono::milliseconds(400)) +
                                std::chrono::milliseconds(200));
    EXPECT_EQ(done->calls(), 1);
    EXPECT_TRUE(command->error_context({}).method.empty());
    EXPECT_EQ(request_count(connections(*cluster_, "mgmt", baseline_)), 0U);
    manager_->check_in(core::service_type::mgmt, session);
  }
}

TEST_F(HttpCommandTest, WriteOnAStoppedSessionFailsAtOnce)
{
  configure(full_config({ 0 }));
  auto [ec, session] = manager_->check_out(core::service_type::mgmt, credentials_of(*cluster_), {});
  ASSERT_FALSE(ec);
  ASSERT_TRUE(connect(session));
  session->stop();
  http_noop_request request{};
  request.type = core::service_type::mgmt;
  auto command = std::make_shared<core::operations::http_command<http_noop_request>>(
    io_.ctx(), request, nullptr, nullptr, nullptr, std::chrono::seconds(60), std::chrono::seconds(60));
  once_probe<std::error_code> done;
  command->start(
    [&done](core::bootstrap_result result, core::io::http_response&&) { done.set(core::error_code_of(result)); });
  command->set_session(session);
  command->send_via_session();
  // long before either deadline
  EXPECT_EQ(done.wait(std::chrono::seconds(5)), errc::make_error_code(errc::common::request_canceled));
  EXPECT_EQ(request_count(connections(*cluster_, "mgmt", baseline_)), 0U);
}

// A pooled connection that the server closes after the check-out, before the request is written:
// the request goes on another connection, once, and nobody hears of a cancel.
TEST_F(HttpCommandTest, RequestWhoseConnectionClosedBeforeItWasWrittenGoesOnAnother)
{
  configure(full_config({ 0 }));
  auto [ec, pooled] = manager_->check_out(core::service_type::mgmt, credentials_of(*cluster_), {});
  ASSERT_FALSE(ec);
  ASSERT_TRUE(connect(pooled));
  core::io::http_request first{};
  first.type = core::service_type::mgmt;
  first.method = "GET";
  first.path = "/pools";
  first.headers["connection"] = "keep-alive";
  ASSERT_FALSE(exchange_buffered(pooled, first).first);
  // back in the pool, where its read notices a close; the I/O thread starts that read in the step
  // check-in queued, which has run once a step queued after it has
  manager_->check_in(core::service_type::mgmt, pooled);
  ASSERT_EQ(manager_->idle_count(core::service_type::mgmt), 1U);
  std::promise<void> queued_steps_ran;
  asio::post(io_.ctx(), [&queued_steps_ran]() { queued_steps_ran.set_value(); });
  queued_steps_ran.get_future().wait();

  hooked_encoding_request request{};
  std::atomic_bool took_the_pooled_session{ false };
  std::atomic_bool stopped_before_the_write{ false };
  // between the check-out and the write: the server closes the connection, and the session has
  // heard of it before the request reaches it
  std::atomic_int encodings{ 0 };
  *request.while_encoding = [&]() {
    if (encodings++ > 0) {
      // the request's encoding on the connection it moved to
      return;
    }
    took_the_pooled_session = manager_->idle_count(core::service_type::mgmt) == 0 && !pooled->is_stopped();
    control(*cluster_, "killConnections", { { "service", "mgmt" } });
    stopped_before_the_write = eventually([&]() { return pooled->is_stopped(); });
  };
  auto got = execute(request)->wait();
  ASSERT_TRUE(got);
  EXPECT_TRUE(took_the_pooled_session);
  EXPECT_TRUE(stopped_before_the_write);
  EXPECT_FALSE(got->ctx.ec) << got->ctx.ec.message();
  EXPECT_EQ(got->status, 200U);
  EXPECT_FALSE(pooled->request_written());
  EXPECT_EQ(encodings, 2);

  const auto records = connections(*cluster_, "mgmt", baseline_);
  ASSERT_EQ(records.size(), 2U) << describe_connections(records);
  // the closed connection carried the first exchange alone, the new one the request, once
  EXPECT_EQ(records[0].at("requests").size(), 1U) << describe_connections(records);
  EXPECT_FALSE(records[0].at("open").get<bool>()) << describe_connections(records);
  ASSERT_EQ(records[1].at("requests").size(), 1U) << describe_connections(records);
  EXPECT_EQ(records[1].at("requests")[0].at("path"), "/") << describe_connections(records);
}

TEST_F(HttpCommandTest, StoppedClusterAnswersAtOnceAndOpenClusterUsesItsCredentials)
{
  core::cluster db(io_.ctx());
  ASSERT_TRUE(open_held(db));
  auto manager = db.http_session_manager().second;
  ASSERT_TRUE(manager);
  manager->apply_cluster_config(full_config({ 0 }), options_);
  control(*cluster_, "setHttpBehaviour", { { "service", "mgmt" }, { "echo", true } });
  once_probe<freeform_response> open;
  db.execute(freeform(core::service_type::mgmt, "GET", "/pools"),
             [&open](freeform_response response) { open.set(std::move(response)); });
  auto got = open.wait();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ctx.ec);
  EXPECT_EQ(nlohmann::json::parse(got->body).at("headers").at("authorization"), basic_authorization());

  close_cluster(db);
  std::optional<freeform_response> closed;
  db.execute(freeform(core::service_type::mgmt, "GET", "/pools"),
             [&closed](freeform_response response) { closed.emplace(std::move(response)); });
  // answered before execute returned
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->ctx.ec, errc::make_error_code(errc::network::cluster_closed));
  EXPECT_EQ(closed->status, 0U);
  EXPECT_EQ(connections(*cluster_, "mgmt", baseline_).size(), 1U);
}

// A moved-from cluster holds nothing: every request type is answered with cluster_closed at once.
TEST_F(HttpCommandTest, EmptyClusterHandleAnswersEveryRequestTypeClosed)
{
  core::cluster empty(io_.ctx());
  const core::cluster taker = std::move(empty);
  ASSERT_TRUE(taker);
  ASSERT_FALSE(empty);
  const auto closed = errc::make_error_code(errc::network::cluster_closed);
  auto answered = [&empty](auto request) {
    std::optional<std::error_code> ec;
    empty.execute(std::move(request), [&ec](auto response) { ec = response.ctx.ec; });
    return ec;
  };
  EXPECT_EQ(answered(freeform(core::service_type::mgmt, "GET", "/")), closed);
  http_noop_request noop{};
  noop.type = core::service_type::query;
  EXPECT_EQ(answered(noop), closed);
  core::operations::search_request search{};
  search.index_name = "index";
  EXPECT_EQ(answered(std::move(search)), closed);
  EXPECT_EQ(answered(core::operations::document_view_request{}), closed);
  EXPECT_EQ(answered(core::operations::query_request{}), closed);
  EXPECT_EQ(answered(core::operations::analytics_request{}), closed);
  resending_request resending{};
  EXPECT_EQ(answered(resending), closed);
}

// A resend asked for while the outcome is a deadline or a stop cannot be honoured; the caller
// still hears that outcome, once.
TEST_F(HttpCommandTest, ResendOfATimeoutOrACancelStillAnswersTheCaller)
{
  configure(full_config({ 0 }));
  control(*cluster_, "addHttpRule", { { "service", "mgmt" }, { "path", "/hang" }, { "noReply", true } });
  for (bool by_close : { false, true }) {
    SCOPED_TRACE(by_close ? "closed" : "timed out");
    resend_once_request request{};
    request.path = "/hang";
    request.timeout = by_close ? std::chrono::seconds(20) : std::chrono::milliseconds(300);
    auto built = request.built;
    const auto before = request_count(connections(*cluster_, "mgmt", baseline_));
    auto probe = execute(request);
    if (by_close) {
      ASSERT_TRUE(eventually([&]() { return request_count(connections(*cluster_, "mgmt", baseline_)) == before + 1; }));
      manager_->close_all_sessions();
    }
    auto got = probe->wait(std::chrono::seconds(5));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ctx.ec,
              errc::make_error_code(by_close ? errc::common::request_canceled : errc::common::ambiguous_timeout));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(probe->calls(), 1);
    EXPECT_EQ(built->load(), 2);
    // nothing was sent again
    EXPECT_EQ(request_count(connections(*cluster_, "mgmt", baseline_)), before + 1);
  }
}

TEST_F(HttpCommandTest, SendsOnNewThenOnCheckedOutSession)
{
  configure(full_config({ 0 }));
  for (int i = 0; i < 3; ++i) {
    auto got = execute(freeform(core::service_type::analytics, "GET", "/admin/ping"))->wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ctx.ec);
    EXPECT_EQ(got->status, 200U);
    // the session is back in the pool before the next request checks one out
    ASSERT_TRUE(eventually([&]() { return manager_->idle_count(core::service_type::analytics) == 1; }));
  }
  auto records = connections(*cluster_, "analytics", baseline_);
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].at("requests").size(), 3U);
}

TEST_F(HttpCommandTest, DeferredUntilTheFirstConfiguration)
{
  auto waiting = execute(freeform(core::service_type::mgmt, "GET", "/"));
  EXPECT_FALSE(waiting->wait(std::chrono::seconds(1)));
  EXPECT_EQ(connections(*cluster_, "mgmt", baseline_).size(), 0U);
  configure(full_config({ 0 }));
  auto got = waiting->wait();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ctx.ec);
  EXPECT_EQ(got->status, 200U);
}

TEST_F(HttpCommandTest, DeferredFailsWithTheBootstrapError)
{
  auto waiting = execute(freeform(core::service_type::mgmt, "GET", "/"));
  const core::impl::bootstrap_error error{
    errc::make_error_code(errc::common::unambiguous_timeout), "Unable to connect in time.", "h", "p"
  };
  manager_->notify_bootstrap_error(error);
  auto got = waiting->wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ctx.ec, error.ec);

  // now answered before execute returns; a handler that issues its request again is not
  // called under the manager's lock (it would deadlock here)
  std::optional<freeform_response> first;
  std::optional<freeform_response> again;
  auto credentials = credentials_of(*cluster_);
  manager_->execute(
    freeform(core::service_type::mgmt, "GET", "/"),
    [&](freeform_response response) {
      first.emplace(std::move(response));
      manager_->execute(
        freeform(core::service_type::mgmt, "GET", "/"),
        [&again](freeform_response r) { again.emplace(std::move(r)); },
        credentials);
    },
    credentials);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->ctx.ec, error.ec);
  EXPECT_EQ(again->ctx.ec, error.ec);
  EXPECT_EQ(connections(*cluster_, "mgmt", baseline_).size(), 0U);
}

TEST_F(HttpCommandTest, DeadlinesReportTheirOwnCodes)
{
  struct deadline_case
  {
    std::string name;
    std::uint16_t mgmt_port;
    std::chrono::milliseconds dispatch_timeout;
    std::chrono::milliseconds timeout;
    errc::common expected;
  };
  const std::vector<deadline_case> cases{
    // a node that never accepts: the request is never sent
    { "dispatch deadline",
      fixture_port(*cluster_, "neverAcceptPort"),
      std::chrono::milliseconds(200),
      std::chrono::seconds(10),
      errc::common::unambiguous_timeout },
    // sent, but the answer is late
    { "overall deadline",
      cluster_->port(0, "mgmt"),
      std::chrono::seconds(10),
      std::chrono::milliseconds(300),
      errc::common::ambiguous_timeout },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control(*cluster_, "reset");
    control(*cluster_, "addHttpRule", { { "service", "mgmt" }, { "path", "/slow" }, { "delayMs", 3000 } });
    manager_->close_all_sessions();
    manager_ = std::make_shared<core::io::http_session_manager>("client-cmd", io_.ctx(), *tls_);
    manager_->set_dispatch_timeout(c.dispatch_timeout);
    auto config = full_config({ 0 });
    config.nodes[0].services_plain.management = c.mgmt_port;
    configure(config);
    const auto started = std::chrono::steady_clock::now();
    auto got = execute(freeform(core::service_type::mgmt, "GET", "/slow", c.timeout))->wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ctx.ec, errc::make_error_code(c.expected));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // a timed-out session is never pooled
    EXPECT_TRUE(eventually([&]() { return manager_->busy_count(core::service_type::mgmt) == 0; }));
    EXPECT_EQ(manager_->idle_count(core::service_type::mgmt), 0U);
  }
}

TEST_F(HttpCommandTest, ResendsUntilAnsweredOrTheDeadline)
{
  configure(full_config({ 0 }));
  // two resends, then the answer: one outcome, that of the last request
  control(*cluster_, "addHttpRule", { { "service", "mgmt" }, { "path", "/flaky" }, { "status", 503 }, { "times", 2 } });
  control(*cluster_,
          "addHttpRule",
          { { "service", "mgmt" }, { "path", "/flaky" }, { "status", 200 }, { "body", "ok" }, { "times", 1 } });
  resending_request request{};
  request.timeout = std::chrono::seconds(10);
  auto answered = execute(request);
  auto got = answered->wait();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ctx.ec);
  EXPECT_EQ(got->status, 200U);
  EXPECT_EQ(got->body, "ok");
  auto records = connections(*cluster_, "mgmt", baseline_);
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].at("requests").size(), 3U);

  // a server that always asks again: the deadline still ends it
  control(*cluster_, "addHttpRule", { { "service", "mgmt" }, { "path", "/flaky" }, { "status", 503 } });
  request.timeout = std::chrono::milliseconds(400);
  auto looping = execute(request);
  auto ended = looping->wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->ctx.ec, errc::make_error_code(errc::common::ambiguous_timeout));
  // sent again and again on the one session
  records = connections(*cluster_, "mgmt", baseline_);
  ASSERT_EQ(records.size(), 1U);
  EXPECT_GE(records[0].at("requests").size(), 5U);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(answered->calls(), 1);
  EXPECT_EQ(looping->calls(), 1);
}

TEST_F(HttpCommandTest, ShutdownCancelsRunningRequestsAndOpensNothingAfter)
{
  configure(full_config({ 0 }));
  control(*cluster_, "addHttpRule", { { "service", "mgmt" }, { "path", "/hang" }, { "noReply", true } });
  auto hanging = execute(freeform(core::service_type::mgmt, "GET", "/hang"));
  ASSERT_TRUE(eventually([&]() { return request_count(connections(*cluster_, "mgmt", baseline_)) == 1; }));
  manager_->close_all_sessions();
  auto got = hanging->wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ctx.ec, errc::make_error_code(errc::common::request_canceled));

  auto after = execute(freeform(core::service_type::mgmt, "GET", "/"))->wait();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->ctx.ec, errc::make_error_code(errc::common::request_canceled));
  EXPECT_EQ(connections(*cluster_, "mgmt", baseline_).size(), 1U);

  // closed before any configuration: nothing waits for one
  auto unconfigured = std::make_shared<core::io::http_session_manager>("client-cmd", io_.ctx(), *tls_);
  unconfigured->set_dispatch_timeout(std::chrono::seconds(60));
  unconfigured->close_all_sessions();
  once_probe<std::error_code> refused;
  unconfigured->execute(
    freeform(core::service_type::mgmt, "GET", "/"),
    [&refused](freeform_response response) { refused.set(response.ctx.ec); },
    credentials_of(*cluster_));
  EXPECT_EQ(refused.wait(std::chrono::seconds(5)), errc::make_error_code(errc::common::request_canceled));
}

TEST_F(HttpCommandTest, EveryRequestCompletesExactlyOnceUnderRaces)
{
  configure(full_config({ 0, 1 }));
  control(*cluster_, "setHttpBehaviour", { { "service", "analytics" }, { "echo", true } });
  std::vector<std::shared_ptr<once_probe<freeform_response>>> probes;
  std::vector<std::thread> threads;
  std::mutex probes_mutex;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t]() {
      for (int i = 0; i < 30; ++i) {
        // deadlines from 0 ms up, so timers and responses meet on both threads
        auto probe = execute(
          freeform(core::service_type::analytics, "POST", "/race", std::chrono::milliseconds((t * 30 + i) % 25)));
        std::scoped_lock lock(probes_mutex);
        probes.push_back(std::move(probe));
      }
    });
  }
  threads.emplace_back([&]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    manager_->close_all_sessions();
  });
  for (auto& thread : threads) {
    thread.join();
  }
  const std::set<std::error_code> allowed{
    {},
    errc::make_error_code(errc::common::ambiguous_timeout),
    errc::make_error_code(errc::common::unambiguous_timeout),
    errc::make_error_code(errc::common::request_canceled),
  };
  for (const auto& probe : probes) {
    auto got = probe->wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(allowed.count(got->ctx.ec), 1U) << got->ctx.ec.message();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const auto& probe : probes) {
    EXPECT_EQ(probe->calls(), 1);
  }
}

TEST_F(HttpCommandTest, PingReportsEveryServiceOfEveryNode)
{
  configure(full_config({ 0, 1 }));
  // node 1's search refuses connections: the ping keeps trying the same session until its deadline
  control(*cluster_, "refuseConnections", { { "node", 1 }, { "service", "search" }, { "refuse", true } });
  // node 1's analytics answers too late for the ping
  control(*cluster_,
          "addHttpRule",
          { { "node", 1 }, { "service", "analytics" }, { "path", "/admin/ping" }, { "delayMs", 3000 } });
  auto collector = std::make_shared<test_collector>();
  std::set<core::service_type> services{ core::service_type::kv };
  for (const auto& s : http_services) {
    services.insert(s.type);
  }
  manager_->ping(services, std::chrono::milliseconds(1000), collector, credentials_of(*cluster_));
  // key-value is not pinged here
  EXPECT_EQ(collector->expected(), 12U);
  auto records = collector->wait_all();
  ASSERT_EQ(records.size(), 12U);
  std::size_t ok = 0;
  for (const auto& record : records) {
    SCOPED_TRACE(std::string{ core::service_type_name(record.type) } + " " + record.remote);
    EXPECT_FALSE(record.id.empty());
    EXPECT_FALSE(record.bucket);
    const bool late_analytics = record.type == core::service_type::analytics &&
                                record.remote == "127.0.0.1:" + std::to_string(cluster_->port(1, "tzan"));
    const bool refused_search = record.type == core::service_type::search &&
                                record.remote == "127.0.0.1:" + std::to_string(cluster_->port(1, "fts"));
    if (late_analytics || refused_search) {
      EXPECT_EQ(record.state, core::diag::ping_state::timeout);
      ASSERT_TRUE(record.error);
      EXPECT_EQ(record.error->rfind("code=13, ", 0), 0U) << *record.error;
      continue;
    }
    EXPECT_EQ(record.state, core::diag::ping_state::ok) << record.error.value_or("");
    EXPECT_FALSE(record.error);
    EXPECT_FALSE(record.local.empty());
    ++ok;
  }
  EXPECT_EQ(ok, 10U);
  for (const auto& s : http_services) {
    EXPECT_EQ(connections(*cluster_, s.name, baseline_).size(), s.type == core::service_type::search ? 1U : 2U)
      << s.name;
  }
  // an answered ping leaves its session to the pool
  EXPECT_TRUE(eventually([&]() { return manager_->idle_count(core::service_type::query) == 2; }));
  control(*cluster_, "refuseConnections", { { "node", 1 }, { "service", "search" }, { "refuse", false } });
}
} // namespace

namespace {
TEST(HttpCommandTelemetry, CountersFollowTheServiceAndTheOutcome)
{
  using core::service_type;
  using names = std::vector<std::string_view>;
  struct row
  {
    service_type type;
    std::error_code ec;
    names expected;
  };
  const std::vector<row> rows{
    { service_type::query, {}, { "sdk_query_r_total" } },
    { service_type::analytics,
      errc::make_error_code(errc::common::ambiguous_timeout),
      { "sdk_analytics_r_total", "sdk_analytics_r_timedout" } },
    { service_type::search,
      errc::make_error_code(errc::common::unambiguous_timeout),
      { "sdk_search_r_total", "sdk_search_r_timedout" } },
    { service_type::mgmt,
      errc::make_error_code(errc::common::request_canceled),
      { "sdk_management_r_total", "sdk_management_r_canceled" } },
    { service_type::eventing, errc::make_error_code(errc::common::service_not_available), { "sdk_eventing_r_total" } },
    // views requests are not counted at all
    { service_type::views, errc::make_error_code(errc::common::ambiguous_timeout), {} },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string{ core::service_type_name(r.type) } + " " + r.ec.message());
    EXPECT_EQ(core::io::http_telemetry_counters(r.type, r.ec), r.expected);
  }
}
} // namespace
