// DNS messages: decoding never reads outside the bytes, every decoded name keeps to the bounds
// (labels of 1 to 63 bytes, at most 255 bytes on the wire), and a decoded message's header and
// questions survive encoding and decoding again unchanged.

#include "core/io/dns_message.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <vector>

namespace {
using namespace tarnwick::core::io::dns;
using tarnwick::fuzz::check;

bool
within_bounds(const dns_labels& labels)
{
  std::size_t wire_size = 1;
  for (const auto& label : labels) {
    if (label.empty() || label.size() > 63) {
      return false;
    }
    wire_size += label.size() + 1;
  }
  return wire_size <= max_name_size;
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data),
                                     reinterpret_cast<const std::byte*>(data) + size);
  const auto decoded = decode_dns_message(bytes);
  if (!decoded) {
    return 0;
  }
  check(decoded->questions.size() == decoded->header.qdcount, "every announced question is read");
  check(decoded->answers.size() <= decoded->header.ancount, "no more answers than announced");
  for (const auto& q : decoded->questions) {
    check(within_bounds(q.qname), "question names keep to the bounds");
  }
  for (const auto& a : decoded->answers) {
    check(a.type == srv_type && a.rr_class == in_class, "only SRV records of class IN are kept");
    check(within_bounds(a.name) && within_bounds(a.target), "answer names keep to the bounds");
  }

  dns_message questions_only{ decoded->header, decoded->questions, {} };
  const auto again = decode_dns_message(encode_dns_message(questions_only));
  check(again.has_value(), "an encoded message decodes");
  auto expected = decoded->header;
  expected.ancount = 0;
  expected.nscount = 0;
  expected.arcount = 0;
  check(again->header == expected, "the header survives encoding");
  check(again->questions == decoded->questions, "the questions survive encoding");
  check(again->answers.empty(), "no answer is written");
  return 0;
}
