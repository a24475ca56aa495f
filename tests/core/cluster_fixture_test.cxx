/*
 * Checks the life of the test cluster that other suites build on. While the object lives, its
 * ports, credentials, files and process must be there; once it is destroyed, the port must refuse,
 * the process must be gone and the CA file removed. The port, process id and file path are copied
 * out of the inner scope because the checks after it need them.
 */
#include "../support/test_cluster.hxx"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Makes one TCP connection to the loopback address and closes it at once. A socket that could not
// be created also gives false, since connecting on descriptor -1 fails.
bool
can_connect(std::uint16_t port)
{
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}
} // namespace

TEST(TestClusterFixture, StartsDescribesAndStops)
{
  std::uint16_t kv_port = 0;
  pid_t pid = -1;
  std::string ca;
  {
    tarnwick::test::test_cluster cluster({ 2 });
    ASSERT_EQ(cluster.node_count(), 2U);
    for (std::size_t i = 0; i < cluster.node_count(); ++i) {
      EXPECT_EQ(cluster.hostname(i), "127.0.0.1");
      for (const auto* key : { "kv",
                               "kvSSL",
                               "mgmt",
                               "mgmtSSL",
                               "tzan",
                               "tzanSSL",
                               "qryx",
                               "qryxSSL",
                               "fts",
                               "ftsSSL",
                               "tapi",
                               "tapiSSL",
                               "eventingAdminPort",
                               "eventingSSL" }) {
        EXPECT_NE(cluster.port(i, key), 0) << key;
      }
    }
    EXPECT_FALSE(cluster.username().empty());
    EXPECT_FALSE(cluster.password().empty());
    EXPECT_FALSE(cluster.buckets().empty());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(cluster.control_url().rfind("http://127.0.0.1:", 0), 0U);
    EXPECT_EQ(cluster.connection_string().rfind("tarnwick://127.0.0.1:", 0), 0U);
    ca = cluster.ca_file();
    EXPECT_TRUE(std::ifstream(ca).good());
    kv_port = cluster.port(0, "kv");
    EXPECT_TRUE(can_connect(kv_port));
    pid = cluster.pid();
    EXPECT_GT(pid, 0);
  }
  EXPECT_FALSE(can_connect(kv_port));
  // Signal 0 delivers nothing and only asks whether the process exists. An ended child that nobody
  // has waited for still exists, so this also needs the child to have been reaped.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_FALSE(std::ifstream(ca).good());
}
