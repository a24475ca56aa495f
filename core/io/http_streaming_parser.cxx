#include "core/io/http_streaming_parser.hxx"

#include "core/io/http_head_assembler.hxx"

#include <llhttp.h>

namespace tarnwick::core::io {
// llhttp's callback table and parser object, with the header piece being joined: everything
// that belongs to the position in the byte stream rather than to what has been parsed.
struct http_streaming_parser_state
{
  llhttp_settings_t settings{};
  llhttp_t parser{};
  detail::http_head_assembler head{};

  explicit http_streaming_parser_state(http_streaming_parser* owner)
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

  void init(http_streaming_parser* owner)
  {
    llhttp_init(&parser, HTTP_RESPONSE, &settings);
    head.clear();
    parser.data = owner;
  }

  static http_streaming_parser& owner(llhttp_t* p) { return *static_cast<http_streaming_parser*>(p->data); }

  static int on_status(llhttp_t* p, const char* at, std::size_t length)
  {
    auto& self = owner(p);
    self.status_message.append(at, length);
    self.status_code = static_cast<std::uint32_t>(llhttp_get_status_code(p));
    return 0;
  }

  static int on_status_complete(llhttp_t* p)
  {
    owner(p).status_code = static_cast<std::uint32_t>(llhttp_get_status_code(p));
    return 0;
  }

  static int on_header_field(llhttp_t* p, const char* at, std::size_t length)
  {
    auto& self = owner(p);
    self.state_->head.field_piece(self.header_field, { at, length });
    return 0;
  }

  static int on_header_field_complete(llhttp_t* p)
  {
    owner(p).state_->head.field_complete();
    return 0;
  }

  static int on_header_value(llhttp_t* p, const char* at, std::size_t length)
  {
    owner(p).state_->head.value_piece({ at, length });
    return 0;
  }

  static int on_header_value_complete(llhttp_t* p)
  {
    auto& self = owner(p);
    self.state_->head.value_complete(self.headers, self.header_field);
    return 0;
  }

  static int on_headers_complete(llhttp_t* p)
  {
    auto& self = owner(p);
    self.status_code = static_cast<std::uint32_t>(llhttp_get_status_code(p));
    self.headers_complete = true;
    return 0;
  }

  static int on_body(llhttp_t* p, const char* at, std::size_t length)
  {
    owner(p).body_chunk.append(at, length);
    return 0;
  }

  static int on_message_complete(llhttp_t* p)
  {
    owner(p).complete = true;
    return 0;
  }
};

http_streaming_parser::http_streaming_parser()
  : state_{ std::make_shared<http_streaming_parser_state>(this) }
{
}

http_streaming_parser::~http_streaming_parser() = default;

http_streaming_parser::http_streaming_parser(http_streaming_parser&& other) noexcept
{
  take_parsed(other);
}

http_streaming_parser&
http_streaming_parser::operator=(http_streaming_parser&& other) noexcept
{
  if (this != &other) {
    take_parsed(other);
    if (!state_ && other.state_) {
      state_ = std::move(other.state_);
      state_->parser.data = this;
    }
  }
  return *this;
}

void
http_streaming_parser::take_parsed(http_streaming_parser& other) noexcept
{
  status_code = other.status_code;
  status_message = std::move(other.status_message);
  headers = std::move(other.headers);
  body_chunk = std::move(other.body_chunk);
  header_field = std::move(other.header_field);
  headers_complete = other.headers_complete;
  complete = other.complete;
}

http_parser::feed_result
http_streaming_parser::feed(std::string_view bytes)
{
  if (!state_) {
    return { true, complete, headers_complete, "HPE_INTERNAL" };
  }
  if (llhttp_execute(&state_->parser, bytes.data(), bytes.size()) != HPE_OK) {
    return { true, complete, headers_complete, error_name() };
  }
  return { false, complete, headers_complete, {} };
}

std::string
http_streaming_parser::error_name() const
{
  if (!state_) {
    return "HPE_INTERNAL";
  }
  return llhttp_errno_name(llhttp_get_errno(&state_->parser));
}

void
http_streaming_parser::reset()
{
  status_code = 0;
  status_message.clear();
  headers.clear();
  body_chunk.clear();
  header_field.clear();
  headers_complete = false;
  complete = false;
  if (state_) {
    state_->init(this);
  } else {
    state_ = std::make_shared<http_streaming_parser_state>(this);
  }
}
} // namespace tarnwick::core::io
