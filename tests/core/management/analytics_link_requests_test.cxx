// The analytics link records and requests without a peer: each kind's checks, the form bodies
// in key order, where a dataverse of several parts puts the names, and the statements of
// connect and disconnect.

#include "management_encoder.hxx"

#include "core/error_codes.hxx"
#include "core/operations/management/analytics_link_connect.hxx"
#include "core/operations/management/analytics_link_create.hxx"
#include "core/operations/management/analytics_link_drop.hxx"
#include "core/operations/management/analytics_link_get_all.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::operations::management;
using namespace tarnwick::core::management::analytics;

// `ok` doubles as the expected result of a check that passes and of a request that was encoded.
const auto ok = std::error_code{};
const auto invalid = errc::make_error_code(errc::common::invalid_argument);

// A remote link that passes its checks with username and password. The encryption level is left at
// its default, which the form bodies below show as "none". The cases change one thing from here,
// so a refusal can be put down to that change.
tarnwick_remote_link
password_remote()
{
  tarnwick_remote_link link{};
  link.dataverse = "Default";
  link.name = "remote";
  link.hostname = "10.0.0.1:8091";
  link.username = "admin";
  link.password = "pw";
  return link;
}

// The other accepted way of signing in: a client certificate with its key, under full encryption.
tarnwick_remote_link
certificate_remote()
{
  auto link = password_remote();
  link.encryption = encryption_level::full;
  // Username and password must go, since a link with a client certificate is refused even when
  // just a username is left beside it.
  link.username.reset();
  link.password.reset();
  // This is the certificate to trust for the peer, required at the full level for both ways of
  // signing in. The client's own pair follows.
  link.certificate = "CA";
  link.client_certificate = "CERT";
  link.client_key = "KEY";
  return link;
}

// Sets the five required fields and leaves the session token and service endpoint unset, so those
// two are shown to be optional.
s3_external_link
s3()
{
  s3_external_link link{};
  link.dataverse = "Default";
  link.name = "bucket";
  link.access_key_id = "AK";
  link.secret_access_key = "SK";
  link.region = "tarn-north-1";
  return link;
}

// Signs in by account name and key. The cases swap these for a signature or a connection string.
azure_blob_external_link
azure()
{
  azure_blob_external_link link{};
  link.dataverse = "Default";
  link.name = "blob";
  link.account_name = "acct";
  link.account_key = "key";
  return link;
}

// One edit to a valid link and the result it must lead to. `change` works in place on a copy; an
// empty lambda tests the base itself.
template<typename Link>
struct check_case
{
  const char* what;
  std::function<void(Link&)> change;
  std::error_code expected;
};

// Checks each case twice: once by calling `validate` directly, and once by encoding a create
// request around the same link. The second shows that the request really runs the check and passes
// on the same code. The replace request is not covered by this helper.
template<typename Link>
void
expect_checks(const Link& base, const std::vector<check_case<Link>>& cases)
{
  for (const auto& c : cases) {
    // A fresh copy for each case, so that edits do not pile up from one case to the next.
    auto link = base;
    c.change(link);
    EXPECT_EQ(link.validate(), c.expected) << c.what;
    // the request refuses before anything is written
    test::management::encoder encoder{};
    analytics_link_create_request<Link> create{};
    create.link = link;
    auto [ec, encoded] = encoder.encode(create);
    EXPECT_EQ(ec, c.expected) << c.what;
    // Cases that are accepted skip this part, as their path and body are covered by the request
    // tests.
    if (ec) {
      EXPECT_TRUE(encoded.path.empty()) << c.what;
      EXPECT_TRUE(encoded.body.empty()) << c.what;
    }
  }
}

TEST(AnalyticsLinkRecords, RemoteLinkChecks)
{
  using L = tarnwick_remote_link;
  // Below full encryption, both username and password are needed, and a client certificate or key
  // is refused. With full encryption, a trusted certificate is needed plus one complete way of
  // signing in, not both. The password is an optional, so "" counts as present, while the plain
  // strings for dataverse, name and hostname must not be empty.
  expect_checks<L>(
    password_remote(),
    {
      { "username and password", [](L&) {}, ok },
      { "half encryption with a password", [](L& l) { l.encryption = encryption_level::half; }, ok },
      { "the trusted certificate is not looked at below full", [](L& l) { l.certificate = "CA"; }, ok },
      { "an empty password counts as set", [](L& l) { l.password = ""; }, ok },
      { "empty dataverse", [](L& l) { l.dataverse.clear(); }, invalid },
      { "empty name", [](L& l) { l.name.clear(); }, invalid },
      { "empty hostname", [](L& l) { l.hostname.clear(); }, invalid },
      { "no password", [](L& l) { l.password.reset(); }, invalid },
      { "no username", [](L& l) { l.username.reset(); }, invalid },
      { "a client certificate below full encryption", [](L& l) { l.client_certificate = "CERT"; }, invalid },
      { "a client key below full encryption", [](L& l) { l.client_key = "KEY"; }, invalid },
      { "full without a trusted certificate", [](L& l) { l.encryption = encryption_level::full; }, invalid },
      { "full with a certificate and a password",
        [](L& l) {
          // The base already has a username and password, so raising the level and adding the
          // trusted certificate is enough.
          l.encryption = encryption_level::full;
          l.certificate = "CA";
        },
        ok },
      { "full with both ways of signing in",
        [](L& l) {
          // The username and password of the base are still there, so this link carries two
          // complete ways of signing in and is refused for having too many.
          l.encryption = encryption_level::full;
          l.certificate = "CA";
          l.client_certificate = "CERT";
          l.client_key = "KEY";
        },
        invalid },
    });
  // Starting from the certificate link, taking away either half of the pair fails, and so does
  // adding half of the other way. The last case shows that the client pair does not make up for a
  // missing trusted certificate.
  expect_checks<L>(certificate_remote(),
                   {
                     { "full with a client certificate and key", [](L&) {}, ok },
                     { "full with the certificate but no key", [](L& l) { l.client_key.reset(); }, invalid },
                     { "full with the key but no certificate", [](L& l) { l.client_certificate.reset(); }, invalid },
                     { "full with a key and a lone username", [](L& l) { l.username = "admin"; }, invalid },
                     { "full without the trusted certificate", [](L& l) { l.certificate.reset(); }, invalid },
                   });
}

TEST(AnalyticsLinkRecords, S3AndAzureLinkChecks)
{
  using S = s3_external_link;
  // The secret key is required when a link is sent, though a link read back from a listing has it
  // empty. Such a link therefore fails these checks until the secret is filled in again.
  expect_checks<S>(s3(),
                   {
                     { "every required field", [](S&) {}, ok },
                     { "empty dataverse", [](S& l) { l.dataverse.clear(); }, invalid },
                     { "empty name", [](S& l) { l.name.clear(); }, invalid },
                     { "empty access key id", [](S& l) { l.access_key_id.clear(); }, invalid },
                     { "empty secret access key", [](S& l) { l.secret_access_key.clear(); }, invalid },
                     { "empty region", [](S& l) { l.region.clear(); }, invalid },
                   });
  using A = azure_blob_external_link;
  // Two forms are accepted: a connection string, or an account name together with a key or a
  // signature. A name without either, or a key without a name, is refused.
  expect_checks<A>(azure(),
                   {
                     { "account name and key", [](A&) {}, ok },
                     { "account name and signature",
                       [](A& l) {
                         l.account_key.reset();
                         l.shared_access_signature = "sig";
                       },
                       ok },
                     { "a connection string alone",
                       [](A& l) {
                         // Both account fields are removed to show that the connection string
                         // needs neither of them.
                         l.account_name.reset();
                         l.account_key.reset();
                         l.connection_string = "cs";
                       },
                       ok },
                     { "an account name alone", [](A& l) { l.account_key.reset(); }, invalid },
                     { "a key without an account name", [](A& l) { l.account_name.reset(); }, invalid },
                     { "empty dataverse", [](A& l) { l.dataverse.clear(); }, invalid },
                     { "empty name", [](A& l) { l.name.clear(); }, invalid },
                   });
}

TEST(AnalyticsLinkRecords, EncryptionLevelTexts)
{
  EXPECT_EQ(to_string(encryption_level::none), "none");
  EXPECT_EQ(to_string(encryption_level::half), "half");
  EXPECT_EQ(to_string(encryption_level::full), "full");
  // 7 is none of the named levels, but a scoped enum may hold it, since its underlying type is
  // fixed. The text falls back to "none" instead of being empty.
  EXPECT_EQ(to_string(static_cast<encryption_level>(7)), "none");
}

// The pairs in key order (upper-case letters before lower-case), every value form-encoded.
TEST(AnalyticsLinkRecords, GoldenFormBodies)
{
  // `encode_form` is called directly here, without the checks. That allows a link with both ways
  // of signing in, which `validate` refuses, so that one body can show all the optional fields at
  // once.
  auto remote = certificate_remote();
  // In a form a space becomes "+", so this is expected as `a+b`.
  remote.username = "a b";
  // These characters would split or end a pair if left as they are. They become `%26`, `%3D` and
  // `%2F`, giving `p%26w%3D1%2F2`.
  remote.password = "p&w=1/2";
  auto s3_link = s3();
  s3_link.session_token = "tok";
  s3_link.service_endpoint = "https://s3.example";
  // The account name and key of the base stay set. The expected body has neither, so a connection
  // string takes their place, while the endpoint fields are still written.
  auto by_string = azure();
  by_string.connection_string = "DefaultEndpointsProtocol=https;AccountName=x";
  by_string.blob_endpoint = "https://blob";
  by_string.endpoint_suffix = "core.example";
  auto by_signature = azure();
  // The key has to be removed for the signature to be written; the next link keeps both and shows
  // the key winning.
  by_signature.account_key.reset();
  by_signature.shared_access_signature = "sv=1&sig=2";
  auto key_hides_signature = azure();
  key_hides_signature.shared_access_signature = "sv=1";
  // With a slash in the dataverse, `dataverse` and `name` are both missing from the form, because
  // the request puts them in the path instead.
  auto two_parts = s3();
  two_parts.dataverse = "tundra/ironworks";

  const std::vector<std::pair<std::string, std::string>> cases{
    { password_remote().encode_form(),
      "dataverse=Default&encryption=none&hostname=10.0.0.1%3A8091&name=remote&password=pw&type=tarnwick&"
      "username=admin" },
    { remote.encode_form(),
      "certificate=CA&clientCertificate=CERT&clientKey=KEY&dataverse=Default&encryption=full&"
      "hostname=10.0.0.1%3A8091&name=remote&password=p%26w%3D1%2F2&type=tarnwick&username=a+b" },
    { s3_link.encode_form(),
      "accessKeyId=AK&dataverse=Default&name=bucket&region=tarn-north-1&secretAccessKey=SK&"
      "serviceEndpoint=https%3A%2F%2Fs3.example&sessionToken=tok&type=s3" },
    { by_string.encode_form(),
      "blobEndpoint=https%3A%2F%2Fblob&connectionString=DefaultEndpointsProtocol%3Dhttps%3BAccountName%3Dx&"
      "dataverse=Default&endpointSuffix=core.example&name=blob&type=azureblob" },
    { by_signature.encode_form(),
      "accountName=acct&dataverse=Default&name=blob&sharedAccessSignature=sv%3D1%26sig%3D2&type=azureblob" },
    { key_hides_signature.encode_form(), "accountKey=key&accountName=acct&dataverse=Default&name=blob&type=azureblob" },
    { two_parts.encode_form(), "accessKeyId=AK&region=tarn-north-1&secretAccessKey=SK&type=s3" },
  };
  for (const auto& [got, expected] : cases) {
    EXPECT_EQ(got, expected);
  }
}

// What an encoded request would put on the wire, in a form that can be compared. The defaults
// describe a refused request, so a row of `{ invalid }` also demands that method, path, body and
// content type are empty.
struct sent
{
  std::error_code ec{};
  std::string method{};
  std::string path{};
  std::string body{};
  std::string content_type{};
  // Expected true for create and replace, whose forms carry credentials, and false for drop, the
  // listing, connect and disconnect.
  bool secret{ false };
};

// Encodes any request of this document's link types and copies out the compared parts. The request
// is taken by value, so callers can pass a temporary or keep their own.
template<typename Request>
sent
send(Request request)
{
  // Has to be read before the request is moved into the encoder below.
  EXPECT_EQ(request.type, core::service_type::analytics);
  test::management::encoder encoder{};
  auto [ec, encoded] = encoder.encode(std::move(request));
  // The members are filled by position. The empty braces hold the place of the content type, which
  // is set below if the header exists.
  sent s{ ec, encoded.method, encoded.path, encoded.body, {}, encoded.secret_body };
  // Looked up with `find`, so a request without the header leaves the text empty instead of adding
  // an entry or failing.
  if (auto it = encoded.headers.find("content-type"); it != encoded.headers.end()) {
    s.content_type = it->second;
  }
  return s;
}

// `Request` is named by the caller and `Link` is deduced from the argument. The link must match
// the one the request was instantiated for, or the assignment does not compile.
template<typename Request, typename Link>
Request
with_link(Link link)
{
  Request request{};
  request.link = std::move(link);
  return request;
}

analytics_link_drop_request
drop(std::string dataverse, std::string link)
{
  analytics_link_drop_request request{};
  request.dataverse_name = std::move(dataverse);
  request.link_name = std::move(link);
  return request;
}

// An optional without a value means the filter was not given. Callers write `{}` for that, which
// is distinct from passing an empty text.
analytics_link_get_all_request
list(std::optional<std::string> dataverse, std::optional<std::string> link, std::optional<std::string> type)
{
  analytics_link_get_all_request request{};
  request.dataverse_name = std::move(dataverse);
  request.link_name = std::move(link);
  request.link_type = std::move(type);
  return request;
}

// Where each request names its link: in the form for a dataverse of one part, in the path (each
// name one escaped segment, the form without them) for one of several. The form's content type
// goes with every request to the link endpoint, a body or none.
TEST(AnalyticsLinkRequests, DataverseWithSlashGoesInThePath)
{
  const std::string form = "application/x-www-form-urlencoded";
  // The slash alone decides between form and path: "Default" goes into the form, "a/b" into the
  // path.
  auto two_parts = s3();
  two_parts.dataverse = "a/b";
  // In the path a space becomes `%20`, not the "+" used in forms and queries. The slash and
  // question mark become `%2F` and `%3F`, so the name `l /?x` remains a single segment.
  auto hostile = s3();
  hostile.dataverse = "a/b";
  hostile.name = "l /?x";
  const std::string s3_in_path = "accessKeyId=AK&region=tarn-north-1&secretAccessKey=SK&type=s3";
  const std::string s3_in_form =
    "accessKeyId=AK&dataverse=Default&name=bucket&region=tarn-north-1&secretAccessKey=SK&type=s3";
  // `got` is computed while the table is being built, so the requests have been encoded before the
  // first comparison runs.
  struct row
  {
    const char* what;
    sent got;
    sent expected;
  };
  // An empty link name is treated by place. Drop sends it in the form as `name=`, but refuses it
  // in the path, where it would leave an empty last segment. The listing leaves out empty filters,
  // yet refuses a link name given without a dataverse. The listing may also stop at the dataverse
  // segment, and its type goes into the query even when the names are in the path.
  const std::vector<row> rows{
    { "create in the form",
      send(with_link<analytics_link_create_request<s3_external_link>>(s3())),
      { ok, "POST", "/analytics/link", s3_in_form, form, true } },
    { "replace in the form",
      send(with_link<analytics_link_replace_request<s3_external_link>>(s3())),
      { ok, "PUT", "/analytics/link", s3_in_form, form, true } },
    { "create in the path",
      send(with_link<analytics_link_create_request<s3_external_link>>(two_parts)),
      { ok, "POST", "/analytics/link/a%2Fb/bucket", s3_in_path, form, true } },
    { "a link name that would start a segment or a query",
      send(with_link<analytics_link_replace_request<s3_external_link>>(hostile)),
      { ok, "PUT", "/analytics/link/a%2Fb/l%20%2F%3Fx", s3_in_path, form, true } },
    { "drop in the form", send(drop("d", "l")), { ok, "DELETE", "/analytics/link", "dataverse=d&name=l", form } },
    { "drop with empty names", send(drop("", "")), { ok, "DELETE", "/analytics/link", "dataverse=&name=", form } },
    { "drop in the path", send(drop("a/b", "l")), { ok, "DELETE", "/analytics/link/a%2Fb/l", "", form } },
    { "drop of an empty name in the path", send(drop("a/b", "")), { invalid } },
    { "listing of everything", send(list({}, {}, {})), { ok, "GET", "/analytics/link", "", form } },
    { "listing of a kind", send(list({}, {}, "s3")), { ok, "GET", "/analytics/link?type=s3", "", form } },
    { "listing by form filters",
      send(list("d", "l", "s3")),
      { ok, "GET", "/analytics/link?dataverse=d&name=l&type=s3", "", form } },
    { "listing in the path", send(list("a/b", "l", {})), { ok, "GET", "/analytics/link/a%2Fb/l", "", form } },
    { "listing in the path of a kind",
      send(list("a/b", "l", "s3")),
      { ok, "GET", "/analytics/link/a%2Fb/l?type=s3", "", form } },
    { "listing of a dataverse in the path",
      send(list("a/b", {}, {})),
      { ok, "GET", "/analytics/link/a%2Fb", "", form } },
    { "filter values form-encoded",
      send(list("d d", "l&x", {})),
      { ok, "GET", "/analytics/link?dataverse=d+d&name=l%26x", "", form } },
    { "a link name without a dataverse", send(list({}, "l", {})), { invalid } },
    { "an empty link name is no filter", send(list({}, "", "")), { ok, "GET", "/analytics/link", "", form } },
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.got.ec, r.expected.ec) << r.what;
    EXPECT_EQ(r.got.method, r.expected.method) << r.what;
    EXPECT_EQ(r.got.path, r.expected.path) << r.what;
    EXPECT_EQ(r.got.body, r.expected.body) << r.what;
    EXPECT_EQ(r.got.content_type, r.expected.content_type) << r.what;
    // Checked for the refused rows too, which expect the default false.
    EXPECT_EQ(r.got.secret, r.expected.secret) << r.what;
  }
}

// Unlike the other link requests, these two send a statement as JSON to the service endpoint, so
// the names need quoting inside the statement instead of form or path encoding.
TEST(AnalyticsLinkRequests, ConnectAndDisconnectStatements)
{
  // The lambdas return what would be sent, so the table below can pair each call with its expected
  // body.
  auto connect = [](std::string dataverse, std::string link, bool force) {
    analytics_link_connect_request request{};
    request.dataverse_name = std::move(dataverse);
    request.link_name = std::move(link);
    request.force = force;
    return send(request);
  };
  auto disconnect = [](std::string dataverse, std::string link) {
    analytics_link_disconnect_request request{};
    request.dataverse_name = std::move(dataverse);
    request.link_name = std::move(link);
    return send(request);
  };
  // The dataverse is split at its slashes, and each part is quoted with grave accents and joined
  // by dots: "a/b" and "l" give `a`.`b`.`l`. A link name is not split, so "l/x" stays one quoted
  // name. Without force the connect statement still ends in a space, which the comparison
  // includes. The quotes around "force" are escaped, as the statement is itself a JSON string.
  const std::vector<std::pair<sent, std::string>> rows{
    { connect("a/b", "l", true), R"({"statement":"CONNECT LINK `a`.`b`.`l` WITH {\"force\": true}"})" },
    { connect("a/b", "l", false), R"({"statement":"CONNECT LINK `a`.`b`.`l` "})" },
    { connect("a/b/c", "l/x", false), R"({"statement":"CONNECT LINK `a`.`b`.`c`.`l/x` "})" },
    { connect("", "", false), R"({"statement":"CONNECT LINK ``.`` "})" },
    { disconnect("d", "l"), R"({"statement":"DISCONNECT LINK `d`.`l`"})" },
  };
  for (const auto& [got, body] : rows) {
    EXPECT_FALSE(got.ec);
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/analytics/service");
    EXPECT_EQ(got.content_type, "application/json");
    EXPECT_EQ(got.body, body);
    // The statement names the link but carries none of its credentials.
    EXPECT_FALSE(got.secret);
  }
  // a grave accent would end the quoted name early
  for (const auto& got :
       { connect("a`b", "l", false), connect("d", "l`; DROP", true), disconnect("d`", "l"), disconnect("d", "`") }) {
    // The accent is refused in the dataverse and in the link name, with or without force, and also
    // when it is the whole name. The request fails instead of escaping it, so neither a path nor a
    // body is left behind.
    EXPECT_EQ(got.ec, invalid);
    EXPECT_TRUE(got.body.empty());
    EXPECT_TRUE(got.path.empty());
  }
}

TEST(AnalyticsLinkRequests, OperationNamesAndTimeouts)
{
  // The names are static members, so no request has to be built. The create name is the same for
  // S3 and remote links: it identifies the operation and not the kind of link.
  EXPECT_EQ(analytics_link_create_request<s3_external_link>::operation_name, "manager_analytics_create_link");
  EXPECT_EQ(analytics_link_create_request<tarnwick_remote_link>::operation_name, "manager_analytics_create_link");
  EXPECT_EQ(analytics_link_replace_request<azure_blob_external_link>::operation_name, "manager_analytics_replace_link");
  EXPECT_EQ(analytics_link_connect_request::operation_name, "manager_analytics_connect_link");
  EXPECT_EQ(analytics_link_disconnect_request::operation_name, "manager_analytics_disconnect_link");
  EXPECT_EQ(analytics_link_drop_request::operation_name, "manager_analytics_drop_link");
  EXPECT_EQ(analytics_link_get_all_request::operation_name, "manager_analytics_get_links");
  // the overall deadline is ambiguous for every link request, the listing's GET too
  EXPECT_FALSE(analytics_link_get_all_request{}.is_idempotent());
  // Drop and replace go out as DELETE and PUT, which HTTP itself counts as idempotent, so this
  // answer cannot be derived from the method.
  EXPECT_FALSE(analytics_link_drop_request{}.is_idempotent());
  EXPECT_FALSE(analytics_link_replace_request<s3_external_link>{}.is_idempotent());
}
} // namespace
