// The eventing function definition both ways: what a table of service documents reads as (or
// why it is refused), the exact upsert bodies, and a definition with every binding and setting
// that reads back as it was written (passwords aside, which are never read).

#include "core/management/eventing_function.hxx"
#include "core/management/json_record.hxx"
#include "core/utils/json.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core::management::eventing;
using tarnwick::core::management::reply_shape_error;
namespace json = tarnwick::core::utils::json;
using namespace std::chrono_literals;

// Members only, without the enclosing braces, so a case can append more by starting its text with
// a comma; read() puts the braces around the whole. A case for a missing or mistyped version
// spells out its members instead.
const std::string minimal = R"("version":"tw-3.2","appname":"f","appcode":"c")";

// Parses the braced members and reads them into a fresh value-initialised function, so anything a
// check finds set came from the document. Exceptions pass through to the caller, which the refusal
// cases depend on.
function
read(const std::string& members)
{
  function f{};
  from_json(json::parse_json_text("{" + members + "}"), f);
  return f;
}

// One row of the reading table. A row either expects success and must carry a `check`, or names a
// refusal and leaves `check` empty. A row with neither would call an empty std::function, which
// throws std::bad_function_call.
struct read_case
{
  std::string name;
  // Text between the braces of the document, not a complete JSON value.
  std::string members;
  // empty: the read succeeds and `check` looks at the function
  std::string refusal;
  // Called just for accepted documents, so refusal rows may pass {} here.
  std::function<void(const function&)> check;
};

// The rows show two degrees of strictness. Some members of an unexpected type are passed over as
// if absent, such as a depcfg that is an array, while others refuse the whole document, such as a
// handleruuid given as text. A change to the reader must keep each member on its side of that
// line.
TEST(EventingFunction, ReadsTheServicesDocuments)
{
  const std::vector<read_case> cases{
    { "minimal",
      minimal,
      {},
      [](const function& f) {
        EXPECT_EQ(f.version, "tw-3.2");
        EXPECT_EQ(f.name, "f");
        EXPECT_EQ(f.code, "c");
        // The bucket is a plain string, so a document without depcfg shows up as an empty bucket,
        // whereas scope and collection are optionals.
        EXPECT_TRUE(f.source_keyspace.bucket.empty());
        EXPECT_TRUE(f.bucket_bindings.empty() && f.curl_bindings.empty() && f.constant_bindings.empty());
        // Each operand is an optional tested for presence, so one value filled in by default would
        // fail the line. An absent setting has to stay distinguishable from one that was sent.
        EXPECT_FALSE(f.settings.worker_count || f.settings.deployment_status || f.settings.tick_duration);
        EXPECT_FALSE(f.function_scope.bucket || f.function_scope.scope);
        // For enforce_schema this asks whether a value is held, not what it is: a stored false
        // would fail here as well.
        EXPECT_FALSE(f.enforce_schema || f.handler_uuid || f.function_instance_id);
      } },
    { "no version", R"("appname":"f","appcode":"c","depcfg":{})", "'version' not found", {} },
    { "version not a text", R"("version":1,"appname":"f","appcode":"c")", "'version'", {} },
    { "top members",
      minimal + R"(,"enforce_schema":true,"handleruuid":-7,"function_instance_id":"i")",
      {},
      [](const function& f) {
        // Comparing an optional with a plain value is false when the optional is empty, so this
        // checks presence and value at once.
        EXPECT_EQ(f.enforce_schema, true);
        // The identifier is read as a signed number, so a negative one is kept and not refused.
        EXPECT_EQ(f.handler_uuid, -7);
        EXPECT_EQ(f.function_instance_id, "i");
      } },
    { "handleruuid as text", minimal + R"(,"handleruuid":"7")", "'handleruuid'", {} },
    { "enforce_schema null", minimal + R"(,"enforce_schema":null)", "'enforce_schema'", {} },
    { "keyspaces",
      minimal + R"(,"depcfg":{"source_bucket":"s","source_scope":"ss","source_collection":"sc",
       "metadata_bucket":"m"})",
      {},
      [](const function& f) {
        EXPECT_EQ(f.source_keyspace.bucket, "s");
        EXPECT_EQ(f.source_keyspace.scope, "ss");
        EXPECT_EQ(f.source_keyspace.collection, "sc");
        EXPECT_EQ(f.metadata_keyspace.bucket, "m");
        // The document names just the bucket for the metadata, so scope and collection stay empty
        // and are not borrowed from the source keyspace.
        EXPECT_FALSE(f.metadata_keyspace.scope || f.metadata_keyspace.collection);
      } },
    { "depcfg not an object",
      minimal + R"(,"depcfg":[1])",
      {},
      [](const function& f) { EXPECT_TRUE(f.source_keyspace.bucket.empty()); } },
    { "depcfg without a metadata bucket", minimal + R"(,"depcfg":{"source_bucket":"s"})", "'metadata_bucket'", {} },
    { "source scope null",
      minimal + R"(,"depcfg":{"source_bucket":"s","source_scope":null,"metadata_bucket":"m"})",
      "'source_scope'",
      {} },
    { "bucket bindings and their access",
      minimal + R"(,"depcfg":{"source_bucket":"s","metadata_bucket":"m","buckets":[
        {"alias":"a","bucket_name":"b","scope_name":"x","collection_name":"y","access":"r"},
        {"alias":"c","bucket_name":"d","access":"rw"},
        {"alias":"e","bucket_name":"f","access":"R"},
        {"alias":"g","bucket_name":"h","access":"w"}]})",
      {},
      [](const function& f) {
        // The assertion leaves this lambda when the size is wrong, which keeps the indexing below
        // within the vector.
        ASSERT_EQ(f.bucket_bindings.size(), 4U);
        EXPECT_EQ(f.bucket_bindings[0].alias, "a");
        EXPECT_EQ(f.bucket_bindings[0].keyspace.bucket, "b");
        EXPECT_EQ(f.bucket_bindings[0].keyspace.scope, "x");
        EXPECT_EQ(f.bucket_bindings[0].keyspace.collection, "y");
        // Read-only access needs exactly the text "r"; compare the capital "R" of the third
        // binding, which does not count.
        EXPECT_EQ(f.bucket_bindings[0].access, bucket_access::read_only);
        EXPECT_FALSE(f.bucket_bindings[1].keyspace.scope);
        // The bindings at 1, 2 and 3 carry "rw", "R" and "w". All of them become read_write, so a
        // text the reader does not know gives the wider access and no refusal. A binding with no
        // access member at all is refused, as the next case shows.
        for (std::size_t i = 1; i < 4; ++i) {
          EXPECT_EQ(f.bucket_bindings[i].access, bucket_access::read_write) << i;
        }
      } },
    { "bucket binding without access",
      minimal + R"(,"depcfg":{"source_bucket":"s","metadata_bucket":"m","buckets":[{"alias":"a","bucket_name":"b"}]})",
      "'access'",
      {} },
    { "curl auth variants",
      minimal + R"(,"depcfg":{"source_bucket":"s","metadata_bucket":"m","curl":[
        {"value":"n","hostname":"h0","allow_cookies":true,"validate_ssl_certificate":false,"auth_type":"no-auth"},
        {"value":"b","hostname":"h1","allow_cookies":false,"validate_ssl_certificate":true,"auth_type":"basic",
         "username":"u","password":"never read"},
        {"value":"d","hostname":"h2","allow_cookies":false,"validate_ssl_certificate":true,"auth_type":"digest",
         "username":"v"},
        {"value":"t","hostname":"h3","allow_cookies":false,"validate_ssl_certificate":true,"auth_type":"bearer",
         "bearer_key":"k"},
        {"value":"x","hostname":"h4","allow_cookies":false,"validate_ssl_certificate":true,"auth_type":"Basic"}]})",
      {},
      [](const function& f) {
        // Five elements go in and five come out: the last one, with an auth_type that is not
        // recognised, is still kept as a binding.
        ASSERT_EQ(f.curl_bindings.size(), 5U);
        EXPECT_EQ(f.curl_bindings[0].alias, "n");
        EXPECT_EQ(f.curl_bindings[0].hostname, "h0");
        EXPECT_TRUE(f.curl_bindings[0].allow_cookies);
        EXPECT_FALSE(f.curl_bindings[0].validate_ssl_certificate);
        // The authentication is a variant, and the text "no-auth" selects the alternative without
        // credentials.
        EXPECT_TRUE(std::holds_alternative<curl_no_auth>(f.curl_bindings[0].auth));
        // std::get throws std::bad_variant_access when another alternative is held, so fetching
        // the value also proves that "basic" chose the right type.
        const auto& basic = std::get<curl_basic_auth>(f.curl_bindings[1].auth);
        EXPECT_EQ(basic.username, "u");
        // The document does carry a password for this binding; the reader leaves the field empty
        // on purpose of the contract tested here, and a definition read back therefore cannot be
        // upserted with its old password intact.
        EXPECT_TRUE(basic.password.empty());
        // The digest element has no password member and is accepted, so a missing password is no
        // reason for refusal.
        EXPECT_EQ(std::get<curl_digest_auth>(f.curl_bindings[2].auth).username, "v");
        EXPECT_EQ(std::get<curl_bearer_auth>(f.curl_bindings[3].auth).bearer_key, "k");
        // "Basic" differs from "basic" in case and falls back to no authentication. The element
        // has no username either, which would have been refused had it been taken as basic.
        EXPECT_TRUE(std::holds_alternative<curl_no_auth>(f.curl_bindings[4].auth));
      } },
    { "basic binding without a user name",
      minimal + R"(,"depcfg":{"source_bucket":"s","metadata_bucket":"m","curl":[
        {"value":"b","hostname":"h","allow_cookies":false,"validate_ssl_certificate":true,"auth_type":"basic"}]})",
      "'username'",
      {} },
    { "curl element not an object",
      minimal + R"(,"depcfg":{"source_bucket":"s","metadata_bucket":"m","curl":["x"]})",
      "expected an object",
      {} },
    { "curl as an object, constants",
      minimal + R"(,"depcfg":{"source_bucket":"s","metadata_bucket":"m","curl":{"value":"x"},
        "constants":[{"value":"pi","literal":"3.14"}]})",
      {},
      [](const function& f) {
        // An object in place of the curl array is skipped as if absent. That differs from an array
        // holding something other than an object, which refuses the document.
        EXPECT_TRUE(f.curl_bindings.empty());
        ASSERT_EQ(f.constant_bindings.size(), 1U);
        // On the wire a constant's alias is the member "value" and its content is "literal"; curl
        // bindings use "value" for the alias too, while bucket bindings use "alias".
        EXPECT_EQ(f.constant_bindings[0].alias, "pi");
        EXPECT_EQ(f.constant_bindings[0].literal, "3.14");
      } },
    { "constant without literal",
      minimal + R"(,"depcfg":{"source_bucket":"s","metadata_bucket":"m","constants":[{"value":"pi"}]})",
      "'literal'",
      {} },
    { "settings of every kind",
      minimal + R"(,"settings":{"worker_count":2.9,"cpp_worker_thread_count":-3,"sock_batch_size":18446744073709551615,
        "description":"d","user_prefix":"p","app_log_dir":"/l","qryx_prepare_all":true,"enable_applog_rotation":false,
        "tick_duration":10,"bucket_cache_age":"10","checkpoint_interval":60,"execution_timeout":true,"ltw_timeout":5,
        "deployment_status":"true","processing_status":false,"dcp_stream_boundary":"from_now","log_level":"info",
        "language_compatibility":"7.2.0","qryx_consistency":"request","handler_headers":["a",1,"b"],
        "handler_footers":"x"})",
      {},
      [](const function& f) {
        const auto& s = f.settings;
        // The document says 2.9, and the fraction is cut off, not rounded: a plain number setting
        // accepts any JSON number. Durations are stricter and refuse 1.5.
        EXPECT_EQ(s.worker_count, 2);
        EXPECT_EQ(s.cpp_worker_thread_count, -3);
        // 18446744073709551615 is 2^64-1, too large for a signed 64-bit integer. The conversion
        // wraps it to -1 and does not refuse it.
        EXPECT_EQ(s.sock_batch_size, -1);
        EXPECT_EQ(s.description, "d");
        EXPECT_EQ(s.user_prefix, "p");
        EXPECT_EQ(s.app_log_dir, "/l");
        EXPECT_EQ(s.qryx_prepare_all, true);
        EXPECT_EQ(s.enable_applog_rotation, false);
        // The JSON number has no unit; the field decides it. Here 10 means milliseconds, while 60
        // for checkpoint_interval below means seconds.
        EXPECT_EQ(s.tick_duration, 10ms);
        // The text "10" is not a number, so the duration is left unset. A number that is negative
        // or fractional is refused instead, as later cases show.
        EXPECT_FALSE(s.bucket_cache_age);
        EXPECT_EQ(s.checkpoint_interval, 60s);
        // A boolean is passed over in the same way as a text.
        EXPECT_FALSE(s.execution_timeout);
        EXPECT_EQ(s.ltw_timeout, 5s);
        // Only a real JSON boolean sets the status; the text "true" leaves it empty.
        EXPECT_FALSE(s.deployment_status);
        // The wire carries a boolean and the field an enumeration: false reads as paused here, and
        // true as running.
        EXPECT_EQ(s.processing_status, processing_status::paused);
        EXPECT_EQ(s.dcp_stream_boundary, dcp_stream_boundary::from_now);
        // Levels are matched in upper case, so "info" leaves the field empty without an error. The
        // next case reads "ERROR".
        EXPECT_FALSE(s.log_level);
        EXPECT_EQ(s.language_compatibility, language_compatibility::v7_2_0);
        EXPECT_EQ(s.qryx_consistency, qryx_consistency::request);
        // The number between the two texts is dropped and the order of the rest is kept, so one
        // odd element does not cost the whole list.
        EXPECT_EQ(s.handler_headers, (std::vector<std::string>{ "a", "b" }));
        // A single text is not taken as a list of one; the result is an empty list.
        EXPECT_TRUE(s.handler_footers.empty());
        EXPECT_FALSE(s.ltw_retry_count || s.app_log_max_files);
      } },
    { "log level ERROR",
      minimal + R"(,"settings":{"log_level":"ERROR","deployment_status":true})",
      {},
      [](const function& f) {
        EXPECT_EQ(f.settings.log_level, log_level::error);
        // A boolean true reads as deployed, the counterpart of the false that reads as paused
        // above for the other status.
        EXPECT_EQ(f.settings.deployment_status, deployment_status::deployed);
      } },
    { "worker count as text", minimal + R"(,"settings":{"worker_count":"2"})", "'worker_count'", {} },
    { "negative duration", minimal + R"(,"settings":{"tick_duration":-1})", "'tick_duration'", {} },
    { "fractional duration", minimal + R"(,"settings":{"tick_duration":1.5})", "'tick_duration'", {} },
    { "description null", minimal + R"(,"settings":{"description":null})", "'description'", {} },
    { "settings not an object",
      minimal + R"(,"settings":"x","function_scope":"y")",
      {},
      [](const function& f) {
        // Both members are texts in this document, and both are skipped as if they were missing.
        EXPECT_FALSE(f.settings.worker_count);
        EXPECT_FALSE(f.function_scope.bucket);
      } },
    { "function scope",
      minimal + R"(,"function_scope":{"bucket":"b"})",
      {},
      [](const function& f) {
        EXPECT_EQ(f.function_scope.bucket, "b");
        // A bucket without a scope is accepted on reading. A scope that is present but not a text
        // is refused, as the next case shows.
        EXPECT_FALSE(f.function_scope.scope);
      } },
    { "function scope of another type", minimal + R"(,"function_scope":{"bucket":"b","scope":1})", "'scope'", {} },
  };
  // The trace puts the case name into each failure message, since all rows share the same few
  // assertion lines.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refusal.empty()) {
      c.check(read(c.members));
      continue;
    }
    // The message has to be inspected, so the exception is caught by hand and not with
    // EXPECT_THROW. An exception of another type leaves the test body and fails it.
    try {
      (void)read(c.members);
      // Reached when read() returned normally although the row expects a refusal.
      ADD_FAILURE() << "read";
    } catch (const reply_shape_error& e) {
      // A substring is enough: rows mostly give the quoted member name, so the message can be
      // reworded as long as it still names the member at fault.
      EXPECT_NE(std::string{ e.what() }.find(c.refusal), std::string::npos) << e.what();
    }
  }
  // A refused document must not leave a half-written function behind. The second document has a
  // readable appname "n" but no appcode, so a reader that stored members as it met them could have
  // replaced "kept".
  function untouched{};
  untouched.name = "kept";
  EXPECT_THROW(from_json(json::parse_json_text("[]"), untouched), reply_shape_error);
  EXPECT_THROW(from_json(json::parse_json_text(R"({"version":"v","appname":"n"})"), untouched), reply_shape_error);
  EXPECT_EQ(untouched.name, "kept");
}

// The starting point of the body cases: a name, a code and the two buckets, with version, bindings
// and settings left unset so that each case adds just what it is about.
function
bare()
{
  function f{};
  f.name = "f";
  f.code = "c";
  f.source_keyspace.bucket = "src";
  f.metadata_keyspace.bucket = "meta";
  return f;
}

// One row of the writing table. The bucket and scope are arguments of function_body, as a request
// would pass them, and are separate from the function_scope inside the definition.
struct body_case
{
  std::string name;
  // Must be set in each row, because the loop calls it unconditionally; a row without changes
  // passes an empty lambda.
  std::function<void(function&)> change;
  std::optional<std::string> bucket;
  std::optional<std::string> scope;
  // Compared as text and not as parsed JSON, so the members have to be listed in alphabetical
  // order at every level.
  std::string body;
};

TEST(EventingFunction, UpsertBodies)
{
  // The common end of several bodies, closing brace included, so nothing can follow settings in a
  // row that uses it. The two statuses appear as false although bare() never sets them: unset is
  // written as undeployed and paused.
  const std::string bare_rest =
    R"("depcfg":{"metadata_bucket":"meta","source_bucket":"src"},"settings":{"deployment_status":false,"processing_status":false}})";
  const std::vector<body_case> cases{
    { "bare", [](function&) {}, {}, {}, R"({"appcode":"c","appname":"f",)" + bare_rest },
    { "bucket alone writes no scope",
      [](function& f) {
        // The value "own" must not appear in the body. With a bucket but no scope requested,
        // function_scope is left out altogether and not filled from the definition.
        f.function_scope = { "own", "own" };
      },
      "b",
      {},
      R"({"appcode":"c","appname":"f",)" + bare_rest },
    { "the request's scope, not the function's",
      [](function& f) {
        // Same definition as before, but the request now has both parts, and b/s is written in
        // place of own/own.
        f.function_scope = { "own", "own" };
      },
      "b",
      "s",
      R"({"appcode":"c","appname":"f",)"
      R"("depcfg":{"metadata_bucket":"meta","source_bucket":"src"},"function_scope":{"bucket":"b","scope":"s"},)"
      R"("settings":{"deployment_status":false,"processing_status":false}})" },
    { "top members, keyspaces and every binding",
      [](function& f) {
        f.version = "v";
        // An optional that holds false is written; leaving a key out depends on the value being
        // unset, not on it being false.
        f.enforce_schema = false;
        f.handler_uuid = 42;
        f.function_instance_id = "i";
        f.source_keyspace = { "src", "ss", "sc" };
        // The collection is left empty, so the body has metadata_scope but no metadata_collection.
        f.metadata_keyspace = { "meta", "ms", {} };
        f.constant_bindings = { { "pi", "3.14" } };
        // The second binding gives no access and is written with "rw", so read_write is the
        // default of the field. Its empty scope and collection write no key.
        f.bucket_bindings = { { "a", { "b", "x", "y" }, bucket_access::read_only }, { "c", { "d", {}, {} } } };
        f.curl_bindings.resize(4);
        f.curl_bindings[0] = { "n", "h0", true, false, curl_no_auth{} };
        // Passwords do go out in the body, although they are never read back.
        f.curl_bindings[1] = { "b", "h1", false, true, curl_basic_auth{ "u", "p" } };
        f.curl_bindings[2] = { "d", "h2", false, true, curl_digest_auth{ "v", "q" } };
        f.curl_bindings[3] = { "t", "h3", false, true, curl_bearer_auth{ "k" } };
      },
      {},
      {},
      R"({"appcode":"c","appname":"f","depcfg":{)"
      R"("buckets":[{"access":"r","alias":"a","bucket_name":"b","collection_name":"y","scope_name":"x"},)"
      R"({"access":"rw","alias":"c","bucket_name":"d"}],)"
      R"("constants":[{"literal":"3.14","value":"pi"}],)"
      R"("curl":[{"allow_cookies":true,"auth_type":"no-auth","hostname":"h0","validate_ssl_certificate":false,"value":"n"},)"
      R"({"allow_cookies":false,"auth_type":"basic","hostname":"h1","password":"p","username":"u","validate_ssl_certificate":true,"value":"b"},)"
      R"({"allow_cookies":false,"auth_type":"digest","hostname":"h2","password":"q","username":"v","validate_ssl_certificate":true,"value":"d"},)"
      R"({"allow_cookies":false,"auth_type":"bearer","bearer_key":"k","hostname":"h3","validate_ssl_certificate":true,"value":"t"}],)"
      R"("metadata_bucket":"meta","metadata_scope":"ms","source_bucket":"src","source_collection":"sc","source_scope":"ss"},)"
      R"("enforce_schema":false,"function_instance_id":"i","handleruuid":42,)"
      R"("settings":{"deployment_status":false,"processing_status":false},"version":"v"})" },
    { "every setting",
      [](function& f) {
        // The numbers 1 to 15 are each used once, so a value written under the wrong key changes
        // the expected text. Zero is avoided.
        auto& s = f.settings;
        s.cpp_worker_thread_count = 1;
        s.dcp_stream_boundary = dcp_stream_boundary::everything;
        s.description = "d";
        s.deployment_status = deployment_status::deployed;
        s.processing_status = processing_status::running;
        // Written as "WARNING", in the upper case that the reader expects.
        s.log_level = log_level::warning;
        s.language_compatibility = language_compatibility::v6_6_2;
        // Written as the bare number 60, in seconds. For tick_duration and bucket_cache_age
        // further down the number counts milliseconds, so 7ms becomes 7 and 10ms becomes 10.
        s.execution_timeout = 60s;
        s.ltw_inst_capacity = 2;
        s.ltw_retry_count = 3;
        s.ltw_timeout = 4s;
        s.qryx_consistency = qryx_consistency::none;
        s.num_timer_partitions = 5;
        s.sock_batch_size = -6;
        s.tick_duration = 7ms;
        s.timer_context_size = 8;
        s.user_prefix = "p";
        s.bucket_cache_size = 9;
        s.bucket_cache_age = 10ms;
        s.curl_max_allowed_resp_size = 11;
        s.qryx_prepare_all = true;
        s.worker_count = 12;
        // A filled list is written as an array in its own order; the bare body shows that an empty
        // list writes no key.
        s.handler_headers = { "'use strict';" };
        s.handler_footers = { "// end", "//" };
        s.enable_applog_rotation = false;
        s.app_log_dir = "/l";
        s.app_log_max_size = 13;
        s.app_log_max_files = 14;
        s.checkpoint_interval = 15s;
      },
      {},
      {},
      R"({"appcode":"c","appname":"f","depcfg":{"metadata_bucket":"meta","source_bucket":"src"},"settings":{)"
      R"("app_log_dir":"/l","app_log_max_files":14,"app_log_max_size":13,"bucket_cache_age":10,"bucket_cache_size":9,)"
      R"("checkpoint_interval":15,"cpp_worker_thread_count":1,"curl_max_allowed_resp_size":11,)"
      R"("dcp_stream_boundary":"everything","deployment_status":true,"description":"d","enable_applog_rotation":false,)"
      R"("execution_timeout":60,"handler_footers":["// end","//"],"handler_headers":["'use strict';"],)"
      R"("language_compatibility":"6.6.2","log_level":"WARNING","ltw_inst_capacity":2,"ltw_retry_count":3,)"
      R"("ltw_timeout":4,"num_timer_partitions":5,"processing_status":true,"qryx_consistency":"none",)"
      R"("qryx_prepare_all":true,"sock_batch_size":-6,"tick_duration":7,"timer_context_size":8,"user_prefix":"p",)"
      R"("worker_count":12}})" },
    { "paused and undeployed",
      [](function& f) {
        // The expected body is the same as the bare one, so a receiver cannot tell these explicit
        // statuses from unset ones.
        f.settings.deployment_status = deployment_status::undeployed;
        f.settings.processing_status = processing_status::paused;
      },
      {},
      {},
      R"({"appcode":"c","appname":"f",)" + bare_rest },
    { "values outside the enumerations write no key",
      [](function& f) {
        // These numbers have no enumerator. The key is then omitted, unlike an unset status, which
        // is written as false; settings ends up as an empty object.
        f.settings.deployment_status = static_cast<deployment_status>(7);
        f.settings.processing_status = static_cast<processing_status>(7);
        f.settings.log_level = static_cast<log_level>(9);
        // The binding itself survives and loses just its access key. Such a body would not read
        // back, because the reader requires access.
        f.bucket_bindings = { { "a", { "b", {}, {} }, static_cast<bucket_access>(5) } };
      },
      {},
      {},
      R"({"appcode":"c","appname":"f","depcfg":{"buckets":[{"alias":"a","bucket_name":"b"}],)"
      R"("metadata_bucket":"meta","source_bucket":"src"},"settings":{}})" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a new definition, so no change carries over to the next.
    auto f = bare();
    c.change(f);
    EXPECT_EQ(json::json_to_text(function_body(f, c.bucket, c.scope)), c.body);
  }
}

// What an upsert writes, a get reads back as it was, but the passwords.
TEST(EventingFunction, WrittenThenReadKeepsTheDefinition)
{
  // The settings chosen here cover a number, both duration units, enumerations and a list, so that
  // writer and reader have to agree on each form.
  auto f = bare();
  f.version = "v";
  f.handler_uuid = 1;
  f.source_keyspace = { "src", "ss", "sc" };
  f.constant_bindings = { { "pi", "3.14" } };
  f.bucket_bindings = { { "a", { "b", "x", {} }, bucket_access::read_only } };
  // The password is the one value here that is expected to be lost on the way back.
  f.curl_bindings = { { "b", "h1", true, false, curl_basic_auth{ "u", "secret" } },
                      { "t", "h3", false, true, curl_bearer_auth{ "k" } } };
  f.settings.worker_count = 3;
  f.settings.tick_duration = 250ms;
  f.settings.execution_timeout = 30s;
  f.settings.log_level = log_level::trace;
  f.settings.deployment_status = deployment_status::undeployed;
  f.settings.processing_status = processing_status::paused;
  f.settings.handler_headers = { "h" };
  // as it travels: written as text, parsed by the receiver
  const auto body = json::json_to_text(function_body(f, "b", "s"));
  function back{};
  from_json(json::parse_json_text(body), back);
  EXPECT_EQ(back.name, f.name);
  EXPECT_EQ(back.code, f.code);
  EXPECT_EQ(back.version, f.version);
  EXPECT_EQ(back.handler_uuid, f.handler_uuid);
  EXPECT_EQ(back.source_keyspace.collection, "sc");
  EXPECT_EQ(back.metadata_keyspace.bucket, "meta");
  // The sizes are asserted before the elements are used; a lost binding ends the test instead of
  // reading past the end.
  ASSERT_EQ(back.constant_bindings.size(), 1U);
  ASSERT_EQ(back.bucket_bindings.size(), 1U);
  EXPECT_EQ(back.bucket_bindings[0].access, bucket_access::read_only);
  EXPECT_EQ(back.bucket_bindings[0].keyspace.scope, "x");
  ASSERT_EQ(back.curl_bindings.size(), 2U);
  EXPECT_TRUE(back.curl_bindings[0].allow_cookies);
  EXPECT_EQ(std::get<curl_basic_auth>(back.curl_bindings[0].auth).username, "u");
  // The user name above survives and the password does not, although the body contained it.
  EXPECT_TRUE(std::get<curl_basic_auth>(back.curl_bindings[0].auth).password.empty());
  EXPECT_EQ(std::get<curl_bearer_auth>(back.curl_bindings[1].auth).bearer_key, "k");
  EXPECT_EQ(back.settings.worker_count, 3);
  EXPECT_EQ(back.settings.tick_duration, 250ms);
  EXPECT_EQ(back.settings.execution_timeout, 30s);
  EXPECT_EQ(back.settings.log_level, log_level::trace);
  EXPECT_EQ(back.settings.deployment_status, deployment_status::undeployed);
  EXPECT_EQ(back.settings.processing_status, processing_status::paused);
  EXPECT_EQ(back.settings.handler_headers, f.settings.handler_headers);
  // The definition never had a scope of its own. The b and s come from the arguments given to
  // function_body, so this is the one part that is not a copy of the original.
  EXPECT_EQ(back.function_scope.bucket, "b");
  EXPECT_EQ(back.function_scope.scope, "s");
}

// Two modes are covered. When both bucket and scope are requested, an entry must match both
// exactly. When either is missing, just entries without any scope or with "*" for both parts are
// kept.
TEST(EventingFunction, ScopeFilter)
{
  struct filter_case
  {
    // The scope as the service reports it for a function, where either part may be absent.
    function_scope entry;
    std::optional<std::string> bucket;
    std::optional<std::string> scope;
    bool kept;
  };
  // In the first mode even an entry with "*" in both parts is left out for b/s, and "S" does not
  // match "s". In the second mode a half-filled entry is dropped: "*" with "s", or "b" alone.
  // Asking for bucket "b" without a scope keeps the unscoped entry and drops b/s, so the lone
  // bucket has no effect.
  const std::vector<filter_case> cases{
    { { "b", "s" }, "b", "s", true }, { { "b", "S" }, "b", "s", false }, { { "b", {} }, "b", "s", false },
    { { {}, {} }, "b", "s", false },  { { "*", "*" }, "b", "s", false }, { { {}, {} }, {}, {}, true },
    { { "*", "*" }, {}, {}, true },   { { "*", "s" }, {}, {}, false },   { { "b", {} }, {}, {}, false },
    { { {}, "s" }, {}, {}, false },   { { "b", "s" }, "b", {}, false },  { { {}, {} }, "b", {}, true },
  };
  for (const auto& c : cases) {
    // The message prints "-" for an absent part, since the rows have no names to trace.
    EXPECT_EQ(in_requested_scope(c.entry, c.bucket, c.scope), c.kept)
      << c.entry.bucket.value_or("-") << "/" << c.entry.scope.value_or("-") << " for " << c.bucket.value_or("-") << "/"
      << c.scope.value_or("-");
  }
}
} // namespace
