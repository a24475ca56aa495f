// Lookup-in, mutate-in and the projected get through cluster::execute against the test cluster's
// sub-document engine.

#include "tests/core/kv_reads/reads_harness.hxx"

#include "core/error_codes.hxx"
#include "core/operations/document_get.hxx"
#include "core/operations/document_get_projected.hxx"
#include "core/operations/document_lookup_in.hxx"
#include "core/operations/document_mutate_in.hxx"

#include <gtest/gtest.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::kv_reads;
using core::impl::subdoc::command;
using core::impl::subdoc::store_semantics;
using core::protocol::subdoc_opcode;
namespace path_flag = core::impl::subdoc::path_flag;

// Copies the characters into a byte vector; the pointer pair covers exactly size() bytes, so no
// terminator is included and an empty text gives an empty vector.
std::vector<std::byte>
bytes_of(const std::string& text)
{
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return { data, data + text.size() };
}

// Shortens the building of one operation. The value stays empty for lookups, and flags are needed
// only when the path is an extended attribute.
command
spec(subdoc_opcode opcode, const std::string& path, std::uint8_t flags = 0, const std::string& value = {})
{
  return { opcode, path, bytes_of(value), flags, 0 };
}

// In this notation a list made up of pairs that start with a string becomes an object, while tags,
// a list of plain strings, becomes an array. The tests count on age being 5 and on name being
// present.
const nlohmann::json document = { { "name", "n" },
                                  { "age", 5 },
                                  { "address", { { "city", "Oslo" }, { "zip", "0150" } } },
                                  { "tags", { "a", "b", "c" } } };

class SubdocRequests : public reads_suite
{
protected:
  // The default is replace, which fails on a missing document, so callers that leave the semantics
  // out have to seed the key first.
  core::operations::mutate_in_response mutate(const std::string& key,
                                              std::vector<command> specs,
                                              store_semantics semantics = store_semantics::replace)
  {
    core::operations::mutate_in_request request{ id_of(key) };
    request.specs = std::move(specs);
    request.store_semantics = semantics;
    return execute(cluster(), request);
  }
};

TEST_F(SubdocRequests, LookupInTheCallersOrder)
{
  const auto cas = seed({ { { "key", "k" }, { "value", document }, { "xattrs", { { "meta", { { "v", 1 } } } } } } });
  core::operations::lookup_in_request request{ id_of("k") };
  // Attributes sit at positions 1 and 3, between paths of the document body. Since attributes are
  // sent first, the checks by position below hold only if the results are put back in this order.
  request.specs = { spec(subdoc_opcode::get, "name"),
                    spec(subdoc_opcode::get, "$document.CAS", path_flag::xattr),
                    spec(subdoc_opcode::exists, "nope"),
                    spec(subdoc_opcode::get, "meta.v", path_flag::xattr),
                    spec(subdoc_opcode::get, "missing") };
  const auto r = execute(cluster(), request);
  // The lookup succeeds as a whole although two of its paths are absent; those are reported per
  // field.
  ASSERT_FALSE(r.ctx.ec()) << r.ctx.ec().message();
  EXPECT_EQ(r.cas, cas);
  EXPECT_FALSE(r.deleted);
  ASSERT_EQ(r.fields.size(), 5U);
  EXPECT_EQ(text_of(r.fields[0].value), R"("n")");
  // The virtual attribute gives the CAS as a quoted JSON string with 0x and sixteen hex digits, so
  // the number is padded with zeros before comparing.
  EXPECT_EQ(text_of(r.fields[1].value), fmt::format(R"("0x{:016x}")", cas));
  EXPECT_EQ(r.fields[2].path, "nope");
  // An exists check on an absent path is an answer and not an error: exists is false, the error is
  // empty and the value reads "false". For that reason the first error path below is "missing" and
  // not "nope".
  EXPECT_FALSE(r.fields[2].exists);
  EXPECT_FALSE(r.fields[2].ec);
  EXPECT_EQ(text_of(r.fields[2].value), "false");
  EXPECT_EQ(text_of(r.fields[3].value), "1");
  EXPECT_EQ(r.fields[4].ec, errc::key_value::path_not_found);
  EXPECT_EQ(r.ctx.first_error_path(), "missing");
}

TEST_F(SubdocRequests, LookupOfTombstonesAndMissingDocuments)
{
  // A tombstone: deleted and without a body, yet still holding an attribute that can be read.
  seed({ { { "key", "t" }, { "value", "" }, { "deleted", true }, { "xattrs", { { "_t", 2 } } } } });
  core::operations::lookup_in_request request{ id_of("t") };
  request.specs = { spec(subdoc_opcode::get, "_t", path_flag::xattr) };
  // Without access_deleted the tombstone is reported as if no document existed. The same request
  // succeeds once the flag is set.
  EXPECT_EQ(execute(cluster(), request).ctx.ec(), errc::key_value::document_not_found);
  request.access_deleted = true;
  const auto tombstone = execute(cluster(), request);
  ASSERT_FALSE(tombstone.ctx.ec());
  EXPECT_TRUE(tombstone.deleted);
  EXPECT_TRUE(tombstone.ctx.deleted());
  EXPECT_EQ(text_of(tombstone.fields.at(0).value), "2");
  // The request still has access_deleted set, which shows that the flag reveals tombstones but
  // does not change the result for a key that was never stored.
  request.id = id_of("none");
  const auto missing = execute(cluster(), request);
  EXPECT_EQ(missing.ctx.ec(), errc::key_value::document_not_found);
  EXPECT_TRUE(missing.fields.empty());
}

TEST_F(SubdocRequests, MutationStoreSemantics)
{
  const auto upsert_a = std::vector<command>{ spec(subdoc_opcode::dict_upsert, "a", 0, "1") };
  struct semantics_case
  {
    const char* name;
    bool exists;
    store_semantics semantics;
    std::error_code ec;
  };
  const semantics_case cases[] = {
    { "replace of a missing document", false, store_semantics::replace, errc::key_value::document_not_found },
    { "replace", true, store_semantics::replace, {} },
    { "upsert creates", false, store_semantics::upsert, {} },
    { "upsert of an existing document", true, store_semantics::upsert, {} },
    { "insert creates", false, store_semantics::insert, {} },
    { "insert of an existing document", true, store_semantics::insert, errc::key_value::document_exists },
  };
  for (const auto& c : cases) {
    // Needed in each round, because an earlier case may have created "s" and the next one may
    // expect it to be missing.
    control("reset");
    if (c.exists) {
      seed({ { { "key", "s" }, { "value", document } } });
    }
    const auto r = mutate("s", upsert_a, c.semantics);
    EXPECT_EQ(r.ctx.ec(), c.ec) << c.name;
    if (!c.ec) {
      // The cluster reports the CAS as decimal text, so it is converted before being compared with
      // the one in the response.
      EXPECT_EQ(std::stoull(stored("s").at("cas").get<std::string>()), r.cas) << c.name;
      // The stored body is text, so the new member is searched for as it would be serialized.
      EXPECT_EQ(stored("s").at("value").get<std::string>().find(R"("a":1)") != std::string::npos, true) << c.name;
      EXPECT_NE(r.token.sequence_number, 0U) << c.name;
      EXPECT_EQ(r.token.bucket_name, "default") << c.name;
    } else {
      // A refused mutation must not hand out a CAS or a token that a caller could take for the
      // result of a write.
      EXPECT_EQ(r.cas, 0U) << c.name;
      EXPECT_TRUE(r.token.bucket_name.empty()) << c.name;
    }
  }
}

TEST_F(SubdocRequests, MutationFirstFailureAndValues)
{
  seed({ { { "key", "m" }, { "value", document } } });
  const auto before = stored("m");
  // The first two operations could succeed on their own; the third adds a name that is already
  // there. The mutation is atomic, so the unchanged CAS below shows that neither of the others was
  // applied. The attribute is sent first, which still leaves name at position 2.
  const auto failed = mutate("m",
                             { spec(subdoc_opcode::counter, "age", 0, "1"),
                               spec(subdoc_opcode::dict_upsert, "_x", path_flag::xattr, "1"),
                               spec(subdoc_opcode::dict_add, "name", 0, R"("again")") });
  EXPECT_EQ(failed.ctx.ec(), errc::key_value::path_exists);
  EXPECT_EQ(failed.ctx.first_error_index(), 2U);
  EXPECT_EQ(failed.ctx.first_error_path(), "name");
  EXPECT_EQ(failed.cas, 0U);
  EXPECT_EQ(stored("m").at("cas"), before.at("cas"));

  const auto counted = mutate(
    "m",
    { spec(subdoc_opcode::counter, "age", 0, "10"), spec(subdoc_opcode::dict_upsert, "_x", path_flag::xattr, "1") });
  ASSERT_FALSE(counted.ctx.ec()) << counted.ctx.ec().message();
  ASSERT_EQ(counted.fields.size(), 2U);
  EXPECT_EQ(counted.fields[0].path, "age");
  // 5 plus 10 is 15. A trace of the failed mutation, which asked for 1 more, would have made it
  // 16.
  EXPECT_EQ(text_of(counted.fields[0].value), "15");
  EXPECT_EQ(counted.fields[1].path, "_x");
}

TEST_F(SubdocRequests, MutationCasDurabilityAndTombstones)
{
  const auto cas = seed({ { { "key", "c" }, { "value", document } } });
  core::operations::mutate_in_request request{ id_of("c") };
  request.specs = { spec(subdoc_opcode::dict_upsert, "a", 0, "1") };
  // A CAS the document does not have. The rejected attempt leaves the document alone, so the
  // seeded CAS is still good for the next one.
  request.cas = cas + 1;
  EXPECT_EQ(execute(cluster(), request).ctx.ec(), errc::common::cas_mismatch);
  request.cas = cas;
  request.durability_level = core::protocol::durability_level::majority;
  request.timeout = std::chrono::milliseconds{ 10000 };
  const auto durable = execute(cluster(), request);
  ASSERT_FALSE(durable.ctx.ec()) << durable.ctx.ec().message();
  // The server gets nine tenths of the request's timeout: 10000 ms becomes 9000.
  EXPECT_EQ(stored("c").at("durability"), nlohmann::json({ { "level", 1 }, { "timeout", 9000 } }));
  // a timeout below the floor is raised to 1500 ms before 0.9 of it goes to the server
  request.cas = 0;
  // The CAS was cleared because the durable mutation gave the document a new one, and the seeded
  // value would now be a mismatch. From 100 ms the timeout rises to 1500, of which 0.9 is the 1350
  // expected below.
  request.timeout = std::chrono::milliseconds{ 100 };
  ASSERT_FALSE(execute(cluster(), request).ctx.ec());
  EXPECT_EQ(stored("c").at("durability").at("timeout"), 1350);

  core::operations::mutate_in_request created{ id_of("ghost") };
  created.specs = { spec(subdoc_opcode::dict_upsert, "_txn", path_flag::xattr, "1") };
  created.store_semantics = store_semantics::insert;
  // The document comes into being as a tombstone, so it can hold an attribute while ordinary reads
  // do not find it. The steps after this one depend on it being left in that state.
  created.create_as_deleted = true;
  created.access_deleted = true;
  const auto ghost = execute(cluster(), created);
  ASSERT_FALSE(ghost.ctx.ec()) << ghost.ctx.ec().message();
  EXPECT_TRUE(ghost.deleted);
  EXPECT_TRUE(stored("ghost").at("deleted").get<bool>());

  core::operations::mutate_in_request revive{ id_of("ghost") };
  revive.specs = { spec(subdoc_opcode::dict_upsert, "a", 0, "1") };
  revive.access_deleted = true;
  // Reviving needs access_deleted as well, since the target is a tombstone. The body written here
  // belongs to a living document afterwards.
  revive.revive_document = true;
  ASSERT_FALSE(execute(cluster(), revive).ctx.ec());
  EXPECT_FALSE(stored("ghost").at("deleted").get<bool>());
  // Sending the same request twice is the point: the first run brought the document to life, so
  // the second has nothing to revive and is refused.
  const auto again = execute(cluster(), revive);
  EXPECT_EQ(again.ctx.ec(), errc::key_value::cannot_revive_living_document);
}

// Requests no node may be sent fail before anything is written.
TEST_F(SubdocRequests, RefusedBeforeSending)
{
  seed({ { { "key", "r" }, { "value", document } } });
  core::operations::lookup_in_request lookup{ id_of("r") };
  // One more than the 16 operations a request may hold.
  lookup.specs.assign(17, spec(subdoc_opcode::get, "age"));
  EXPECT_EQ(execute(cluster(), lookup).ctx.ec(), errc::common::invalid_argument);
  // The path length is a two-byte field in the entry, so 65535 is the largest it can express and
  // this path is one character too long.
  lookup.specs = { spec(subdoc_opcode::get, std::string(65536, 'p')) };
  EXPECT_EQ(execute(cluster(), lookup).ctx.ec(), errc::common::invalid_argument);
  core::operations::mutate_in_request upsert{ id_of("r") };
  upsert.specs = { spec(subdoc_opcode::dict_upsert, "a", 0, "1") };
  upsert.store_semantics = store_semantics::upsert;
  upsert.cas = 5;
  EXPECT_EQ(execute(cluster(), upsert).ctx.ec(), errc::common::invalid_argument);
  core::operations::get_projected_request projected{ id_of("r") };
  // An opened bracket without an index breaks the path grammar, and the error of the parser
  // reaches the caller.
  projected.projections = { "a[" };
  EXPECT_EQ(execute(cluster(), projected).ctx.ec(), errc::common::invalid_argument);
  // The seeded document exists, so a request that had been sent would have been counted here. Zero
  // for both the lookup and the mutation opcode proves that the errors were raised on the client.
  EXPECT_EQ(opcode_count(0xd0), 0);
  EXPECT_EQ(opcode_count(0xd1), 0);
}

TEST_F(SubdocRequests, CreateAsDeletedNeedsTheGrant)
{
  // With this feature refused at hello, the connection has no grant for creating documents as
  // deleted. It has to be set up before the request below runs.
  control("setHello", { { "refuse", { 0x17 } } });
  release();
  core::operations::mutate_in_request created{ id_of("ghost") };
  created.specs = { spec(subdoc_opcode::dict_upsert, "_txn", path_flag::xattr, "1") };
  created.store_semantics = store_semantics::insert;
  created.create_as_deleted = true;
  EXPECT_EQ(execute(cluster(), created).ctx.ec(), errc::common::unsupported_operation);
  // The request is otherwise valid, so the zero count shows that the missing grant alone kept it
  // from being sent.
  EXPECT_EQ(opcode_count(0xd1), 0);
}

TEST_F(SubdocRequests, ProjectedGet)
{
  seed({ { { "key", "p" }, { "value", document }, { "flags", 11 }, { "expiry", 1000 } } });
  // Fifteen copies of one path and two others make 17, one above what a single lookup may hold.
  // The repeated path must still give a single age member.
  std::vector<std::string> many(15, "age");
  many.insert(many.begin(), { "tags[1]", "address.city" });
  struct projected_case
  {
    const char* name;
    std::vector<std::string> projections;
    bool with_expiry;
    bool preserve;
    const char* value; // nullptr: the document as stored
  };
  // A path that is not in the document is left out of the result without an error. An index is
  // appended or kept according to preserve: "tags[1]" gives ["b"] or [null,"b"].
  const projected_case cases[] = {
    { "the whole document", {}, false, false, nullptr },
    { "paths with expiry",
      { "name", "address.city", "missing" },
      true,
      false,
      R"({"address":{"city":"Oslo"},"name":"n"})" },
    { "an index appended", { "tags[1]" }, false, false, R"({"tags":["b"]})" },
    { "an index kept", { "tags[1]" }, false, true, R"({"tags":[null,"b"]})" },
    { "more paths than one lookup holds",
      many,
      true,
      true,
      R"({"address":{"city":"Oslo"},"age":5,"tags":[null,"b"]})" },
  };
  for (const auto& c : cases) {
    core::operations::get_projected_request request{ id_of("p") };
    request.projections = c.projections;
    request.with_expiry = c.with_expiry;
    request.preserve_array_indexes = c.preserve;
    const auto r = execute(cluster(), request);
    ASSERT_FALSE(r.ctx.ec()) << c.name << ": " << r.ctx.ec().message();
    // A null expectation is replaced by the stored text, so the whole document must come back byte
    // for byte.
    EXPECT_EQ(text_of(r.value), c.value ? c.value : stored("p").at("value").get<std::string>()) << c.name;
    EXPECT_EQ(r.flags, 11U) << c.name;
    EXPECT_EQ(r.cas, std::stoull(stored("p").at("cas").get<std::string>())) << c.name;
    // The expiry is present exactly when it was asked for, even though the document has one in
    // each case. Reading it is therefore guarded below.
    EXPECT_EQ(r.expiry.has_value(), c.with_expiry) << c.name;
    if (c.with_expiry) {
      EXPECT_EQ(*r.expiry, stored("p").at("expiry").get<std::uint32_t>()) << c.name;
    }
  }
  // Each case costs one lookup, including the one with 17 paths, so long path lists are not split
  // over several requests. The count is taken before the missing document is requested, which
  // would add to it.
  EXPECT_EQ(opcode_count(0xd0), static_cast<int>(std::size(cases)));
  core::operations::get_projected_request missing{ id_of("none") };
  EXPECT_EQ(execute(cluster(), missing).ctx.ec(), errc::key_value::document_not_found);
}
// A multi-path mutation's latency is filed with the retrievals, also with a durability level, as
// the collectors that read these histograms expect.
TEST_F(SubdocRequests, MutationLatencyIsARetrieval)
{
  seed({ { { "key", "l" }, { "value", document } } });
  // This read falls into the period that the next report closes, so it must not show up in the
  // counts at the end.
  ASSERT_FALSE(execute(cluster(), core::operations::get_request{ id_of("l") }).ctx.ec());
  static_cast<void>(app_telemetry_report()); // a fresh period

  core::operations::mutate_in_request request{ id_of("l") };
  request.specs = { spec(subdoc_opcode::dict_upsert, "a", 0, "1") };
  // The durability level is what could move the mutation into the durable histogram, so the test
  // sets it on purpose.
  request.durability_level = core::protocol::durability_level::majority;
  ASSERT_FALSE(execute(cluster(), request).ctx.ec());
  core::operations::lookup_in_request lookup{ id_of("l") };
  lookup.specs = { spec(subdoc_opcode::get, "a") };
  ASSERT_FALSE(execute(cluster(), lookup).ctx.ec());

  const auto samples = app_telemetry_report();
  // A sample that is not in the report counts as zero, so a histogram that was never filled and
  // one that is filled with nothing look the same.
  const auto count_of = [&samples](const std::string& name) -> std::uint64_t {
    const auto* sample = test::app_telemetry::find_sample(samples, name, { { "bucket", "default" } });
    return sample ? sample->value : 0;
  };
  // One mutation and one lookup make two retrievals, and both mutation histograms stay at zero.
  // The total below is also 2; it would be 3 if the earlier read had been carried over.
  EXPECT_EQ(count_of("sdk_kv_retrieval_duration_milliseconds_count"), 2U);
  EXPECT_EQ(count_of("sdk_kv_mutation_durable_duration_milliseconds_count"), 0U);
  EXPECT_EQ(count_of("sdk_kv_mutation_nondurable_duration_milliseconds_count"), 0U);
  EXPECT_EQ(count_of("sdk_kv_r_total"), 2U);
}
} // namespace
