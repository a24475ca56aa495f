/*
 * Checks how the address of a DNS server is found and accepted. Text in resolv.conf form is parsed
 * into a list, the file loader returns the first entry of that list, and a separate check turns
 * anything that is not a numeric address into an empty string. The settings object is tested for
 * its defaults and for the single shared system instance. File tests work in a temporary directory
 * of their own, and captured log lines show what is reported on failure.
 */
#include "core/io/dns_config.hxx"

#include "tests/support/log_capture.hxx"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core::io::dns;
using namespace tarnwick;

TEST(DnsConfig, Construction)
{
  const dns_config defaults{};
  EXPECT_EQ(defaults.nameserver(), "");
  EXPECT_EQ(defaults.port(), 53);
  EXPECT_EQ(defaults.timeout(), std::chrono::milliseconds(500));

  const dns_config explicit_config{ "127.0.0.53", 5353, std::chrono::milliseconds(20000) };
  EXPECT_EQ(explicit_config.nameserver(), "127.0.0.53");
  EXPECT_EQ(explicit_config.port(), 5353);
  EXPECT_EQ(explicit_config.timeout(), std::chrono::milliseconds(20000));
  // Giving only the address leaves the port at its default of 53.
  EXPECT_EQ(dns_config{ "::1" }.port(), 53);
}

TEST(DnsConfig, SystemConfigIsDetectedOnce)
{
  const auto& first = dns_config::system_config();
  const auto& second = dns_config::system_config();
  // Compares the addresses of the two results, not their values: both calls must return the same
  // object.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.port(), 53);
  EXPECT_EQ(first.timeout(), std::chrono::milliseconds(500));
  // whatever the machine has: an address text or nothing
  if (!first.nameserver().empty()) {
    // The check returns its argument when it accepts it and an empty string otherwise, so equality
    // with a non-empty name means that the detected text is a numeric address.
    EXPECT_EQ(check_nameserver_address(first.nameserver()), first.nameserver());
  }
}

TEST(ResolvConf, Parse)
{
  struct row
  {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
  };
  // The keyword is matched in lower case and must be followed by a blank or tab. The address runs
  // to the next blank, so a trailing comment or carriage return is not part of it. Parsing does
  // not judge the address, and a host name is listed like any other entry. In the last row the
  // length 43 keeps the embedded NUL and the text after it: 20 + 1 + 1 + 20 + 1. The NUL is no
  // blank, so it stays in the first address.
  const std::vector<row> rows = {
    { "empty", "", {} },
    { "no nameserver", "search example.com\noptions ndots:2\n", {} },
    { "one", "nameserver 192.0.2.53\n", { "192.0.2.53" } },
    { "no final line end", "nameserver 192.0.2.53", { "192.0.2.53" } },
    { "several in order",
      "nameserver 192.0.2.1\nsearch lan\nnameserver 2001:db8::1\nnameserver 192.0.2.3\n",
      { "192.0.2.1", "2001:db8::1", "192.0.2.3" } },
    { "comments and blank lines",
      "# nameserver 10.9.9.9\n; nameserver 10.8.8.8\n\n   \n\t# indented comment\nnameserver 192.0.2.7 # "
      "trailing\n",
      { "192.0.2.7" } },
    { "ipv6 with zone", "nameserver fe80::1%eth0\nnameserver fe80::2%25\n", { "fe80::1%eth0", "fe80::2%25" } },
    { "crlf and tabs", "nameserver\t192.0.2.8\r\nnameserver   192.0.2.9  \r\n", { "192.0.2.8", "192.0.2.9" } },
    { "keyword without address", "nameserver\nnameserver   \nnameserver 192.0.2.10\n", { "192.0.2.10" } },
    { "keyword must stand alone", "nameservers 192.0.2.1\nnameserver192.0.2.2\nNAMESERVER 192.0.2.3\n", {} },
    { "indented line", "  nameserver 192.0.2.11\n", { "192.0.2.11" } },
    { "not an address is still listed", "nameserver dns.example.com\n", { "dns.example.com" } },
    { "nul bytes",
      std::string("nameserver 192.0.2.1\0\nnameserver 192.0.2.2\n", 43),
      { std::string("192.0.2.1\0", 10), "192.0.2.2" } },
  };
  for (const auto& r : rows) {
    EXPECT_EQ(parse_resolv_conf(r.text), r.expected) << r.name;
  }
}

TEST(ResolvConf, CheckNameserverAddress)
{
  struct row
  {
    std::string candidate;
    bool accepted;
  };
  // Only a bare address passes: a port, brackets, a missing part or a part above 255 leads to
  // rejection. The last row has a NUL after nine good characters, which shows that the whole
  // string is judged and not just the part before the NUL.
  const std::vector<row> rows = {
    { "192.0.2.53", true },
    { "127.0.0.1", true },
    { "::1", true },
    { "fe80::1", true },
    { "fe80::1%eth0", true },
    { "2001:db8::53", true },
    { "::ffff:192.0.2.1", true },
    { "", false },
    { "dns.example.com", false },
    { "192.0.2", false },
    { "256.0.0.1", false },
    { "192.0.2.53:53", false },
    { "[::1]", false },
    { std::string("192.0.2.1\0", 10), false },
  };
  for (const auto& r : rows) {
    // Accepted text comes back unchanged, zone included; rejected text gives an empty string, not
    // an exception.
    EXPECT_EQ(check_nameserver_address(r.candidate), r.accepted ? r.candidate : std::string{}) << r.candidate;
  }
}

// Gives a test its own directory, created before the body and removed afterwards, so files of the
// same name in different tests do not meet.
class ResolvConfFile : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::random_device rd;
    // Two random numbers in the name make it unlikely that test processes running side by side
    // share a directory.
    dir_ = std::filesystem::temp_directory_path() / ("tarnwick-resolv-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }

  void TearDown() override
  {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, so cleanup
    // cannot fail a test that passed.
    std::filesystem::remove_all(dir_, ec);
  }

  // Returns the full path for the loader. The stream is a local object and closes on return, so
  // the content is on file before the caller opens it.
  std::string write(const std::string& name, const std::string& content)
  {
    const auto path = dir_ / name;
    // Binary mode keeps the line ends exactly as the row gives them on platforms that would
    // translate them.
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(ResolvConfFile, LoadFirstNameserver)
{
  // The two results belong to two steps: "first" is what the loader returns, and "detected" is
  // what remains after the address check.
  struct row
  {
    std::string name;
    std::string content;
    std::string first;
    std::string detected;
  };
  const std::vector<row> rows = {
    { "none", "# generated\nsearch example.com\n", "", "" },
    { "empty", "", "", "" },
    { "several", "nameserver 192.0.2.53\nnameserver 192.0.2.54\n", "192.0.2.53", "192.0.2.53" },
    { "comments",
      "# nameserver 10.0.0.1\n; nameserver 10.0.0.2\nnameserver 2001:db8::35\n",
      "2001:db8::35",
      "2001:db8::35" },
    { "ipv6 with zone", "nameserver fe80::1%eth0\nnameserver 192.0.2.1\n", "fe80::1%eth0", "fe80::1%eth0" },
    { "first is no address", "nameserver resolver.lan\nnameserver 192.0.2.1\n", "resolver.lan", "" },
  };
  for (const auto& r : rows) {
    const auto path = write(r.name, r.content);
    const auto first = load_resolv_conf(path);
    EXPECT_EQ(first, r.first) << r.name;
    EXPECT_EQ(check_nameserver_address(first), r.detected) << r.name;
  }
}

TEST_F(ResolvConfFile, UnreadableFileGivesNothing)
{
  tarnwick::test::log_capture capture;
  const auto missing = (dir_ / "missing").string();
  EXPECT_EQ(load_resolv_conf(missing), "");
  auto records = capture.take();
  // A fatal check, because the lines below index the first record.
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].level, tarnwick::core::logger::level::warn);
  EXPECT_EQ(records[0].function, "tarnwick::core::io::dns::load_resolv_conf");
  // The last part is the system's text for a missing file, so the message must carry the real
  // cause of the failure.
  EXPECT_EQ(records[0].message, "Reading \"" + missing + "\" failed with error: No such file or directory");

  // A directory may fail at opening or only at reading, depending on platform and library. For
  // that reason just the empty result and the level of the last line are checked, not a count or a
  // text.
  EXPECT_EQ(load_resolv_conf(dir_.string()), ""); // a directory
  records = capture.take();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().level, tarnwick::core::logger::level::warn);
}

TEST_F(ResolvConfFile, LogLines)
{
  using tarnwick::core::logger::level;
  tarnwick::test::log_capture capture;
  (void)load_resolv_conf(write("several", "nameserver 192.0.2.53\nnameserver fe80::1%eth0\n"));
  (void)load_resolv_conf(write("none", "search lan\n"));
  (void)check_nameserver_address("");
  (void)check_nameserver_address("resolver.lan");
  (void)check_nameserver_address("192.0.2.53");
  const auto records = capture.take();
  ASSERT_EQ(records.size(), 4U);
  EXPECT_EQ(records[0].level, level::debug);
  EXPECT_EQ(records[0].function, "tarnwick::core::io::dns::load_resolv_conf");
  // The full list is logged along with the choice, so a reader can see which servers were passed
  // over.
  EXPECT_EQ(records[0].message, R"(Found DNS Servers: [192.0.2.53, fe80::1%eth0], selected nameserver: "192.0.2.53")");
  EXPECT_EQ(records[1].level, level::warn);
  EXPECT_EQ(records[1].message, "Unable to find DNS nameserver");
  EXPECT_EQ(records[2].level, level::warn);
  // The line carries the name of system_config although the test calls the address check directly,
  // so log filters must look for that name.
  EXPECT_EQ(records[2].function, "tarnwick::core::io::dns::dns_config::system_config");
  EXPECT_EQ(records[2].message,
            R"(System DNS detection failed: unable to parse "" as a network address. DNS-SRV will not work unless )"
            R"(nameserver is specified explicitly in the options.)");
  EXPECT_EQ(records[3].message,
            R"(System DNS detection failed: unable to parse "resolver.lan" as a network address. DNS-SRV will not )"
            R"(work unless nameserver is specified explicitly in the options.)");
}
} // namespace
