/*
 * Runs the simulated cluster as a node child process and gives tests typed access to it. The
 * constructor blocks until the child has printed one line of JSON, which is kept as description_;
 * the accessors look their values up in it and throw when a key is missing. Later questions go
 * over HTTP: control posts to the cluster's control port, and http_requests turns such an answer
 * into records. The child lives until stop, which the destructor calls, and the description stays
 * readable after that.
 */
#include "test_cluster.hxx"

#include "child_process.hxx"
#include "loopback_exchange.hxx"

#include "core/crypto/base64.hxx"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TWPP_SOURCE_DIR
#error "TWPP_SOURCE_DIR must name the repository root"
#endif

namespace tarnwick::test {
namespace {
// Reads errno, so call it straight after the call that failed.
std::runtime_error
system_error(const std::string& what)
{
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Reads a byte at a time, so nothing after the newline is taken from the pipe. There is no
// timeout: a child that stays alive and silent blocks the caller. An end of file throws even when
// part of a line has come.
std::string
read_line(int fd)
{
  std::string line;
  char c = 0;
  for (;;) {
    auto n = ::read(fd, &c, 1);
    if (n == 0) {
      throw std::runtime_error("test cluster exited before describing itself");
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw system_error("reading the test cluster description");
    }
    if (c == '\n') {
      return line;
    }
    line.push_back(c);
  }
}
} // namespace

test_cluster::test_cluster(test_cluster_options options)
{
  std::vector<std::string> args{
    "node", std::string(TWPP_SOURCE_DIR) + "/tests/cluster/main.mjs", "--nodes", std::to_string(options.nodes)
  };
  if (options.tls_client_certificate) {
    args.emplace_back("--tls-client-cert");
  }
  args.insert(args.end(), options.extra_arguments.begin(), options.extra_arguments.end());
  // The child's stdin is a pipe we hold open: when this process dies the
  // pipe closes and the cluster stops by itself.
  const auto child = spawn_piped(std::move(args));
  pid_ = child.pid;
  stdin_fd_ = child.stdin_fd;
  const int out = child.stdout_fd;
  try {
    // The destructor does not run for an object whose constructor throws, so a failed read or
    // parse has to stop the child here, or it would be left running.
    description_ = nlohmann::json::parse(read_line(out));
  } catch (...) {
    ::close(out);
    stop();
    throw;
  }
  ::close(out);
}

test_cluster::~test_cluster()
{
  stop();
}

// May be called again: each part resets its member to -1 once done. The test on pid_ matters,
// since kill with -1 would signal every process the user may signal, and a collected pid can be
// given to another process. The wait has no bound, so a child that does not end on SIGTERM blocks
// here.
void
test_cluster::stop()
{
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

const nlohmann::json&
test_cluster::description() const
{
  return description_;
}

std::size_t
test_cluster::node_count() const
{
  return description_.at("nodes").size();
}

// The node is an index from 0 into the description's "nodes"; an index or service key that is not
// there throws instead of giving port 0.
std::uint16_t
test_cluster::port(std::size_t node, const std::string& service_key) const
{
  return description_.at("nodes").at(node).at("ports").at(service_key).get<std::uint16_t>();
}

std::string
test_cluster::hostname(std::size_t node) const
{
  return description_.at("nodes").at(node).at("hostname").get<std::string>();
}

std::string
test_cluster::username() const
{
  return description_.at("username").get<std::string>();
}

std::string
test_cluster::password() const
{
  return description_.at("password").get<std::string>();
}

std::vector<std::string>
test_cluster::buckets() const
{
  return description_.at("buckets").get<std::vector<std::string>>();
}

std::string
test_cluster::ca_file() const
{
  return description_.at("caFile").get<std::string>();
}

std::string
test_cluster::client_certificate_file() const
{
  return description_.at("clientCertFile").get<std::string>();
}

std::string
test_cluster::client_key_file() const
{
  return description_.at("clientKeyFile").get<std::string>();
}

std::string
test_cluster::control_url() const
{
  return description_.at("control").get<std::string>();
}

std::string
test_cluster::connection_string() const
{
  return description_.at("connectionString").get<std::string>();
}

std::string
test_cluster::tls_connection_string() const
{
  return description_.at("connectionStringTls").get<std::string>();
}

// The "ipv6" key has to be present either way; a value that is not an object, such as null, means
// no IPv6.
bool
test_cluster::has_ipv6() const
{
  return description_.at("ipv6").is_object();
}

std::string
test_cluster::ipv6_connection_string() const
{
  return has_ipv6() ? description_.at("ipv6").at("connectionString").get<std::string>() : std::string{};
}

std::string
test_cluster::ipv6_tls_connection_string() const
{
  return has_ipv6() ? description_.at("ipv6").at("connectionStringTls").get<std::string>() : std::string{};
}

pid_t
test_cluster::pid() const
{
  return pid_;
}

nlohmann::json
test_cluster::control(const std::string& operation, const nlohmann::json& arguments) const
{
  // The control server answers with a content length and closes on "connection: close".
  const auto url = control_url();
  // Takes the digits after the last colon, so a URL ending in ":4567" gives 4567. The host part of
  // the URL is not used.
  const auto port = static_cast<std::uint16_t>(std::stoul(url.substr(url.rfind(':') + 1)));
  const auto body = arguments.dump();
  const auto answer = loopback_exchange(
    port,
    "POST /control/" + operation + " HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-type: application/json\r\n" +
      "content-length: " + std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body);
  // Without the blank line that ends the head there is no status or payload to trust, so this is
  // checked before the status.
  const auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    throw std::runtime_error("control operation " + operation + ": no complete answer");
  }
  const auto payload = answer.substr(head_end + 4);
  // The search is pinned to position 0, so the text counts only at the very start of the answer.
  // Any status but 200 throws, with the payload as the reason.
  if (answer.rfind("HTTP/1.1 200 ", 0) != 0) {
    throw std::runtime_error("control operation " + operation + " refused: " + payload);
  }
  return nlohmann::json::parse(payload);
}

std::vector<http_request_record>
test_cluster::http_requests(const http_request_filter& filter) const
{
  auto arguments = nlohmann::json::object();
  // Only the members that are set are sent; the cluster does the filtering, and an empty object
  // asks for all records.
  if (filter.node) {
    arguments["node"] = *filter.node;
  }
  if (filter.service) {
    arguments["service"] = *filter.service;
  }
  if (filter.method) {
    arguments["method"] = *filter.method;
  }
  if (filter.path) {
    arguments["path"] = *filter.path;
  }
  std::vector<http_request_record> records;
  for (const auto& entry : control("httpRequests", arguments)) {
    http_request_record record;
    record.node = entry.at("node").get<std::size_t>();
    record.service = entry.at("service").get<std::string>();
    record.connection = entry.at("connection").get<std::int64_t>();
    record.method = entry.at("method").get<std::string>();
    record.path = entry.at("path").get<std::string>();
    record.query = entry.at("query").get<std::string>();
    for (const auto& header : entry.at("headers")) {
      record.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
    }
    // a body that is not UTF-8 comes whole in base64 beside its text
    record.body = entry.contains("bodyBase64")
                    ? core::base64::decode_to_string(entry.at("bodyBase64").get<std::string>())
                    : entry.at("body").get<std::string>();
    record.body_size = entry.at("bodySize").get<std::size_t>();
    record.rule = entry.at("rule").get<bool>();
    // A status that is not a number leaves the optional empty, which tells "no answer written"
    // from any real status.
    if (entry.at("status").is_number()) {
      record.status = entry.at("status").get<int>();
    }
    records.push_back(std::move(record));
  }
  return records;
}
} // namespace tarnwick::test
