// Checking a call before it is emitted: against the parameter list of a group
// of the program, or by the host's generator for a native callable.
//
// Words are a compile-time device: the check sees them, the program never
// does. Only the values are compiled and passed at run time.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "vorn/compiler.hpp"

namespace vorn {

std::string describe(const ArgDescriptor& descriptor) {
  if (descriptor.is_value()) return "a value";
  return "'" + *descriptor.word + "'";
}

std::uint32_t count_values(const ArgDescriptors& descriptors) {
  return static_cast<std::uint32_t>(
      std::count_if(descriptors.begin(), descriptors.end(),
                    [](const ArgDescriptor& descriptor) { return descriptor.is_value(); }));
}

// Groups are looked up first. A group only becomes callable once its
// declaration has been compiled, and no group may take a registered
// callable's name, so the two never compete for one.
Result<CallTarget> Compiler::check_call(const Call& call) {
  const std::string_view name = call.name.lexeme;
  describe_arguments(call);
  if (GroupInfo* group = find_group(name)) {
    if (Status mismatch = check_group_call(*group, name)) return std::move(*mismatch);
    group->called = true;
    return CallTarget{std::string(name), count_values(descriptors_)};
  }
  if (NativeCallableGenerator* generator = find_callable(name)) {
    if (Status refused = generator->check_syntax(descriptors_)) return std::move(*refused);
    return CallTarget{std::string(name), count_values(descriptors_)};
  }
  return Error{UnknownCallable{std::string(name)}};
}

// A parallel or race block can only start groups, so a native callable is
// reached through a wrapper group that makes the call.
Result<CallTarget> Compiler::check_parallel_call(const Call& call) {
  Result<CallTarget> target = check_call(call);
  if (!target || find_group(target->name) != nullptr) return target;
  target->name = wrapper_for(target->name, target->arity);
  return target;
}

// The descriptors are overwritten in place, so their strings keep their
// storage from call to call.
void Compiler::describe_arguments(const Call& call) {
  mismatched_arg_.reset();
  descriptors_.resize(call.args.size());
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    std::optional<std::string>& word = descriptors_[i].word;
    const auto* arg = std::get_if<WordArg>(&call.args[i]);
    if (arg == nullptr)
      word.reset();
    else if (word)
      word->assign(arg->word.lexeme);
    else
      word.emplace(arg->word.lexeme);
  }
}

// Same length, then the same kind at every position, and the same text where
// both are words.
Status Compiler::check_group_call(const GroupInfo& group, std::string_view name) {
  if (group.params.size() != descriptors_.size()) {
    return Error{CallCheckError{"Call to '" + std::string(name) + "' expected " +
                                std::to_string(group.params.size()) + " arguments but got " +
                                std::to_string(descriptors_.size())}};
  }
  for (std::size_t i = 0; i < descriptors_.size(); ++i) {
    if (group.params[i] != descriptors_[i]) {
      mismatched_arg_ = i;
      return Error{CallCheckError{"Argument at position " + std::to_string(i) + " should be " +
                                  describe(group.params[i])}};
    }
  }
  return std::nullopt;
}

// A failed check is shown at the call's name, or at the word argument that
// does not fit; a value argument has no token of its own to show.
const BareToken& Compiler::call_error_token(const Call& call) const {
  if (mismatched_arg_ && *mismatched_arg_ < call.args.size()) {
    if (const auto* word = std::get_if<WordArg>(&call.args[*mismatched_arg_])) return word->word;
  }
  return call.name;
}

// A wrapper passes a fixed number of values, so each number a callable is
// started with in parallel needs its own. The first one takes the plain name
// "#" + callable; others append "#" and their count. No name a program can
// call contains "#", so these never meet a group or a callable.
std::string Compiler::wrapper_for(std::string_view callable, std::uint32_t arity) {
  std::string plain = "#" + std::string(callable);
  const GroupInfo* first = find_group(plain);
  if (first == nullptr) {
    make_wrapper(plain, callable, arity);
    return plain;
  }
  if (count_values(first->params) == arity) return plain;
  std::string counted = plain + "#" + std::to_string(arity);
  if (find_group(counted) == nullptr) make_wrapper(counted, callable, arity);
  return counted;
}

// Its parameters are the descriptors of the call that made it.
void Compiler::make_wrapper(const std::string& wrapper, std::string_view callable,
                            std::uint32_t arity) {
  Program code;
  code.reserve(3);
  code.push_back(Instruction::label(wrapper));
  code.push_back(Instruction::call(std::string(callable), arity));
  code.push_back(Instruction::simple(Op::Return));
  const auto size = static_cast<std::uint32_t>(code.size());
  group_record(wrapper) = GroupInfo{wrapper, descriptors_, std::move(code), 0, size};
}

const GroupInfo* Compiler::find_group(std::string_view name) const {
  const auto found = group_index_.find(name);
  return found != group_index_.end() ? &groups_[found->second] : nullptr;
}

GroupInfo* Compiler::find_group(std::string_view name) {
  const auto found = group_index_.find(name);
  return found != group_index_.end() ? &groups_[found->second] : nullptr;
}

// The registries are keyed by owned strings; a host that registered nothing
// of a kind is not asked to build one.
NativeCallableGenerator* Compiler::find_callable(std::string_view name) const {
  if (callables_.empty()) return nullptr;
  const auto found = callables_.find(std::string(name));
  return found != callables_.end() ? found->second.get() : nullptr;
}

NativeProperty* Compiler::find_property(std::string_view name) const {
  if (properties_.empty()) return nullptr;
  const auto found = properties_.find(std::string(name));
  return found != properties_.end() ? found->second.get() : nullptr;
}

}  // namespace vorn
