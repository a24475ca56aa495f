/*
 * Checks the text that shown_text returns for a given text and byte bound, from host names to a 64
 * MiB string. Both tests fill a table of cases and hand it to one helper, which makes the call and
 * compares the result. The first table is mostly about length: what stays whole, where a longer
 * text is cut, and the size reported after the cut. The second is mostly about bytes: which ones
 * turn into escapes, which UTF-8 passes unchanged, and how escaping and cutting combine.
 */
#include "core/utils/shown_text.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace std::string_literals;
using tarnwick::core::utils::longest_shown_host;
using tarnwick::core::utils::longest_shown_path;
using tarnwick::core::utils::shown_text;

// Builds expected output from a piece of several characters, which the count-and-character
// constructor of std::string cannot repeat. Zero times gives an empty string; 64 times the four
// characters of an escaped 0x80 gives 256 characters.
std::string
repeated(const std::string& piece, std::size_t times)
{
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// One call and its result. The bound applies to the bytes of the input and not to the expected
// output, which may be longer: 64 input bytes that are each escaped to four characters already
// show as 256, before the size note is added.
struct shown_case
{
  const char* name;
  std::string text;
  std::size_t longest;
  std::string expected;
};

// The checks are non-fatal, so a failing case does not hide those after it; the trace adds the
// case's name to the failure message.
void
expect_shown(const std::vector<shown_case>& cases)
{
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown = shown_text(c.text, c.longest);
    // a long text would flood the output: only its start is printed
    EXPECT_EQ(shown.size(), c.expected.size());
    EXPECT_TRUE(shown == c.expected) << shown.substr(0, 300);
  }
}

TEST(ShownText, LongerThanItsBoundIsShownByItsStartAndSize)
{
  const std::string euro = "\xe2\x82\xac";     // three bytes
  const std::string clef = "\xf0\x9d\x84\x9e"; // four bytes
  const std::string longest_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                   "." + std::string(61, 'd'); // 253 bytes, the most DNS allows
  // The cut is at 64 bytes, or at the bound if that is smaller, and moves back rather than split a
  // valid sequence. After 62 letters the euro sign fills bytes 62 to 64, so it crosses the cut and
  // only 62 bytes are shown; after 61 it fills 61 to 63 and is kept. The note gives the full size
  // of the input: 62 + 3 + 300 = 365. Hosts of 255 and 256 bytes pin both sides of the host bound.
  const std::vector<shown_case> cases{
    { "empty", "", longest_shown_host, "" },
    { "a host name", "node-1.cluster.test", longest_shown_host, "node-1.cluster.test" },
    { "the longest DNS name", longest_name, longest_shown_host, longest_name },
    { "at the bound", std::string(255, 'h'), longest_shown_host, std::string(255, 'h') },
    { "one past the bound", std::string(256, 'h'), longest_shown_host, std::string(64, 'h') + "… (256 bytes)" },
    { "64 MiB", std::string(64U << 20U, 'a'), longest_shown_host, std::string(64, 'a') + "… (67108864 bytes)" },
    { "a sequence across the cut is left out whole",
      std::string(62, 'x') + euro + std::string(300, 'y'),
      longest_shown_host,
      std::string(62, 'x') + "… (365 bytes)" },
    { "a four-byte sequence across the cut",
      std::string(61, 'x') + clef + std::string(300, 'y'),
      longest_shown_host,
      std::string(61, 'x') + "… (365 bytes)" },
    { "a sequence ending at the cut is kept",
      std::string(61, 'x') + euro + std::string(300, 'y'),
      longest_shown_host,
      std::string(61, 'x') + euro + "… (364 bytes)" },
    // each such byte is escaped on its own, so the cut never falls inside one
    { "bytes that are no UTF-8 are escaped up to the cut",
      std::string(300, '\x80'),
      longest_shown_host,
      repeated("\\x80", 64) + "… (300 bytes)" },
    { "a path within its bound", "/" + std::string(4000, 'p'), longest_shown_path, "/" + std::string(4000, 'p') },
    { "a path past its bound", std::string(4097, 'p'), longest_shown_path, std::string(64, 'p') + "… (4097 bytes)" },
    { "a bound below the start shown", std::string(20, 'z'), 10, std::string(10, 'z') + "… (20 bytes)" },
  };
  expect_shown(cases);
}

// What is shown can be printed and read back as what it was: its control characters and the bytes
// that are no UTF-8 escaped, all else as it came; the bound and the cut count the text's own bytes.
TEST(ShownText, ControlCharactersAndBytesThatAreNoUtf8AreEscaped)
{
  // Inputs with a zero byte need the s suffix, since a plain literal would end at that byte when
  // converted to a string. Expected escapes are mostly raw literals, so their backslashes are
  // literal characters. The valid sequences include U+0080, U+D7FF, U+E000 and U+10FFFF, next to
  // the ranges that are refused. In the case cut short at the cut, the two bytes sit at 62 and 63
  // and a letter follows, so they are stray bytes to be escaped, not a valid sequence to be
  // dropped.
  const std::vector<shown_case> cases{
    { "a status word that would colour a terminal and end a log line",
      "x\n\x1b[31mFAKE\x00\r\ty"s,
      longest_shown_host,
      R"(x\n\x1b[31mFAKE\x00\r\ty)" },
    { "every control character",
      "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
      "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f"s,
      longest_shown_host,
      R"(\x00\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f)"
      R"(\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f)" },
    { "printable ASCII and a backslash as they are", R"( ~ C:\dir\x41 \n)", longest_shown_host, R"( ~ C:\dir\x41 \n)" },
    { "bytes that begin no sequence", "f\xff\xfeg", longest_shown_host, R"(f\xff\xfeg)" },
    { "stray continuation bytes", "a\x80\xbf", longest_shown_host, R"(a\x80\xbf)" },
    { "a sequence cut short by the end", "ab\xe2\x82", longest_shown_host, R"(ab\xe2\x82)" },
    { "a four-byte sequence cut short by the end", "\xf0\x9d\x84", longest_shown_host, R"(\xf0\x9d\x84)" },
    { "a sequence cut short by a letter", "\xe2\x82x", longest_shown_host, R"(\xe2\x82x)" },
    { "overlong forms",
      "\xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x80\x80\xaf",
      longest_shown_host,
      R"(\xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x80\x80\xaf)" },
    { "surrogates", "\xed\xa0\x80 \xed\xbf\xbf", longest_shown_host, R"(\xed\xa0\x80 \xed\xbf\xbf)" },
    { "past U+10FFFF",
      "\xf4\x90\x80\x80 \xf5\x80\x80\x80",
      longest_shown_host,
      R"(\xf4\x90\x80\x80 \xf5\x80\x80\x80)" },
    { "valid multi-byte UTF-8 as it is, up to the edges of the ranges",
      "\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e \xc2\x80 \xed\x9f\xbf \xee\x80\x80 \xf4\x8f\xbf\xbf",
      longest_shown_host,
      "\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e \xc2\x80 \xed\x9f\xbf \xee\x80\x80 \xf4\x8f\xbf\xbf" },
    { "a path within its bound", "/tmp/a\nb", longest_shown_path, R"(/tmp/a\nb)" },
    // the cut at 64 bytes of the text, each of which shows as an escape
    { "a long text of control characters",
      std::string(300, '\n'),
      longest_shown_host,
      repeated(R"(\n)", 64) + "… (300 bytes)" },
    { "an escape at the end of the start is kept whole",
      std::string(63, 'a') + "\x1b" + std::string(300, 'b'),
      longest_shown_host,
      std::string(63, 'a') + R"(\x1b)" + "… (364 bytes)" },
    { "a sequence cut short at the cut is escaped, not left out",
      std::string(62, 'x') + "\xe2\x82" + std::string(300, 'y'),
      longest_shown_host,
      std::string(62, 'x') + R"(\xe2\x82)" + "… (364 bytes)" },
    { "a control character past the cut is not shown",
      std::string(64, 'a') + "\n" + std::string(300, 'b'),
      longest_shown_host,
      std::string(64, 'a') + "… (365 bytes)" },
  };
  expect_shown(cases);
}
} // namespace
