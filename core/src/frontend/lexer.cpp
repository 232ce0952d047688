// The lexer: one token per request, every decision taken on whole grapheme clusters.
#include "vorn/lexer.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "vorn/unicode.hpp"

namespace vorn {

namespace {

// Byte classes. The first three decide a one-byte cluster; the run classes
// add that the byte is ASCII other than CR, which is a cluster by itself
// whenever the byte after it is ASCII too (CR would join a following LF).
enum ByteClass : std::uint8_t {
  kWhite = 1,       // a white space character
  kTerminator = 2,  // ends a word: white space or one of ! " # $ % ' ( ) * + - / ; < = > ^ { | }
  kName = 4,        // may continue a $ name: letters, digits and _
  kWhiteRun = 8,    // white space other than CR
  kWordRun = 16,    // ASCII that does not end a word
  kNameRun = 32,    // letters, digits and _
  kDigitRun = 64,   // 0 to 9
};

constexpr std::array<std::uint8_t, 256> byte_classes = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 0x80; ++c)
    classes[c] = kWordRun;
  for (unsigned char c : std::string_view(" \t\n\v\f\r"))
    classes[c] = c == '\r' ? kWhite | kTerminator : kWhite | kTerminator | kWhiteRun;
  for (unsigned char c : std::string_view("!\"#$%'()*+-/;<=>^{|}"))
    classes[c] = kTerminator;
  for (int c = 'a'; c <= 'z'; ++c)
    classes[c] = kName | kNameRun | kWordRun;
  for (int c = 'A'; c <= 'Z'; ++c)
    classes[c] = kName | kNameRun | kWordRun;
  for (int c = '0'; c <= '9'; ++c)
    classes[c] = kName | kNameRun | kWordRun | kDigitRun;
  classes['_'] = kName | kNameRun | kWordRun;
  return classes;
}();

bool has_class(char c, std::uint8_t cls) {
  return (byte_classes[static_cast<unsigned char>(c)] & cls) != 0;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_white_space_cluster(std::string_view cluster) {
  if (cluster.size() == 1) return has_class(cluster[0], kWhite);
  return unicode::all_white_space(cluster);
}

bool is_terminator(std::string_view cluster) {
  if (cluster.size() == 1) return has_class(cluster[0], kTerminator);
  return unicode::all_white_space(cluster);
}

bool is_name_cluster(std::string_view cluster) {
  if (cluster.size() == 1) return has_class(cluster[0], kName);
  for (std::size_t pos = 0; pos < cluster.size();) {
    unicode::Decoded d = unicode::decode(cluster, pos);
    char32_t c = d.code_point;
    if (c != U'_' && !unicode::is_alphabetic(c) && !unicode::is_numeric(c)) return false;
    pos += d.length;
  }
  return true;
}

// The keywords by first letter: a word is compared with the few keywords that
// share its first letter, not with all of them.
struct KeywordsByInitial {
  static constexpr std::size_t per_letter = 4;
  std::array<std::array<std::uint8_t, per_letter>, 26> indices{};
  std::array<std::uint8_t, 26> counts{};
};

constexpr KeywordsByInitial index_keywords() {
  KeywordsByInitial index;
  for (std::size_t i = 0; i < std::size(keywords); ++i) {
    const std::size_t letter = static_cast<std::size_t>(keywords[i].spelling[0] - 'a');
    index.indices[letter][index.counts[letter]++] = static_cast<std::uint8_t>(i);
  }
  return index;
}

constexpr KeywordsByInitial keywords_by_initial = index_keywords();

static_assert(
    [] {
      for (const Keyword& keyword : keywords)
        if (keyword.spelling[0] < 'a' || keyword.spelling[0] > 'z') return false;
      KeywordsByInitial index;
      for (const Keyword& keyword : keywords)
        if (++index.counts[static_cast<std::size_t>(keyword.spelling[0] - 'a')] >
            KeywordsByInitial::per_letter)
          return false;
      return true;
    }(),
    "every keyword starts with a lower-case letter, at most four with each");

TokenType keyword_or_word(std::string_view w) {
  const unsigned char initial = static_cast<unsigned char>(w[0]);
  if (initial < 'a' || initial > 'z') return TokenType::Word;
  const std::size_t letter = initial - 'a';
  for (std::size_t i = 0; i < keywords_by_initial.counts[letter]; ++i) {
    const Keyword& keyword = keywords[keywords_by_initial.indices[letter][i]];
    if (keyword.spelling == w) return keyword.ty;
  }
  return TokenType::Word;
}

// The digits of the literals read without from_chars; ten to the power of
// each count up to it is an exact double.
constexpr std::size_t max_short_digits = 15;

constexpr std::array<double, max_short_digits + 1> exact_powers_of_ten = [] {
  std::array<double, max_short_digits + 1> powers{};
  double power = 1;
  for (double& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

// A literal of at most 15 digits, as most are, without from_chars: its digits
// as an integer and its power of ten are both exact doubles, so the one
// division rounds correctly, which is what from_chars gives. Anything else
// (more digits, a digit with marks) is left to from_chars.
std::optional<double> short_decimal(std::string_view lexeme) {
  const bool negative = lexeme[0] == '-';
  std::uint64_t digits = 0;
  std::size_t count = 0;
  std::size_t fraction = 0;
  bool point = false;
  for (std::size_t i = negative ? 1 : 0; i < lexeme.size(); ++i) {
    const char c = lexeme[i];
    if (c == '.' && !point && count > 0) {
      point = true;
      continue;
    }
    if (!is_digit(c) || ++count > max_short_digits) return std::nullopt;
    digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    if (point) ++fraction;
  }
  if (count == 0) return std::nullopt;
  const double magnitude = static_cast<double>(digits) / exact_powers_of_ten[fraction];
  return negative ? -magnitude : magnitude;
}

// from_chars leaves the value alone when the literal is out of the double's
// range; the correctly rounded result is then an infinity or a zero.
double out_of_range_value(std::string_view lexeme) {
  bool negative = lexeme[0] == '-';
  std::string_view digits = lexeme.substr(negative ? 1 : 0);
  bool large = digits.find_first_not_of('0') < digits.find('.');
  double magnitude = large ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

// An unterminated string as far as its first line goes: the place to show.
Span to_line_end(std::string_view source, std::uint32_t start) {
  const std::size_t end = source.find('\n', start);
  const std::size_t stop = end == std::string_view::npos ? source.size() : end;
  return Span{start, static_cast<std::uint32_t>(stop - start)};
}

}  // namespace

// Offsets are 32-bit: the compiler refuses longer sources before lexing, and
// a lexer given one anyway stops at 4 GiB rather than wrap.
Lexer::Lexer(std::string_view source) : source_(source) {
  if (source_.size() > std::numeric_limits<std::uint32_t>::max()) {
    source_ = source_.substr(0, std::numeric_limits<std::uint32_t>::max());
  }
}

[[gnu::always_inline]] inline std::string_view Lexer::peek_cluster() const {
  if (current_ >= source_.size()) return {};
  std::size_t end = unicode::cluster_end(source_, current_);
  return source_.substr(current_, end - current_);
}

[[gnu::always_inline]] inline void Lexer::consume(std::string_view cluster) {
  current_ += static_cast<std::uint32_t>(cluster.size());
}

// Skips the bytes that are whole clusters by themselves (ASCII followed by
// ASCII, CR aside because of CR LF) for as long as `continues` accepts them.
// Everything else is left to the cluster-wise loop of the caller.
template <class Continues>
std::uint32_t Lexer::ascii_run(Continues continues) const {
  std::size_t pos = current_;
  std::size_t size = source_.size();
  const char* text = source_.data();
  while (pos + 1 < size) {
    auto c = static_cast<unsigned char>(text[pos]);
    auto next = static_cast<unsigned char>(text[pos + 1]);
    if ((c | next) >= 0x80 || c == '\r' || !continues(static_cast<char>(c))) break;
    ++pos;
  }
  return static_cast<std::uint32_t>(pos);
}

// The same run for a byte class of the table above, whose run classes hold
// only bytes that the loop may take alone: one load and test per byte.
template <std::uint8_t cls>
[[gnu::always_inline]] inline std::uint32_t Lexer::class_run() const {
  const auto* text = reinterpret_cast<const unsigned char*>(source_.data());
  const std::size_t size = source_.size();
  std::size_t pos = current_;
  while (pos + 1 < size && (byte_classes[text[pos]] & cls) != 0 && text[pos + 1] < 0x80)
    ++pos;
  return static_cast<std::uint32_t>(pos);
}

// The byte at `pos` when it is a cluster by itself: ASCII other than CR, and
// no byte after it that could join it. Otherwise none, and the caller asks
// the cluster rules (at the end of the input as well).
[[gnu::always_inline]] inline int Lexer::lone_byte(std::uint32_t pos) const {
  const auto* text = reinterpret_cast<const unsigned char*>(source_.data());
  const std::size_t size = source_.size();
  if (pos + 1 < size) {
    const unsigned char c = text[pos];
    if ((c | text[pos + 1]) < 0x80 && c != '\r') return c;
  }
  return no_lone_byte;
}

// Decides whether the next cluster continues a token: a lone byte by `lone`,
// which looks at its class, any other cluster by `cluster`. Takes the cluster
// when it does.
template <class Lone, class Cluster>
[[gnu::always_inline]] inline bool Lexer::take_if(Lone lone, Cluster cluster) {
  const int c = lone_byte(current_);
  if (c != no_lone_byte) {
    if (!lone(static_cast<char>(c))) return false;
    ++current_;
    return true;
  }
  std::string_view next = peek_cluster();
  if (next.empty() || !cluster(next)) return false;
  consume(next);
  return true;
}

[[gnu::always_inline]] inline bool Lexer::match(char c) {
  const int lone = lone_byte(current_);
  if (lone != no_lone_byte) {
    if (lone != c) return false;
    ++current_;
    return true;
  }
  std::string_view cluster = peek_cluster();
  if (cluster.size() != 1 || cluster[0] != c) return false;
  consume(cluster);
  return true;
}

// Builds the token in place, where `peek` hands it out.
[[gnu::always_inline]] inline bool Lexer::make(TokenType ty) {
  token_.ty = ty;
  token_.lexeme = std::string_view(source_.data() + start_, current_ - start_);
  token_.literal.reset();
  token_.start = start_;
  token_.length = current_ - start_;
  return true;
}

[[gnu::always_inline]] inline bool Lexer::make(TokenType ty, Literal literal) {
  make(ty);
  token_.literal = literal;
  return true;
}

[[gnu::always_inline]] inline bool Lexer::skip_white_space() {
  for (;;) {
    current_ = class_run<kWhiteRun>();
    const int c = lone_byte(current_);
    if (c != no_lone_byte) {
      if (!has_class(static_cast<char>(c), kWhite)) return true;
      ++current_;
      continue;
    }
    std::string_view cluster = peek_cluster();
    if (cluster.empty()) return false;
    if (!is_white_space_cluster(cluster)) return true;
    consume(cluster);
  }
}

bool Lexer::scan() {
  using T = TokenType;
  // Scanning starts where the last token ended.
  end_of_tokens_ = current_;
  while (!finished_) {
    if (!skip_white_space()) {
      finished_ = true;
      break;
    }
    start_ = current_;
    const int lone = lone_byte(current_);
    char first = static_cast<char>(lone);
    if (lone != no_lone_byte) {
      ++current_;
    } else {
      std::string_view cluster = peek_cluster();
      consume(cluster);
      if (cluster.size() > 1) return is_digit(cluster[0]) ? number() : word();
      first = cluster[0];
    }
    switch (first) {
      case '{':
        return make(T::LeftBrace);
      case '}':
        return make(T::RightBrace);
      case '|':
        return make(T::Bar);
      case '(':
        return make(T::LeftParen);
      case ')':
        return make(T::RightParen);
      case ';':
        return make(T::Semicolon);
      case '+':
        return make(match('=') ? T::PlusEqual : T::Plus);
      case '*':
        return make(match('=') ? T::StarEqual : T::Star);
      case '/':
        return make(match('=') ? T::SlashEqual : T::Slash);
      case '%':
        return make(match('=') ? T::PercentEqual : T::Percent);
      case '^':
        return make(match('=') ? T::CaretEqual : T::Caret);
      case '=':
        return make(match('=') ? T::EqualEqual : T::Equal);
      case '<':
        return make(match('=') ? T::LessEqual : T::Less);
      case '>':
        return make(match('=') ? T::GreaterEqual : T::Greater);
      case '!':
        if (match('=')) return make(T::BangEqual);
        return word();
      case '-': {
        std::string_view after = peek_cluster();
        if (!after.empty() && is_digit(after[0])) {
          consume(after);
          return number();
        }
        return make(match('=') ? T::MinusEqual : T::Minus);
      }
      case '"':
      case '\'':
        return string(first);
      case '#':
        comment();
        continue;
      case '$':
        return identifier();
      default:
        if (is_digit(first)) return number();
        return word();
    }
  }
  return false;
}

bool Lexer::word() {
  do {
    current_ = class_run<kWordRun>();
  } while (take_if([](char c) { return !has_class(c, kTerminator); },
                   [](std::string_view cluster) { return !is_terminator(cluster); }));
  make(TokenType::Word);
  token_.ty = keyword_or_word(token_.lexeme);
  return true;
}

bool Lexer::number() {
  auto digits = [this] {
    do {
      current_ = class_run<kDigitRun>();
    } while (take_if(is_digit, [](std::string_view cluster) { return is_digit(cluster[0]); }));
  };
  digits();
  if (match('.')) digits();
  std::string_view lexeme = source_.substr(start_, current_ - start_);
  if (std::optional<double> exact = short_decimal(lexeme)) return make(TokenType::Num, *exact);
  double value = 0;
  auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
  if (ec == std::errc::result_out_of_range) value = out_of_range_value(lexeme);
  if (end != lexeme.data() + lexeme.size()) {
    // Only a digit carrying combining marks gets here, as in "1" U+0301.
    errors_.push_back(
        LexError{line_at(source_, start_), "Invalid number '" + std::string(lexeme) + "'"});
    error_spans_.push_back(Span{start_, static_cast<std::uint32_t>(lexeme.size())});
  }
  return make(TokenType::Num, value);
}

bool Lexer::string(char delimiter) {
  for (;;) {
    current_ = ascii_run([delimiter](char c) { return c != delimiter; });
    std::string_view cluster = peek_cluster();
    if (cluster.empty()) {
      errors_.push_back(LexError{line_at(source_, source_.size()), "Unterminated string"});
      error_spans_.push_back(to_line_end(source_, start_));
      finished_ = true;
      return false;
    }
    consume(cluster);
    if (cluster.size() == 1 && cluster[0] == delimiter) break;
  }
  std::string_view text = source_.substr(start_ + 1, current_ - start_ - 2);
  return make(TokenType::Str, StringLiteral<std::string_view>{text});
}

bool Lexer::identifier() {
  do {
    current_ = class_run<kNameRun>();
  } while (take_if([](char c) { return has_class(c, kName); }, is_name_cluster));
  std::string_view name = source_.substr(start_ + 1, current_ - start_ - 1);
  return make(TokenType::Ident, IdentLiteral<std::string_view>{name});
}

// A comment ends before a line feed, or before a CR LF, which is one cluster;
// a lone carriage return ends nothing.
void Lexer::comment() {
  for (;;) {
    current_ = ascii_run([](char c) { return c != '\n'; });
    std::string_view cluster = peek_cluster();
    if (cluster.empty() || cluster == "\n" || cluster == "\r\n") return;
    consume(cluster);
  }
}

}  // namespace vorn
