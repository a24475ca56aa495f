/*
 * Turns a DNS query into its wire form and a received message back into a struct. The encoder
 * measures the questions first and then fills a buffer of exactly that size. The decoder moves one
 * bounds-checked reader through header, questions and answers in wire order, keeps only the SRV
 * answers, and returns nothing at all if a field does not fit. Authority and additional records
 * are left unread.
 */
#include "core/io/dns_message.hxx"

namespace tarnwick::core::io::dns {
namespace {
// Six fields of 16 bits: ID, flags and four counts.
constexpr std::size_t header_size = 12;
// A record's fixed part after its owner name: TYPE, CLASS, TTL and RDLENGTH.
constexpr std::size_t record_fixed_size = 10;
// The smallest record on the wire: a root owner name and the fixed part.
constexpr std::size_t smallest_record_size = 1 + record_fixed_size;

// Writes high byte first: 0x1234 becomes 0x12, 0x34. The caller has to ensure that at + 1 lies
// inside the buffer.
void
put_u16(std::vector<std::byte>& out, std::size_t at, std::uint16_t value)
{
  out[at] = static_cast<std::byte>(value >> 8U);
  out[at + 1] = static_cast<std::byte>(value & 0xffU);
}

// Bounds-checked reading of one message.
class reader
{
public:
  // The reader does not own the bytes, which must outlive it. position_ never passes size_, so
  // remaining() cannot wrap around.
  reader(const std::byte* data, std::size_t size)
    : data_{ data }
    , size_{ size }
  {
  }

  [[nodiscard]] std::size_t position() const { return position_; }
  [[nodiscard]] std::size_t remaining() const { return size_ - position_; }

  bool skip(std::size_t count)
  {
    if (count > remaining()) {
      return false;
    }
    position_ += count;
    return true;
  }

  // Reads high byte first: 0x01, 0x2c gives 300. On failure neither the position nor the value
  // changes.
  bool u16(std::uint16_t& value)
  {
    if (remaining() < 2) {
      return false;
    }
    value = static_cast<std::uint16_t>((octet(position_) << 8U) | octet(position_ + 1));
    position_ += 2;
    return true;
  }

  bool u32(std::uint32_t& value)
  {
    std::uint16_t high = 0;
    std::uint16_t low = 0;
    // All four bytes are checked first, so a short message does not leave the position in the
    // middle of the value.
    if (remaining() < 4 || !u16(high) || !u16(low)) {
      return false;
    }
    value = (static_cast<std::uint32_t>(high) << 16U) | low;
    return true;
  }

  // A name at the current position, following compression pointers; the position ends after the
  // name's zero octet, or two bytes after its first pointer.
  bool name(dns_labels& labels)
  {
    labels.clear();
    // The walk uses its own offset and position_ moves only on success. After a failure, labels
    // may hold the part read so far.
    std::size_t at = position_;
    std::optional<std::size_t> resume_at{};
    std::size_t pointers = 0;
    std::size_t wire_size = 1; // the closing zero octet
    for (;;) {
      if (at >= size_) {
        return false;
      }
      const auto length = octet(at);
      if (length == 0) {
        break;
      }
      if ((length & 0xc0U) == 0) {
        // Counts the name as if written without compression: "node" and "com" give 1 + 5 + 4 = 10.
        // Names put together through pointers are thus held to the same limit.
        wire_size += length + 1U;
        if (wire_size > max_name_size || length > size_ - at - 1) {
          return false;
        }
        labels.emplace_back(reinterpret_cast<const char*>(data_ + at + 1), length);
        at += length + 1U;
        continue;
      }
      // a length octet of 64 or more begins a pointer: only its 14 low bits count
      if (at + 1 >= size_ || ++pointers > max_name_pointers) {
        return false;
      }
      if (!resume_at) {
        // Only the first pointer sets this, because the record goes on behind it, wherever later
        // pointers lead.
        resume_at = at + 2;
      }
      // The bytes 0xc0, 0x0c give offset 12, the first byte after the header.
      at = ((length & 0x3fU) << 8U) | octet(at + 1);
    }
    // Without a pointer, at stands on the zero octet and reading goes on one byte later. With a
    // first pointer at 40 it goes on at 42.
    position_ = resume_at.value_or(at + 1);
    return true;
  }

private:
  [[nodiscard]] unsigned octet(std::size_t at) const { return std::to_integer<unsigned>(data_[at]); }

  const std::byte* data_;
  std::size_t size_;
  std::size_t position_{ 0 };
};
} // namespace

bool
dns_header::operator==(const dns_header& other) const
{
  return id == other.id && qr == other.qr && opcode == other.opcode && aa == other.aa && tc == other.tc &&
         rd == other.rd && ra == other.ra && rcode == other.rcode && qdcount == other.qdcount &&
         ancount == other.ancount && nscount == other.nscount && arcount == other.arcount;
}

bool
dns_question::operator==(const dns_question& other) const
{
  return qname == other.qname && qtype == other.qtype && qclass == other.qclass;
}

bool
dns_srv_answer::operator==(const dns_srv_answer& other) const
{
  return name == other.name && type == other.type && rr_class == other.rr_class && ttl == other.ttl &&
         priority == other.priority && weight == other.weight && port == other.port && target == other.target;
}

// Writes the header and the questions; answers in the message are ignored.
std::vector<std::byte>
encode_dns_message(const dns_message& message)
{
  std::size_t size = header_size;
  for (const auto& question : message.questions) {
    for (const auto& label : question.qname) {
      size += label.size() + 1;
    }
    // The closing zero octet, then type and class. Labels of 4, 4, 7 and 3 bytes give 22 + 5, so
    // with the header 39 bytes. This sum has to match the writes below, which do not check the
    // buffer's end.
    size += 1 + 4;
  }
  std::vector<std::byte> out(size);
  const auto& h = message.header;
  // A query with only rd set gives 0x0100. The masks keep a too large opcode or rcode from
  // spilling into neighbouring bits.
  const auto flags = static_cast<std::uint16_t>(
    ((h.qr & 1U) << 15U) | ((h.opcode & 0x0fU) << 11U) | (static_cast<unsigned>(h.aa) << 10U) |
    (static_cast<unsigned>(h.tc) << 9U) | (static_cast<unsigned>(h.rd) << 8U) | (static_cast<unsigned>(h.ra) << 7U) |
    (h.rcode & 0x0fU));
  put_u16(out, 0, h.id);
  put_u16(out, 2, flags);
  // Taken from the list, not from the header's qdcount. The other three counts stay zero from the
  // buffer's initialisation.
  put_u16(out, 4, static_cast<std::uint16_t>(message.questions.size()));
  std::size_t at = header_size;
  for (const auto& question : message.questions) {
    for (const auto& label : question.qname) {
      // a label longer than 255 bytes keeps the low byte of its length, as the encoder checks nothing
      out[at++] = static_cast<std::byte>(label.size() & 0xffU);
      for (const char c : label) {
        out[at++] = static_cast<std::byte>(c);
      }
    }
    out[at++] = std::byte{ 0 };
    put_u16(out, at, question.qtype);
    put_u16(out, at + 2, question.qclass);
    at += 4;
  }
  return out;
}

std::optional<dns_message>
decode_dns_message(const std::byte* data, std::size_t size)
{
  if (data == nullptr || size < header_size) {
    return std::nullopt;
  }
  reader in{ data, size };
  dns_message message{};
  auto& h = message.header;
  std::uint16_t flags = 0;
  if (!in.u16(h.id) || !in.u16(flags) || !in.u16(h.qdcount) || !in.u16(h.ancount) || !in.u16(h.nscount) ||
      !in.u16(h.arcount)) {
    return std::nullopt;
  }
  // The reverse of the encoder's shifts: 0x8180 gives qr 1, rd and ra set, and rcode 0.
  h.qr = static_cast<std::uint8_t>((flags >> 15U) & 1U);
  h.opcode = static_cast<std::uint8_t>((flags >> 11U) & 0x0fU);
  h.aa = ((flags >> 10U) & 1U) != 0;
  h.tc = ((flags >> 9U) & 1U) != 0;
  h.rd = ((flags >> 8U) & 1U) != 0;
  h.ra = ((flags >> 7U) & 1U) != 0;
  h.rcode = static_cast<std::uint8_t>(flags & 0x0fU);

  // Questions have to be read even if unused, since their length varies and the answers begin
  // right after them.
  for (std::uint16_t i = 0; i < h.qdcount; ++i) {
    dns_question question{};
    if (!in.name(question.qname) || !in.u16(question.qtype) || !in.u16(question.qclass)) {
      return std::nullopt;
    }
    message.questions.emplace_back(std::move(question));
  }
  // a count the remaining bytes cannot hold is not reserved for
  message.answers.reserve(std::min<std::size_t>(h.ancount, in.remaining() / smallest_record_size));
  for (std::uint16_t i = 0; i < h.ancount; ++i) {
    dns_srv_answer answer{};
    std::uint16_t rdlength = 0;
    if (!in.name(answer.name) || !in.u16(answer.type) || !in.u16(answer.rr_class) || !in.u32(answer.ttl) ||
        !in.u16(rdlength)) {
      return std::nullopt;
    }
    // Records of other types are skipped by their RDLENGTH, so answers can hold fewer entries than
    // ancount says.
    if (answer.rr_class == in_class && answer.type == srv_type) {
      // the target name is read from the seventh byte of RDATA; RDLENGTH is not used further
      if (!in.u16(answer.priority) || !in.u16(answer.weight) || !in.u16(answer.port) || !in.name(answer.target)) {
        return std::nullopt;
      }
      message.answers.emplace_back(std::move(answer));
    } else if (!in.skip(rdlength)) {
      return std::nullopt;
    }
  }
  return message;
}

// An empty vector is rejected like any message shorter than the header.
std::optional<dns_message>
decode_dns_message(const std::vector<std::byte>& bytes)
{
  return decode_dns_message(bytes.data(), bytes.size());
}
} // namespace tarnwick::core::io::dns
