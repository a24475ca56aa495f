// Which names an SRV lookup can ask for at all, and that one it cannot ask for never leaves.

#include "core/io/dns_client.hxx"
#include "core/io/dns_name_check.hxx"
#include "tests/core/dns/dns_responder.hxx"
#include "tests/support/io_thread.hxx"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace {
using namespace tarnwick::core::io::dns;
using namespace std::chrono_literals;
using tarnwick::test::dns_responder;

// Each row goes through both steps of the check: srv_question_name() splits the host and puts the
// service and "_tcp" in front, then check_dns_name() judges the labels.
TEST(DnsNameCheck, LabelsOfOneTo63BytesWithin255BytesOnTheWire)
{
  // "_tarnwick" and "_tcp" take 15 bytes on the wire and the closing zero one more: three
  // labels of 63 bytes and one of 46 fill the 255 exactly; "_tarnwicks" leaves one byte less
  const std::string l63(63, 'a');
  // The host takes 3 * 64 + 47 = 239 bytes on the wire, and 239 + 16 = 255.
  const std::string full = l63 + "." + l63 + "." + l63 + "." + std::string(46, 'b');
  struct row
  {
    const char* name;
    std::string service;
    std::string host;
    std::error_code expected;
  };
  // A default error code means the name is accepted. One dot after the last label is dropped, so
  // "db.example." passes, but a lone "." still counts as an empty label.
  const std::vector<row> rows{
    { "plain name", "_tarnwick", "db.example", {} },
    { "trailing dot", "_tarnwick", "db.example.", {} },
    { "empty name", "_tarnwick", "", {} },
    { "label of 63 bytes", "_tarnwick", l63 + ".invalid", {} },
    { "name of 255 bytes", "_tarnwick", full, {} },
    { "label of 64 bytes", "_tarnwick", std::string(64, 'n') + ".invalid", dns_name_error::label_too_long },
    { "one label of 64 MiB", "_tarnwick", std::string(64 * 1024 * 1024, 'x'), dns_name_error::label_too_long },
    { "name of 256 bytes with the TLS service", "_tarnwicks", full, dns_name_error::name_too_long },
    { "many short labels",
      "_tarnwick",
      [] {
        std::string host;
        // Each label is well within 63 bytes, but 130 of them take 260 bytes, so the total alone
        // breaks the limit.
        for (int i = 0; i < 130; ++i) {
          host += "a.";
        }
        return host;
      }(),
      dns_name_error::name_too_long },
    { "two dots in a row", "_tarnwick", "db..example", dns_name_error::empty_label },
    { "leading dot", "_tarnwick", ".db.example", dns_name_error::empty_label },
    { "only a dot", "_tarnwick", ".", dns_name_error::empty_label },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(check_dns_name(srv_question_name(r.service, r.host)), r.expected);
  }
  EXPECT_EQ(srv_question_name("_tarnwick", "a.b."), (dns_labels{ "_tarnwick", "_tcp", "a", "b" }));
  // Pins the wording of the message: changing the text means changing it here as well.
  EXPECT_EQ(std::error_code{ dns_name_error::label_too_long }.message(),
            "a label of the name is longer than the 63 bytes DNS allows");
}

TEST(DnsNameCheck, NameDnsCannotCarryIsRefusedWithoutAQuery)
{
  // Neither script answers. The responder is there to count, so that a query sent in spite of the
  // bad name would be noticed.
  dns_responder server{ [](const dns_responder::bytes&) { return std::vector<dns_responder::datagram>{}; },
                        [](const dns_responder::bytes&) { return dns_responder::tcp_reply{}; } };
  for (const std::string host : { std::string(64, 'n') + ".invalid", std::string{ "db..example" } }) {
    SCOPED_TRACE(host);
    asio::io_context ctx{};
    dns_client client{ ctx };
    std::vector<dns_srv_response> responses;
    client.lookup_srv(host,
                      "_tarnwick",
                      dns_config{ "127.0.0.1", server.port(), 500ms },
                      [&responses](dns_srv_response&& r) { responses.push_back(std::move(r)); });
    // inside the call, with nothing left for the context to do
    ASSERT_EQ(responses.size(), 1U);
    // The two hosts fail for different reasons, a label too long and an empty one, so only the
    // category they share is compared.
    EXPECT_EQ(responses[0].ec.category(), dns_name_category()) << responses[0].ec.message();
    EXPECT_TRUE(responses[0].targets.empty());
    // No handler ran, so the refusal started no asynchronous work that could send something later.
    EXPECT_EQ(ctx.run(), 0U);
  }
  // Read once after the loop, so it covers both hosts.
  EXPECT_EQ(server.udp_queries(), 0);
}
} // namespace
