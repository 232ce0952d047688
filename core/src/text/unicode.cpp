// UTF-8 decoding, grapheme cluster boundaries (UAX #29) and the character classes.
#include "vorn/unicode.hpp"

#include "unicode_tables.hpp"
#include "vorn/fault.hpp"

namespace vorn::unicode {

namespace {

using tables::Conjunct;
using tables::Grapheme;
using tables::Properties;

// The bounds a well-formed sequence puts on the byte after its lead. Leads
// below 0xC2 (continuations, overlong two-byte forms) and above 0xF4 (beyond
// U+10FFFF) start no sequence; the narrowed bounds after E0, ED, F0 and F4 shut
// out overlong three- and four-byte forms, surrogates and values past U+10FFFF.
struct Sequence {
  std::uint32_t length;
  unsigned char low;
  unsigned char high;
};

constexpr Sequence no_sequence = {1, 0, 0};

constexpr Sequence sequence_of(unsigned char lead) {
  if (lead < 0xC2) return no_sequence;
  if (lead < 0xE0) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead < 0xF0) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return no_sequence;
}

constexpr bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

constexpr Decoded invalid_byte = {invalid, 1};

unsigned char byte_at(std::string_view text, std::size_t pos) {
  return static_cast<unsigned char>(text[pos]);
}

// An invalid byte stands alone: as a control it breaks on both sides.
Properties properties_of(char32_t c) {
  if (c == invalid) return {.grapheme = Grapheme::Control};
  return tables::properties(c);
}

bool is_control(Grapheme g) {
  return g == Grapheme::Control || g == Grapheme::CR || g == Grapheme::LF;
}

// Hangul syllable sequences stay together.
bool joins_hangul(Grapheme prev, Grapheme next) {
  switch (prev) {
    case Grapheme::L:
      return next == Grapheme::L || next == Grapheme::V || next == Grapheme::LV ||
             next == Grapheme::LVT;
    case Grapheme::LV:
    case Grapheme::V:
      return next == Grapheme::V || next == Grapheme::T;
    case Grapheme::LVT:
    case Grapheme::T:
      return next == Grapheme::T;
    default:
      return false;
  }
}

// The context the boundary rules look back at. A cluster begins at a boundary,
// so nothing before it matters: every sequence a rule looks back over lies
// inside the current cluster.
class ClusterState {
 public:
  explicit ClusterState(const Properties& first) { take(first); }

  bool joins(const Properties& next) const {
    Grapheme g = next.grapheme;
    if (last_ == Grapheme::CR && g == Grapheme::LF) return true;
    if (is_control(last_) || is_control(g)) return false;
    if (joins_hangul(last_, g)) return true;
    if (g == Grapheme::Extend || g == Grapheme::ZWJ || g == Grapheme::SpacingMark) return true;
    if (last_ == Grapheme::Prepend) return true;
    if (next.conjunct == Conjunct::Consonant && conjunct_ == Link::AfterLinker) return true;
    if (next.pictographic && emoji_ == Emoji::AfterJoiner) return true;
    return g == Grapheme::RegionalIndicator && flag_open_;
  }

  void take(const Properties& next) {
    flag_open_ = next.grapheme == Grapheme::RegionalIndicator && !flag_open_;
    emoji_ = next_emoji(next);
    conjunct_ = next_conjunct(next);
    last_ = next.grapheme;
  }

 private:
  // Progress through pictographic Extend* ZWJ, which joins a following pictograph.
  enum class Emoji : std::uint8_t { None, AfterPictograph, AfterJoiner };
  // Progress through consonant [extend linker]* linker [extend linker]*, which
  // joins a following consonant.
  enum class Link : std::uint8_t { None, AfterConsonant, AfterLinker };

  Emoji next_emoji(const Properties& next) const {
    if (next.pictographic) return Emoji::AfterPictograph;
    if (emoji_ == Emoji::AfterPictograph) {
      if (next.grapheme == Grapheme::Extend) return Emoji::AfterPictograph;
      if (next.grapheme == Grapheme::ZWJ) return Emoji::AfterJoiner;
    }
    return Emoji::None;
  }

  Link next_conjunct(const Properties& next) const {
    switch (next.conjunct) {
      case Conjunct::Consonant:
        return Link::AfterConsonant;
      case Conjunct::Linker:
        return conjunct_ == Link::None ? Link::None : Link::AfterLinker;
      case Conjunct::Extend:
        return conjunct_;
      case Conjunct::None:
        return Link::None;
    }
    return Link::None;
  }

  Grapheme last_ = Grapheme::Other;
  bool flag_open_ = false;  // the last code point is a regional indicator awaiting its pair
  Emoji emoji_ = Emoji::None;
  Link conjunct_ = Link::None;
};

bool is_ascii_white_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

Decoded decode(std::string_view text, std::size_t pos) {
  unsigned char lead = byte_at(text, pos);
  if (lead < 0x80) return {lead, 1};
  Sequence sequence = sequence_of(lead);
  if (sequence.length == 1 || sequence.length > text.size() - pos) return invalid_byte;
  unsigned char second = byte_at(text, pos + 1);
  if (second < sequence.low || second > sequence.high) return invalid_byte;
  char32_t c = lead & (0x7F >> sequence.length);
  c = (c << 6) | (second & 0x3F);
  for (std::uint32_t i = 2; i < sequence.length; ++i) {
    unsigned char byte = byte_at(text, pos + i);
    if (!is_continuation(byte)) return invalid_byte;
    c = (c << 6) | (byte & 0x3F);
  }
  return {c, sequence.length};
}

std::size_t detail::cluster_end_by_rules(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) fatal_fault("cluster_end: position past the end of the text");
  Decoded first = decode(text, pos);
  ClusterState state(properties_of(first.code_point));
  std::size_t end = pos + first.length;
  while (end < text.size()) {
    Decoded next = decode(text, end);
    Properties properties = properties_of(next.code_point);
    if (!state.joins(properties)) break;
    state.take(properties);
    end += next.length;
  }
  return end;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return is_ascii_white_space(static_cast<unsigned char>(c));
  return tables::properties(c).white_space;
}

bool is_alphabetic(char32_t c) {
  return tables::properties(c).alphabetic;
}

bool is_numeric(char32_t c) {
  return tables::properties(c).numeric;
}

bool detail::all_white_space_by_code_point(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    Decoded d = decode(text, pos);
    if (!is_white_space(d.code_point)) return false;
    pos += d.length;
  }
  return true;
}

}  // namespace vorn::unicode
