#pragma once

#include "core/io/http_head_assembler.hxx"

#include <llhttp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::core::io::detail {
// llhttp's callback table and parser object for a response parser `Owner`, together with the
// header piece being joined: everything that belongs to the position in the byte stream rather
// than to what has been parsed. Owners keep it on the heap so that the llhttp object never moves;
// the parser's user data points at the owner.
//
// `Derived` is the owner's state type (the owner's friend) and says where the parsed pieces go:
//   static Derived& state_of(Owner&);                  the owner's state
//   static auto& parsed_head(Owner&);                  what holds status_code, status_message and headers
//   static void body_bytes(Owner&, std::string_view);  takes body bytes
//   static void headers_done(Owner&);                  the status line and headers have ended
template<typename Owner, typename Derived>
struct llhttp_parser_state
{
  llhttp_settings_t settings{};
  llhttp_t parser{};
  http_head_assembler head{};

  explicit llhttp_parser_state(Owner* owner)
  {
    llhttp_settings_init(&settings);
    settings.on_status = on_status;
    settings.on_status_complete = on_status_complete;
    settings.on_header_field = on_header_field;
    settings.on_header_field_complete = on_header_field_complete;
    settings.on_header_value = on_header_value;
    settings.on_header_value_complete = on_header_value_complete;
    settings.on_headers_complete = on_headers_complete;
    settings.on_body = on_body;
    settings.on_message_complete = on_message_complete;
    init(owner);
  }

  void init(Owner* owner)
  {
    llhttp_init(&parser, HTTP_RESPONSE, &settings);
    head.clear();
    // llhttp_init clears the user data
    parser.data = owner;
  }

  // Runs llhttp over the bytes; false when it stopped on an error.
  bool execute(std::string_view bytes) { return llhttp_execute(&parser, bytes.data(), bytes.size()) == HPE_OK; }

  // llhttp's name of the current error ("HPE_OK" when there is none).
  [[nodiscard]] std::string error_name() const { return llhttp_errno_name(llhttp_get_errno(&parser)); }

private:
  static Owner& owner(llhttp_t* p) { return *static_cast<Owner*>(p->data); }

  static std::uint32_t status_code(llhttp_t* p) { return static_cast<std::uint32_t>(llhttp_get_status_code(p)); }

  static int on_status(llhttp_t* p, const char* at, std::size_t length)
  {
    auto& parsed = Derived::parsed_head(owner(p));
    parsed.status_message.append(at, length);
    parsed.status_code = status_code(p);
    return 0;
  }

  static int on_status_complete(llhttp_t* p)
  {
    Derived::parsed_head(owner(p)).status_code = status_code(p);
    return 0;
  }

  static int on_header_field(llhttp_t* p, const char* at, std::size_t length)
  {
    auto& self = owner(p);
    Derived::state_of(self).head.field_piece(self.header_field, { at, length });
    return 0;
  }

  static int on_header_field_complete(llhttp_t* p)
  {
    Derived::state_of(owner(p)).head.field_complete();
    return 0;
  }

  static int on_header_value(llhttp_t* p, const char* at, std::size_t length)
  {
    Derived::state_of(owner(p)).head.value_piece({ at, length });
    return 0;
  }

  static int on_header_value_complete(llhttp_t* p)
  {
    auto& self = owner(p);
    Derived::state_of(self).head.value_complete(Derived::parsed_head(self).headers, self.header_field);
    return 0;
  }

  static int on_headers_complete(llhttp_t* p)
  {
    auto& self = owner(p);
    // a status line without reason phrase has no status text
    Derived::parsed_head(self).status_code = status_code(p);
    Derived::headers_done(self);
    return 0;
  }

  static int on_body(llhttp_t* p, const char* at, std::size_t length)
  {
    Derived::body_bytes(owner(p), { at, length });
    return 0;
  }

  static int on_message_complete(llhttp_t* p)
  {
    owner(p).complete = true;
    return 0;
  }
};
} // namespace tarnwick::core::io::detail
