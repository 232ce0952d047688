/*
 * Maps instruction addresses back to places in the source: a line number, the line of one entry in
 * a block, or the name of the enclosing group. Lookups turn an address into a text position and
 * then search the line starts, which are counted on first use under a lock and kept for later
 * calls. Groups and blocks are found by binary search, so both lists must be sorted by address.
 */
#include "vorn/source_map.hpp"

#include <algorithm>
#include <utility>

#include "vorn/diagnostics.hpp"

namespace vorn {

SourceMap::SourceMap(std::vector<std::uint32_t> positions, std::string_view text,
                     std::vector<GroupSpan> groups, std::vector<EntryBlock> blocks,
                     std::vector<std::uint32_t> entry_positions)
    : positions_(std::move(positions)),
      text_(text),
      lines_(std::make_unique<Lines>()),
      groups_(std::move(groups)),
      blocks_(std::move(blocks)),
      entry_positions_(std::move(entry_positions)) {}

namespace {

// Where the main code starts when the program opens with a jump over the
// group bodies, as compiled programs do; otherwise past the end.
std::uint32_t main_code_start(const Program& program) {
  const auto size = static_cast<std::uint32_t>(program.size());
  // The jump sits at address 0, so its offset is also its target address. Backward and zero jumps
  // skip no bodies.
  if (program.empty() || program[0].op != Op::Jump || program[0].offset <= 0) return size;
  return std::min(size, static_cast<std::uint32_t>(program[0].offset));
}

// Each label's span runs to the next label, and the last one to the main code. With a jump of 10
// and labels at 1 and 6, the spans are 1 to 6 and 6 to 10, ends excluded.
std::vector<GroupSpan> spans_of_labels(const Program& program) {
  std::vector<GroupSpan> spans;
  const std::uint32_t main = main_code_start(program);
  for (std::uint32_t address = 0; address < main; ++address) {
    if (program[address].op != Op::Label) continue;
    if (!spans.empty()) spans.back().end = address;
    spans.push_back(GroupSpan{address, main, program[address].name()});
  }
  return spans;
}

}  // namespace

SourceMap SourceMap::of_ir(const Program& program, std::string_view text,
                           std::vector<std::uint32_t> positions) {
  return SourceMap(std::move(positions), text, spans_of_labels(program));
}

bool SourceMap::generated_at(std::uint32_t address) const {
  return address < positions_.size() && positions_[address] == generated;
}

const std::vector<std::uint32_t>& SourceMap::line_starts() const {
  std::lock_guard<std::mutex> hold(lines_->counting);
  if (!lines_->counted) {
    lines_->starts = vorn::line_starts(text_);
    lines_->counted = true;
  }
  return lines_->starts;
}

std::optional<std::uint32_t> SourceMap::line_of(std::uint32_t position) const {
  if (position == generated || !lines_) return std::nullopt;
  const std::vector<std::uint32_t>& starts = line_starts();
  const auto next = std::upper_bound(starts.begin(), starts.end(), position);
  return static_cast<std::uint32_t>(next - starts.begin());
}

std::optional<std::uint32_t> SourceMap::line_at(std::uint32_t address) const {
  if (address >= positions_.size()) return std::nullopt;
  return line_of(positions_[address]);
}

std::optional<std::uint32_t> SourceMap::entry_line_at(std::uint32_t address,
                                                      std::uint32_t entry) const {
  const auto found = std::lower_bound(
      blocks_.begin(), blocks_.end(), address,
      [](const EntryBlock& block, std::uint32_t at) { return block.address < at; });
  // Without a matching block or entry, the line of the whole instruction is the answer.
  if (found == blocks_.end() || found->address != address || entry >= found->count ||
      found->first + entry >= entry_positions_.size())
    return line_at(address);
  return line_of(entry_positions_[found->first + entry]);
}

std::optional<std::string_view> SourceMap::group_at(std::uint32_t address) const {
  const auto after =
      std::upper_bound(groups_.begin(), groups_.end(), address,
                       [](std::uint32_t at, const GroupSpan& span) { return at < span.first; });
  if (after == groups_.begin()) return std::nullopt;
  // The last span starting at or before the address is the only candidate; its end still has to be
  // checked.
  const GroupSpan& span = *(after - 1);
  if (address >= span.end) return std::nullopt;
  return span.name;
}

}  // namespace vorn
