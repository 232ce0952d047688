// Cluster boundaries against the UCD's test file, decoding, and the character properties.
#include "vorn/unicode.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace vorn::unicode {
namespace {

// Checks UTF-8 decoding, the splitting of text into grapheme clusters, and the white space,
// alphabetic and numeric properties. Lines of the Unicode break test file are turned into a text
// and its expected boundaries, which are compared with the positions a Clusters walk reports.
// Parameterized tables then compare cluster lengths for ASCII, mixed and invalid input through one
// shared test body. Offsets and lengths count bytes, not characters. The encoder here chooses one
// to four bytes by the size of the value alone, so callers must pass a valid code point.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Five bits go in the lead byte and six in the next: U+0301 gives 0xC0 | 0x0C = 0xCC, then
    // 0x80 | 0x01 = 0x81.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Split as four, six and six bits: U+20AC gives E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Split as three, six, six and six bits: U+1F600 gives F0 9F 98 80.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string hex(char32_t c) {
  std::ostringstream out;
  // A char32_t cannot be streamed to a narrow stream in C++20, so it is cast to an integer, which
  // std::hex then formats.
  out << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(c);
  return out.str();
}

// Collects the byte length of each cluster in order. Asking done() first makes empty text give an
// empty list.
std::vector<std::size_t> cluster_lengths(std::string_view text) {
  std::vector<std::size_t> lengths;
  Clusters clusters(text);
  while (!clusters.done())
    lengths.push_back(clusters.next().size());
  return lengths;
}

// One line of the conformance data: the text and the byte offsets of every
// boundary after its start.
struct BreakCase {
  std::string text;
  std::vector<std::size_t> boundaries;
};

// "÷ 0020 × 0301 ÷ 0061 ÷" becomes a four-byte text with boundaries {3, 4}: the space and its mark
// take three bytes, the letter one.
BreakCase parse_break_case(const std::string& line) {
  BreakCase result;
  // Cuts off the trailing comment; without a '#' find returns npos and the whole line is kept.
  std::istringstream fields(line.substr(0, line.find('#')));
  std::string field;
  while (fields >> field) {
    if (field == "÷") {
      // The mark that opens a line arrives while the text is still empty and is skipped, because
      // the walk reports no boundary at 0 either.
      if (!result.text.empty()) result.boundaries.push_back(result.text.size());
    } else if (field != "×") {
      // Anything that is not one of the two marks must be a hexadecimal code point; stoul throws
      // when the field has no digits to read.
      result.text += utf8(static_cast<char32_t>(std::stoul(field, nullptr, 16)));
    }
  }
  return result;
}

// Unlike cluster_lengths this records running offsets: position() after next() is the end of the
// cluster just read. "a\r\nb" has lengths {1, 2, 1} but boundaries {1, 3, 4}.
std::vector<std::size_t> cluster_boundaries(std::string_view text) {
  std::vector<std::size_t> boundaries;
  Clusters clusters(text);
  while (!clusters.done()) {
    clusters.next();
    boundaries.push_back(clusters.position());
  }
  return boundaries;
}

TEST(UnicodeConformance, GraphemeBreakTestFile) {
  // The macro must expand to a string literal, since it is joined to the file name by literal
  // concatenation.
  std::ifstream file(VORN_TEST_DATA "/GraphemeBreakTest.txt");
  ASSERT_TRUE(file) << "cannot open the grapheme break test data";
  std::string line;
  int checked = 0;
  while (std::getline(file, line)) {
    // Testing for an empty line first keeps line[0] from looking at a character that is not there.
    if (line.empty() || line[0] == '#') continue;
    BreakCase expected = parse_break_case(line);
    EXPECT_EQ(cluster_boundaries(expected.text), expected.boundaries) << line;
    ++checked;
  }
  std::cout << "[          ] checked " << checked << " grapheme break test lines\n";
  // A file holding nothing but comments would pass the loop without a single comparison.
  EXPECT_GT(checked, 0);
}

// The tables and the conformance data must come from the same release.
TEST(UnicodeConformance, TablesMatchTestDataVersion) {
  std::ifstream file(VORN_TEST_DATA "/GraphemeBreakTest.txt");
  std::string header;
  // This also fails when the file could not be opened, so a missing file is not mistaken for a
  // version mismatch.
  ASSERT_TRUE(std::getline(file, header));
  // The whole first line is compared, so version has to be spelled just as in the file's header.
  // Starting from a std::string makes each + a concatenation.
  EXPECT_EQ(header, std::string("# GraphemeBreakTest-") + version + ".txt");
}

// The name becomes the test's suffix, so it must be unique within its table and use only
// characters GoogleTest accepts there. The lengths are in bytes and add up to the size of the
// text.
struct SegmentCase {
  const char* name;
  std::string text;
  std::vector<std::size_t> lengths;
};

// Holds no state; the three tables below are separate instantiations of its one test.
class UnicodeSegmentation : public testing::TestWithParam<SegmentCase> {};

TEST_P(UnicodeSegmentation, ClusterLengths) {
  EXPECT_EQ(cluster_lengths(GetParam().text), GetParam().lengths);
}

// In "\r\r\n" the first CR stands alone and the second pairs with the LF, hence {1, 2}. The text
// with a NUL is built with an explicit length of 3, as a plain C string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    UnicodeAscii, UnicodeSegmentation,
    testing::Values(SegmentCase{"Letters", "ab", {1, 1}},
                    SegmentCase{"CrLfIsOneCluster", "a\r\nb", {1, 2, 1}},
                    SegmentCase{"LfCrIsTwo", "\n\r", {1, 1}},
                    SegmentCase{"CrCrLf", "\r\r\n", {1, 2}}, SegmentCase{"CrLfAtEnd", "\r\n", {2}},
                    SegmentCase{"LoneCrAtEnd", "x\r", {1, 1}},
                    SegmentCase{"ControlsAndNul", std::string("\t\0\x7F", 3), {1, 1, 1}}),
    [](const auto& info) { return info.param.name; });

// The sums are UTF-8 bytes. Three flag letters of four bytes pair up from the left as 8 and 4; the
// emoji sequence is 4 + 3 + 4 + 3 + 4 = 18; three jamo of three bytes make 9 before the next
// syllable starts.
INSTANTIATE_TEST_SUITE_P(
    UnicodeMixed, UnicodeSegmentation,
    testing::Values(
        // The fast path must hand over to the rules when a non-ASCII byte follows.
        SegmentCase{"SpaceCombiningMark", " \u0301", {3}},
        SegmentCase{"QuoteCombiningMark", "'\u0301'", {3, 1}},
        SegmentCase{"LetterMarkLetter", "e\u0301x", {3, 1}},
        SegmentCase{"CrThenMark", "\r\u0301", {1, 2}},
        SegmentCase{"CrLfThenMark", "\r\n\u0301", {2, 2}},
        SegmentCase{"PrependJoinsAscii", "\u0600a b", {3, 1, 1}},
        SegmentCase{"Flags", "\U0001F1E9\U0001F1EA\U0001F1EB", {8, 4}},
        SegmentCase{"EmojiZwjSequence", "\U0001F468\u200D\U0001F469\u200D\U0001F467!", {18, 1}},
        SegmentCase{"HangulJamo", "\u1100\u1161\u11A8\u1100", {9, 3}}),
    [](const auto& info) { return info.param.name; });

// Every invalid byte is a cluster of its own, and a mark after one is not
// attached to it.
INSTANTIATE_TEST_SUITE_P(
    UnicodeInvalidUtf8, UnicodeSegmentation,
    testing::Values(SegmentCase{"LoneContinuation", "\x80", {1}},
                    SegmentCase{"ContinuationAfterAscii", "a\x80\xBF", {1, 1, 1}},
                    SegmentCase{"TruncatedTwoByte", "\xC3", {1}},
                    SegmentCase{"TruncatedThreeByteAtEnd", "\xE2\x82", {1, 1}},
                    SegmentCase{"TruncatedFourByteAtEnd", "\xF0\x9F\x98", {1, 1, 1}},
                    SegmentCase{"TruncatedBeforeAscii", "\xE2\x82z", {1, 1, 1}},
                    SegmentCase{"OverlongTwoByte", "\xC0\xAF", {1, 1}},
                    SegmentCase{"OverlongC1", "\xC1\xBF", {1, 1}},
                    SegmentCase{"OverlongThreeByte", "\xE0\x80\xAF", {1, 1, 1}},
                    SegmentCase{"OverlongFourByte", "\xF0\x80\x80\xAF", {1, 1, 1, 1}},
                    SegmentCase{"SurrogateHigh", "\xED\xA0\x80", {1, 1, 1}},
                    SegmentCase{"SurrogateLow", "\xED\xBF\xBF", {1, 1, 1}},
                    SegmentCase{"AboveMaximum", "\xF4\x90\x80\x80", {1, 1, 1, 1}},
                    SegmentCase{"LeadF5", "\xF5\x80\x80\x80", {1, 1, 1, 1}},
                    SegmentCase{"ByteFF", "\xFF", {1}}, SegmentCase{"ByteFE", "a\xFE", {1, 1}},
                    SegmentCase{"MarkAfterInvalid", "\xFF\u0301", {1, 2}},
                    SegmentCase{"InvalidAfterMark", "e\u0301\xFF", {3, 1}},
                    SegmentCase{"SpaceThenTruncatedMark", " \xCC", {1, 1}},
                    SegmentCase{"ValidAroundInvalid", "\u20AC\x80\u20AC", {3, 1, 3}}),
    [](const auto& info) { return info.param.name; });

// The bytes after the view would complete each sequence; reading them would
// change the result.
TEST(UnicodeInvalidUtf8, NeverReadsPastTheEnd) {
  const std::string buffer = "\xF0\x9F\x98\x80\xCC\x81";
  // Sizes 1 to 3 cut the four-byte character short, so each byte left in the view is an invalid
  // cluster of its own.
  for (std::size_t size = 1; size < 4; ++size) {
    std::string_view text(buffer.data(), size);
    EXPECT_EQ(cluster_lengths(text), std::vector<std::size_t>(size, 1)) << size;
    // The last byte in view is the lead byte for size 1 and a continuation byte for sizes 2 and 3;
    // neither decodes alone.
    EXPECT_EQ(decode(text, size - 1).code_point, invalid) << size;
  }
  // The view holds the space alone. Reading on would find U+0301 and turn it into a three-byte
  // cluster that is not white space.
  std::string_view space(" \xCC\x81", 1);
  EXPECT_EQ(cluster_end(space, 0), 1u);
  EXPECT_TRUE(all_white_space(space));
}

// The length is the number of bytes consumed, which is 1 for invalid input however long the broken
// sequence looks.
struct DecodeCase {
  std::string text;
  char32_t code_point;
  std::uint32_t length;
};

TEST(UnicodeDecode, EncodingBoundaries) {
  // The valid rows sit at the edges of the encoded lengths and on both sides of the surrogate
  // range. The invalid ones are a surrogate, overlong forms of U+07FF and U+FFFF, the value
  // 0x110000, and a lead byte followed by a byte that is no continuation.
  const DecodeCase cases[] = {
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xED\xA0\x80", invalid, 1},
      {"\xE0\x9F\xBF", invalid, 1},
      {"\xF0\x8F\xBF\xBF", invalid, 1},
      {"\xF4\x90\x80\x80", invalid, 1},
      {"\xE2\x28\xA1", invalid, 1},
  };
  for (const DecodeCase& c : cases) {
    Decoded d = decode(c.text, 0);
    // Comparing the hex forms makes a failure show code points instead of plain integers.
    EXPECT_EQ(hex(d.code_point), hex(c.code_point)) << testing::PrintToString(c.text);
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(c.text);
  }
}

TEST(UnicodeClusters, WalksToTheEnd) {
  Clusters clusters("a\r\n\u00E9");
  EXPECT_EQ(clusters.next(), "a");
  EXPECT_EQ(clusters.next(), "\r\n");
  EXPECT_EQ(clusters.position(), 3u);
  EXPECT_EQ(clusters.next(), "\u00E9");
  EXPECT_TRUE(clusters.done());
  // Calling next() at the end is allowed and gives an empty view.
  EXPECT_EQ(clusters.next(), "");
}

TEST(UnicodeProperties, WhiteSpace) {
  // U+2000 to U+200A are listed without a gap; U+200B, right after them, is among the characters
  // below that must be refused.
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white)
    EXPECT_TRUE(is_white_space(c)) << hex(c);
  // Zero width space, Mongolian vowel separator, byte order mark, next to them.
  const char32_t other[] = {0x08, 0x0E, 0x1F, 'a', 0x200B, 0x180E, 0xFEFF, 0x2060, invalid};
  for (char32_t c : other)
    EXPECT_FALSE(is_white_space(c)) << hex(c);
}

TEST(UnicodeProperties, Alphabetic) {
  // Letters, a mark with the property, a letter number, an ideograph from a range
  // entry, and a supplementary-plane letter.
  const char32_t letters[] = {'a', 'Z', 0xE9, 0x3B1, 0x5D0, 0x345, 0x2160, 0x4E00, 0x9FFF, 0x10400};
  for (char32_t c : letters)
    EXPECT_TRUE(is_alphabetic(c)) << hex(c);
  // U+0301 is a combining mark without the property, in contrast to U+0345 above. 0x110000 lies
  // just past the last code point and must simply give false.
  const char32_t others[] = {'0', '_', ' ', '$', 0x301, 0x200D, 0x1F600, 0x110000, invalid};
  for (char32_t c : others)
    EXPECT_FALSE(is_alphabetic(c)) << hex(c);
}

TEST(UnicodeProperties, Numeric) {
  // U+2160 also stands in the alphabetic list above: the two properties overlap, so neither may be
  // taken as the negation of the other.
  const char32_t numbers[] = {
      '0',    '9',                      // Nd
      0x663,  0xFF10, 0x1D7CE,          // Nd outside ASCII
      0x2160, 0x3007, 0x16EE,           // Nl
      0xB2,   0xBD,   0x2460,  0x10107  // No
  };
  for (char32_t c : numbers)
    EXPECT_TRUE(is_numeric(c)) << hex(c);
  // Ideographs with numeric values are letters by category.
  const char32_t others[] = {'a', '.', 0x4E00, 0x5341, 0x301, 0x110000, invalid};
  for (char32_t c : others)
    EXPECT_FALSE(is_numeric(c)) << hex(c);
}

TEST(UnicodeProperties, AllWhiteSpace) {
  EXPECT_TRUE(all_white_space(" "));
  EXPECT_TRUE(all_white_space("\t"));
  // The pair is one cluster of two characters, and it still counts as white space.
  EXPECT_TRUE(all_white_space("\r\n"));
  EXPECT_TRUE(all_white_space("\u0085"));
  EXPECT_TRUE(all_white_space("\u3000\u2029 "));
  // Empty text gives false, so callers cannot read a true result as "nothing but white space, or
  // nothing at all".
  EXPECT_FALSE(all_white_space(""));
  EXPECT_FALSE(all_white_space("a"));
  EXPECT_FALSE(all_white_space(" a"));
  EXPECT_FALSE(all_white_space("\x85"));  // a lone continuation byte, not U+0085
  EXPECT_FALSE(all_white_space(" \xFF"));
}

// A space carrying a combining mark is a single cluster that is not white space.
TEST(UnicodeProperties, SpaceWithCombiningMark) {
  const std::string text = " \u0301";
  // One byte for the space and two for the mark: the cluster ends at 3, the end of the text.
  EXPECT_EQ(cluster_end(text, 0), text.size());
  EXPECT_FALSE(all_white_space(text));
}

}  // namespace
}  // namespace vorn::unicode
