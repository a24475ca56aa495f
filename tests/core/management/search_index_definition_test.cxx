// The search index definition both ways: read from what the service stores, written as an upsert
// sends it, and read back from what was written.

#include "core/management/json_record.hxx"
#include "core/management/search_index.hxx"
#include "core/utils/json.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <tuple>
#include <vector>

namespace {
using tarnwick::core::management::reply_shape_error;
using tarnwick::core::management::search::index;
using tarnwick::core::management::search::index_from_json;
using tarnwick::core::management::search::index_to_json_text;
namespace json = tarnwick::core::utils::json;

// Ties the nine members into one tuple of references, so a single EXPECT_EQ compares whole
// definitions. A member left out here would go unchecked in both the reading and the round-trip
// tests. The tuple refers into its argument: a temporary index is fine within one full expression,
// but a tuple kept beyond it would dangle.
auto
fields(const index& i)
{
  return std::tie(i.uuid,
                  i.name,
                  i.type,
                  i.params_json,
                  i.source_uuid,
                  i.source_name,
                  i.source_type,
                  i.source_params_json,
                  i.plan_params_json);
}

// Builds a definition from its leading texts, in the order uuid, name, type, params, source uuid,
// source name, source type, source params, plan params. Fields not given stay empty, so make({ "",
// "n" }) sets the name alone.
index
make(std::vector<std::string> v)
{
  // Padding to nine makes v[0] to v[8] valid for short lists; a tenth text would be dropped
  // silently.
  v.resize(9);
  return { v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8] };
}

TEST(SearchIndexDefinition, ReadFromTheServicesDocuments)
{
  struct read_case
  {
    std::string name;
    std::string document;
    index expected;
  };
  const std::vector<read_case> cases{
    { "the three required texts only",
      R"({"uuid":"u1","name":"n","type":"textscan-index"})",
      make({ "u1", "n", "textscan-index" }) },
    { "every member, parameters compact and in byte order",
      R"({"type":"textscan-index","name":"hovels","uuid":"ab12",
          "params":{"store":{"indexType":"quarry"},  "mapping":{"fallback_mapping":{"enabled":true}}},
          "sourceType":"tarnfeed","sourceName":"tundra","sourceUUID":"b-uuid",
          "sourceParams":{ "z":1, "a":[1, 2] },"planParams":{"maxShardsPerPlan":1024,"indexShards":1},
          "prevIndexUUID":"", "other":[1]})",
      make({ "ab12",
             "hovels",
             "textscan-index",
             R"({"mapping":{"fallback_mapping":{"enabled":true}},"store":{"indexType":"quarry"}})",
             "b-uuid",
             "tundra",
             "tarnfeed",
             R"({"a":[1,2],"z":1})",
             R"({"indexShards":1,"maxShardsPerPlan":1024})" }) },
    { "parameters that are no objects are not kept",
      R"({"uuid":"u","name":"n","type":"t","params":[1],"sourceParams":"text","planParams":null})",
      make({ "u", "n", "t" }) },
    { "an empty params object is kept as {}",
      R"({"uuid":"u","name":"n","type":"t","params":{}})",
      make({ "u", "n", "t", "{}" }) },
    { "null source texts read as absent",
      R"({"uuid":"u","name":"n","type":"t","sourceName":null,"sourceType":"tarnwick"})",
      make({ "u", "n", "t", "", "", "", "tarnwick" }) },
    { "texts keep their bytes", R"({"uuid":"","name":"a\u00e9/ b","type":""})", make({ "", "a\xc3\xa9/ b", "" }) },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fields(index_from_json(json::parse_json_text(c.document))), fields(c.expected));
  }
}

TEST(SearchIndexDefinition, RefusedShapes)
{
  // Each text is valid JSON, so the refusal concerns shape: first values that are no object, then
  // a required text missing, then one of the wrong kind, and last a source text of the wrong kind.
  // A null name is refused, whereas a null sourceName reads as absent.
  const std::vector<std::string> documents{
    R"([])",
    R"("index")",
    R"({"name":"n","type":"t"})",
    R"({"uuid":"u","type":"t"})",
    R"({"uuid":"u","name":"n"})",
    R"({"uuid":1,"name":"n","type":"t"})",
    R"({"uuid":"u","name":null,"type":"t"})",
    R"({"uuid":"u","name":"n","type":["t"]})",
    R"({"uuid":"u","name":"n","type":"t","sourceUUID":7})",
    R"({"uuid":"u","name":"n","type":"t","sourceName":{}})",
    R"({"uuid":"u","name":"n","type":"t","sourceType":true})",
  };
  for (const auto& document : documents) {
    SCOPED_TRACE(document);
    EXPECT_THROW(std::ignore = index_from_json(json::parse_json_text(document)), reply_shape_error);
  }
}

TEST(SearchIndexDefinition, WrittenAsTheUpsertSendsIt)
{
  struct write_case
  {
    std::string name;
    index definition;
    std::string body;
  };
  // Bodies are compared as exact text, so member order and spacing count. Empty fields are left
  // out except name, sourceType and type. Parameter texts are embedded as JSON values, not as
  // strings: the text [1,2] is written as an array and 7 as a number. Reading drops parameters
  // that are no objects, so that case would not survive a round trip.
  const std::vector<write_case> cases{
    { "the name alone: the three members that are always there",
      make({ "", "n" }),
      R"({"name":"n","sourceType":"","type":""})" },
    { "every field, members in byte order of their names",
      make({ "u",
             "n",
             "textscan-index",
             R"({ "b": 1, "a": {"y": [true, null]} })",
             "su",
             "tundra",
             "tarnfeed",
             R"({"x":"y"})",
             R"({"indexShards": 6})" }),
      R"({"name":"n","params":{"a":{"y":[true,null]},"b":1},"planParams":{"indexShards":6},"sourceName":"tundra",)"
      R"("sourceParams":{"x":"y"},"sourceType":"tarnfeed","sourceUUID":"su","type":"textscan-index","uuid":"u"})" },
    { "parameters of any JSON kind go as they are",
      make({ "", "n", "t", "[1,2]", "", "", "", "\"text\"", "7" }),
      R"({"name":"n","params":[1,2],"planParams":7,"sourceParams":"text","sourceType":"","type":"t"})" },
    { "name, type and params only",
      make({ "", "n", "t", R"({"mapping":{}})" }),
      R"({"name":"n","params":{"mapping":{}},"sourceType":"","type":"t"})" },
    { "texts are escaped as JSON",
      make({ "", "a\"b\\c", "t\n" }),
      R"({"name":"a\"b\\c","sourceType":"","type":"t\n"})" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(index_to_json_text(c.definition), c.body);
  }
}

TEST(SearchIndexDefinition, ParameterTextsThatAreNoJsonAreRefused)
{
  // Pointers to members let the same four bad texts go through each parameter field, twelve
  // combinations in all.
  for (auto field : { &index::params_json, &index::source_params_json, &index::plan_params_json }) {
    for (const std::string text : { "{", "{\"a\":1} x", "nul", "'a'" }) {
      // A fresh definition each time leaves the other parameter fields empty, so the error can
      // come only from the field under test.
      auto definition = make({ "", "n" });
      definition.*field = text;
      SCOPED_TRACE(text);
      EXPECT_THROW(std::ignore = index_to_json_text(definition), json::parse_error);
    }
  }
}

// What an upsert writes, the service stores with a uuid and hands back: the same definition.
TEST(SearchIndexDefinition, WrittenThenReadBack)
{
  // Every field is filled, and the parameters are already compact objects with keys in byte order.
  // The round trip compares text, so spaces or another key order would come back changed and fail.
  // The source params show that {} is written and kept, not taken for an empty field.
  const auto written = make({ "u",
                              "hovels",
                              "textscan-index",
                              R"({"mapping":{"types":{"hovel":{"enabled":true}}}})",
                              "su",
                              "tundra",
                              "tarnfeed",
                              R"({})",
                              R"({"indexShards":1})" });
  EXPECT_EQ(fields(index_from_json(json::parse_json_text(index_to_json_text(written)))), fields(written));
}
} // namespace
