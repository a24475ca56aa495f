/*
 * Serialises a JSON value by walking it with an explicit stack and sending events to a writer that
 * appends text to a caller's buffer. Commas depend on one flag shared by the whole nesting:
 * opening a container or writing a key sets it, and the event sent after a finished element or
 * member clears it, so the order of events matters. Text appended before an exception stays in the
 * buffer.
 */
#include "core/utils/json_writer.hxx"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

namespace tarnwick::core::utils::json {
namespace {
// The two overloads are what lets one writer template serve both buffer types; another buffer type
// would need its own.
void
append_bytes(std::vector<std::byte>& output, std::string_view bytes)
{
  const auto* begin = reinterpret_cast<const std::byte*>(bytes.data());
  output.insert(output.end(), begin, begin + bytes.size());
}

void
append_bytes(std::string& output, std::string_view bytes)
{
  output.append(bytes);
}

// Integers and doubles through std::to_chars; 32 bytes hold any of them.
template<typename T>
std::string_view
format_number(std::array<char, 32>& buffer, T v)
{
  // The view returned points into the caller's buffer, which must outlive its use; std::to_chars
  // adds no terminating null.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v);
  if (ec != std::errc{}) {
    throw std::runtime_error("unable to format JSON number");
  }
  return { buffer.data(), static_cast<std::size_t>(end - buffer.data()) };
}
} // namespace

template<typename Buffer>
void
compact_writer<Buffer>::next()
{
  // Runs before every value and key. For [1,2] the flag is true at 1, element() clears it, and 2
  // then gets its comma.
  if (!first_) {
    append(',');
  }
}

template<typename Buffer>
void
compact_writer<Buffer>::append(std::string_view bytes)
{
  append_bytes(output_, bytes);
}

template<typename Buffer>
void
compact_writer<Buffer>::append(char c)
{
  append_bytes(output_, std::string_view{ &c, 1 });
}

template<typename Buffer>
void
compact_writer<Buffer>::null()
{
  next();
  append("null");
}

template<typename Buffer>
void
compact_writer<Buffer>::boolean(bool v)
{
  next();
  append(v ? std::string_view{ "true" } : std::string_view{ "false" });
}

template<typename Buffer>
void
compact_writer<Buffer>::number(std::int64_t v)
{
  next();
  std::array<char, 32> buffer{};
  append(format_number(buffer, v));
}

template<typename Buffer>
void
compact_writer<Buffer>::number(std::uint64_t v)
{
  next();
  std::array<char, 32> buffer{};
  append(format_number(buffer, v));
}

template<typename Buffer>
void
compact_writer<Buffer>::number(double v)
{
  next();
  // std::to_chars would format these as "inf" or "nan", which JSON has no form for.
  if (!std::isfinite(v)) {
    throw std::runtime_error("non-finite double value invalid for JSON string representation");
  }
  std::array<char, 32> buffer{};
  auto text = format_number(buffer, v);
  append(text);
  // A double never reads back as an integer: "1" becomes "1.0", "-0" becomes "-0.0".
  if (text.find_first_of(".e") == std::string_view::npos) {
    append(".0");
  }
}

template<typename Buffer>
void
compact_writer<Buffer>::string(std::string_view v)
{
  next();
  append('"');
  write_escaped(v);
  append('"');
}

template<typename Buffer>
void
compact_writer<Buffer>::binary()
{
  throw std::runtime_error("binary data invalid for JSON string representation");
}

template<typename Buffer>
void
compact_writer<Buffer>::begin_array()
{
  next();
  append('[');
  first_ = true;
}

template<typename Buffer>
void
compact_writer<Buffer>::element()
{
  // Must follow each finished element, even an empty container: in [[],1] the inner array leaves
  // the flag true, and without this call 1 would lose its comma.
  first_ = false;
}

template<typename Buffer>
void
compact_writer<Buffer>::end_array()
{
  append(']');
}

template<typename Buffer>
void
compact_writer<Buffer>::begin_object()
{
  next();
  append('{');
  first_ = true;
}

template<typename Buffer>
void
compact_writer<Buffer>::key(std::string_view v)
{
  next();
  append('"');
  write_escaped(v);
  append("\":");
  // The value after the colon also calls next(), so the flag is set again to keep a comma from
  // appearing between key and value.
  first_ = true;
}

template<typename Buffer>
void
compact_writer<Buffer>::member()
{
  first_ = false;
}

template<typename Buffer>
void
compact_writer<Buffer>::end_object()
{
  append('}');
}

template<typename Buffer>
void
compact_writer<Buffer>::write_escaped(std::string_view text)
{
  // Unescaped bytes are copied in runs instead of one at a time. For a, line feed, b the run "a"
  // is flushed at index 1, then the two-character escape, and run_start becomes 2, leaving "b" for
  // the final append.
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because with a signed char the bytes from 0x80 up would be negative and pass the <
    // 0x20 test below.
    const auto byte = static_cast<unsigned char>(text[i]);
    std::string_view escape{};
    char unicode[6] = { '\\', 'u', '0', '0', 0, 0 };
    switch (byte) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case 0x08:
        escape = "\\b";
        break;
      case 0x09:
        escape = "\\t";
        break;
      case 0x0a:
        escape = "\\n";
        break;
      case 0x0c:
        escape = "\\f";
        break;
      case 0x0d:
        escape = "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          unicode[4] = hex_digits[byte >> 4];
          unicode[5] = hex_digits[byte & 0x0f];
          escape = std::string_view{ unicode, sizeof(unicode) };
        }
        break;
    }
    if (escape.empty()) {
      continue;
    }
    append(text.substr(run_start, i - run_start));
    append(escape);
    run_start = i + 1;
  }
  append(text.substr(run_start));
}

// The member definitions live in this file only and the header declares these instantiations
// extern, so a writer for another buffer type must be instantiated here too.
template class compact_writer<std::vector<std::byte>>;
template class compact_writer<std::string>;

namespace {
[[noreturn]] void
throw_uninitialized()
{
  throw std::logic_error("unable to produce events from uninitialized values");
}

// One open array or object of the walk: the position of its next element or member.
struct open_container
{
  bool is_object;
  bool started{ false };
  nlohmann::json::array_t::const_iterator next_element{};
  nlohmann::json::array_t::const_iterator end_element{};
  nlohmann::json::object_t::const_iterator next_member{};
  nlohmann::json::object_t::const_iterator end_member{};
};

// Holds iterators into `root`, which must stay alive and unchanged until the walk returns. Depth
// costs heap memory in `stack`, not call frames.
template<typename Writer>
void
walk(const nlohmann::json& root, Writer& writer)
{
  std::vector<open_container> stack;

  // Writes a scalar, or opens a container and pushes it.
  auto start = [&](const nlohmann::json& v) {
    using t = nlohmann::json::value_t;
    switch (v.type()) {
      case t::null:
        writer.null();
        return;
      case t::boolean:
        writer.boolean(v.get_ref<const nlohmann::json::boolean_t&>());
        return;
      case t::number_integer:
        writer.number(static_cast<std::int64_t>(v.get_ref<const nlohmann::json::number_integer_t&>()));
        return;
      case t::number_unsigned:
        writer.number(static_cast<std::uint64_t>(v.get_ref<const nlohmann::json::number_unsigned_t&>()));
        return;
      case t::number_float:
        writer.number(static_cast<double>(v.get_ref<const nlohmann::json::number_float_t&>()));
        return;
      case t::string:
        writer.string(v.get_ref<const nlohmann::json::string_t&>());
        return;
      case t::binary:
        // Does not return, so control cannot run on into the array case.
        writer.binary();
      case t::array: {
        const auto& elements = v.get_ref<const nlohmann::json::array_t&>();
        writer.begin_array();
        open_container c{ false };
        c.next_element = elements.begin();
        c.end_element = elements.end();
        stack.push_back(c);
        return;
      }
      case t::object: {
        const auto& members = v.get_ref<const nlohmann::json::object_t&>();
        writer.begin_object();
        open_container c{ true };
        c.next_member = members.begin();
        c.end_member = members.end();
        stack.push_back(c);
        return;
      }
      // Leaves the switch and reaches the throw below, as would a type value matching no case.
      case t::discarded:
        break;
    }
    throw_uninitialized();
  };

  start(root);
  while (!stack.empty()) {
    // `start` may push and so move the stack: take what is needed from `top` before calling it.
    auto& top = stack.back();
    if (top.is_object) {
      // A child container is written over many turns, so its end is reported late: only when its
      // parent is on top again. `started` skips the report on the first visit, when no member has
      // been written.
      if (top.started) {
        writer.member();
      }
      if (top.next_member == top.end_member) {
        writer.end_object();
        stack.pop_back();
        continue;
      }
      // The iterator moves on before start() runs, since `top` may dangle afterwards. `name` and
      // `member` refer to the JSON value and not to the stack, so they remain valid.
      const auto& [name, member] = *top.next_member++;
      top.started = true;
      writer.key(name);
      start(member);
    } else {
      if (top.started) {
        writer.element();
      }
      if (top.next_element == top.end_element) {
        writer.end_array();
        stack.pop_back();
        continue;
      }
      const auto& element = *top.next_element++;
      top.started = true;
      start(element);
    }
  }
}
} // namespace

// These plain overloads keep the walk template and the full nlohmann header out of
// json_writer.hxx, which includes only the forward declarations.
void
produce_events(const nlohmann::json& v, to_byte_vector& writer)
{
  walk(v, writer);
}

void
produce_events(const nlohmann::json& v, to_text& writer)
{
  walk(v, writer);
}
} // namespace tarnwick::core::utils::json
