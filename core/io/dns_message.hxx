#pragma once

// The DNS message format (RFC 1035) as far as an SRV lookup (RFC 2782) needs it: the query is
// written, the answer section's SRV records of class IN are read. No sockets here: the same bytes
// go out over UDP as they are and over TCP behind a 2-byte length prefix.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core::io::dns {
constexpr std::uint16_t srv_type = 33;
constexpr std::uint16_t in_class = 1;

// The most bytes a name may take on the wire, its labels' length octets and the closing zero
// included (RFC 1035, 2.3.4), and the most compression pointers followed while reading one name.
// Both bound what a hostile answer can make the reader do: a pointer loop ends at the second bound.
constexpr std::size_t max_name_size = 255;
constexpr std::size_t max_name_pointers = 128;

struct dns_header
{
  std::uint16_t id{ 0 };
  std::uint8_t qr{ 0 };
  std::uint8_t opcode{ 0 };
  bool aa{ false };
  bool tc{ false };
  bool rd{ true };
  bool ra{ false };
  std::uint8_t rcode{ 0 };
  std::uint16_t qdcount{ 0 };
  std::uint16_t ancount{ 0 };
  std::uint16_t nscount{ 0 };
  std::uint16_t arcount{ 0 };

  bool operator==(const dns_header& other) const;
};

// A label is a byte string without its length octet and without dots.
using dns_labels = std::vector<std::string>;

struct dns_question
{
  dns_labels qname{};
  std::uint16_t qtype{ srv_type };
  std::uint16_t qclass{ in_class };

  bool operator==(const dns_question& other) const;
};

struct dns_srv_answer
{
  dns_labels name{};
  std::uint16_t type{ srv_type };
  std::uint16_t rr_class{ in_class };
  std::uint32_t ttl{ 0 };
  std::uint16_t priority{ 0 };
  std::uint16_t weight{ 0 };
  std::uint16_t port{ 0 };
  dns_labels target{};

  bool operator==(const dns_srv_answer& other) const;
};

struct dns_message
{
  dns_header header{};
  std::vector<dns_question> questions{};
  std::vector<dns_srv_answer> answers{};
};

// The header and the questions; QDCOUNT is the number of questions, the other counts are 0 and
// no record is written. Labels are written as given (neither the 63-byte label limit nor the
// name limit is checked here). Never fails.
[[nodiscard]] std::vector<std::byte>
encode_dns_message(const dns_message& message);

// One whole message (a datagram, or the bytes after a TCP length prefix). Empty when the message
// is malformed: shorter than its header, a count, name, pointer or RDLENGTH leading past its end,
// a name longer than max_name_size, or more than max_name_pointers pointers in one name.
// Records of another type or class are skipped; authority and additional sections are not read.
[[nodiscard]] std::optional<dns_message>
decode_dns_message(const std::byte* data, std::size_t size);

[[nodiscard]] std::optional<dns_message>
decode_dns_message(const std::vector<std::byte>& bytes);
} // namespace tarnwick::core::io::dns
