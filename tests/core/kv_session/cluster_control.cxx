/*
 * Sends one operation to the test cluster over a fresh blocking loopback socket and returns the
 * parsed JSON reply. The request is written whole, the reply is read until the peer closes, and a
 * chunked body is joined before parsing. A failed connect, a failed send and a JSON reply whose
 * status is not 200 each throw std::runtime_error.
 */
#include "cluster_control.hxx"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tarnwick::test {
nlohmann::json
cluster_control(const std::string& control_url, const std::string& operation, const nlohmann::json& arguments)
{
  // control_url is "http://127.0.0.1:PORT"
  const auto colon = control_url.rfind(':');
  const auto port = static_cast<std::uint16_t>(std::atoi(control_url.c_str() + colon + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot reach the test cluster's control port");
  }
  const std::string body = arguments.dump();
  const std::string request = "POST /control/" + operation +
                              " HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-type: application/json\r\n" +
                              "connection: close\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t sent = 0;
  // send may take part of the buffer, so the loop resumes at the first unsent byte.
  while (sent < request.size()) {
    const auto n = ::send(fd, request.data() + sent, request.size() - sent, 0);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("control request not sent");
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string response;
  char buffer[4096];
  for (;;) {
    const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
    // Zero means the peer closed, which ends the reply because the request asked for connection:
    // close.
    if (n <= 0) {
      break;
    }
    response.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto head_end = response.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    throw std::runtime_error("malformed control response");
  }
  std::string payload = response.substr(head_end + 4);
  if (response.find("chunked") != std::string::npos && response.find("chunked") < head_end) {
    std::string joined;
    // Each chunk is a hex size line, the data and a CRLF. For "5\r\nhello\r\n0\r\n\r\n" the size
    // line ends at 1, the data starts at 3 and pos moves to 10, where size 0 ends the loop.
    std::size_t pos = 0;
    for (;;) {
      const auto line_end = payload.find("\r\n", pos);
      const auto size = std::stoul(payload.substr(pos, line_end - pos), nullptr, 16);
      if (size == 0) {
        break;
      }
      joined += payload.substr(line_end + 2, size);
      pos = line_end + 2 + size + 2;
    }
    payload = joined;
  }
  auto result = nlohmann::json::parse(payload);
  if (response.rfind("HTTP/1.1 200", 0) != 0) {
    throw std::runtime_error("control operation " + operation + " failed: " + payload);
  }
  return result;
}
} // namespace tarnwick::test
