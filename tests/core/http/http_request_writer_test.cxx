/*
 * Compares the bytes of written HTTP requests with literal expected text. encode_http_request
 * returns a request as separate pieces with a keep-alive flag and writes the headers it adds into
 * the request; http_request_head_writer appends the same bytes to a caller's buffer and leaves the
 * request alone; for_each_request_piece cuts such a buffer into pieces again. The last test holds
 * the three against each other. The others cover header merging, host formatting, credentials,
 * refused input and the masking of credentials for the log.
 */
#include "core/error_codes.hxx"
#include "core/io/http_request_writer.hxx"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace {
using tarnwick::core::io::basic_authorization;
using tarnwick::core::io::encode_http_request;
using tarnwick::core::io::for_each_request_piece;
using tarnwick::core::io::http_request;
using tarnwick::core::io::http_request_head_writer;
using tarnwick::core::io::http_request_writer_context;
using tarnwick::core::io::mask_for_protocol_log;

// Built from pointer and length, so a NUL among the bytes is kept and does not end the string.
std::string
text_of(const std::vector<std::byte>& bytes)
{
  return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

// The inverse of text_of. std::byte does not convert from char implicitly, hence the cast for each
// character.
std::vector<std::byte>
bytes_of(const std::string& text)
{
  std::vector<std::byte> bytes;
  for (char c : text) {
    bytes.push_back(static_cast<std::byte>(c));
  }
  return bytes;
}

// Puts the pieces back to back, as they read on the wire. Where one piece ends and the next begins
// is lost, so tests that care about the cuts look at the pieces themselves.
std::string
joined(const std::vector<std::vector<std::byte>>& pieces)
{
  std::string out;
  for (const auto& piece : pieces) {
    out += text_of(piece);
  }
  return out;
}

// The arguments are taken by value and moved in: a table row passed here is copied and stays as
// written, so it can still be compared with the request afterwards.
http_request
make_request(std::string method, std::string path, std::map<std::string, std::string> headers, std::string body)
{
  http_request request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

// In order: user agent, user name, password, host and port. A sixth member, left out here, takes
// an authorization value made ahead.
const http_request_writer_context session{ "tw/1.0 (c/s)", "Quartermaster", "password", "127.0.0.1", "8095" };
// Has to match the credentials in session: it is the base64 form of user name, colon and password.
// Those 22 bytes give 32 characters, two of them padding. Change one constant without the other
// and the expected heads no longer fit.
const std::string admin_basic = "Basic UXVhcnRlcm1hc3RlcjpwYXNzd29yZA==";

// One request with the context it is sent under. expected is the complete text including the body,
// and keep_alive is the flag that must come back with the pieces.
struct wire_case
{
  const char* name;
  http_request_writer_context context;
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string expected;
  bool keep_alive;
};

TEST(HttpRequestWriter, WritesTheExactHead)
{
  // The host line comes right after the request line; the other headers, the request's and the
  // session's together, follow in byte order of their names. That is why "X-Upper" precedes
  // "accept": 'X' is 0x58 and 'a' is 0x61. The content-length of 24 is the size of the statement
  // body in bytes.
  const std::vector<wire_case> cases{
    { "get without body has no content-length",
      session,
      "GET",
      "/admin/ping",
      {},
      "",
      "GET /admin/ping HTTP/1.1\r\nhost: 127.0.0.1:8095\r\n"
      "authorization: " +
        admin_basic +
        "\r\n"
        "user-agent: tw/1.0 (c/s)\r\n"
        "\r\n",
      false },
    { "post with body: one sorted run of headers, then the body",
      session,
      "POST",
      "/api/v1/request",
      { { "content-type", "application/json" }, { "client-context-id", "ctx-1" }, { "connection", "keep-alive" } },
      R"({"statement":"SELECT 1"})",
      "POST /api/v1/request HTTP/1.1\r\nhost: 127.0.0.1:8095\r\n"
      "authorization: " +
        admin_basic +
        "\r\n"
        "client-context-id: ctx-1\r\n"
        "connection: keep-alive\r\n"
        "content-length: 24\r\n"
        "content-type: application/json\r\n"
        "user-agent: tw/1.0 (c/s)\r\n"
        "\r\n"
        R"({"statement":"SELECT 1"})",
      true },
    { "the request's own user-agent and authorization are replaced",
      session,
      "GET",
      "/",
      { { "user-agent", "curl/8" }, { "authorization", "Bearer abc" } },
      "",
      "GET / HTTP/1.1\r\nhost: 127.0.0.1:8095\r\n"
      "authorization: " +
        admin_basic +
        "\r\n"
        "user-agent: tw/1.0 (c/s)\r\n"
        "\r\n",
      false },
    { "empty credentials still send authorization; a two-byte body",
      { "ua", "", "", "::1", "8091" },
      "PUT",
      "/p?x=1",
      {},
      "{}",
      "PUT /p?x=1 HTTP/1.1\r\nhost: [::1]:8091\r\n"
      "authorization: Basic Og==\r\n"
      "content-length: 2\r\n"
      "user-agent: ua\r\n"
      "\r\n"
      "{}",
      false },
    { "names are written as stored, in byte order; only exact keep-alive counts",
      { "ua", "u", "p", "node1.example", "18095" },
      "DELETE",
      "/a%20b",
      { { "connection", "Keep-Alive" }, { "X-Upper", "v" }, { "accept", "*/*" } },
      "",
      "DELETE /a%20b HTTP/1.1\r\nhost: node1.example:18095\r\n"
      "X-Upper: v\r\n"
      "accept: */*\r\n"
      "authorization: Basic dTpw\r\n"
      "connection: Keep-Alive\r\n"
      "user-agent: ua\r\n"
      "\r\n",
      false },
    { "a value made ahead is written instead of one from username and password",
      { "ua", "u", "p", "h", "1", "Basic bWFkZTphaGVhZA==" },
      "GET",
      "/",
      {},
      "",
      "GET / HTTP/1.1\r\nhost: h:1\r\n"
      "authorization: Basic bWFkZTphaGVhZA==\r\n"
      "user-agent: ua\r\n"
      "\r\n",
      false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http_request request;
    request.method = c.method;
    request.path = c.path;
    request.headers = c.headers;
    request.body = c.body;
    // The call adds its headers to request.headers, so the sizes and lookups below count those
    // too. For the first case that is authorization and user-agent: two headers, four pieces, and
    // the empty line at index 3.
    auto encoded = encode_http_request(request, c.context);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(joined(encoded->pieces), c.expected);
    EXPECT_EQ(encoded->keep_alive, c.keep_alive);
    // one piece for the request line with host, one per header, the empty line, the body
    EXPECT_EQ(encoded->pieces.size(), request.headers.size() + 2 + (c.body.empty() ? 0 : 1));
    EXPECT_EQ(text_of(encoded->pieces.at(request.headers.size() + 1)), "\r\n");
    // the headers that were written are left in the request
    EXPECT_EQ(request.headers.at("user-agent"), std::string{ c.context.user_agent });
    EXPECT_EQ(request.headers.count("content-length"), c.body.empty() ? 0U : 1U);
  }
}

TEST(HttpRequestWriter, BracketsAnIpv6LiteralInTheHostHeaderAndNothingElse)
{
  struct host_case
  {
    std::string hostname;
    std::string expected;
  };
  // A name is bracketed only if it reads as an IPv6 address, and brackets already there are not
  // doubled. The '%' before a zone is itself written as %25, as in a URI, so "fe80::1%eth0"
  // becomes "[fe80::1%25eth0]".
  const std::vector<host_case> cases{
    { "::1", "host: [::1]:8091" },
    { "[::1]", "host: [::1]:8091" },
    { "fe80::1:2", "host: [fe80::1:2]:8091" },
    { "2001:db8::8:800:200c:417a", "host: [2001:db8::8:800:200c:417a]:8091" },
    { "::ffff:10.0.0.1", "host: [::ffff:10.0.0.1]:8091" },
    { "fe80::1%eth0", "host: [fe80::1%25eth0]:8091" },
    { "127.0.0.1", "host: 127.0.0.1:8091" },
    { "localhost", "host: localhost:8091" },
    { "node-1.example.com", "host: node-1.example.com:8091" },
    // not an address: left for the server to judge, never made to look like one
    { "a:b", "host: a:b:8091" },
    { "[::1", "host: [::1:8091" },
    { "", "host: :8091" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostname);
    http_request request;
    request.method = "GET";
    request.path = "/";
    auto encoded = encode_http_request(request, { "ua", "u", "p", c.hostname, "8091" });
    ASSERT_TRUE(encoded.has_value());
    // The request line and the host line share the first piece, so nothing else needs to be looked
    // at.
    EXPECT_EQ(text_of(encoded->pieces.front()), "GET / HTTP/1.1\r\n" + c.expected + "\r\n");
  }
}

TEST(HttpRequestWriter, MakesTheBasicAuthorizationValue)
{
  struct auth_case
  {
    std::string username;
    std::string password;
    std::string expected;
  };
  // The encoded text is user name, colon, password. Empty credentials leave the colon alone, one
  // byte, hence "Og==" with two padding characters; "u:p" is three bytes and needs no padding.
  // Bytes outside ASCII go in unchanged: c3 a9 3a ff gives "w6k6/w==".
  const std::vector<auth_case> cases{
    { "Quartermaster", "password", admin_basic },
    { "", "", "Basic Og==" },
    { "u", "p", "Basic dTpw" },
    // a colon in the password stays part of it
    { "user", "pa:ss", "Basic dXNlcjpwYTpzcw==" },
    { "\xc3\xa9", "\xff", "Basic w6k6/w==" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.username + ":" + c.password);
    EXPECT_EQ(basic_authorization(c.username, c.password), c.expected);
    // the session's value made ahead writes what the credentials would
    const auto made = basic_authorization(c.username, c.password);
    http_request from_credentials;
    from_credentials.method = "GET";
    from_credentials.path = "/";
    // Copied before either request is encoded, because encoding writes headers into the request it
    // is given.
    http_request from_value = from_credentials;
    auto a = encode_http_request(from_credentials, { "ua", c.username, c.password, "h", "1" });
    // The credentials are empty on purpose. A writer that used them instead of the ready value
    // would send "Basic Og==", which differs from the other request in each row but the one with
    // empty credentials.
    auto b = encode_http_request(from_value, { "ua", "", "", "h", "1", made });
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(joined(a->pieces), joined(b->pieces));
  }
}

// The value of every header line of the head whose name equals `name` without regard to case.
std::vector<std::string>
header_values(const std::string& head, const std::string& name)
{
  std::vector<std::string> values;
  // Steps over the request line. The head must contain a line break: find would otherwise return
  // npos, and adding 2 would wrap around to 1.
  std::size_t line_start = head.find("\r\n") + 2;
  // At the empty line the next line break is found at line_start itself, which ends the loop, so a
  // body after the head is not searched.
  for (auto end = head.find("\r\n", line_start); end != std::string::npos && end != line_start;
       line_start = end + 2, end = head.find("\r\n", line_start)) {
    const auto line = head.substr(line_start, end - line_start);
    const auto colon = line.find(':');
    auto line_name = line.substr(0, colon);
    for (auto& c : line_name) {
      // tolower is undefined for negative values other than EOF, and char may be signed, so the
      // character goes through unsigned char first.
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (line_name == name) {
      // Skips the colon and the one blank written after it. In "host: h:1" the first colon is at
      // 4, so the value starts at 6 and keeps its own colon.
      values.push_back(line.substr(colon + 2));
    }
  }
  return values;
}

TEST(HttpRequestWriter, CallerHeadersInOtherCaseNeverDoubleTheSessionsOwn)
{
  struct case_case
  {
    const char* name;
    std::map<std::string, std::string> headers;
    std::string body;
    // the header whose lines are counted, and the one value it must have (empty: no such line)
    std::string header;
    std::string expected;
  };
  // A header the writer sets itself replaces the caller's in whatever spelling. content-length
  // belongs to the writer only when there is a body: "99" with a body of two bytes becomes 2,
  // while "0" without a body goes through. For client-context-id the lower-case entry wins over
  // another spelling, and the other spelling is kept when it stands alone.
  const std::vector<case_case> cases{
    { "Host", { { "Host", "evil:1" } }, "", "host", "127.0.0.1:8095" },
    { "host in lower case", { { "host", "evil:1" } }, "", "host", "127.0.0.1:8095" },
    { "User-Agent", { { "User-Agent", "curl/8" } }, "", "user-agent", "tw/1.0 (c/s)" },
    { "Content-Length with a body", { { "Content-Length", "99" } }, "{}", "content-length", "2" },
    { "CONTENT-LENGTH without a body", { { "CONTENT-LENGTH", "0" } }, "", "content-length", "0" },
    { "Authorization", { { "Authorization", "Bearer caller" } }, "", "authorization", admin_basic },
    { "aUtHoRiZaTiOn", { { "aUtHoRiZaTiOn", "Bearer caller" } }, "", "authorization", admin_basic },
    { "Client-Context-Id next to the computed one",
      { { "Client-Context-Id", "caller" }, { "client-context-id", "computed" } },
      "",
      "client-context-id",
      "computed" },
    { "Client-Context-Id alone", { { "Client-Context-Id", "caller" } }, "", "client-context-id", "caller" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = make_request("POST", "/", c.headers, c.body);
    auto encoded = encode_http_request(request, session);
    ASSERT_TRUE(encoded.has_value());
    const auto head = joined(encoded->pieces);
    EXPECT_EQ(header_values(head, c.header), std::vector<std::string>{ c.expected }) << head;
    // At most one and not exactly one, since content-length and client-context-id are missing from
    // some of these requests.
    for (const auto* other : { "host", "user-agent", "authorization", "content-length", "client-context-id" }) {
      EXPECT_LE(header_values(head, other).size(), 1U) << other << " in " << head;
    }
    // the log hides the credentials whatever the spelling
    for (const auto& piece : encoded->pieces) {
      EXPECT_EQ(text_of(mask_for_protocol_log(piece)).find("Bearer"), std::string::npos);
    }
  }
}

TEST(HttpRequestWriter, RefusesLineBreaksAndNulBeforeWritingAnything)
{
  using namespace std::string_literals;
  struct refusal
  {
    const char* name;
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    http_request_writer_context context;
  };
  // The NUL rows need the s suffix: a plain literal would become a std::string that ends at the
  // NUL, and "/a" is an acceptable path. A line break in any of these fields would begin a line of
  // its own in the head, and a colon in a header name would move the point where the value starts.
  const std::vector<refusal> cases{
    { "CR LF in the method", "GET\r\nx: y", "/", {}, session },
    { "LF in the path", "GET", "/a\nb", {}, session },
    { "NUL in the path", "GET", "/a\0b"s, {}, session },
    { "CR in a header name", "GET", "/", { { "x\r", "v" } }, session },
    { "a colon in a header name", "GET", "/", { { "Authorization: Basic x", "v" } }, session },
    { "a blank in a header name", "GET", "/", { { "x y", "v" } }, session },
    { "an empty header name", "GET", "/", { { "", "v" } }, session },
    { "LF in a header value", "GET", "/", { { "x", "v\nevil: 1" } }, session },
    { "NUL in a header value", "GET", "/", { { "x", "v\0"s } }, session },
    { "CR LF in the user agent", "GET", "/", {}, { "ua\r\nx: y", "u", "p", "h", "1" } },
    { "LF in the host name", "GET", "/", {}, { "ua", "u", "p", "h\n", "1" } },
    { "LF after an IPv6 literal", "GET", "/", {}, { "ua", "u", "p", "::1\n", "1" } },
    { "CR in the port", "GET", "/", {}, { "ua", "u", "p", "h", "1\r" } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http_request request;
    request.method = c.method;
    request.path = c.path;
    request.headers = c.headers;
    // With a body present, an encoder that wrote before it checked would leave a content-length in
    // the headers as well, which the last comparison would show.
    request.body = "{}";
    auto encoded = encode_http_request(request, c.context);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error(), tarnwick::errc::make_error_code(tarnwick::errc::common::invalid_argument));
    // The headers are still those of the table row, so the refusal came before any session header
    // was put into the request.
    EXPECT_EQ(request.headers, c.headers);
  }
}

TEST(HttpRequestWriter, MasksOnlyTheAuthorizationValueForTheProtocolLog)
{
  http_request request;
  request.method = "GET";
  // The path and the x-note value both contain text that looks like the header to be masked.
  // Neither piece starts with that name, so both must come back unchanged.
  request.path = "/authorization: x";
  request.headers["x-note"] = "authorization: Basic kept";
  auto encoded = encode_http_request(request, session);
  ASSERT_TRUE(encoded.has_value());
  std::size_t masked = 0;
  for (const auto& piece : encoded->pieces) {
    auto copy = mask_for_protocol_log(piece);
    ASSERT_EQ(copy.size(), piece.size());
    if (text_of(piece).rfind("authorization: ", 0) == 0) {
      ++masked;
      // The whole value is starred, the word "Basic" included, one star for each byte: 38 here.
      // The name and the closing line break stay, which keeps the piece at its size.
      EXPECT_EQ(text_of(copy), "authorization: " + std::string(admin_basic.size(), '*') + "\r\n");
    } else {
      EXPECT_EQ(copy, piece);
    }
  }
  EXPECT_EQ(masked, 1U);
  // Edges of the masking: an empty value yields no stars, a piece without the closing line break
  // is returned as it came, and the header name is recognised in another case too.
  EXPECT_EQ(text_of(mask_for_protocol_log(bytes_of("authorization: \r\n"))), "authorization: \r\n");
  EXPECT_EQ(text_of(mask_for_protocol_log(bytes_of("authorization: abc"))), "authorization: abc");
  EXPECT_EQ(text_of(mask_for_protocol_log(bytes_of("Authorization: abc\r\n"))), "Authorization: ***\r\n");
}

// A session renders every request into the buffer of the one before: the bytes go after what the
// buffer holds, the request is left as the caller made it, and a refused request adds nothing.
TEST(HttpRequestWriter, HeadWriterAppendsToAReusedBufferAndLeavesTheRequestAlone)
{
  using namespace std::string_literals;
  // One request written into the shared buffer. The method and path are the same for each row, so
  // only headers and body vary.
  struct reuse_case
  {
    const char* name;
    std::map<std::string, std::string> headers;
    std::string body;
    // empty: refused
    std::string expected;
  };
  const std::vector<reuse_case> cases{
    { "caller spellings of the session's headers",
      { { "Host", "evil:1" }, { "User-Agent", "curl/8" }, { "accept", "*/*" }, { "connection", "keep-alive" } },
      "",
      "GET /q HTTP/1.1\r\nhost: 127.0.0.1:8095\r\n"
      "accept: */*\r\n"
      "authorization: " +
        admin_basic +
        "\r\n"
        "connection: keep-alive\r\n"
        "user-agent: tw/1.0 (c/s)\r\n"
        "\r\n" },
    { "a body that holds line ends and an empty line",
      { { "Content-Length", "1" }, { "zz", "last" } },
      "a\r\n\r\nb",
      "GET /q HTTP/1.1\r\nhost: 127.0.0.1:8095\r\n"
      "authorization: " +
        admin_basic +
        "\r\n"
        "content-length: 6\r\n"
        "user-agent: tw/1.0 (c/s)\r\n"
        "zz: last\r\n"
        "\r\n"
        "a\r\n\r\nb" },
    { "LF in a header value", { { "x", "v\nevil: 1" } }, "", "" },
    { "NUL in the header value", { { "x", "v\0"s } }, "", "" },
  };
  const http_request_head_writer writer{ session };
  // Starts with content and lives across the rows, so a writer that cleared the buffer or wrote
  // from its beginning would be caught on the first request as well as on later ones.
  std::vector<std::byte> buffer = bytes_of("earlier");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = make_request("GET", "/q", c.headers, c.body);
    const auto before = text_of(buffer);
    auto keep_alive = writer.write(request, buffer);
    // Checked for accepted and refused requests alike: unlike encode_http_request, the writer does
    // not store the session's headers in the request.
    EXPECT_EQ(request.headers, c.headers);
    if (c.expected.empty()) {
      ASSERT_FALSE(keep_alive.has_value());
      EXPECT_EQ(keep_alive.error(), tarnwick::errc::make_error_code(tarnwick::errc::common::invalid_argument));
      // A refused request must not leave part of a head behind, or the next request would be
      // appended to a broken one.
      EXPECT_EQ(text_of(buffer), before);
      continue;
    }
    ASSERT_TRUE(keep_alive.has_value());
    // Counting the header is enough only because the one connection value in the table is
    // "keep-alive"; a row with another value would need an expectation of its own.
    EXPECT_EQ(*keep_alive, c.headers.count("connection") == 1);
    EXPECT_EQ(text_of(buffer), before + c.expected);

    // cut as encode_http_request cuts: the body stays one piece whatever it holds
    const std::vector<std::byte> rendered(buffer.end() - static_cast<std::ptrdiff_t>(c.expected.size()), buffer.end());
    std::vector<std::string> pieces;
    for_each_request_piece(rendered.data(), rendered.size(), [&](const std::byte* data, std::size_t size) {
      pieces.emplace_back(reinterpret_cast<const char*>(data), size);
    });
    // Done after the header comparison above, because this call adds headers to the request.
    auto encoded = encode_http_request(request, session);
    ASSERT_TRUE(encoded.has_value());
    // Has to stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(pieces.size(), encoded->pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i], text_of(encoded->pieces[i])) << i;
    }
    if (!c.body.empty()) {
      // The second row's body, "a\r\n\r\nb", holds an empty line itself. Only the first empty line
      // ends the head, so these six bytes must arrive as a single last piece.
      EXPECT_EQ(pieces.back(), c.body);
    }
  }
}
} // namespace
