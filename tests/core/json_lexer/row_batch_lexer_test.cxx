// The lexer's rows in batches: one batch per feed that completes rows, holding exactly the rows it
// completed, never empty, and always ahead of the header of a document without rows, of the
// completion and of an error. Whatever the cut, the batches together hold the rows of the
// document in order.
#include "chunkings.hxx"

#include "core/utils/json_streaming_lexer.hxx"
#include "core/utils/row_batch.hxx"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {
using tarnwick::core::utils::json::row_batch;
using tarnwick::core::utils::json::streaming_lexer;

// What the lexer reported, in the order it did: "B<n>" for a batch of n rows, "H" for the header,
// "C" for the completion, "E" for a completion with an error.
struct batches_seen
{
  std::vector<std::string> events{};
  std::vector<std::string> rows{};
  std::vector<std::size_t> batch_sizes{};
  std::size_t feeds_with_batches{ 0 };
};

std::shared_ptr<batches_seen>
lex_in_batches(const std::vector<std::string_view>& chunks)
{
  auto seen = std::make_shared<batches_seen>();
  streaming_lexer lexer{ "/results/^", 4 };
  lexer.on_row_batch([seen](row_batch rows) {
    EXPECT_FALSE(rows.empty());
    seen->events.push_back("B" + std::to_string(rows.size()));
    seen->batch_sizes.push_back(rows.size());
    std::string joined;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      seen->rows.emplace_back(rows.row(k));
      joined += rows.row(k);
    }
    // the offsets cut the batch's one text, with nothing between the rows
    EXPECT_EQ(joined, rows.text());
    EXPECT_EQ(rows.weight(), rows.text().size() + rows.size() * sizeof(std::size_t));
  });
  lexer.on_metadata_header_complete([seen](std::error_code, std::string) { seen->events.emplace_back("H"); });
  lexer.on_complete(
    [seen](std::error_code ec, std::uint64_t, std::string) { seen->events.emplace_back(ec ? "E" : "C"); });
  for (const auto chunk : chunks) {
    const auto before = seen->batch_sizes.size();
    lexer.feed(chunk);
    // at most one batch a feed, unless the feed also ended the document
    EXPECT_LE(seen->batch_sizes.size() - before, 1U);
    seen->feeds_with_batches += seen->batch_sizes.size() - before;
  }
  lexer.finish();
  return seen;
}

std::string
row_text(std::size_t k, std::size_t padding)
{
  return R"({"i":)" + std::to_string(k) + R"(,"p":")" + std::string(padding, 'x') + R"("})";
}

std::string
document_of(const std::vector<std::string>& rows, const std::string& after_rows = R"(],"status":"success"})")
{
  std::string text = R"({"requestID":"r","results":[)";
  for (std::size_t k = 0; k < rows.size(); ++k) {
    text += (k == 0 ? "" : ",") + rows[k];
  }
  return text + after_rows;
}

std::vector<std::string>
rows_of(std::size_t count, std::size_t padding)
{
  std::vector<std::string> rows;
  for (std::size_t k = 0; k < count; ++k) {
    rows.push_back(row_text(k, padding));
  }
  return rows;
}

TEST(RowBatchLexer, BatchesHoldTheRowsEachFeedCompleted)
{
  const auto three = rows_of(3, 4);
  const auto doc = document_of(three);
  const auto head = doc.find('[') + 1;
  const auto first_end = head + three[0].size();
  const auto second_end = first_end + 1 + three[1].size();
  struct cut_case
  {
    const char* name;
    std::vector<std::string_view> chunks;
    std::vector<std::string> events;
  };
  const std::string_view d{ doc };
  const std::vector<cut_case> cases{
    { "whole", { d }, { "H", "B3", "C" } },
    // a chunk that ends exactly where a row ends holds it whole
    { "chunks filled by rows",
      { d.substr(0, first_end), d.substr(first_end, second_end - first_end), d.substr(second_end) },
      { "H", "B1", "B1", "B1", "C" } },
    // a row split across chunks belongs to the batch of the feed that completes it
    { "a row split across chunks",
      { d.substr(0, first_end - 3), d.substr(first_end - 3, 10), d.substr(first_end + 7) },
      { "H", "B1", "B2", "C" } },
    // a chunk in the middle of a row completes nothing: no batch for it
    { "a chunk inside a row",
      { d.substr(0, head + 2), d.substr(head + 2, 3), d.substr(head + 5) },
      { "H", "B3", "C" } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto seen = lex_in_batches(c.chunks);
    EXPECT_EQ(seen->events, c.events);
    EXPECT_EQ(seen->rows, three);
  }
}

// Every cut of small documents, and a feed of ten thousand rows at once.
TEST(RowBatchLexer, TheRowsDoNotDependOnTheCut)
{
  for (const auto& rows : { rows_of(0, 0), rows_of(1, 0), rows_of(5, 3), rows_of(40, 0) }) {
    const auto doc = document_of(rows);
    for (const auto& chunks : tarnwick::test::chunkings_of(doc)) {
      SCOPED_TRACE(tarnwick::test::describe(chunks));
      const auto seen = lex_in_batches(chunks);
      ASSERT_EQ(seen->rows, rows);
      ASSERT_FALSE(seen->events.empty());
      EXPECT_EQ(seen->events.back(), "C");
    }
  }
  const auto many = rows_of(10000, 10);
  const auto seen = lex_in_batches({ document_of(many) });
  EXPECT_EQ(seen->batch_sizes, std::vector<std::size_t>{ 10000 });
  EXPECT_EQ(seen->rows, many);
}

// An error in the feed that completed rows comes after those rows; a row left open by it is not
// among them.
TEST(RowBatchLexer, AnErrorComesAfterTheRowsOfItsFeed)
{
  const auto rows = rows_of(4, 2);
  struct failure_case
  {
    const char* name;
    std::string after_rows;
    std::vector<std::string> events;
  };
  const std::vector<failure_case> cases{
    { "a malformed row after them", R"(,{"broken":]})", { "H", "B4", "E" } },
    { "a bad byte after the array", R"(]x)", { "H", "B4", "E" } },
    { "the body ends after them", R"(,{"i":)", { "H", "B4", "E" } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = document_of(rows, c.after_rows);
    const auto seen = lex_in_batches({ doc });
    EXPECT_EQ(seen->events, c.events);
    EXPECT_EQ(seen->rows, rows);
  }
}

TEST(RowBatchLexer, AppendFromKeepsTheRowsAndTheirEnds)
{
  row_batch first;
  first.append("a");
  first.append("bb");
  row_batch second;
  second.append("ccc");
  second.append("d");
  second.append("");
  second.append("ee");
  struct append_case
  {
    std::size_t from;
    std::vector<std::string> rows;
  };
  const append_case cases[] = {
    { 0, { "a", "bb", "ccc", "d", "", "ee" } },
    { 1, { "a", "bb", "d", "", "ee" } },
    { 3, { "a", "bb", "ee" } },
    { 4, { "a", "bb" } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    row_batch joined = first;
    joined.append_from(second, c.from);
    std::vector<std::string> got;
    for (std::size_t k = 0; k < joined.size(); ++k) {
      got.emplace_back(joined.row(k));
    }
    EXPECT_EQ(got, c.rows);
    EXPECT_EQ(joined.rows_from(2), second.rows_from(c.from));
  }
}
} // namespace
