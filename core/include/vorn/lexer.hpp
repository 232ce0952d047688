// Turns Vorn source text into tokens on demand, deciding everything on whole
// extended grapheme clusters.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vorn/diagnostics.hpp"
#include "vorn/error.hpp"
#include "vorn/token.hpp"

namespace vorn {

class Lexer {
 public:
  explicit Lexer(std::string_view source);

  // The next token, or nothing at the end of the input.
  std::optional<Token> next() {
    const Token* token = peek();
    if (token == nullptr) return std::nullopt;
    peek_valid_ = false;
    return *token;
  }
  // The next token without taking it; null at the end of the input.
  const Token* peek() {
    if (!peek_valid_) {
      has_token_ = scan();
      peek_valid_ = true;
    }
    return has_token_ ? &token_ : nullptr;
  }
  // Takes the token `peek` gave.
  void skip() { peek_valid_ = false; }

  std::string_view source() const { return source_; }
  // Only "Unterminated string" (and malformed number lexemes) end up here.
  const Errors& errors() const { return errors_; }
  // Where each of them lies, in the same order.
  const std::vector<Span>& error_spans() const { return error_spans_; }
  // Once the input has ended: just past the last token.
  std::uint32_t end_of_tokens() const { return end_of_tokens_; }

 private:
  // Each scanning step gives whether it made a token, which is in `token_`.
  bool scan();
  std::string_view peek_cluster() const;
  void consume(std::string_view cluster);
  bool match(char c);
  template <class Continues>
  std::uint32_t ascii_run(Continues continues) const;
  template <std::uint8_t cls>
  std::uint32_t class_run() const;
  static constexpr int no_lone_byte = -1;
  int lone_byte(std::uint32_t pos) const;
  template <class Lone, class Cluster>
  bool take_if(Lone lone, Cluster cluster);

  bool make(TokenType ty);
  bool make(TokenType ty, Literal literal);
  bool word();
  bool number();
  bool string(char delimiter);
  bool identifier();
  void comment();
  bool skip_white_space();

  std::string_view source_;
  std::uint32_t start_ = 0;
  std::uint32_t current_ = 0;
  std::uint32_t end_of_tokens_ = 0;
  Token token_{};
  bool has_token_ = false;
  bool peek_valid_ = false;
  bool finished_ = false;
  Errors errors_;
  std::vector<Span> error_spans_;
};

}  // namespace vorn
