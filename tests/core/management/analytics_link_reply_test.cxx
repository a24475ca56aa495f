// How the link requests read the analytics service's replies: one table of (request, status,
// body) to (code, status, problems) over JSON, plain text and empty bodies, the plain-text code
// reader on its own, and the listing read back into the three link kinds without their secrets.

#include "management_encoder.hxx"

#include "core/error_codes.hxx"
#include "core/operations/management/analytics_link_connect.hxx"
#include "core/operations/management/analytics_link_create.hxx"
#include "core/operations/management/analytics_link_drop.hxx"
#include "core/operations/management/analytics_link_get_all.hxx"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::operations::management;
using namespace tarnwick::core::management::analytics;
using test::management::reply;

// A default `std::error_code` holds value 0 in the system category. Equality compares the category
// as well as the value, so a zero from another category would not match `ok`.
const auto ok = std::error_code{};
const auto parsing = errc::make_error_code(errc::common::parsing_failure);
const auto internal = errc::make_error_code(errc::common::internal_server_failure);
const auto rate = errc::make_error_code(errc::common::rate_limited);
const auto quota = errc::make_error_code(errc::common::quota_limited);
const auto closed = errc::make_error_code(errc::network::cluster_closed);
const auto no_dataverse = errc::make_error_code(errc::analytics::dataverse_not_found);
const auto no_link = errc::make_error_code(errc::analytics::link_not_found);
const auto link_exists = errc::make_error_code(errc::analytics::link_exists);

// Each enumerator picks one request type in `decode`, so a table row can name its request as plain
// data instead of as a C++ type.
enum class kind
{
  create,
  replace,
  drop,
  listing,
  connect,
  disconnect,
};

// The part that the different response types have in common, so one table can compare them. The
// defaulted members let a row stop early: `{ parsing }` also expects an empty status and an empty
// problem list, and both are checked.
struct outcome
{
  std::error_code ec{};
  std::string status{};
  std::vector<analytics_problem> errors{};
};

// Works for a response type with `ctx.ec`, `status` and `errors`. Other members are dropped here,
// so the link lists of a listing are not compared through `outcome`; the listing tests below read
// them from the response directly.
template<typename Response>
outcome
of(const Response& r)
{
  return { r.ctx.ec, r.status, r.errors };
}

// Runs one reply through `make_response` of the chosen request, with no connection involved.
// `before` is put into the context first, as if an earlier step had already failed. The status
// goes into both the context and the encoded reply, so the two agree for each row.
outcome
decode(kind k, std::uint32_t status, const std::string& body, std::error_code before = {})
{
  core::http_error_context ctx{};
  ctx.ec = before;
  ctx.http_status = status;
  auto encoded = reply(status, body);
  // There is no `default`, so a compiler that warns about unhandled enumerators can point out a
  // new `kind`. `disconnect` breaks out to the last return, which also gives the function a result
  // on the path after the switch.
  switch (k) {
    case kind::create:
      // The create and replace requests are templates over the link type. The table reads create
      // replies through the S3 instance and replace replies through the remote one, so a reader
      // specialised for another link kind would not be exercised here.
      return of(analytics_link_create_request<s3_external_link>{}.make_response(std::move(ctx), std::move(encoded)));
    case kind::replace:
      return of(
        analytics_link_replace_request<tarnwick_remote_link>{}.make_response(std::move(ctx), std::move(encoded)));
    case kind::drop:
      return of(analytics_link_drop_request{}.make_response(std::move(ctx), std::move(encoded)));
    case kind::listing:
      return of(analytics_link_get_all_request{}.make_response(std::move(ctx), std::move(encoded)));
    case kind::connect:
      return of(analytics_link_connect_request{}.make_response(std::move(ctx), std::move(encoded)));
    case kind::disconnect:
      break;
  }
  return of(analytics_link_disconnect_request{}.make_response(std::move(ctx), std::move(encoded)));
}

// `list` is pasted in unquoted, so it must already be JSON text, though not necessarily an array.
// `errors_of("[24006]")` gives `{"status":"fatal","errors":[24006]}`, and one row passes an object
// to test a wrong shape.
std::string
errors_of(const std::string& list, const std::string& status = "fatal")
{
  // The status lands between quotes that belong to the two raw strings, without any escaping, so
  // it must not hold a quote or a backslash.
  return R"({"status":")" + status + R"(","errors":)" + list + "}";
}

TEST(AnalyticsLinkReply, EveryFormOfReply)
{
  // The members are filled by position, so their order must match the rows. `before` stands last
  // because it is defaulted and nearly all rows leave it out.
  struct row
  {
    // Printed with a failed comparison. It is the way to tell which row failed, since the rows
    // share the same three checks.
    const char* what;
    kind k;
    std::uint32_t status;
    std::string body;
    outcome expected;
    // Two rows set this to `closed`. The first also sends a body with status "fatal" and problem
    // 24055, yet expects an empty status and no problems: a known error stops the body from being
    // read at all.
    std::error_code before{};
  };
  // The same code can mean different things to different requests. 24006 becomes `link_not_found`
  // for drop and connect. 24034 becomes `dataverse_not_found` for create, replace and the listing,
  // but a general server failure for connect. 24055 becomes `link_exists` for create and a general
  // server failure for replace.
  const std::string e24006 = R"({"code":24006,"msg":"Link [d.l] does not exist"})";
  const std::string e24034 = R"({"code":24034,"msg":"Cannot find dataverse"})";
  const std::string e24055 = R"({"code":24055,"msg":"Link exists"})";
  // The problem list keeps the order of the reply even when the error code comes from a later
  // entry. Create with 24055 then 24034 reports the missing dataverse, while `errors` still starts
  // with 24055. Where an entry cannot be read, the entries before it stay: 1 followed by an entry
  // without `msg` gives `parsing_failure` with problem 1 kept. A plain-text body leaves the status
  // empty, and a JSON object without one gives "unknown".
  const std::vector<row> rows{
    // an error already known passes through, whatever the body
    { "a closed cluster", kind::create, 200, errors_of("[" + e24055 + "]"), { closed }, closed },
    { "a closed cluster (connect)", kind::connect, 0, "", { closed }, closed },
    // empty bodies
    { "create: an empty 200 succeeds", kind::create, 200, "", { ok } },
    { "drop: an empty 200 succeeds", kind::drop, 200, "", { ok } },
    { "listing: an empty 200 succeeds", kind::listing, 200, "", { ok } },
    { "create: an empty 201 is unreadable", kind::create, 201, "", { parsing } },
    { "connect: an empty 200 is unreadable", kind::connect, 200, "", { parsing } },
    // "status": "success"
    { "create: success", kind::create, 200, R"({"status":"success"})", { ok, "success" } },
    { "replace: success", kind::replace, 200, R"({"status":"success"})", { ok, "success" } },
    { "drop: success", kind::drop, 200, R"({"status":"success"})", { ok, "success" } },
    { "connect: success", kind::connect, 200, R"({"status":"success","results":[]})", { ok, "success" } },
    { "disconnect: success even with 500, its errors unread",
      kind::disconnect,
      500,
      errors_of("[" + e24006 + "]", "success"),
      { ok, "success" } },
    // the ranked tables: the first row that any problem carries wins
    { "create: dataverse ranks above exists",
      kind::create,
      400,
      errors_of("[" + e24055 + "," + e24034 + "]"),
      { no_dataverse, "fatal", { { 24055, "Link exists" }, { 24034, "Cannot find dataverse" } } } },
    { "create: exists",
      kind::create,
      409,
      errors_of("[" + e24055 + "]"),
      { link_exists, "fatal", { { 24055, "Link exists" } } } },
    { "replace: exists is not in its table",
      kind::replace,
      409,
      errors_of("[" + e24055 + "]"),
      { internal, "fatal", { { 24055, "Link exists" } } } },
    { "replace: dataverse second still wins",
      kind::replace,
      404,
      errors_of("[" + e24006 + "," + e24034 + "]"),
      { no_dataverse, "fatal", { { 24006, "Link [d.l] does not exist" }, { 24034, "Cannot find dataverse" } } } },
    { "drop: missing link",
      kind::drop,
      404,
      errors_of("[" + e24006 + "]"),
      { no_link, "fatal", { { 24006, "Link [d.l] does not exist" } } } },
    { "listing: missing dataverse",
      kind::listing,
      404,
      errors_of("[" + e24034 + "]"),
      { no_dataverse, "fatal", { { 24034, "Cannot find dataverse" } } } },
    { "connect: missing link not first",
      kind::connect,
      404,
      errors_of(R"([{"code":1,"msg":"a"},)" + e24006 + "]"),
      { no_link, "fatal", { { 1, "a" }, { 24006, "Link [d.l] does not exist" } } } },
    { "connect: the dataverse code is not in its table",
      kind::connect,
      404,
      errors_of("[" + e24034 + "]"),
      { internal, "fatal", { { 24034, "Cannot find dataverse" } } } },
    // the HTTP status rule when no row matches
    { "create: 429 with the limit text",
      kind::create,
      429,
      errors_of(R"([{"code":23000,"msg":"Limit(s) exceeded"}])"),
      { rate, "fatal", { { 23000, "Limit(s) exceeded" } } } },
    { "create: 400 with the limit text",
      kind::create,
      400,
      R"({"status":"fatal","x":"Limit(s) exceeded"})",
      { internal, "fatal" } },
    { "disconnect: 429 with the limit text",
      kind::disconnect,
      429,
      R"({"status":"fatal","m":"Limit(s) exceeded"})",
      { rate, "fatal" } },
    { "drop: 429 with the collections text",
      kind::drop,
      429,
      "24000: Maximum number of collections has been reached for scope",
      { quota, "", { { 24000, " Maximum number of collections has been reached for scope" } } } },
    // a 200 whose status is not success is an error, the listing's too
    { "listing: a 200 object that is not success",
      kind::listing,
      200,
      R"({"status":"running"})",
      { internal, "running" } },
    { "create: a 200 object without status", kind::create, 200, R"({"errors":[]})", { internal, "unknown" } },
    { "connect: no status, the link code",
      kind::connect,
      400,
      R"({"errors":[)" + e24006 + "]}",
      { no_link, "unknown", { { 24006, "Link [d.l] does not exist" } } } },
    // plain text
    { "create: plain text with the exists code",
      kind::create,
      400,
      "24055: Link [Default.l] already exists",
      { link_exists, "", { { 24055, " Link [Default.l] already exists" } } } },
    { "drop: plain text with the link code", kind::drop, 404, "24006:gone", { no_link, "", { { 24006, "gone" } } } },
    { "listing: plain text", kind::listing, 500, " +24034:x", { no_dataverse, "", { { 24034, "x" } } } },
    { "create: plain text without a colon", kind::create, 500, "Internal error", { parsing } },
    { "create: plain text without a number", kind::create, 500, "error: x", { parsing } },
    { "create: a code past 32 bits", kind::create, 500, "4294967296: x", { parsing } },
    { "connect: plain text is unreadable", kind::connect, 404, "24006: gone", { parsing } },
    // numbers as the server may write them
    { "a floating code is cut toward zero",
      kind::drop,
      404,
      errors_of(R"([{"code":24006.9,"msg":"m"}])"),
      { no_link, "fatal", { { 24006, "m" } } } },
    // JSON of other shapes
    { "create: an array has no problems", kind::create, 400, "[1,2]", { internal } },
    { "connect: an array is of the wrong shape", kind::connect, 200, "[]", { parsing } },
    { "create: status not a text", kind::create, 400, R"({"status":1})", { parsing } },
    { "drop: an entry without msg keeps what came before",
      kind::drop,
      404,
      errors_of(R"([{"code":1,"msg":"a"},{"code":24006}])"),
      { parsing, "fatal", { { 1, "a" } } } },
    { "drop: a code that is a text",
      kind::drop,
      404,
      errors_of(R"([{"code":"24006","msg":"a"}])"),
      { parsing, "fatal" } },
    { "replace: an entry that is not an object", kind::replace, 404, errors_of("[24006]"), { parsing, "fatal" } },
    { "replace: errors not an array", kind::replace, 404, errors_of(R"({"code":24006})"), { internal, "fatal" } },
  };
  // The checks are `EXPECT` rather than `ASSERT`, so a failing row does not hide the results of
  // the rows after it.
  for (const auto& r : rows) {
    const auto got = decode(r.k, r.status, r.body, r.before);
    // The message of the code actually received is added, because the bare value and category say
    // little about which error it was.
    EXPECT_EQ(got.ec, r.expected.ec) << r.what << ": " << got.ec.message();
    EXPECT_EQ(got.status, r.expected.status) << r.what;
    EXPECT_EQ(got.errors, r.expected.errors) << r.what;
  }
}

// The text is cut at its first colon. The number is read from the front part, and what follows the
// colon is kept untouched, leading space included: "24055: exists" gives 24055 and " exists".
TEST(AnalyticsLinkReply, PlainTextCodes)
{
  // Blanks before the number are skipped, and letters after it are ignored, so "12abc:m" gives 12.
  // A minus sign wraps into 32 unsigned bits: "-1:x" gives 4294967295, the largest code accepted.
  // One more, 4294967296, is refused instead of wrapping to 0. In "- 1:x" the blank parts the sign
  // from its digit, so no number is found. A message may be empty, as in "+0:", but the colon may
  // not be missing.
  const std::vector<std::pair<std::string, std::optional<analytics_problem>>> rows{
    { "24055: exists", analytics_problem{ 24055, " exists" } },
    { "\t 7:a:b", analytics_problem{ 7, "a:b" } },
    { "-1:x", analytics_problem{ 4294967295U, "x" } },
    { "+0:", analytics_problem{ 0, "" } },
    { "4294967295:max", analytics_problem{ 4294967295U, "max" } },
    { "12abc:m", analytics_problem{ 12, "m" } },
    { "4294967296:over", std::nullopt },
    { "99999999999999999999999:over", std::nullopt },
    { ":no number", std::nullopt },
    { "- 1:x", std::nullopt },
    { "no colon", std::nullopt },
    { "", std::nullopt },
  };
  // `body` is printed on failure in place of a label, so a failure of the empty text prints
  // nothing after the comparison.
  for (const auto& [body, expected] : rows) {
    EXPECT_EQ(plain_text_problem(body), expected) << body;
  }
}

// Each kind into its list in the reply's order, another kind skipped; the secrets never read.
TEST(AnalyticsLinkReply, ListingReadBackWithoutSecrets)
{
  // The reply deliberately carries the secrets, such as `password`, `clientKey` and `accountKey`.
  // Without them in the input, finding them absent in the result would prove nothing. The unknown
  // "gcs" entry stands before the last remote link, so the test also shows that skipping it does
  // not end the reading.
  const std::string body = R"([
    {"type":"tarnwick","name":"r","dataverse":"Default","activeHostname":"h:8091","encryption":"full",
     "username":"u","password":"pw","certificate":"CA","clientCertificate":"CERT","clientKey":"KEY"},
    {"type":"s3","name":"s","scope":"a/b","accessKeyId":"AK","region":"eu","secretAccessKey":"SK",
     "sessionToken":"T","serviceEndpoint":"https://s3"},
    {"type":"azureblob","name":"z","dataverse":"Default","scope":"ignored","accountName":"acct",
     "accountKey":"K","sharedAccessSignature":"S","connectionString":"C","blobEndpoint":"https://b",
     "endpointSuffix":"x.net"},
    {"type":"gcs","name":"g","dataverse":"Default"},
    {"type":"tarnwick","name":"r2","dataverse":"Default","activeHostname":"h2","encryption":"medium",
     "username":7}
  ])";
  // The context needs the 200 as well as the reply, matching what `decode` does for the table.
  core::http_error_context ctx{};
  ctx.http_status = 200;
  const auto r = analytics_link_get_all_request{}.make_response(std::move(ctx), reply(200, body));
  // Fatal on purpose: after a failed reading the lists would be empty, and the checks below index
  // into them.
  ASSERT_FALSE(r.ctx.ec) << r.ctx.ec.message();
  // The listing is a bare JSON array, which has no place for a "status" member, so the text stays
  // empty although the call succeeded.
  EXPECT_EQ(r.status, "");
  // Five elements give two remote links, one S3 link and one Azure link; the fifth kind lands
  // nowhere. These three size checks also guard the indexing that follows.
  ASSERT_EQ(r.remote_links.size(), 2U);
  ASSERT_EQ(r.s3_links.size(), 1U);
  ASSERT_EQ(r.azure_blob_links.size(), 1U);

  const auto& remote = r.remote_links[0];
  EXPECT_EQ(remote.name, "r");
  EXPECT_EQ(remote.dataverse, "Default");
  // `activeHostname` in the reply fills `hostname`, and the port stays part of the text.
  EXPECT_EQ(remote.hostname, "h:8091");
  EXPECT_EQ(remote.encryption, encryption_level::full);
  EXPECT_EQ(remote.username, "u");
  EXPECT_EQ(remote.certificate, "CA");
  EXPECT_EQ(remote.client_certificate, "CERT");
  // The secret members are optionals, so "not read" shows as no value and differs from an empty
  // text.
  EXPECT_FALSE(remote.password);
  EXPECT_FALSE(remote.client_key);
  // an unknown level and an optional member of another type are read as absent
  EXPECT_EQ(r.remote_links[1].encryption, encryption_level::none);
  // The reply holds the number 7 here. For an optional member a wrong type is tolerated, whereas a
  // numeric `name` fails the whole listing in the next test.
  EXPECT_FALSE(r.remote_links[1].username);

  const auto& s3 = r.s3_links[0];
  // This entry has no `dataverse` and gives "a/b" as its `scope`, which is taken in its place.
  EXPECT_EQ(s3.dataverse, "a/b");
  EXPECT_EQ(s3.access_key_id, "AK");
  EXPECT_EQ(s3.region, "eu");
  EXPECT_EQ(s3.service_endpoint, "https://s3");
  // In an S3 link the secret key is a plain string, so its absence shows as empty, unlike the
  // optional session token beside it.
  EXPECT_TRUE(s3.secret_access_key.empty());
  EXPECT_FALSE(s3.session_token);

  const auto& azure = r.azure_blob_links[0];
  // The entry carries both `dataverse` and `scope`, and `dataverse` wins; "ignored" must not turn
  // up here.
  EXPECT_EQ(azure.dataverse, "Default");
  EXPECT_EQ(azure.account_name, "acct");
  EXPECT_EQ(azure.blob_endpoint, "https://b");
  EXPECT_EQ(azure.endpoint_suffix, "x.net");
  EXPECT_FALSE(azure.account_key);
  EXPECT_FALSE(azure.shared_access_signature);
  EXPECT_FALSE(azure.connection_string);

  // the same links under another status than 200: an error, and no list
  const auto refused = analytics_link_get_all_request{}.make_response(core::http_error_context{}, reply(500, body));
  // The body is an array without any problems in it, so no specific code can be found and the
  // general server failure is left, as in the "[1,2]" row of the table.
  EXPECT_EQ(refused.ctx.ec, internal);
  EXPECT_TRUE(refused.remote_links.empty());
  EXPECT_TRUE(refused.s3_links.empty());
  EXPECT_TRUE(refused.azure_blob_links.empty());
}

// An element that is not a link fails the whole listing, with no list half filled.
TEST(AnalyticsLinkReply, ListingOfWrongShape)
{
  // The first three bodies open with a complete S3 link, followed by a number, an entry without
  // `type`, and an S3 link without its access key id. A reader that filled the lists as it went
  // would leave that first link behind. The others cover a remote link without a hostname, an
  // Azure link without a dataverse or scope, members of the wrong type, and a top level that is no
  // array.
  const std::vector<std::string> bodies{
    R"([{"type":"s3","name":"s","dataverse":"d","accessKeyId":"AK","region":"eu"}, 7])",
    R"([{"type":"s3","name":"s","dataverse":"d","accessKeyId":"AK","region":"eu"},{"name":"x","dataverse":"d"}])",
    R"([{"type":"s3","name":"s","dataverse":"d","accessKeyId":"AK","region":"eu"},{"type":"s3","name":"t","dataverse":"d","region":"eu"}])",
    R"([{"type":"tarnwick","name":"r","dataverse":"d"}])",
    R"([{"type":"azureblob","name":"z"}])",
    R"([{"type":"azureblob","name":1,"dataverse":"d"}])",
    R"([{"type":3,"name":"z","dataverse":"d"}])",
    R"("links")",
    "null",
  };
  for (const auto& body : bodies) {
    // Built anew for each body, because the previous context was moved into `make_response`.
    core::http_error_context ctx{};
    ctx.http_status = 200;
    const auto r = analytics_link_get_all_request{}.make_response(std::move(ctx), reply(200, body));
    // The HTTP status is 200 throughout, so the error comes from the shape of the body alone.
    EXPECT_EQ(r.ctx.ec, parsing) << body;
    EXPECT_TRUE(r.s3_links.empty()) << body;
    EXPECT_TRUE(r.remote_links.empty()) << body;
    EXPECT_TRUE(r.azure_blob_links.empty()) << body;
  }
}
} // namespace
