/*
 * Runs the database management operations of quellar against a test cluster and checks the
 * statements they send and the errors they report. An operation can fail in two ways: it is
 * refused at once, and the error is in the return value without a callback, or it starts and its
 * callback gets the outcome. The fixture's helpers hide that difference and return one error for
 * both. Tests steer the server with scripts and rules for single requests, and read back what it
 * received from its connection records.
 */
#include "tests/core/cluster/cluster_harness.hxx"

#include "core/http_component.hxx"
#include "core/quellar/error_codes.hxx"
#include "core/quellar/management_component.hxx"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {
using namespace tarnwick;
using namespace std::chrono_literals;
namespace quellar = tarnwick::core::quellar;
using json = nlohmann::json;
using test::http::control;
using test::http::once_probe;

using list_result = std::pair<std::vector<quellar::database_entry>, quellar::error>;

// Opens a cluster for each test and offers blocking forms of the three operations, built on
// once_probe, which holds the callback's result until the test waits for it.
class QuellarManagementTest : public test::cluster::cluster_test
{
protected:
  void SetUp() override
  {
    cluster_test::SetUp();
    ASSERT_EQ(runner_.open(test::cluster::origin_of(*cluster_, { 0, 1 })), std::error_code{});
    // Opening returns before a configuration is necessarily in place, so the component is created
    // only once the runner reports one.
    ASSERT_TRUE(test::http::eventually([this]() { return runner_.configured(); }));
    // The 75 seconds are the timeout of operations that bring none of their own; the requests then
    // show 80000ms.
    management_.emplace(core::http_component(runner_.cluster().io_context(), runner_.cluster()), 75s);
  }

  quellar::error create(const std::string& name,
                        bool if_not_exists,
                        std::optional<std::chrono::milliseconds> timeout = {})
  {
    // The callback refers to this local variable, so finish has to wait on it before create
    // returns.
    once_probe<quellar::error> done;
    auto op = management_->create_database({ name, if_not_exists, timeout },
                                           [&done](quellar::error err) { done.set(std::move(err)); });
    return finish(op, done);
  }

  quellar::error drop(const std::string& name, bool if_exists)
  {
    once_probe<quellar::error> done;
    auto op =
      management_->drop_database({ name, if_exists, {} }, [&done](quellar::error err) { done.set(std::move(err)); });
    return finish(op, done);
  }

  list_result list()
  {
    once_probe<list_result> done;
    auto op =
      management_->list_databases({}, [&done](std::vector<quellar::database_entry> entries, quellar::error err) {
        done.set({ std::move(entries), std::move(err) });
      });
    // A refused operation makes no callback, so waiting on the probe here would achieve nothing.
    if (!op) {
      ADD_FAILURE() << "list_databases did not start: " << op.error().ec.message();
      return { {}, op.error() };
    }
    auto got = done.wait();
    EXPECT_TRUE(got.has_value()) << "no callback";
    // The missing callback has already been recorded as a failure; the empty pair just lets the
    // test go on.
    return got.value_or(list_result{});
  }

  // Shared end of create and drop. It is a template because it needs no more from the operation
  // than a test for success and the error.
  template<typename Op>
  static quellar::error finish(const Op& op, once_probe<quellar::error>& done)
  {
    if (!op) {
      ADD_FAILURE() << "the operation did not start: " << op.error().ec.message();
      // The refusal is returned like an ordinary outcome after being recorded as a failure, so a
      // test that expects one calls the component directly.
      return op.error();
    }
    auto got = done.wait();
    EXPECT_TRUE(got.has_value()) << "no callback";
    return got.value_or(quellar::error{});
  }

  // Every request the analytics service received, in order.
  std::vector<json> analytics_requests() const
  {
    std::vector<json> requests;
    // Requests are grouped by connection, and the order within each connection is kept.
    for (const auto& record : test::http::connections(*cluster_, "analytics")) {
      for (const auto& request : record.at("requests")) {
        requests.push_back(request);
      }
    }
    return requests;
  }

  // Sets the server's reaction to the next request whose statement contains the given text. It
  // applies once, so each case in a loop has to install its own script just before its operation.
  static void script(const std::string& statement_contains, json body)
  {
    control(*cluster_,
            "addQuellarScript",
            { { "statementContains", statement_contains }, { "times", 1 }, { "script", std::move(body) } });
  }

  test::cluster::cluster_runner runner_{};
  // Optional because it can be built only after the cluster is open. Declared after the runner, it
  // is destroyed before it, while the cluster it uses still exists.
  std::optional<quellar::management_component> management_{};
};

// Turns the entries into pairs, which can be compared with == against a literal list.
std::vector<std::pair<std::string, bool>>
names_of(const std::vector<quellar::database_entry>& entries)
{
  std::vector<std::pair<std::string, bool>> names;
  for (const auto& entry : entries) {
    names.emplace_back(entry.database_name, entry.system_database);
  }
  return names;
}

TEST_F(QuellarManagementTest, CreateDropAndListChangeTheClusterDatabases)
{
  struct step
  {
    const char* what;
    bool create;
    const char* name;
    bool lenient;             // if_not_exists / if_exists
    std::int32_t server_code; // 0: success expected
  };
  // The steps build on each other, so their order matters: the second create fails because the
  // first succeeded, and the last one leaves "sales" behind for the list below. The lenient flag
  // forgives only an existing or missing database; dropping "System" still fails with 24035.
  const std::vector<step> steps{
    { "create", true, "sales", false, 0 },
    { "create again", true, "sales", false, 24040 },
    { "create again, if not exists", true, "sales", true, 0 },
    { "drop", false, "sales", false, 0 },
    { "drop a missing database", false, "sales", false, 24034 },
    { "drop a missing database, if exists", false, "sales", true, 0 },
    { "drop the system database", false, "System", true, 24035 },
    { "create again after the drop", true, "sales", false, 0 },
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    auto err = s.create ? create(s.name, s.lenient) : drop(s.name, s.lenient);
    if (s.server_code == 0) {
      EXPECT_FALSE(err) << err.message_with_ctx();
      continue;
    }
    // These server codes have no error code of their own. They all become the generic error, and
    // the caller finds the number in the context.
    EXPECT_EQ(err.ec, quellar::errc::generic_quellar_error);
    EXPECT_TRUE(err.message.empty());
    // Fatal on a mismatch, because the next lines read the first element.
    ASSERT_EQ(err.ctx().at("errors").size(), 1U) << err.ctx().dump();
    EXPECT_EQ(err.ctx().at("errors")[0].at("code"), s.server_code);
    EXPECT_TRUE(err.ctx().at("errors")[0].at("msg").is_string());
    // The status is stored as text, not as a number.
    EXPECT_EQ(err.ctx().at("http_status"), "400");
  }

  // The steps must have changed the cluster itself and not just returned the right errors: "sales"
  // is listed after the two databases that were there from the start.
  auto [entries, err] = list();
  EXPECT_FALSE(err) << err.message_with_ctx();
  EXPECT_EQ(
    names_of(entries),
    (std::vector<std::pair<std::string, bool>>{ { "Default", false }, { "System", true }, { "sales", false } }));
}

TEST_F(QuellarManagementTest, SendsOneCompactStatementBodyPerOperation)
{
  ASSERT_FALSE(create("sales", true, 10s));
  ASSERT_FALSE(drop("sales", false).ec);
  ASSERT_FALSE(list().second);

  // The timeout sent to the server is five seconds longer than the client's own: 10s becomes
  // 15000ms, and the default of 75s becomes 80000ms. The client therefore gives up first.
  const std::vector<std::pair<std::string, std::string>> expected{
    { "CREATE DATABASE `sales` IF NOT EXISTS", "15000ms" },
    { "DROP DATABASE `sales`", "80000ms" },
    { "SELECT d.* FROM `System`.`Metadata`.`Database` AS d", "80000ms" },
  };
  const auto requests = analytics_requests();
  // Equal sizes show that each operation sent exactly one request.
  ASSERT_EQ(requests.size(), expected.size());
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    const auto& request = requests[i];
    EXPECT_EQ(request.at("method"), "POST");
    EXPECT_EQ(request.at("path"), "/api/v1/request");
    EXPECT_EQ(request.at("headers").at("content-type"), "application/json");
    // The id differs from run to run, so it is read from the header and then required in the body,
    // which must carry the same one.
    const auto id = request.at("headers").at("client-context-id").get<std::string>();
    EXPECT_EQ(id.size(), 36U);
    // members in byte order of their names, no blanks
    EXPECT_EQ(
      request.at("body"),
      json({ { "client_context_id", id }, { "statement", expected[i].first }, { "timeout", expected[i].second } })
        .dump());
    ids.push_back(id);
  }
  // Each operation needs a fresh id, or the server's records of two requests could not be told
  // apart.
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
}

TEST_F(QuellarManagementTest, ServerErrorsBecomeTheErrorRecord)
{
  struct server_case
  {
    const char* what;
    // Holds the status and the errors the server is to answer with; both are read again below to
    // work out the expected log line and context.
    json script;
    std::error_code code;
    // the context's "errors", or null for a malformed response (empty context, message set)
    json errors;
    const char* message;
  };
  // The bare braces make a JSON object, since each element is a pair that starts with a string;
  // arrays in the cases are therefore written with json::array.
  const json entry_24034 = { { "code", 24034 }, { "msg", "x" } };
  // HTTP 401 and code 20000 give invalid_credential, code 21002 gives timeout, and other codes
  // give the generic error. With several such codes the last one decides. One malformed entry
  // spoils the whole array: after a good 24034 entry, an entry without a code leaves the context
  // empty and sets only the message. An empty array is no error, even with HTTP 500.
  const std::vector<server_case> cases{
    { "a plain server error",
      { { "status", 400 }, { "errors", json::array({ entry_24034 }) } },
      quellar::errc::generic_quellar_error,
      json::array({ entry_24034 }),
      "" },
    { "HTTP 401",
      { { "status", 401 }, { "errors", json::array({ { { "code", 1000 }, { "msg", "no" } } }) } },
      quellar::errc::invalid_credential,
      json::array({ { { "code", 1000 }, { "msg", "no" } } }),
      "" },
    { "server code 21002",
      { { "status", 500 }, { "errors", json::array({ { { "code", 21002 }, { "msg", "late" } } }) } },
      quellar::errc::timeout,
      json::array({ { { "code", 21002 }, { "msg", "late" } } }),
      "" },
    { "the later of 21002 and 20000 wins",
      { { "status", 500 },
        { "errors", json::array({ { { "code", 21002 }, { "msg", "a" } }, { { "code", 20000 }, { "msg", "b" } } }) } },
      quellar::errc::invalid_credential,
      json::array({ { { "code", 21002 }, { "msg", "a" } }, { { "code", 20000 }, { "msg", "b" } } }),
      "" },
    { "a negative code",
      { { "status", 400 }, { "errors", json::array({ { { "code", -7 }, { "msg", "m" } } }) } },
      quellar::errc::generic_quellar_error,
      json::array({ { { "code", -7 }, { "msg", "m" } } }),
      "" },
    { "an empty array", { { "status", 500 }, { "errors", json::array() } }, {}, json::array(), "" },
    { "errors not an array",
      { { "status", 400 }, { "errors", { { "code", 1 } } } },
      quellar::errc::generic_quellar_error,
      nullptr,
      "Could not parse errors from server response - expected JSON array" },
    { "an entry without msg",
      { { "status", 400 }, { "errors", json::array({ { { "code", 1 } } }) } },
      quellar::errc::generic_quellar_error,
      nullptr,
      "Could not parse error from server response - could not find 'msg' field" },
    { "msg not a string",
      { { "status", 400 }, { "errors", json::array({ { { "code", 1 }, { "msg", 5 } } }) } },
      quellar::errc::generic_quellar_error,
      nullptr,
      "Could not parse error from server response - 'msg' field was not string" },
    { "an entry without code, after a good one",
      { { "status", 400 }, { "errors", json::array({ entry_24034, { { "msg", "m" } } }) } },
      quellar::errc::generic_quellar_error,
      nullptr,
      "Could not parse error from server response - could not find 'code' field" },
    { "a fractional code",
      { { "status", 400 }, { "errors", json::array({ { { "code", 1.5 }, { "msg", "m" } } }) } },
      quellar::errc::generic_quellar_error,
      nullptr,
      "Could not parse error from server response - 'code' field was not an integer" },
    { "an entry that is not an object",
      { { "status", 400 }, { "errors", json::array({ "text" }) } },
      quellar::errc::generic_quellar_error,
      nullptr,
      "Could not parse error from server response - expected JSON object" },
  };
  test::log_capture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script("DATABASE `scripted`", c.script);
    // Throws away what was logged earlier, so the count below belongs to this operation alone.
    log.take();
    auto err = create("scripted", false);
    // the server's errors are logged (with the status) whenever there are any, well-formed or not
    const auto& sent = c.script.at("errors");
    // For the first case this is: http_status=400): [{"code":24034,"msg":"x"}]. The text in front
    // of it contains the id, which is different each time, so only this part is searched for.
    const auto line = fmt::format("http_status={}): {}.", c.script.at("status").get<int>(), sent.dump());
    std::size_t logged = 0;
    for (const auto& record : log.take()) {
      // Searching from position 0 with rfind tests for a prefix; records of other parts of the
      // library are skipped.
      if (record.message.rfind("MANAGEMENT OPERATION ERROR (client_context_id=", 0) == 0) {
        EXPECT_EQ(record.level, core::logger::level::debug);
        EXPECT_NE(record.message.find(line), std::string::npos) << record.message;
        ++logged;
      }
    }
    // One line per operation, not one per error. The object in the case "errors not an array" is
    // not logged, while malformed entries inside an array are.
    EXPECT_EQ(logged, sent.is_array() && !sent.empty() ? 1U : 0U);
    EXPECT_EQ(err.ec, c.code) << err.message_with_ctx();
    EXPECT_EQ(err.message, c.message);
    EXPECT_FALSE(err.properties);
    // Two different outcomes share the empty context: a response whose errors could not be parsed,
    // and an empty array, which is a success.
    if (c.errors.is_null() || c.errors.empty()) {
      EXPECT_EQ(err.ctx(), json::object());
    } else {
      // The context repeats the server's errors unchanged and in order, together with the status
      // as text.
      EXPECT_EQ(err.ctx(),
                json({ { "errors", c.errors }, { "http_status", std::to_string(c.script.at("status").get<int>()) } }));
    }
  }
}

TEST_F(QuellarManagementTest, ListsTheResultsInOrderAndRefusesEntriesOfTheWrongForm)
{
  struct list_case
  {
    const char* what;
    json rows;
    std::vector<std::pair<std::string, bool>> expected;
    bool fails;
  };
  // One bad entry fails the whole list. Both members are required and must have the right type,
  // and no entries is a valid answer, not an error.
  const std::vector<list_case> cases{
    { "two entries",
      json::array({ { { "DatabaseName", "Default" }, { "SystemDatabase", false } },
                    { { "DatabaseName", "System" }, { "SystemDatabase", true } } }),
      { { "Default", false }, { "System", true } },
      false },
    { "no entries", json::array(), {}, false },
    { "a name that is not a string",
      json::array({ { { "DatabaseName", 1 }, { "SystemDatabase", false } } }),
      {},
      true },
    { "no system flag", json::array({ { { "DatabaseName", "x" } } }), {}, true },
    { "an entry that is not an object", json::array({ "Default" }), {}, true },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case replaces the rows of the next list request, so the databases of the cluster itself
    // do not matter here.
    script("`System`.`Metadata`.`Database`", { { "rows", c.rows } });
    auto [entries, err] = list();
    // Checked for failures as well: the caller gets no partial list next to an error.
    EXPECT_EQ(names_of(entries), c.expected);
    if (c.fails) {
      EXPECT_EQ(err.ec, quellar::errc::generic_quellar_error);
      EXPECT_FALSE(err.message.empty());
    } else {
      EXPECT_FALSE(err) << err.message_with_ctx();
    }
  }
}

TEST_F(QuellarManagementTest, ResponsesOfAnotherFormAreReportedThroughTheCallback)
{
  struct body_case
  {
    const char* what;
    int status;
    const char* body;
    std::error_code code;
    const char* message; // nullptr: any message
  };
  // A body that is not a JSON object, or whose results are not an array, is an error even with
  // HTTP 200. The reverse holds too: a JSON object without errors is a success even with HTTP 500,
  // and missing results then give an empty list.
  const std::vector<body_case> cases{
    { "results not an array",
      200,
      R"({"results":{"DatabaseName":"x"}})",
      quellar::errc::generic_quellar_error,
      "Could not parse results from server response - expected JSON array" },
    // the parser's own words would quote the body
    { "a body that is not JSON",
      200,
      "<html>busy</html>",
      quellar::errc::generic_quellar_error,
      "Could not parse server response: not JSON at line 1, column 1 (byte 0)" },
    { "an empty body",
      200,
      "",
      quellar::errc::generic_quellar_error,
      "Could not parse server response: not JSON at line 1, column 1 (byte 0)" },
    { "a top level that is not an object",
      200,
      "[1]",
      quellar::errc::generic_quellar_error,
      "Could not parse server response - expected JSON object" },
    // the status is not read for success: only "errors" fails an operation
    { "no errors and no results, HTTP 500", 500, R"({"status":"fatal"})", {}, "" },
    { "an empty errors array and no results", 400, R"({"errors":[]})", {}, "" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rule replaces the complete body, which a script for a statement cannot do with text that
    // is not JSON. It is used up by one request, so the next case starts afresh.
    control(*cluster_,
            "addHttpRule",
            { { "service", "analytics" },
              { "path", "/api/v1/request" },
              { "times", 1 },
              { "status", c.status },
              { "body", c.body } });
    auto [entries, err] = list();
    EXPECT_EQ(err.ec, c.code) << err.message_with_ctx();
    EXPECT_TRUE(entries.empty());
    if (c.message != nullptr) {
      EXPECT_EQ(err.message, c.message);
    } else {
      EXPECT_FALSE(err.message.empty());
    }
    // The context stays empty even for the failures, because it is filled only from well-formed
    // server errors.
    EXPECT_EQ(err.ctx(), json::object());
  }
}

TEST_F(QuellarManagementTest, NameWithABacktickIsRefusedAndNeverSent)
{
  // The name is written between backticks in the statement, so a backtick inside it would end the
  // name early. With the third name the rest would be read as a second statement that drops
  // another database.
  for (const std::string name : { "`", "a`b", "x` IF NOT EXISTS; DROP DATABASE `Default" }) {
    SCOPED_TRACE(name);
    once_probe<quellar::error> created;
    auto create_op = management_->create_database({ name, false, {} },
                                                  [&created](quellar::error err) { created.set(std::move(err)); });
    // Checked first because the error can be read only when no operation was started.
    ASSERT_FALSE(create_op);
    EXPECT_EQ(create_op.error().ec, quellar::client_errc::invalid_argument);
    EXPECT_EQ(create_op.error().ctx(), json::object());

    once_probe<quellar::error> dropped;
    auto drop_op =
      management_->drop_database({ name, true, {} }, [&dropped](quellar::error err) { dropped.set(std::move(err)); });
    ASSERT_FALSE(drop_op);
    EXPECT_EQ(drop_op.error().ec, quellar::client_errc::invalid_argument);

    // The return value has already reported the refusal; a callback as well would tell the caller
    // twice.
    EXPECT_EQ(created.calls(), 0);
    EXPECT_EQ(dropped.calls(), 0);
  }
  // The records are empty for the whole test so far, so the names were refused before anything
  // went to the server.
  EXPECT_TRUE(analytics_requests().empty());
  // what follows the refusals is still sent: the list reaches the server unchanged
  auto [entries, err] = list();
  EXPECT_FALSE(err);
  EXPECT_EQ(names_of(entries), (std::vector<std::pair<std::string, bool>>{ { "Default", false }, { "System", true } }));
}

TEST_F(QuellarManagementTest, CancelAndTimeoutReachTheCallbackOnce)
{
  struct end_case
  {
    const char* what;
    std::optional<std::chrono::milliseconds> timeout;
    bool cancel;
    std::error_code code;
  };
  // In the first case 30s is longer than the server's delay of 10s, so a timeout cannot be
  // mistaken for the cancel. In the second, 300ms runs out long before the delayed answer.
  const std::vector<end_case> cases{
    { "cancelled after the request was written", 30s, true, quellar::client_errc::canceled },
    { "timed out", 300ms, false, quellar::errc::timeout },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Requests of earlier cases remain in the records, so the wait below looks for growth and not
    // for a fixed number.
    const auto before = analytics_requests().size();
    script("DATABASE `slow`", { { "delayHeadersMs", 10000 } });
    once_probe<quellar::error> done;
    auto op = management_->create_database({ "slow", false, c.timeout },
                                           [&done](quellar::error err) { done.set(std::move(err)); });
    ASSERT_TRUE(op);
    if (c.cancel) {
      // Cancelling only after the server has recorded the request makes sure that an operation in
      // flight is cancelled, not one still waiting to be written.
      ASSERT_TRUE(test::http::eventually([&]() { return analytics_requests().size() > before; }));
      (*op)->cancel();
    }
    auto got = done.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ec, c.code);
    // The message is the same for both endings, so callers have to tell them apart by the code.
    EXPECT_EQ(got->message, "Failed to execute management HTTP operation");
    // a cancel after completion changes nothing
    (*op)->cancel();
    // The count is read after the second cancel, so a repeated callback from it would show as 2.
    EXPECT_EQ(done.calls(), 1);
  }
}

TEST_F(QuellarManagementTest, ClosedClusterRefusesTheOperationWithoutACallback)
{
  // The close must have finished, or the operation could still be accepted and end through its
  // callback.
  ASSERT_TRUE(runner_.close_and_wait());
  once_probe<list_result> done;
  auto op = management_->list_databases({}, [&done](std::vector<quellar::database_entry> entries, quellar::error err) {
    done.set({ std::move(entries), std::move(err) });
  });
  ASSERT_FALSE(op);
  // The core's own closed error has been translated, so the caller sees a code from the quellar
  // client category.
  EXPECT_EQ(op.error().ec, quellar::client_errc::cluster_closed);
  EXPECT_EQ(op.error().message, "Failed do dispatch management HTTP operation");
  // The probe is not waited on, since no callback is due; the return value is the only report.
  EXPECT_EQ(done.calls(), 0);
}
} // namespace
