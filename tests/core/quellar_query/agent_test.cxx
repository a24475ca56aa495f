#include "query_fixture.hxx"

#include "tests/support/log_capture.hxx"

namespace {
using namespace tarnwick::test::quellar_query;
using tarnwick::test::log_capture;

// The agent's construction line shows its configuration: the cluster handle, the user agent in
// double quotes and the four timeouts in milliseconds.
TEST_F(QuellarQueryTest, TheAgentLogsItsConfigurationWhenCreated)
{
  log_capture log;
  quellar::quellar_agent_config config{ { runner_.cluster() }, { 1500ms, 25s, 75s, 60s }, "tw agent/1.0" };
  quellar::agent agent(runner_.cluster().io_context(), config);
  std::vector<std::string> lines;
  for (const auto& line : log.at(tarnwick::core::logger::level::debug)) {
    if (line.rfind("creating new quellar cluster agent: ", 0) == 0) {
      lines.push_back(line);
    }
  }
  ASSERT_EQ(lines.size(), 1U);
  const auto& line = lines.front();
  const auto has = [&line](const std::string& text) { return line.find(text) != std::string::npos; };
  EXPECT_TRUE(has("creating new quellar cluster agent: #<quellar_agent_config:0x")) << line;
  EXPECT_TRUE(has(" shim=#<core_sdk_shim:0x")) << line;
  EXPECT_TRUE(has(" cluster=#<cluster:0x")) << line;
  EXPECT_TRUE(has(", use_count=")) << line;
  EXPECT_TRUE(has(", user_agent=\"tw agent/1.0\", timeouts=#<timeout_config:0x")) << line;
  EXPECT_TRUE(has(" connect_timeout=1500ms, dispatch_timeout=25000ms, query_timeout=75000ms, "
                  "management_timeout=60000ms>>"))
    << line;
  EXPECT_EQ(line.back(), '>');
  // the shim's cluster is the runner's: its text names the same implementation
  const auto impl_at = line.find(" impl=");
  ASSERT_NE(impl_at, std::string::npos);
  const auto own = runner_.cluster().to_string();
  const auto own_impl = own.substr(own.find(" impl="), own.find(',') - own.find(" impl="));
  EXPECT_TRUE(has(own_impl)) << own << " / " << line;
}

// The text forms on their own.
TEST(QuellarAgentConfig, TextForms)
{
  quellar::timeout_config timeouts{};
  const auto text = quellar::to_string(timeouts);
  EXPECT_EQ(text.rfind("#<timeout_config:0x", 0), 0U) << text;
  EXPECT_NE(text.find(" connect_timeout=2000ms, dispatch_timeout=30000ms, query_timeout=75000ms, "
                      "management_timeout=75000ms>"),
            std::string::npos)
    << text;
  asio::io_context io;
  tarnwick::core::cluster moved_from(io);
  tarnwick::core::cluster holder(std::move(moved_from));
  EXPECT_NE(holder.to_string().find(", use_count=1>"), std::string::npos) << holder.to_string();
  // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from handle's text is what is tested
  EXPECT_NE(moved_from.to_string().find(", use_count=(none)>"), std::string::npos) << moved_from.to_string();
  holder.close([]() {});
  io.run();
}

// A query without its own timeout gets the agent's query timeout, and 5 s more in its body.
TEST_F(QuellarQueryTest, TheAgentsQueryTimeoutIsTheDefault)
{
  auto query = run(statement("SELECT 1"));
  ASSERT_TRUE(query.started);
  auto got = query.wait();
  ASSERT_TRUE(got && got->result);
  const auto requests = requests_of(query.id());
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(json::parse(requests.front().second.at("body").get<std::string>()).at("timeout"), "80000ms");

  // a short agent default is the deadline: the delayed header comes too late
  quellar::agent fast(runner_.cluster().io_context(), agent_config(runner_.cluster(), 400ms));
  auto late = run_on(fast, statement(directed({ { "delayHeadersMs", 3000 } })));
  ASSERT_TRUE(late.started);
  auto timed_out = late.wait(5s);
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->err.ec, quellar::errc::timeout);
  const auto late_requests = requests_of(late.id());
  ASSERT_EQ(late_requests.size(), 1U);
  EXPECT_EQ(json::parse(late_requests.front().second.at("body").get<std::string>()).at("timeout"), "5400ms");
}
} // namespace
