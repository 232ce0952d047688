// The per-code-point properties behind segmentation and classification. The
// tables themselves are generated into unicode_tables.cpp; this header is the
// fixed shape the generator writes against.
#pragma once

#include <cstdint>

namespace vorn::unicode::tables {

// Grapheme_Cluster_Break values.
enum class Grapheme : std::uint8_t {
  Other,
  CR,
  LF,
  Control,
  Extend,
  ZWJ,
  RegionalIndicator,
  Prepend,
  SpacingMark,
  L,
  V,
  T,
  LV,
  LVT,
};

// Indic_Conjunct_Break values. Every code point is `None` when the data
// predates the property, as the pinned 15.0.0 data does, which leaves the
// conjunct rule with nothing to join until the data moves to a later version.
enum class Conjunct : std::uint8_t {
  None,
  Consonant,
  Extend,
  Linker,
};

struct Properties {
  Grapheme grapheme = Grapheme::Other;
  Conjunct conjunct = Conjunct::None;
  bool pictographic = false;  // Extended_Pictographic
  bool white_space = false;
  bool alphabetic = false;
  bool numeric = false;  // general category Nd, Nl or No
};

// The properties of `c`; anything above U+10FFFF has none.
Properties properties(char32_t c);

}  // namespace vorn::unicode::tables
