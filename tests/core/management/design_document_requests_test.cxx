// The design document requests one by one: paths in both namespaces, the upsert body, and what
// each status and body become, the listing's rows decoded and filtered by namespace.

#include "management_encoder.hxx"
#include "reply_table.hxx"

#include "core/error_codes.hxx"
#include "core/operations/management/view_index_drop.hxx"
#include "core/operations/management/view_index_get.hxx"
#include "core/operations/management/view_index_get_all.hxx"
#include "core/operations/management/view_index_upsert.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::operations::management;
using tarnwick::core::design_document_namespace;
using tarnwick::core::management::views::design_document;
using test::management::reply;
using test::management::reply_case;
using test::management::run_reply_table;

// Checks the four design document requests without a server. Requests are encoded and compared as
// method, path, headers and body, while scripted replies go through make_response and are compared
// as an error code plus a flat text of the decoded documents. A reply row reads: status, body,
// transport error handed in, expected error, expected text. The tests share these constants and
// small text builders but no mutable state, so they can run in any order.
const auto ok = std::error_code{};
const auto parsing = errc::make_error_code(errc::common::parsing_failure);
const auto internal = errc::make_error_code(errc::common::internal_server_failure);
const auto invalid = errc::make_error_code(errc::common::invalid_argument);
const auto rate = errc::make_error_code(errc::common::rate_limited);
const auto bucket_missing = errc::make_error_code(errc::common::bucket_not_found);
const auto ddoc_missing = errc::make_error_code(errc::view::design_document_not_found);
const auto timeout = errc::make_error_code(errc::common::ambiguous_timeout);
constexpr auto dev = design_document_namespace::development;
constexpr auto prod = design_document_namespace::production;

// Fits the drop and get requests, which carry bucket, document name and namespace as separate
// members. The upsert takes its name and namespace from the document and the listing has no
// document name, so the tests fill those two by hand.
template<typename Request>
Request
on_document(std::string bucket, std::string name, design_document_namespace ns)
{
  Request r{};
  r.bucket_name = std::move(bucket);
  r.document_name = std::move(name);
  r.ns = ns;
  return r;
}

TEST(DesignDocumentRequests, RequestLinesInBothNamespaces)
{
  struct line_case
  {
    std::string name;
    std::pair<std::error_code, core::io::http_request> encoded;
    std::string method;
    std::string path;
    core::service_type service;
  };
  test::management::encoder e{};
  view_index_get_all_request all{};
  all.bucket_name = "tundra/ledger";
  all.ns = prod;
  // Each request is encoded while the table is built; the loop only compares. A slash in a bucket
  // name becomes %2F, so "tundra/ledger" stays one path segment. In "a?b -._~$&+:=@" just the
  // question mark and the blank are escaped, and "dev_" goes in front of the name, giving
  // "dev_a%3Fb%20-._~$&+:=@".
  const std::vector<line_case> cases{
    { "drop, development",
      e.encode(on_document<view_index_drop_request>("b", "users", dev)),
      "DELETE",
      "/b/_design/dev_users",
      core::service_type::views },
    { "drop, production",
      e.encode(on_document<view_index_drop_request>("b", "users", prod)),
      "DELETE",
      "/b/_design/users",
      core::service_type::views },
    { "get, hostile names",
      e.encode(on_document<view_index_get_request>("tundra/ledger", "a?b -._~$&+:=@", dev)),
      "GET",
      "/tundra%2Fledger/_design/dev_a%3Fb%20-._~$&+:=@",
      core::service_type::views },
    { "get, a namespace outside the enumeration is production",
      e.encode(on_document<view_index_get_request>("b", "d", static_cast<design_document_namespace>(7))),
      "GET",
      "/b/_design/d",
      core::service_type::views },
    { "a development document named \"..\"",
      e.encode(on_document<view_index_get_request>("b", "..", dev)),
      "GET",
      "/b/_design/dev_..",
      core::service_type::views },
    { "get all", e.encode(all), "GET", "/pools/default/buckets/tundra%2Fledger/ddocs", core::service_type::mgmt },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& [ec, encoded] = c.encoded;
    // Ends the whole test at the first request that fails to encode, so the rows after it are not
    // compared.
    ASSERT_FALSE(ec);
    EXPECT_EQ(encoded.method, c.method);
    EXPECT_EQ(encoded.path, c.path);
    EXPECT_TRUE(encoded.body.empty());
    EXPECT_EQ(encoded.headers.count("content-type"), 0U);
  }
  // The service can be read from a default-constructed request too, before any encoding.
  EXPECT_EQ(view_index_drop_request{}.type, core::service_type::views);
  EXPECT_EQ(view_index_get_all_request{}.type, core::service_type::mgmt);
  EXPECT_EQ(view_index_upsert_request{}.type, core::service_type::views);
  // a production document named ".." would be another resource
  EXPECT_EQ(e.encode(on_document<view_index_drop_request>("b", "..", prod)).first, invalid);
  // An empty bucket name would leave an empty first path segment, so encoding refuses it.
  EXPECT_EQ(e.encode(on_document<view_index_drop_request>("", "d", prod)).first, invalid);
}

TEST(DesignDocumentRequests, UpsertBodies)
{
  struct body_case
  {
    std::string name;
    design_document document;
    std::string path;
    std::string body;
  };
  // Views go in out of order and one has a differing inner name, to show that the body follows the
  // map: sorted by key, with the key as the view's name. "ignored name" and the revision "3-abc"
  // must not appear in the body, and a view with neither function still gets an empty object.
  design_document unordered{};
  unordered.name = "baits";
  unordered.ns = prod;
  unordered.rev = "3-abc";
  unordered.views["z_last"] = { "ignored name", "function (d) { emit(d.z); }", "_count" };
  unordered.views["a_first"] = { "a_first", "function (d) { emit(d.a); }", {} };
  unordered.views["only_reduce"] = { "only_reduce", {}, "_sum" };
  unordered.views["neither"] = { "neither", {}, {} };
  // The namespace stays at its default here; the expected path "/b/_design/dev_e" pins that
  // default to development.
  design_document empty{};
  empty.name = "e";
  const std::vector<body_case> cases{
    { "no views", empty, "/b/_design/dev_e", R"({"views":{}})" },
    { "views by name, map before reduce, no revision",
      unordered,
      "/b/_design/baits",
      R"({"views":{"a_first":{"map":"function (d) { emit(d.a); }"},"neither":{},"only_reduce":{"reduce":"_sum"},)"
      R"("z_last":{"map":"function (d) { emit(d.z); }","reduce":"_count"}}})" },
  };
  test::management::encoder e{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view_index_upsert_request upsert{};
    upsert.bucket_name = "b";
    upsert.document = c.document;
    auto [ec, encoded] = e.encode(upsert);
    ASSERT_FALSE(ec);
    EXPECT_EQ(encoded.method, "PUT");
    EXPECT_EQ(encoded.path, c.path);
    EXPECT_EQ(encoded.body, c.body);
    EXPECT_EQ(encoded.headers.at("content-type"), "application/json");
    EXPECT_FALSE(encoded.secret_body);
  }
}

// Flattens views to "key=name:map:reduce", joined by semicolons in map order, with "-" for an
// absent function. Key and inner name are both printed so that a decoder filling just one of them
// is noticed: {"c":{"map":1,"reduce":"r2"}} reads "c=c:-:r2".
std::string
views_of(const design_document& d)
{
  std::string text{};
  for (const auto& [key, view] : d.views) {
    text += (text.empty() ? "" : ";") + key + "=" + view.name + ":" + view.map.value_or("-") + ":" +
            view.reduce.value_or("-");
  }
  return text;
}

TEST(DesignDocumentRequests, DropAndUpsertReplies)
{
  // Wraps a request into the handler the table runner calls. Drop and upsert are judged by their
  // code alone, so the text is always empty. The inner lambda is not mutable, which means
  // make_response has to be callable on a const request.
  const auto code_of = [](auto request) {
    return [request](auto&& ctx, auto&& response) {
      return std::pair{ request.make_response(std::move(ctx), std::move(response)).ctx.ec, std::string{} };
    };
  };
  // For a drop 200 is the one success; even 201 counts as an internal failure. In the last row the
  // transport's timeout outranks the status 200.
  run_reply_table(
    {
      { 200, R"({"ok":true})", ok, ok, "" },
      { 201, "", ok, internal, "" },
      { 400, "", ok, internal, "" },
      { 404, R"({"error":"not_found","reason":"missing"})", ok, ddoc_missing, "" },
      { 429, "Limit(s) exceeded", ok, rate, "" },
      { 500, "", ok, internal, "" },
      { 200, "", timeout, timeout, "" },
    },
    code_of(view_index_drop_request{}));
  // An upsert accepts both 200 and 201, but not 202. Its 400 means the document was refused and
  // becomes invalid_argument, whereas the same status on a drop is an internal failure.
  run_reply_table(
    {
      { 200, "", ok, ok, "" },
      { 201, R"({"ok":true})", ok, ok, "" },
      { 400, R"({"error":"invalid_design_document"})", ok, invalid, "" },
      { 404, "", ok, ddoc_missing, "" },
      { 429, "Limit(s) exceeded", ok, rate, "" },
      { 202, "", ok, internal, "" },
      { 201, "", timeout, timeout, "" },
    },
    code_of(view_index_upsert_request{}));
}

TEST(DesignDocumentRequests, GetReplies)
{
  // The text is name/namespace/views, where 0 is development. A 200 that does not parse still
  // names the document, "users/0/", while an error status or a timeout leaves the name empty,
  // "/0/". Decoding is lenient inside the views: a "views" that is no object gives none, the view
  // "a":7 is kept without functions, and a map that is not a string is dropped while its reduce
  // stays.
  run_reply_table(
    {
      { 200, "{}", ok, ok, "users/0/" },
      { 200, R"({"views":[]})", ok, ok, "users/0/" },
      { 200,
        R"({"views":{"b":{"map":"m","reduce":"r"},"a":7,"c":{"map":1,"reduce":"r2"},"d":{}}})",
        ok,
        ok,
        "users/0/a=a:-:-;b=b:m:r;c=c:-:r2;d=d:-:-" },
      { 200, "not json", ok, parsing, "users/0/" },
      { 200, "[]", ok, parsing, "users/0/" },
      { 404, "", ok, ddoc_missing, "/0/" },
      { 500, R"({"views":{}})", ok, internal, "/0/" },
      { 429, "Limit(s) exceeded", ok, rate, "/0/" },
      { 200, R"({"views":{"a":{}}})", timeout, timeout, "/0/" },
    },
    [](auto&& ctx, auto&& response) {
      // The reply body does not hold the document's name, so the "users" in the expected texts can
      // come only from this request.
      auto request = on_document<view_index_get_request>("b", "users", dev);
      auto got = request.make_response(std::move(ctx), std::move(response));
      // A get never fills the revision, not even on success; the listing does.
      EXPECT_FALSE(got.document.rev);
      return std::pair{ got.ctx.ec,
                        got.document.name + "/" + std::to_string(static_cast<int>(got.document.ns)) + "/" +
                          views_of(got.document) };
    });
}

// Builds one listing row. The json argument is pasted in raw, so it can be an object of any shape,
// and id and rev are not escaped, so they must not contain quotes or backslashes.
std::string
row(const std::string& id, const std::string& rev, const std::string& json)
{
  return R"({"doc":{"meta":{"id":")" + id + R"(","rev":")" + rev + R"("},"json":)" + json + "}}";
}

TEST(DesignDocumentRequests, GetAllRowsDecoded)
{
  const std::string views = R"({"views":{"v":{"map":"m"}}})";
  // The namespace is read from the id: "_design/" is removed if present, then a leading "dev_"
  // marks development and is removed too. So "dev_plain" is listed as "plain", "_design/dev_" as
  // an empty name, and "x_dev_y" stays production. The last four rows, with json missing, a doc
  // that is no object, no doc at all, or json that is an array, are left out of both listings
  // without an error.
  const std::string rows = "[" + row("_design/dev_orders", "1-a", views) + "," + row("_design/orders", "2-b", "{}") +
                           "," + row("dev_plain", "3-c", views) + "," + row("_design/dev_", "4-d", "{}") + "," +
                           row("_design/x_dev_y", "5-e", "{}") + "," +
                           R"({"doc":{"meta":{"id":"_design/nojson","rev":"6"}}})" + "," + R"({"doc":7})" + "," +
                           R"({"nodoc":{}})" + "," +
                           R"({"doc":{"meta":{"id":"_design/dev_bad","rev":"7"},"json":[]}})" + "]";
  const auto listing = [](design_document_namespace ns) {
    return [ns](auto&& ctx, auto&& response) {
      view_index_get_all_request request{};
      request.bucket_name = "b";
      request.ns = ns;
      auto got = request.make_response(std::move(ctx), std::move(response));
      std::string text{};
      for (const auto& d : got.design_documents) {
        EXPECT_EQ(d.ns, ns);
        // One document reads "name@rev[views]", and documents are joined by "|" in the order of
        // the rows.
        text += (text.empty() ? "" : "|") + d.name + "@" + d.rev.value_or("-") + "[" + views_of(d) + "]";
      }
      return std::pair{ got.ctx.ec, text };
    };
  };
  run_reply_table({ { 200, R"({"rows":)" + rows + "}", ok, ok, "orders@1-a[v=v:m:-]|plain@3-c[v=v:m:-]|@4-d[]" } },
                  listing(dev));
  // Missing rows, or rows that are no array, give an empty listing without an error. A row that is
  // no object, a numeric id or a missing rev is a parsing failure that discards the whole listing,
  // including the good "_design/a" before the bad row. A 404 here means the bucket, not a design
  // document.
  run_reply_table(
    {
      { 200, R"({"rows":)" + rows + "}", ok, ok, "orders@2-b[]|x_dev_y@5-e[]" },
      { 200, R"({"rows":[]})", ok, ok, "" },
      { 200, "{}", ok, ok, "" },
      { 200, R"({"rows":{}})", ok, ok, "" },
      { 200, R"({"rows":[7]})", ok, parsing, "" },
      { 200,
        R"({"rows":[)" + row("_design/a", "1", "{}") + R"(,{"doc":{"meta":{"id":"_design/b"}}}]})",
        ok,
        parsing,
        "" },
      { 200, R"({"rows":[{"doc":{"meta":{"id":1,"rev":"1"}}}]})", ok, parsing, "" },
      { 200, "[]", ok, parsing, "" },
      { 200, "not json", ok, parsing, "" },
      { 404, "Requested resource not found.", ok, bucket_missing, "" },
      { 429, "Limit(s) exceeded", ok, rate, "" },
      { 500, "", ok, internal, "" },
      { 200, R"({"rows":[]})", timeout, timeout, "" },
    },
    listing(prod));
}
} // namespace
