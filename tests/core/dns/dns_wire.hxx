#pragma once

// Wire bytes of DNS messages built by hand, for answers the encoder cannot write, and the SRV
// answers a scripted nameserver sends back.

#include "core/io/dns_message.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test {
// Builds wire bytes from numbers, text and names, for hand-made answers.
struct dns_wire
{
  std::vector<std::byte> out{};

  dns_wire& u8(unsigned v)
  {
    out.push_back(static_cast<std::byte>(v));
    return *this;
  }
  dns_wire& u16(unsigned v) { return u8((v >> 8U) & 0xffU).u8(v & 0xffU); }
  dns_wire& u32(std::uint32_t v) { return u16(v >> 16U).u16(v & 0xffffU); }
  dns_wire& label(const std::string& text)
  {
    u8(static_cast<unsigned>(text.size()));
    for (const char c : text) {
      u8(static_cast<unsigned char>(c));
    }
    return *this;
  }
  // labels and the closing zero octet
  dns_wire& name(const std::vector<std::string>& labels)
  {
    for (const auto& l : labels) {
      label(l);
    }
    return u8(0);
  }
  dns_wire& pointer(unsigned offset, unsigned high_bits = 0xc0)
  {
    return u8(high_bits | (offset >> 8U)).u8(offset & 0xffU);
  }
  dns_wire& header(unsigned id, unsigned flags, unsigned qd, unsigned an)
  {
    return u16(id).u16(flags).u16(qd).u16(an).u16(0).u16(0);
  }
  // the question every answer below refers to, at offset 12
  dns_wire& srv_question()
  {
    return name({ "_tarnwick", "_tcp", "db", "lan" }).u16(core::io::dns::srv_type).u16(core::io::dns::in_class);
  }
  // an SRV record's fixed part and RDATA up to the target, whose bytes the caller appends
  dns_wire& srv_fields(unsigned rdlength, unsigned priority, unsigned weight, unsigned port)
  {
    return u16(core::io::dns::srv_type)
      .u16(core::io::dns::in_class)
      .u32(300)
      .u16(rdlength)
      .u16(priority)
      .u16(weight)
      .u16(port);
  }
};
// One SRV record of an answer: target labels, port and priority (weight is always 0).
struct srv_record
{
  std::vector<std::string> target;
  std::uint16_t port;
  std::uint16_t priority{ 0 };
};

inline std::uint16_t
query_id(const std::vector<std::byte>& query)
{
  return static_cast<std::uint16_t>((std::to_integer<unsigned>(query.at(0)) << 8U) |
                                    std::to_integer<unsigned>(query.at(1)));
}

// An answer to `query` that repeats its question and holds the records; `id` replaces the query's.
inline std::vector<std::byte>
srv_answer(const std::vector<std::byte>& query,
           const std::vector<srv_record>& records,
           bool truncated = false,
           std::optional<std::uint16_t> id = std::nullopt)
{
  dns_wire w{};
  w.header(
    id.value_or(query_id(query)), 0x8180U | (truncated ? 0x0200U : 0U), 1, static_cast<unsigned>(records.size()));
  w.out.insert(w.out.end(), query.begin() + 12, query.end());
  for (const auto& r : records) {
    std::size_t name_size = 1;
    for (const auto& label : r.target) {
      name_size += 1 + label.size();
    }
    w.pointer(12).srv_fields(static_cast<unsigned>(6 + name_size), r.priority, 0, r.port).name(r.target);
  }
  return w.out;
}
} // namespace tarnwick::test
