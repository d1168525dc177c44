// Declarative entry points. An entry point is declared once, with its Python
// signature text, its docstring and its body:
//
//   TAVEX_FUNCTION(rk_step, "rk_step(method, t, y, h, tol, f, state_error_dim=None)",
//                  "执行一次显式 Runge-Kutta 单步。") {
//     auto a = args.read<RkMethod, double, std::vector<double>, double, double,
//                        Callable, std::optional<unsigned long long>>();
//     if (!a) return nullptr;
//     auto& [method, t, y, h, tol, f, state_error_dim] = *a;
//     ...
//   }
//
// From the signature text come the parameter list, the defaults, the
// CPython-worded argument errors and the text signature that
// inspect.signature reads. The module registers every declared entry in its
// fixed order (module.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bind/convert.hpp"
#include "bind/errors.hpp"
#include "bind/py.hpp"

namespace tavex::bind {

struct Parameter {
  std::string name;
  std::string keyword_alias;  // a Python keyword ("from") that `name` spells "from_"
  std::string default_text;  // empty for a required parameter
  bool keyword_only = false;
  Ref default_value;         // literal defaults; null for None and "..."
  bool has_default() const { return !default_text.empty(); }
  bool defaults_to_none() const { return default_text == "None" || default_text == "..."; }
  bool defaults_to_member() const { return default_text == "..."; }
  bool named(std::string_view keyword) const {
    return keyword == name || (!keyword_alias.empty() && keyword == keyword_alias);
  }
};

class FunctionEntry;

// The arguments of one call, matched to the declared parameters.
class Args {
 public:
  Args(const FunctionEntry& entry, PyObject* const* slots) : entry_(entry), slots_(slots) {}

  // Borrowed argument of parameter i; nullptr when absent or given as None
  // for a parameter whose default is None.
  PyObject* operator[](std::size_t i) const;
  std::size_t size() const;
  const std::string& parameter_name(std::size_t i) const;
  const std::string& function_name() const;

  // Converts parameter i into `out`, naming the parameter in a TypeError.
  template <class T>
  bool read_one(std::size_t i, T& out) const {
    PyObject* obj = effective(i);
    if (obj == nullptr) {
      if constexpr (is_optional<T>::value) {
        out.reset();
        return true;
      } else {
        return missing_value(i);
      }
    }
    if constexpr (is_optional<T>::value) {
      // A default shown as `...` is an enumeration member: None is then a
      // value to convert (and refuse), not a request for the default.
      if (obj == Py_None && default_is_member(i)) {
        typename T::value_type value{};
        const Conversion read = Converter<typename T::value_type>::convert(obj, value);
        if (!read) return name_argument_in_error(i, read);
        out = std::move(value);
        return true;
      }
    }
    const Conversion read = Converter<T>::convert(obj, out);
    return read || name_argument_in_error(i, read);
  }

  // Converts every parameter in signature order; the first failure ends
  // the read with the Python exception set.
  template <class... Ts>
  std::optional<std::tuple<Ts...>> read() const {
    if (sizeof...(Ts) != size()) {
      arity_mismatch(sizeof...(Ts));
      return std::nullopt;
    }
    std::tuple<Ts...> values;
    bool ok = read_all(values, std::index_sequence_for<Ts...>{});
    if (!ok) return std::nullopt;
    return values;
  }

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  template <class Tuple, std::size_t... I>
  bool read_all(Tuple& values, std::index_sequence<I...>) const {
    return (read_one(I, std::get<I>(values)) && ...);
  }

  PyObject* effective(std::size_t i) const;
  bool default_is_member(std::size_t i) const;
  bool missing_value(std::size_t i) const;
  // Names parameter i in the pending exception of a failed conversion,
  // where its kind asks for it; false, for the reader to return.
  bool name_argument_in_error(std::size_t i, Conversion failure) const;
  void arity_mismatch(std::size_t declared) const;

  const FunctionEntry& entry_;
  PyObject* const* slots_;
};

using EntryBody = PyObject* (*)(Args& args);

// A named object the module registers: a function, a class or a submodule.
class Registration {
 public:
  // `listed` registrations are set on the module in its public order; an
  // unlisted one (a submodule's function) is created by its owner.
  explicit Registration(const char* name, bool listed = true);
  virtual ~Registration() = default;
  const char* name() const { return name_; }
  // A new reference to the object to set on the module, or nullptr.
  virtual PyObject* create(PyObject* module) = 0;

 private:
  const char* name_;
};

const std::vector<Registration*>& registrations();

class FunctionEntry final : public Registration {
 public:
  using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
  using NoArgs = PyObject* (*)(PyObject*, PyObject*);
  FunctionEntry(const char* name, const char* signature, const char* doc, EntryBody body,
                FastCall fastcall, NoArgs noargs, bool listed = true);
  ~FunctionEntry() override;

  PyObject* create(PyObject* module) override;
  // Matches the call's arguments to the parameters and runs the body.
  PyObject* call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const;

  const std::string& name_text() const { return name_text_; }
  const std::vector<Parameter>& parameters() const { return parameters_; }

 private:
  bool parse_signature();
  bool match(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
             PyObject** slots) const;

  std::string name_text_;
  std::string signature_;
  std::string doc_;
  std::string full_doc_;
  EntryBody body_;
  FastCall fastcall_;
  NoArgs noargs_;
  PyMethodDef def_{};
  std::vector<Parameter> parameters_;
  bool parsed_ = false;
};

// A class or submodule built by a function when the module registers it.
class ObjectEntry final : public Registration {
 public:
  using Factory = PyObject* (*)(PyObject* module);
  ObjectEntry(const char* name, Factory factory) : Registration(name), factory_(factory) {}
  PyObject* create(PyObject* module) override { return factory_(module); }

 private:
  Factory factory_;
};

// Runs an entry body under the guard that turns C++ failures into Python
// exceptions: MemoryError for allocation failures, the unrecoverable-failure
// exception for everything else that unwinds.
PyObject* guarded(EntryBody body, Args& args);

template <FunctionEntry* E>
PyObject* fastcall_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  return E->call(args, nargs, kwnames);
}

template <FunctionEntry* E>
PyObject* noargs_trampoline(PyObject*, PyObject*) {
  return E->call(nullptr, 0, nullptr);
}

}  // namespace tavex::bind

#define TAVEX_FUNCTION(NAME, SIGNATURE, DOC)                                              \
  static PyObject* NAME##_body(::tavex::bind::Args& args);                                \
  static ::tavex::bind::FunctionEntry NAME##_entry(                                       \
      #NAME, SIGNATURE, DOC, &NAME##_body,                                                \
      &::tavex::bind::fastcall_trampoline<&NAME##_entry>,                                 \
      &::tavex::bind::noargs_trampoline<&NAME##_entry>);                                  \
  static PyObject* NAME##_body([[maybe_unused]] ::tavex::bind::Args& args)

// A function of a submodule: declared like TAVEX_FUNCTION but not listed in
// the module's order; the submodule's factory calls NAME##_entry.create().
#define TAVEX_SUBMODULE_FUNCTION(NAME, SIGNATURE, DOC)                                    \
  static PyObject* NAME##_body(::tavex::bind::Args& args);                                \
  static ::tavex::bind::FunctionEntry NAME##_entry(                                       \
      #NAME, SIGNATURE, DOC, &NAME##_body,                                                \
      &::tavex::bind::fastcall_trampoline<&NAME##_entry>,                                 \
      &::tavex::bind::noargs_trampoline<&NAME##_entry>, false);                           \
  static PyObject* NAME##_body([[maybe_unused]] ::tavex::bind::Args& args)

#define TAVEX_OBJECT(NAME, FACTORY) \
  static ::tavex::bind::ObjectEntry NAME##_object_entry(#NAME, FACTORY)
