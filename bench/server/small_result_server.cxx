// The native servers the JavaScript small-query bench runs against, in a process of their own: a
// key-value server whose cluster map names an HTTP server as the analytics node, and that HTTP
// server, answering every request with one small query response (five rows and the metadata) over
// keep-alive. Prints {"keyValuePort":…,"httpPort":…} on a line once both listen, then serves until
// its standard input closes, and on exit prints the CPU its server threads used.
//
//   bench_small_result_server [--threads 4]

#include "bench/support/native_server.hxx"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {
using tarnwick::bench::native_server;
using tarnwick::bench::native_server_content;
using tarnwick::bench::server_protocol;

constexpr int result_rows = 5;

std::string
small_response()
{
  std::string rows{};
  for (int k = 0; k < result_rows; ++k) {
    rows += fmt::format(R"({}{{"id":"item-{}","score":{},"label":"small row"}})", k == 0 ? "" : ",", k, 10 * k);
  }
  const auto document =
    fmt::format(R"({{"requestID":"small-query","signature":{{"*":"*"}},"results":[{}],"plans":{{}},)"
                R"("status":"success","metrics":{{"elapsedTime":"1.5ms","executionTime":"1.25ms",)"
                R"("resultCount":{},"resultSize":{},"processedObjects":{}}}}})",
                rows,
                result_rows,
                rows.size(),
                result_rows);
  return fmt::format("HTTP/1.1 200 OK\r\ncontent-type: application/json; charset=UTF-8\r\n"
                     "content-length: {}\r\nconnection: keep-alive\r\n\r\n{}",
                     document.size(),
                     document);
}
} // namespace

int
main(int argc, char** argv)
{
  std::size_t threads = 4;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0) {
      threads = static_cast<std::size_t>(std::strtoul(argv[i + 1], nullptr, 10));
    }
  }
  native_server http{ server_protocol::http, threads, native_server_content{ small_response(), 0, {} } };
  native_server key_value{ server_protocol::key_value, 1, native_server_content{ {}, http.port(), {} } };
  std::printf("{\"keyValuePort\":%u,\"httpPort\":%u}\n", unsigned{ key_value.port() }, unsigned{ http.port() });
  std::fflush(stdout);
  char ignored[256];
  while (::read(STDIN_FILENO, ignored, sizeof(ignored)) > 0) {
  }
  std::printf("{\"serverCpuMs\":%.1f}\n", static_cast<double>(http.cpu_ns() + key_value.cpu_ns()) / 1e6);
  return 0;
}
