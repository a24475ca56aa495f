#pragma once

// Wire bytes of DNS messages built by hand, for answers the encoder cannot write.

#include "core/io/dns_message.hxx"

#include <cstddef>
#include <cstdint>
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
} // namespace tarnwick::test
