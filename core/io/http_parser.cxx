#include "core/io/http_parser.hxx"

#include "core/io/http_head_assembler.hxx"

#include <llhttp.h>

namespace tarnwick::core::io {
// llhttp's callback table and parser object; on the heap so that the llhttp object never moves.
struct http_parser_state
{
  llhttp_settings_t settings{};
  llhttp_t parser{};
  detail::http_head_assembler head{};

  explicit http_parser_state(http_parser* owner)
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

  void init(http_parser* owner)
  {
    llhttp_init(&parser, HTTP_RESPONSE, &settings);
    head.clear();
    // llhttp_init clears the user data
    parser.data = owner;
  }

  static http_parser& owner(llhttp_t* p) { return *static_cast<http_parser*>(p->data); }

  static int on_status(llhttp_t* p, const char* at, std::size_t length)
  {
    auto& self = owner(p);
    self.response.status_message.append(at, length);
    self.response.status_code = static_cast<std::uint32_t>(llhttp_get_status_code(p));
    return 0;
  }

  static int on_status_complete(llhttp_t* p)
  {
    owner(p).response.status_code = static_cast<std::uint32_t>(llhttp_get_status_code(p));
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
    self.state_->head.value_complete(self.response.headers, self.header_field);
    return 0;
  }

  static int on_headers_complete(llhttp_t* p)
  {
    // a status line without reason phrase has no status text
    owner(p).response.status_code = static_cast<std::uint32_t>(llhttp_get_status_code(p));
    return 0;
  }

  static int on_body(llhttp_t* p, const char* at, std::size_t length)
  {
    owner(p).response.body.append({ at, length });
    return 0;
  }

  static int on_message_complete(llhttp_t* p)
  {
    owner(p).complete = true;
    return 0;
  }
};

http_parser::http_parser()
  : state_{ std::make_shared<http_parser_state>(this) }
{
}

http_parser::~http_parser() = default;

http_parser::http_parser(http_parser&& other) noexcept
  : response{ std::move(other.response) }
  , header_field{ std::move(other.header_field) }
  , complete{ other.complete }
  , state_{ std::move(other.state_) }
{
  if (state_) {
    state_->parser.data = this;
  }
}

http_parser&
http_parser::operator=(http_parser&& other) noexcept
{
  if (this != &other) {
    response = std::move(other.response);
    header_field = std::move(other.header_field);
    complete = other.complete;
    state_ = std::move(other.state_);
    if (state_) {
      state_->parser.data = this;
    }
  }
  return *this;
}

http_parser::feed_result
http_parser::feed(std::string_view bytes)
{
  if (!state_) {
    return { true, complete, false, "HPE_INTERNAL" };
  }
  if (llhttp_execute(&state_->parser, bytes.data(), bytes.size()) != HPE_OK) {
    return { true, complete, false, error_name() };
  }
  return { false, complete, false, {} };
}

std::string
http_parser::error_name() const
{
  if (!state_) {
    return "HPE_INTERNAL";
  }
  return llhttp_errno_name(llhttp_get_errno(&state_->parser));
}

void
http_parser::reset()
{
  complete = false;
  response = {};
  header_field.clear();
  if (state_) {
    state_->init(this);
  } else {
    state_ = std::make_shared<http_parser_state>(this);
  }
}
} // namespace tarnwick::core::io
