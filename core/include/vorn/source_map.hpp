// Where each instruction of a program came from: a line of the source text
// (or of the IR text it was read from) and the group whose body holds it.
// Kept beside a program, never inside it, and consulted only when someone
// asks, such as when an error is raised or the tasks are listed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/ir.hpp"

namespace vorn {

// The body of one group: the addresses from `first` up to `end`.
struct GroupSpan {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  std::string name;
};

// The calls of one parallel or race block: for the instruction at `address`,
// the positions of its entries' calls are `count` positions from `first` on,
// in a list of them all. A wrapper group stands for one of these calls.
struct EntryBlock {
  std::uint32_t address = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

class SourceMap {
 public:
  // The position of an instruction the compiler made up rather than
  // translated, such as the opening jump or a wrapper group's body.
  static constexpr std::uint32_t generated = UINT32_MAX;

  // Knows nothing about any address.
  SourceMap() = default;
  // `positions` holds one byte offset into `text` per address. The map keeps
  // its own copy of the text and counts its lines only when first asked.
  SourceMap(std::vector<std::uint32_t> positions, std::string_view text,
            std::vector<GroupSpan> groups, std::vector<EntryBlock> blocks = {},
            std::vector<std::uint32_t> entry_positions = {});

  // For a program read from IR text, given where each instruction's line
  // starts: the IR text's own line numbers. Groups follow the labels: an
  // instruction belongs to the group of the last label before it, except for
  // the main code that an opening forward jump leads to.
  static SourceMap of_ir(const Program& program, std::string_view text,
                         std::vector<std::uint32_t> positions);

  // The 1-based line; none for an address the map does not know or for a
  // generated instruction.
  std::optional<std::uint32_t> line_at(std::uint32_t address) const;
  bool generated_at(std::uint32_t address) const;
  // The line of the call behind one entry of a parallel or race block; the
  // instruction's own line when the map holds no call for it.
  std::optional<std::uint32_t> entry_line_at(std::uint32_t address, std::uint32_t entry) const;
  // The group whose body holds the address; none in top-level code.
  std::optional<std::string_view> group_at(std::uint32_t address) const;

 private:
  std::optional<std::uint32_t> line_of(std::uint32_t position) const;

  // Where each line of the text starts, found once, by whichever caller
  // asks first. A mutex rather than a once flag: this is asked only when an
  // error is placed, and the once flag would tie the module to newer C
  // libraries.
  struct Lines {
    std::mutex counting;
    bool counted = false;
    std::vector<std::uint32_t> starts;
  };
  const std::vector<std::uint32_t>& line_starts() const;

  std::vector<std::uint32_t> positions_;
  std::string text_;
  std::unique_ptr<Lines> lines_;
  std::vector<GroupSpan> groups_;   // in address order
  std::vector<EntryBlock> blocks_;  // in address order
  std::vector<std::uint32_t> entry_positions_;
};

}  // namespace vorn
