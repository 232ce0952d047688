// Arbitrary bytes through the text layer under the lexer and the IR reader:
// the ASCII shortcut of cluster segmentation must agree with the full rules,
// clusters must tile the text, tokens must be non-overlapping views into the
// source in order (and peeking must not change them), line numbers counted
// on from the last answer must match those counted from the start, and the
// words of an IR line joined by single spaces must give the line back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks.hpp"
#include "vorn/ir.hpp"
#include "vorn/lexer.hpp"
#include "vorn/token.hpp"
#include "vorn/unicode.hpp"

namespace vorn::fuzz {
namespace {

void check_clusters(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = unicode::cluster_end(text, pos);
    require(end > pos && end <= text.size(), "a cluster is empty or runs past the text");
    require(end == unicode::detail::cluster_end_by_rules(text, pos),
            "the ASCII shortcut and the boundary rules disagree");
    const unicode::Decoded first = unicode::decode(text, pos);
    require(first.length >= 1 && first.length <= 4 && pos + first.length <= end,
            "a cluster splits its first code point");
    const std::string_view cluster = text.substr(pos, end - pos);
    require(unicode::all_white_space(cluster) ==
                unicode::detail::all_white_space_by_code_point(cluster),
            "the white space shortcut and the code point test disagree");
    pos = end;
  }
}

void check_tokens(std::string_view source) {
  Lexer lexer(source);
  LineCounter lines(source);
  std::size_t previous_end = 0;
  for (std::size_t count = 0;; ++count) {
    require(count <= source.size() + 1, "more tokens than bytes");
    const Token* peeked = lexer.peek();
    const std::optional<Token> peeked_copy = peeked ? std::optional<Token>(*peeked) : std::nullopt;
    const std::optional<Token> token = lexer.next();
    require(token.has_value() == peeked_copy.has_value(), "peek and next disagree");
    if (!token) break;
    require(token->start == peeked_copy->start && token->length == peeked_copy->length,
            "peek and next disagree");
    require(token->start >= previous_end, "tokens overlap or go back");
    require(std::size_t{token->start} + token->length <= source.size(),
            "a token runs past the source");
    require(token->lexeme.size() == token->length &&
                (token->length == 0 || token->lexeme.data() == source.data() + token->start),
            "a lexeme is not the token's view of the source");
    require(lines.line_at(token->start) == line_at(source, token->start),
            "line numbers counted on differ from those counted from the start");
    record_form(to_owned(*token, source));
    previous_end = std::size_t{token->start} + token->length;
  }
  require(!lexer.next().has_value() && lexer.peek() == nullptr, "tokens after the end");
}

void check_words(std::string_view text) {
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::vector<std::string_view> words = split_words(line);
    require(!words.empty(), "a line split into no words");
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) joined.push_back(' ');
      joined.append(words[i]);
    }
    require(joined == line, "the words of a line do not join into the line");
    start = end + 1;
  }
}

}  // namespace
}  // namespace vorn::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vorn::fuzz::check_clusters(text);
  vorn::fuzz::check_tokens(text);
  vorn::fuzz::check_words(text);
  return 0;
}
