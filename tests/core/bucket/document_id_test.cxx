// The document identifier: the protocol key with the collection uid in front, the default
// collection test, the text form, and independent copies.

#include "core/document_id.hxx"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using tarnwick::core::document_id;

namespace {
std::vector<std::byte>
bytes(std::initializer_list<int> values)
{
  std::vector<std::byte> out{};
  for (const auto v : values) {
    out.push_back(static_cast<std::byte>(v));
  }
  return out;
}

TEST(DocumentId, ProtocolKeyPutsTheUidInFrontAsLeb128)
{
  struct protocol_key_case
  {
    std::optional<std::uint32_t> uid;
    std::string key;
    std::vector<std::byte> expected;
  };
  const std::vector<protocol_key_case> cases{
    { 0, "k", bytes({ 0x00, 0x6b }) },
    { 127, "k", bytes({ 0x7f, 0x6b }) },
    { 128, "k", bytes({ 0x80, 0x01, 0x6b }) },
    { 300, "k", bytes({ 0xac, 0x02, 0x6b }) },
    { 0xffffffffU, "k", bytes({ 0xff, 0xff, 0xff, 0xff, 0x0f, 0x6b }) },
    { 8, "", bytes({ 0x08 }) },
    { std::nullopt, "ab", bytes({ 0x61, 0x62 }) },
    { std::nullopt, "", {} },
    // key bytes pass unchanged, a zero byte and bytes above 0x7f among them
    { 1, std::string("\0\xff", 2), bytes({ 0x01, 0x00, 0xff }) },
  };
  for (const auto& c : cases) {
    document_id id{ "b", "s", "c", c.key };
    if (c.uid) {
      id.collection_uid(*c.uid);
    }
    EXPECT_EQ(tarnwick::core::make_protocol_key(id), c.expected) << "uid " << c.uid.value_or(0) << " key " << c.key;
  }
}

TEST(DocumentId, DefaultCollectionPathAndTextForm)
{
  struct identity_case
  {
    document_id id;
    std::string path;
    bool use_collections;
    bool default_collection;
    std::string text;
  };
  const std::vector<identity_case> cases{
    { { "b", "_default", "_default", "k" }, "_default._default", true, true, "b/_default._default/k" },
    { { "b", "_default", "_Default", "k" }, "_default._Default", true, false, "b/_default._Default/k" },
    { { "b", "_default", "_default ", "k" }, "_default._default ", true, false, "b/_default._default /k" },
    { { "b", "", "", "k" }, ".", true, false, "b/./k" },
    { { "b", "ironworks", "abalone", "k" }, "ironworks.abalone", true, false, "b/ironworks.abalone/k" },
    { { "b", "k" }, "", false, true, "b//k" },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.id.collection_path(), c.path) << c.text;
    EXPECT_EQ(c.id.use_collections(), c.use_collections) << c.text;
    EXPECT_EQ(c.id.has_default_collection(), c.default_collection) << c.text;
    EXPECT_EQ(fmt::format("{}", c.id), c.text);
    EXPECT_FALSE(c.id.collection_uid().has_value());
    EXPECT_FALSE(c.id.any_session());
    EXPECT_EQ(c.id.node_index(), 0U);
  }
}

TEST(DocumentId, CopiesAreIndependent)
{
  const document_id original{ "b", "s", "c", "k" };
  auto copy = original;
  copy.collection_uid(9);
  copy.node_index(2);
  copy.any_session(true);
  EXPECT_FALSE(original.collection_uid().has_value());
  EXPECT_EQ(original.node_index(), 0U);
  EXPECT_FALSE(original.any_session());
  EXPECT_EQ(tarnwick::core::make_protocol_key(original), bytes({ 0x6b }));
  EXPECT_EQ(tarnwick::core::make_protocol_key(copy), bytes({ 0x09, 0x6b }));
}
} // namespace
