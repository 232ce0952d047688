// Extended grapheme clusters (UAX #29) and the character properties the
// language needs, over UTF-8 text, on tables generated from the Unicode
// Character Database (see tools/gen_unicode_tables.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorn::unicode {

// The version of the Unicode Character Database the tables were made from.
extern const char* const version;

// A code point decoded from UTF-8. Malformed input decodes one byte at a time
// as `invalid`, a value that is no code point and has no property.
inline constexpr char32_t invalid = 0xFFFFFFFF;

struct Decoded {
  char32_t code_point;
  std::uint32_t length;  // bytes taken, at least 1
};

// Decodes the code point at `pos` (< text.size()). Overlong forms, surrogates,
// values above U+10FFFF and truncated sequences are invalid, one byte each.
Decoded decode(std::string_view text, std::size_t pos);

namespace detail {
// cluster_end by the full boundary rules, for text the ASCII shortcut leaves.
std::size_t cluster_end_by_rules(std::string_view text, std::size_t pos);
bool all_white_space_by_code_point(std::string_view text);
}  // namespace detail

// The end of the extended grapheme cluster that begins at `pos`, which must be
// a cluster boundary (0, or the end of a previous cluster) below text.size().
// Every invalid byte is a cluster of its own.
//
// Between two ASCII characters only CR LF holds together, so ASCII text is
// segmented here without a call; anything else goes by the rules.
inline std::size_t cluster_end(std::string_view text, std::size_t pos) {
  if (pos + 1 < text.size()) {
    auto first = static_cast<unsigned char>(text[pos]);
    auto second = static_cast<unsigned char>(text[pos + 1]);
    if ((first | second) < 0x80) return first == '\r' && second == '\n' ? pos + 2 : pos + 1;
  } else if (pos + 1 == text.size() && static_cast<unsigned char>(text[pos]) < 0x80) {
    return pos + 1;
  }
  return detail::cluster_end_by_rules(text, pos);
}

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);

// True when every code point of the (non-empty) text is White_Space. An empty
// text has no white space in it, so a caller testing an exhausted input does
// not see an endless run of white space.
inline bool all_white_space(std::string_view text) {
  if (text.size() == 1) {
    auto c = static_cast<unsigned char>(text[0]);
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  return detail::all_white_space_by_code_point(text);
}

// Walks a text cluster by cluster.
class Clusters {
 public:
  explicit Clusters(std::string_view text) : text_(text) {}

  bool done() const { return pos_ >= text_.size(); }
  std::size_t position() const { return pos_; }

  // The next cluster, or an empty view at the end of the text.
  std::string_view next() {
    if (done()) return {};
    std::size_t end = cluster_end(text_, pos_);
    std::string_view cluster = text_.substr(pos_, end - pos_);
    pos_ = end;
    return cluster;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace vorn::unicode
