// The method tables of the module's classes: each method is one row, from
// which its entry in the class, its argument matching, its access to the
// instance and the signature at the head of its docstring are all made.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "access.hpp"
#include "arguments.hpp"
#include "exceptions.hpp"
#include "instance.hpp"
#include "py.hpp"

namespace vornpy {

// What a method holds of its instance while its body runs: exclusive or
// shared access through the instance's access flag, or nothing at all.
enum class AccessMode { exclusive, shared, none };

// The matched arguments in parameter order, borrowed from the call.
using Matched = std::span<PyObject* const>;

// The content type of a class whose methods all run with access `none`.
struct NoContent {};

// A method's implementation: on the instance's content under the row's
// access, or, for access `none`, on the arguments alone.
template <class Content>
struct Body {
  using OnContent = PyObject* (*)(Content&, Matched);
  using Alone = PyObject* (*)(Matched);

  // NOLINTNEXTLINE: a row names its function
  constexpr Body(OnContent body) : on_content(body), takes_content(true) {}
  // NOLINTNEXTLINE: a row names its function
  constexpr Body(Alone body) : alone(body), takes_content(false) {}

  OnContent on_content = nullptr;
  Alone alone = nullptr;
  // Which of the two a row named, as a constant: under g++'s UBSan a
  // function's address compared with null is not one.
  bool takes_content;
};

// One row of a class's table. To add a method, add its docstring text to
// `docs.hpp`, write its body as `PyObject* body(Content&, Matched)` (or
// `PyObject* body(Matched)` for access `none`) and add one row in the place
// the method takes in the class: name, parameters, access, docstring, body,
// and METH_STATIC for a static method. Every parameter is required; the
// matched arguments come in the order of `parameters`.
template <class Content>
struct Method {
  const char* name;
  std::span<const std::string_view> parameters;
  AccessMode access;
  std::string_view doc;  // what follows the signature in `__doc__`
  Body<Content> body;
  int flags = 0;
};

template <class ContentType, std::size_t N>
struct MethodTable {
  using Content = ContentType;

  std::string_view owner;   // the class, as argument errors name it
  PyTypeObject* (*type)();  // the class, to find an instance's content
  std::array<Method<Content>, N> rows;
};

template <class Content, std::size_t N>
constexpr MethodTable<Content, N> method_table(std::string_view owner, PyTypeObject* (*type)(),
                                               const Method<Content> (&rows)[N]) {
  return {owner, type, std::to_array(rows)};
}

namespace method_rows {

// The head Python reads a signature from, then the row's own text:
// "name($self, a, b)\n--\n\n...". A static method has no "$self".
template <class Content, class Write>
constexpr void write_docstring(const Method<Content>& row, Write&& write) {
  write(std::string_view(row.name));
  write("(");
  bool first = (row.flags & METH_STATIC) != 0;
  if (!first) write("$self");
  for (std::string_view parameter : row.parameters) {
    if (!first) write(", ");
    write(parameter);
    first = false;
  }
  write(")\n--\n\n");
  write(row.doc);
}

template <class Content>
constexpr std::size_t docstring_length(const Method<Content>& row) {
  std::size_t length = 0;
  write_docstring(row, [&](std::string_view part) { length += part.size(); });
  return length;
}

// Made at compile time, so that the class's table points at constant text.
template <const auto& table, std::size_t i>
inline constexpr auto docstring = [] {
  constexpr const auto& row = table.rows[i];
  std::array<char, docstring_length(row) + 1> text{};
  std::size_t end = 0;
  write_docstring(row, [&](std::string_view part) {
    for (char c : part)
      text[end++] = c;
  });
  return text;
}();

// The function Python calls for row `i`, on the vector call convention:
// arguments matched first, then the instance's access taken, then the body.
template <const auto& table, std::size_t i>
PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Content = typename std::remove_cvref_t<decltype(table)>::Content;
  constexpr const auto& row = table.rows[i];
  static_assert((row.access == AccessMode::none) == !row.body.takes_content,
                "a method with access none takes the arguments alone, any other the content");
  static constexpr Signature signature{table.owner, row.name, row.parameters,
                                       row.parameters.size()};
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, row.parameters.size()> matched{};
    if (!match_arguments(signature, args, nargs, kwnames, matched)) return nullptr;
    if constexpr (row.access == AccessMode::none) {
      return row.body.alone(matched);
    } else {
      Content& content = Instance<Content>::of(self, table.type());
      std::optional<Access> access = row.access == AccessMode::exclusive
                                         ? Access::exclusive(content.access)
                                         : Access::shared(content.access);
      if (!access) return nullptr;
      return row.body.on_content(content, matched);
    }
  });
}

template <const auto& table, std::size_t i>
PyMethodDef entry() {
  constexpr const auto& row = table.rows[i];
  PyCFunctionFastWithKeywords function = call<table, i>;
  // The table stores every function under one pointer type; Python calls it
  // back with the signature the flags announce.
  auto erased = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
  return PyMethodDef{row.name, erased, METH_FASTCALL | METH_KEYWORDS | row.flags,
                     docstring<table, i>.data()};
}

}  // namespace method_rows

// The class's `Py_tp_methods`, in the order of the rows; made once, kept for
// the life of the process.
template <const auto& table>
PyMethodDef* method_defs() {
  static auto defs = []<std::size_t... i>(std::index_sequence<i...>) {
    return std::array<PyMethodDef, sizeof...(i) + 1>{method_rows::entry<table, i>()...,
                                                     PyMethodDef{nullptr, nullptr, 0, nullptr}};
  }
  (std::make_index_sequence<table.rows.size()>{});
  return defs.data();
}

}  // namespace vornpy
