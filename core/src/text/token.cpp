// Token kind names, owned copies of tokens with their lines, and their diagnostic forms.
#include "vorn/token.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "vorn/fault.hpp"

namespace vorn {

namespace {

// Turns a list entry into its name as a string and drops any further arguments. It is passed for
// both macro parameters of the list, so both sorts of entry are named alike, in list order.
#define VORN_TOKEN_NAME(name, ...) #name,
constexpr std::array<std::string_view, token_type_count> token_type_names = {
    VORN_TOKEN_TYPES(VORN_TOKEN_NAME, VORN_TOKEN_NAME)};
#undef VORN_TOKEN_NAME

void append_escape(std::string& out, unsigned code_point) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "\\u{%x}", code_point);
  out += buf;
}

// The C1 controls, U+0080 to U+009F, are two bytes in UTF-8: 0xC2, then the
// code point's own low byte.
bool is_c1_control(std::string_view text, std::size_t i) {
  // The length is checked before the second byte is read, so a text ending in 0xC2 is not read
  // past its end.
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

// Quotes a text for the diagnostic form: the quote and the backslash
// escaped, and every control character, C0 and C1 alike, so that the line
// stays one readable line.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_c1_control(text, i)) {
      append_escape(out, static_cast<unsigned char>(text[++i]));
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // Bytes from 0x80 up are copied unchanged, which keeps other multi-byte characters intact.
        if (c < 0x20 || c == 0x7F) {
          append_escape(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Each branch writes a name and an opening parenthesis, and the shared last line closes it, so the
// remaining alternative comes out as "Nil()".
void append_literal(std::string& out, const OwnedLiteral& literal) {
  if (auto* ident = std::get_if<IdentLiteral<std::string>>(&literal)) {
    out += "Ident(";
    append_quoted(out, ident->name);
  } else if (auto* str = std::get_if<StringLiteral<std::string>>(&literal)) {
    out += "String(";
    append_quoted(out, str->text);
  } else if (auto* number = std::get_if<double>(&literal)) {
    out += "Number(";
    out += diagnostic_number(*number);
  } else if (auto* boolean = std::get_if<bool>(&literal)) {
    out += "Bool(";
    out += *boolean ? "true" : "false";
  } else {
    out += "Nil(";
  }
  out.push_back(')');
}

}  // namespace

std::string_view token_type_name(TokenType ty) {
  return token_type_names[static_cast<std::size_t>(ty)];
}

std::uint32_t line_at(std::string_view source, std::size_t offset) {
  offset = std::min(offset, source.size());
  auto feeds =
      std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
  return static_cast<std::uint32_t>(1 + feeds);
}

// Counts from the start of the source on each call. For a run of tokens, one LineCounter kept
// across them avoids the repeated scans.
OwnedToken to_owned(const Token& token, std::string_view source) {
  return LineCounter(source).to_owned(token);
}

// Resumes from the offset of the previous call, so ascending offsets scan the source once in
// total.
std::uint32_t LineCounter::line_at(std::size_t offset) {
  offset = std::min(offset, source_.size());
  // The count only runs forward; an earlier offset restarts it from the top.
  if (offset < offset_) {
    offset_ = 0;
    line_ = 1;
  }
  auto from = source_.begin() + static_cast<std::ptrdiff_t>(offset_);
  line_ += static_cast<std::uint32_t>(
      std::count(from, source_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
  offset_ = offset;
  return line_;
}

// Copies the lexeme and any name or text in the literal into strings, so the result does not
// depend on the source buffer staying alive.
OwnedToken LineCounter::to_owned(const Token& token) {
  OwnedToken owned{token.ty, line_at(token.start), std::string(token.lexeme), std::nullopt};
  if (token.literal) {
    owned.literal = std::visit(
        [](const auto& lit) -> OwnedLiteral {
          using T = std::decay_t<decltype(lit)>;
          if constexpr (std::is_same_v<T, IdentLiteral<std::string_view>>) {
            return IdentLiteral<std::string>{std::string(lit.name)};
          } else if constexpr (std::is_same_v<T, StringLiteral<std::string_view>>) {
            return StringLiteral<std::string>{std::string(lit.text)};
          } else {
            // The other alternatives hold no view and pass through as they are.
            return lit;
          }
        },
        *token.literal);
  }
  return owned;
}

// Yields the shortest digits that read back as the same double, always marked as a non-integer
// form by a point or an exponent, apart from NaN and infinities.
std::string diagnostic_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  double magnitude = std::fabs(value);
  char buf[64];
  // Zero is kept out of the small range, so it prints as "0.0", and negative zero as "-0.0".
  if (magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
    // Shortest digits in scientific form ("1.5e-05"), rewritten without the
    // exponent's sign for positive powers and without its leading zeros.
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (result.ec != std::errc()) fatal_fault("number formatting failed");
    std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
    std::size_t e = text.find('e');
    std::string out(text.substr(0, e));
    out.push_back('e');
    std::string_view exponent = text.substr(e + 1);
    // Only a minus survives; the sign character is then removed either way. "1.5e-05" becomes
    // "1.5e-5" and "1e+16" becomes "1e16".
    if (exponent.front() == '-') out.push_back('-');
    exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0')
      exponent.remove_prefix(1);
    out += exponent;
    return out;
  }
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (result.ec != std::errc()) fatal_fault("number formatting failed");
  std::string out(buf, result.ptr);
  // Whole numbers get a fraction: 3 prints as "3.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// The lexeme goes through append_quoted, so a line feed inside a token cannot split the record
// over two lines.
std::string record_form(const OwnedToken& token) {
  std::string out = "OwnedToken { ty: ";
  out += token_type_name(token.ty);
  out += ", line: ";
  out += std::to_string(token.line);
  out += ", lexeme: ";
  append_quoted(out, token.lexeme);
  out += ", literal: ";
  if (token.literal) {
    out += "Some(";
    append_literal(out, *token.literal);
    out += ")";
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

}  // namespace vorn
