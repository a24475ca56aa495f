/*
 * Tests of the DNS-SRV tracker, run against a scripted nameserver on loopback. One half drives a
 * single lookup through get_srv_nodes and checks the query sent, the nodes, the error code and the
 * log lines; the other half reports bootstrap successes and failures and watches when a refresh
 * starts and what listeners receive. The tracker's work happens while the test runs the
 * io_context, so reports and registrations come first, then run, then the checks. Log lines serve
 * as evidence beside the query counts, which is why a capture is created before the tracker in
 * each test.
 */
#include "core/impl/dns_srv_tracker.hxx"

#include "core/config_listener.hxx"
#include "core/error_codes.hxx"
#include "core/io/dns_message.hxx"
#include "tests/core/dns/dns_responder.hxx"
#include "tests/core/dns/dns_wire.hxx"
#include "tests/support/log_capture.hxx"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {
using namespace tarnwick::core;
using namespace std::chrono_literals;
using tarnwick::test::dns_responder;
using tarnwick::test::srv_answer;
using tarnwick::test::srv_record;
using bytes = std::vector<std::byte>;
using node_list = impl::dns_srv_tracker::node_list;
using logger::level;

// Compared as a whole with the function name of a log record, so moving or renaming the tracker's
// class makes the log expectations fail even when the messages are unchanged.
const std::string tracker_function{ "tarnwick::core::impl::dns_srv_tracker::" };

// SRV prefers the lower priority number, so sorting by priority would put node-b (10) before
// node-a (20) and break the order expected in two_nodes_list.
const std::vector<srv_record> two_nodes{
  // a priority order that differs from the answer order, which alone counts
  { { "node-a" }, 11210, 20 },
  { { "node-b" }, 11211, 10 },
};
// What the tracker should make of two_nodes: the same order, with each port as decimal text, so
// the number 11210 becomes "11210".
const node_list two_nodes_list{ { "node-a", "11210" }, { "node-b", "11211" } };

dns_responder::udp_script
udp_answering(std::vector<srv_record> records)
{
  // The records are moved into the closure because the script outlives this call. The query is
  // needed at answer time, since the reply repeats its id and question.
  return [records = std::move(records)](const bytes& q) {
    return std::vector{ dns_responder::datagram{ srv_answer(q, records) } };
  };
}

// A truncated datagram and a TCP connection closed after the query: the lookup ends in end of stream.
dns_responder
end_of_stream_responder()
{
  // The third argument sets the truncation flag, which sends the resolver on to TCP for the whole
  // answer. There the script closes the connection without a byte of reply.
  return dns_responder{ [](const bytes& q) {
                         return std::vector{ dns_responder::datagram{ srv_answer(q, {}, true) } };
                       },
                        [](const bytes&) { return dns_responder::tcp_reply{ dns_responder::tcp_action::close }; } };
}

// Stands in where the UDP answer is not truncated and TCP should stay idle. A lookup that went to
// TCP all the same would meet a closed connection instead of nodes.
dns_responder::tcp_script
tcp_unused()
{
  return [](const bytes&) { return dns_responder::tcp_reply{ dns_responder::tcp_action::close }; };
}

// Only the loopback responder is ever asked, with time enough for a loaded machine.
std::shared_ptr<impl::dns_srv_tracker>
make_tracker(asio::io_context& ctx, const dns_responder& server, std::string address = "db.lan", bool use_tls = false)
{
  // The tracker is held by shared_ptr, as its callers here capture it in closures. The port comes
  // from the responder, so the responder must be constructed first.
  return std::make_shared<impl::dns_srv_tracker>(
    ctx, std::move(address), io::dns::dns_config{ "127.0.0.1", server.port(), 20s }, use_tls);
}

struct nodes_result
{
  node_list nodes;
  std::error_code ec;
};

// Every completion of one get_srv_nodes; the test thread is the I/O thread, and the context runs
// until the lookup has nothing left to do.
std::vector<nodes_result>
get_nodes(asio::io_context& ctx, impl::dns_srv_tracker& tracker)
{
  // A vector rather than one value, so that a handler called twice, or not at all, shows as a size
  // other than 1. The handler's reference to it is good because run() finishes the lookup before
  // this function returns.
  std::vector<nodes_result> results;
  tracker.get_srv_nodes([&results](node_list nodes, std::error_code ec) {
    results.push_back({ std::move(nodes), ec });
  });
  ctx.run();
  // A context that has run out of work is stopped, and a later run() would return at once without
  // this.
  ctx.restart();
  return results;
}

// Keeps messages in logged order and matches level and function exactly, so a comparison with a
// full list also catches an extra or repeated line.
std::vector<std::string>
lines_of(const std::vector<tarnwick::test::log_capture::record>& records, level lvl, const std::string& function)
{
  std::vector<std::string> out;
  for (const auto& r : records) {
    if (r.level == lvl && r.function == tracker_function + function) {
      out.push_back(r.message);
    }
  }
  return out;
}

// Keeps each configuration it is given, in order of arrival. The mutex covers both methods, and
// configs() returns a copy, so a caller can inspect it without holding the lock.
class recording_listener : public config_listener
{
public:
  void update_config(topology::configuration config) override
  {
    const std::scoped_lock lock(mutex_);
    configs_.push_back(std::move(config));
  }
  std::vector<topology::configuration> configs()
  {
    const std::scoped_lock lock(mutex_);
    return configs_;
  }

private:
  std::mutex mutex_{};
  std::vector<topology::configuration> configs_{};
};

TEST(DnsSrvTracker, AsksForTheServiceOfTheTlsChoice)
{
  for (const bool use_tls : { false, true }) {
    const std::string service = use_tls ? "_tarnwicks" : "_tarnwick";
    SCOPED_TRACE(service);
    tarnwick::test::log_capture logs{};
    dns_responder server{ udp_answering(two_nodes), tcp_unused() };
    asio::io_context ctx{};
    const auto tracker = make_tracker(ctx, server, "db.lan", use_tls);
    ASSERT_EQ(get_nodes(ctx, *tracker).size(), 1U);

    // Decoded from the bytes the server received, so the check covers the name as sent: for plain
    // connections the labels _tarnwick, _tcp, db, lan.
    const auto query = io::dns::decode_dns_message(server.last_udp_query());
    ASSERT_TRUE(query.has_value());
    ASSERT_EQ(query->questions.size(), 1U);
    EXPECT_EQ(query->questions[0].qname, (io::dns::dns_labels{ service, "_tcp", "db", "lan" }));
    EXPECT_EQ(lines_of(logs.take(), level::debug, "get_srv_nodes"),
              std::vector<std::string>{ R"(Query DNS-SRV: address="db.lan", service=")" + service +
                                        R"(", nameserver="127.0.0.1:)" + std::to_string(server.port()) + "\"" });
  }
}

TEST(DnsSrvTracker, NodesComeInAnswerOrderWithDecimalPorts)
{
  tarnwick::test::log_capture logs{};
  dns_responder server{ udp_answering(two_nodes), tcp_unused() };
  asio::io_context ctx{};
  const auto tracker = make_tracker(ctx, server);
  const auto results = get_nodes(ctx, *tracker);
  ASSERT_EQ(results.size(), 1U);
  EXPECT_FALSE(results[0].ec) << results[0].ec.message();
  EXPECT_EQ(results[0].nodes, two_nodes_list);
  // Nodes were found, so the fallback warning that the address itself is a cluster node must not
  // appear.
  EXPECT_TRUE(lines_of(logs.take(), level::warn, "get_srv_nodes").empty());
}

TEST(DnsSrvTracker, EmptyAnswerWarnsExceptForLocalhost)
{
  // An empty answer is a success with no nodes, and differs from a DNS error by its clear error
  // code. Only the warning depends on the address.
  struct empty_case
  {
    std::string address;
    std::vector<std::string> warnings;
  };
  const std::vector<empty_case> cases{
    { "localhost", {} },
    { "db.lan",
      { R"(DNS SRV query returned 0 records for "db.lan", assuming that cluster is listening this address)" } },
    // only the exact name is spared
    { "localhost.lan",
      { R"(DNS SRV query returned 0 records for "localhost.lan", assuming that cluster is listening this address)" } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    tarnwick::test::log_capture logs{};
    dns_responder server{ udp_answering({}), tcp_unused() };
    asio::io_context ctx{};
    const auto tracker = make_tracker(ctx, server, c.address);
    const auto results = get_nodes(ctx, *tracker);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_FALSE(results[0].ec) << results[0].ec.message();
    EXPECT_TRUE(results[0].nodes.empty());
    // An empty answer is final: the tracker does not ask again.
    EXPECT_EQ(server.udp_queries(), 1);
    EXPECT_EQ(lines_of(logs.take(), level::warn, "get_srv_nodes"), c.warnings);
  }
}

TEST(DnsSrvTracker, DnsErrorReachesTheHandlerWithNoNodes)
{
  struct error_case
  {
    const char* what;
    std::string nameserver;
    std::error_code expected;
    // True when the handler runs inside get_srv_nodes itself, false when it needs the context to
    // run. A caller must cope with both, for instance by not holding a lock the handler also
    // takes.
    bool before_return;
  };
  // Shared by both cases. The second takes only its port, as its nameserver text cannot be parsed
  // as an address.
  dns_responder server = end_of_stream_responder();
  const std::vector<error_case> cases{
    { "end of stream over TCP", "127.0.0.1", asio::error::eof, false },
    { "nameserver that is not an address", "ns.example", asio::error::invalid_argument, true },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tarnwick::test::log_capture logs{};
    asio::io_context ctx{};
    const auto tracker = std::make_shared<impl::dns_srv_tracker>(
      ctx, "db.lan", io::dns::dns_config{ c.nameserver, server.port(), 20s }, false);
    std::vector<nodes_result> results;
    // Called directly rather than through get_nodes, because the number of results has to be read
    // between the call and ctx.run().
    tracker->get_srv_nodes([&results](node_list nodes, std::error_code ec) {
      results.push_back({ std::move(nodes), ec });
    });
    EXPECT_EQ(results.size(), c.before_return ? 1U : 0U);
    ctx.run();
    // Checked again after the run, so an error delivered early must not be delivered a second
    // time.
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].ec, c.expected) << results[0].ec.message();
    EXPECT_TRUE(results[0].nodes.empty());
    EXPECT_EQ(lines_of(logs.take(), level::warn, "get_srv_nodes"),
              std::vector<std::string>{ R"(failed to fetch DNS SRV records for "db.lan" ()" + c.expected.message() +
                                        "), assuming that cluster is listening this address" });
  }
}

struct report
{
  std::string endpoint;
  std::error_code ec;
};

// An ordinary failure code: unlike request_canceled or a clear code, it counts against the
// endpoint it is reported for.
const std::error_code failed{ tarnwick::errc::network::no_endpoints_left };

// Reports on a tracker whose nameserver answers two nodes; `during` is reported from the
// nameserver's thread while it holds the query of a refresh, before it answers.
struct report_case
{
  const char* what;
  // the success reports, in order
  std::vector<std::vector<std::string>> known;
  // Reported in order on the test thread, after the success reports and before the context runs.
  std::vector<report> before;
  std::vector<report> during;
  // the endpoint whose failure starts the one refresh; empty for none
  std::string trigger;
};

TEST(DnsSrvTracker, RefreshStartsOnlyWhenTheLastKnownEndpointFails)
{
  const std::vector<std::string> a_and_b{ "a:11210", "b:11210" };
  // Traced for a_and_b: the failure of a:11210 leaves b:11210 known and starts nothing; the
  // failure of b:11210 then leaves none, and the refresh names b:11210. With nothing known the
  // first real failure is enough, and a second one finds the refresh already pending, so one query
  // is still the total.
  const std::vector<report_case> cases{
    { "one of two known endpoints fails", { a_and_b }, { { "a:11210", failed } }, {}, "" },
    { "both known endpoints fail", { a_and_b }, { { "a:11210", failed }, { "b:11210", failed } }, {}, "b:11210" },
    { "a third failure while the refresh runs",
      { a_and_b },
      { { "a:11210", failed }, { "b:11210", failed } },
      { { "c:11210", failed } },
      "b:11210" },
    { "two failures at once with nothing known", {}, { { "a:11210", failed }, { "b:11210", failed } }, {}, "a:11210" },
    { "request_canceled leaves the known endpoint",
      { { "a:11210" } },
      { { "a:11210", tarnwick::errc::common::request_canceled }, { "b:11210", failed } },
      {},
      "" },
    { "a clear error code leaves the known endpoint",
      { { "a:11210" } },
      { { "a:11210", {} }, { "b:11210", failed } },
      {},
      "" },
    { "request_canceled with nothing known", {}, { { "a:11210", tarnwick::errc::common::request_canceled } }, {}, "" },
    { "a duplicate in the success report counts once",
      { { "a:11210", "a:11210" } },
      { { "a:11210", failed } },
      {},
      "a:11210" },
    { "a later success report replaces the set", { a_and_b, { "c:11210" } }, { { "c:11210", failed } }, {}, "c:11210" },
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tarnwick::test::log_capture logs{};
    // set before the first query can arrive, read on the nameserver's thread
    struct pending_reports
    {
      std::mutex mutex{};
      std::function<void()> report{};
    };
    // Shared because the script, running on the nameserver's thread, and the test both use it. It
    // has to exist before the server, whose script captures it, while the tracker it will report
    // to can only be made afterwards.
    auto during = std::make_shared<pending_reports>();
    dns_responder server{ [during](const bytes& q) {
                           std::function<void()> report;
                           {
                             const std::scoped_lock lock(during->mutex);
                             // Taking the function out makes it run for the first query only, and
                             // lets it run with the mutex released.
                             report.swap(during->report);
                           }
                           if (report) {
                             report();
                           }
                           return std::vector{ dns_responder::datagram{ srv_answer(q, two_nodes) } };
                         },
                          tcp_unused() };
    asio::io_context ctx{};
    const auto tracker = make_tracker(ctx, server);
    const auto listener = std::make_shared<recording_listener>();
    // Without a listener a refresh would deliver no configuration, and the count checked below
    // would be 0 in every case.
    tracker->register_config_listener(listener);
    {
      const std::scoped_lock lock(during->mutex);
      during->report = [tracker, &c]() {
        for (const auto& r : c.during) {
          tracker->report_bootstrap_error(r.endpoint, r.ec);
        }
      };
    }
    // Each report stands for a whole set: after a_and_b and then c:11210, only c:11210 is known,
    // so its failure alone starts the refresh.
    for (const auto& endpoints : c.known) {
      tracker->report_bootstrap_success(endpoints);
    }
    for (const auto& r : c.before) {
      tracker->report_bootstrap_error(r.endpoint, r.ec);
    }
    // the refresh is posted, never started inside the report
    EXPECT_FALSE(logs.contains("Query DNS-SRV"));
    ctx.run();

    // An empty trigger means no refresh, so the queries, the configurations and the log lines must
    // all come to 0; otherwise each comes to 1.
    const int refreshes = c.trigger.empty() ? 0 : 1;
    EXPECT_EQ(server.udp_queries(), refreshes);
    EXPECT_EQ(listener->configs().size(), static_cast<std::size_t>(refreshes));
    std::vector<std::string> expected;
    if (refreshes == 1) {
      expected.push_back("all nodes failed to bootstrap, triggering DNS-SRV refresh, ec=" + failed.message() +
                         R"(, last endpoint=")" + c.trigger + "\"");
    }
    // Compared as a full list, so a second trigger would fail here even if its query were never
    // sent.
    EXPECT_EQ(lines_of(logs.take(), level::debug, "report_bootstrap_error"), expected);
  }
}

TEST(DnsSrvTracker, RefreshHandsEveryListenerItsCopyOfOneForcedMap)
{
  tarnwick::test::log_capture logs{};
  dns_responder server{ udp_answering(two_nodes), tcp_unused() };
  asio::io_context ctx{};
  const auto tracker = make_tracker(ctx, server, "db.lan", true);
  const auto first = std::make_shared<recording_listener>();
  const auto second = std::make_shared<recording_listener>();
  const auto gone = std::make_shared<recording_listener>();
  // `first` is registered twice and must still receive a single configuration, as the size check
  // on its copy shows.
  for (const auto& l : { first, second, gone, first }) {
    tracker->register_config_listener(l);
  }
  tracker->unregister_config_listener(gone);
  // No success was reported, so this one failure is enough to start the refresh.
  tracker->report_bootstrap_error("db.lan:11207", failed);
  ctx.run();

  EXPECT_TRUE(gone->configs().empty());
  const auto a = first->configs();
  const auto b = second->configs();
  ASSERT_EQ(a.size(), 1U);
  ASSERT_EQ(b.size(), 1U);
  // Equal ids show that the map was generated once and copied, not generated anew for each
  // listener.
  EXPECT_EQ(a[0].id, b[0].id);
  for (const auto& config : { a[0], b[0] }) {
    EXPECT_TRUE(config.force);
    ASSERT_EQ(config.nodes.size(), 2U);
    EXPECT_EQ(config.nodes[0].hostname, "node-a");
    // The tracker was made with TLS, so the SRV port goes to the TLS services: 11210 for node-a.
    EXPECT_EQ(config.nodes[0].services_tls.key_value, 11210);
    EXPECT_EQ(config.nodes[1].hostname, "node-b");
    EXPECT_EQ(config.nodes[1].services_tls.key_value, 11211);
  }
  EXPECT_EQ(lines_of(logs.take(), level::debug, "do_dns_refresh"),
            std::vector<std::string>{
              R"(generated configuration from DNS-SRV response "db.lan": ["node-a:11210", "node-b:11211"])" });
}

TEST(DnsSrvTracker, RefreshWithoutAMapEndsAndAllowsTheNext)
{
  struct refresh_case
  {
    const char* what;
    // A plain function pointer, which captureless lambdas convert to, so each case starts its own
    // nameserver only when its turn comes.
    dns_responder (*responder)();
    bool with_listener;
    std::vector<std::string> refresh_warnings;
  };
  const std::vector<refresh_case> cases{
    { "empty answer",
      []() {
        return dns_responder{ udp_answering({}), tcp_unused() };
      },
      true,
      {} },
    { "no listeners",
      []() {
        return dns_responder{ udp_answering(two_nodes), tcp_unused() };
      },
      false,
      {} },
    { "DNS error",
      end_of_stream_responder,
      true,
      { "unable to perform DNS-SRV refresh: " + asio::error::make_error_code(asio::error::eof).message() } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tarnwick::test::log_capture logs{};
    auto server = c.responder();
    asio::io_context ctx{};
    const auto tracker = make_tracker(ctx, server);
    const auto listener = std::make_shared<recording_listener>();
    if (c.with_listener) {
      tracker->register_config_listener(listener);
    }
    // The second round is the point: a refresh that ended without a map but still counted as
    // running would swallow the second report, and the query count would stay at 1 instead of
    // reaching 2.
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      tracker->report_bootstrap_error("db.lan:11210", failed);
      ctx.run();
      ctx.restart();
      EXPECT_EQ(server.udp_queries(), round);
      // Taken once per round and kept, since three checks read the same records and each expects
      // this round's lines alone.
      const auto records = logs.take();
      EXPECT_EQ(lines_of(records, level::debug, "report_bootstrap_error").size(), 1U);
      EXPECT_EQ(lines_of(records, level::warn, "do_dns_refresh"), c.refresh_warnings);
      // The debug line of do_dns_refresh announces a generated configuration, so its absence shows
      // that no map was built, even for the answer with two nodes but no listeners.
      EXPECT_TRUE(lines_of(records, level::debug, "do_dns_refresh").empty());
    }
    // In the case without a listener this one was never registered, so the check has weight only
    // for the empty answer and the DNS error.
    EXPECT_TRUE(listener->configs().empty());
  }
}
} // namespace
