// The adapters through which Python objects serve the library as native
// callables and properties. Each owns one reference to its Python object and
// calls the object's methods by name, looked up anew on every call, so that
// an override or an instance attribute is found.
#pragma once

#include <memory>
#include <span>

#include "py.hpp"
#include "vorn/native.hpp"

namespace vornpy {

// Interns the hook names once per process; false with a Python exception
// set on failure.
bool intern_hook_names();

// Wraps an instance of `CallableGenerator`.
class HostGenerator final : public vorn::NativeCallableGenerator {
 public:
  explicit HostGenerator(Owned generator) : generator_(std::move(generator)) {}

  vorn::Result<std::unique_ptr<vorn::NativeCallable>> generate(
      std::span<const vorn::Value> args) override;
  vorn::Status check_syntax(const vorn::ArgDescriptors& args) override;

 private:
  Owned generator_;
};

// Wraps what a generator's `generate` returned, an instance of `Callable`.
class HostCallable final : public vorn::NativeCallable {
 public:
  explicit HostCallable(Owned callable) : callable_(std::move(callable)) {}

  vorn::Result<bool> call() override;
  vorn::Status terminate() override;

 private:
  Owned callable_;
};

// Wraps an instance of `Prop`.
class HostProperty final : public vorn::NativeProperty {
 public:
  explicit HostProperty(Owned property) : property_(std::move(property)) {}

  vorn::Result<vorn::Value> get() override;
  vorn::Status set(vorn::Value value) override;
  vorn::Result<bool> is_settable() override;

 private:
  Owned property_;
};

}  // namespace vornpy
