// Where instructions came from: the compiler's map beside its program, the
// map of a program read from IR text, and the places of runtime errors.
#include <gtest/gtest.h>

#include <string>

#include "vorn/compiler.hpp"
#include "vorn/interpreter.hpp"
#include "vorn/ir.hpp"
#include "vorn/lib.hpp"
#include "vorn/source_map.hpp"

namespace vorn {
namespace {

// Traces instructions back to a source line and an enclosing group, for compiled programs and for
// programs read from IR text. Compiling yields a program with its map beside it, while for IR text
// the map is built from the parsed program, the text and recorded positions. Compiled instructions
// are mostly looked up by their rendered text, so few addresses are fixed in the expectations. The
// last two tests run an interpreter into an error and ask it for the place, which joins address,
// line and group.
CompileResult compiled(std::string_view source) {
  Compiler compiler;
  CompileResult result = compiler.compile(source);
  // ASSERT_TRUE returns without a value, which this function cannot do, so a failed compile is
  // recorded and the result still goes back.
  EXPECT_TRUE(result.ok());
  return result;
}

// The address of the first instruction whose text is `line`.
std::uint32_t address_of_line(const Program& program, std::string_view line) {
  for (std::uint32_t address = 0; address < program.size(); ++address)
    if (render_instruction(program[address]) == line) return address;
  // The test is marked as failed but goes on with address 0, so expectations that follow may fail
  // too.
  ADD_FAILURE() << "no instruction " << line;
  return 0;
}

TEST(SourceMap, CompiledInstructionsKnowTheirLineAndGroup) {
  const CompileResult result =
      compiled("$a = 1;\ngroup g $n {\n  $b = $n\n     * 2;\n}\ng $a;\nyield;\n");
  const SourceMap& map = result.map;
  const Program& program = result.program;
  EXPECT_TRUE(map.generated_at(0));  // the opening jump
  EXPECT_EQ(map.line_at(0), std::nullopt);
  const std::uint32_t mul = address_of_line(program, "mul");
  EXPECT_EQ(map.line_at(mul), 4u);  // the operator's own line
  EXPECT_EQ(map.group_at(mul), "g");
  const std::uint32_t call = address_of_line(program, "call \"g\" 1");
  EXPECT_EQ(map.line_at(call), 6u);
  // The call names g but stands in the main code, so it belongs to no group.
  EXPECT_EQ(map.group_at(call), std::nullopt);
  EXPECT_EQ(map.line_at(address_of_line(program, "yield")), 7u);
  // The program's size is one past its last address, and the map answers that with no line.
  EXPECT_EQ(map.line_at(static_cast<std::uint32_t>(program.size())), std::nullopt);
}

TEST(SourceMap, TheMapLeavesTheProgramAndItsTextAsTheyWere) {
  Compiler compiler;
  const std::string source = "group g {\n  yield;\n}\nparallel {\n  g;\n  g;\n}\n";
  const CompileResult result = compiler.compile(source);
  // A label takes an address of its own: the jump is 0, g: is 1, yield 2 and return 3, so jump 4
  // lands on the parallel call.
  EXPECT_EQ(*render_program(result.program),
            "jump 4\ng:\nyield\nreturn\ncall_parallel \"g\" 0 \"g\" 0\n");
}

TEST(SourceMap, ParallelEntriesKeepTheLinesOfTheirCalls) {
  Compiler compiler;
  struct Any : NativeCallableGenerator {
    Result<std::unique_ptr<NativeCallable>> generate(std::span<const Value>) override {
      return Error{HostError{"not run"}};
    }
    // An empty status means no error, so whatever arguments the calls carry are accepted.
    Status check_syntax(const ArgDescriptors&) override { return std::nullopt; }
  };
  ASSERT_FALSE(compiler.register_callable("wait", std::make_unique<Any>()));
  const CompileResult result = compiler.compile("parallel {\n  wait 1;\n\n  wait 2;\n}\n");
  ASSERT_TRUE(result.ok());
  // Both entries name the made-up group "#wait", which in turn holds the call to "wait".
  const std::uint32_t block =
      address_of_line(result.program, "call_parallel \"#wait\" 1 \"#wait\" 1");
  EXPECT_EQ(result.map.line_at(block), 1u);
  EXPECT_EQ(result.map.entry_line_at(block, 0), 2u);
  EXPECT_EQ(result.map.entry_line_at(block, 1), 4u);
  EXPECT_EQ(result.map.entry_line_at(block, 2), 1u);  // no such entry: the block's own line
  // The wrapper's body is made up, in a group of its own.
  const std::uint32_t wrapped = address_of_line(result.program, "call \"wait\" 1");
  EXPECT_TRUE(result.map.generated_at(wrapped));
  EXPECT_EQ(result.map.group_at(wrapped), "#wait");
}

TEST(SourceMap, IrTextGivesItsOwnLinesAndLabelsGiveGroups) {
  // The mixed "\r\n" and "\n" breaks, the blank third line and the missing final newline all have
  // to come out in the line numbers.
  const std::string text = "jump 4\r\nwalk:\n\npush 1\nreturn\ncall \"walk\" 0\npop";
  std::vector<std::uint32_t> positions;
  Result<Program> program = parse_program(text, &positions);
  ASSERT_TRUE(program);
  const SourceMap map = SourceMap::of_ir(*program, text, positions);
  const std::vector<std::optional<std::uint32_t>> lines = {1, 2, 4, 5, 6, 7};
  for (std::uint32_t address = 0; address < lines.size(); ++address)
    EXPECT_EQ(map.line_at(address), lines[address]) << address;
  EXPECT_EQ(map.group_at(0), std::nullopt);
  EXPECT_EQ(map.group_at(2), "walk");
  EXPECT_EQ(map.group_at(3), "walk");
  EXPECT_EQ(map.group_at(4), std::nullopt);  // the main code the jump leads to
  // Without an opening jump every label's group runs to the next label.
  Result<Program> plain = parse_program("push 1\na:\npop\nb:\npop\n", &positions);
  ASSERT_TRUE(plain);
  // With no text and no positions the groups still come from the labels in the program: a: is at 1
  // and b: at 3.
  const SourceMap labels = SourceMap::of_ir(*plain, "", {});
  EXPECT_EQ(labels.group_at(0), std::nullopt);
  EXPECT_EQ(labels.group_at(2), "a");
  EXPECT_EQ(labels.group_at(4), "b");
}

TEST(SourceMap, RuntimeErrorsArePlacedThroughTheMapThatTravelled) {
  CompilerSlot slot;
  CompileResult result = compile(slot, "group g {\n  $x = -\"a\";\n}\n\ng;\n");
  ASSERT_TRUE(result.ok());
  // Program and map are moved out of the result, so later checks read the program through the
  // interpreter.
  Result<Interpreter> interpreter =
      into_interpreter(slot, std::move(result.program), std::move(result.map));
  ASSERT_TRUE(interpreter);
  Result<bool> run = interpreter->run();
  ASSERT_FALSE(run);
  const ErrorPlace place = interpreter->place_of(run.error());
  EXPECT_EQ(place.line, 2u);
  EXPECT_EQ(place.group, "g");
  ASSERT_TRUE(place.address);
  EXPECT_EQ(render_instruction(interpreter->program()[*place.address]), "neg");
}

TEST(SourceMap, ValidationErrorsArePlacedAtTheirInstruction) {
  Result<Interpreter> interpreter = Interpreter::from_ir("push 1\n\nset \"p\"\n");
  // Building from this text succeeds; the error comes out of run.
  ASSERT_TRUE(interpreter);
  Result<bool> run = interpreter->run();
  ASSERT_FALSE(run);
  const ErrorPlace place = interpreter->place_of(run.error());
  EXPECT_EQ(place.address, 1u);
  EXPECT_EQ(place.line, 3u);
  EXPECT_EQ(place.group, std::nullopt);
}

}  // namespace
}  // namespace vorn
