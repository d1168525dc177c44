// The argument reader: matches positional and keyword arguments to the
// declared parameters with CPython's own wording for every mismatch.
#include "bind/args.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>

#include "core/base/thread_state.hpp"
#include "core/base/worker_pool.hpp"

namespace tavex::bind {

namespace {

std::vector<Registration*>& registry() {
  static std::vector<Registration*> entries;
  return entries;
}

std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\n");
  return std::string(text.substr(first, last - first + 1));
}

bool is_python_keyword(const std::string& name) {
  static const char* const keywords[] = {
      "False", "None",   "True",    "and",      "as",       "assert", "async",
      "await", "break",  "class",   "continue", "def",      "del",    "elif",
      "else",  "except", "finally", "for",      "from",     "global", "if",
      "import", "in",    "is",      "lambda",   "nonlocal", "not",    "or",
      "pass",  "raise",  "return",  "try",      "while",    "with",   "yield"};
  for (const char* keyword : keywords) {
    if (name == keyword) return true;
  }
  return false;
}

// Python literal of a default value; None and "..." stay null (not given).
Ref literal_object(const std::string& text) {
  if (text == "None" || text == "...") return Ref();
  if (text == "True") return Ref::borrow(Py_True);
  if (text == "False") return Ref::borrow(Py_False);
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"')) {
    return Ref(PyUnicode_FromStringAndSize(text.data() + 1, static_cast<Py_ssize_t>(text.size() - 2)));
  }
  bool is_float = text.find_first_of(".eEn") != std::string::npos;  // n: inf, nan
  if (is_float) {
    Ref str(PyUnicode_FromString(text.c_str()));
    return str ? Ref(PyFloat_FromString(str.get())) : Ref();
  }
  return Ref(PyLong_FromString(text.c_str(), nullptr, 10));
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'" as CPython joins missing names.
std::string join_missing(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else if (i + 1 == names.size()) {
        out += ", and ";
      } else {
        out += ", ";
      }
    }
    out += "'" + names[i] + "'";
  }
  return out;
}

}  // namespace

Registration::Registration(const char* name, bool listed) : name_(name) {
  if (listed) registry().push_back(this);
}

const std::vector<Registration*>& registrations() { return registry(); }

FunctionEntry::FunctionEntry(const char* name, const char* signature, const char* doc,
                             EntryBody body, FastCall fastcall, NoArgs noargs, bool listed)
    : Registration(name, listed),
      name_text_(name),
      signature_(signature),
      doc_(doc),
      body_(body),
      fastcall_(fastcall),
      noargs_(noargs) {}

// NOTE: entries are static objects, destroyed at process exit after the
// interpreter has finalised; releasing their literal default objects then
// would touch a dead interpreter, so they are left to the process's end.
FunctionEntry::~FunctionEntry() {
  for (Parameter& p : parameters_) p.default_value.release();
}

bool FunctionEntry::parse_signature() {
  if (parsed_) return true;
  auto open = signature_.find('(');
  auto close = signature_.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open ||
      signature_.substr(0, open) != name_text_) {
    PyErr_Format(PyExc_SystemError, "malformed signature of %s", name_text_.c_str());
    return false;
  }
  std::string text_signature = name_text_ + "(";
  std::string_view inner(signature_.data() + open + 1, close - open - 1);
  bool keyword_only = false;
  bool first = true;
  while (!trim(inner).empty()) {
    auto comma = inner.find(',');
    std::string item = trim(inner.substr(0, comma));
    inner = comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 1);
    if (!first) text_signature += ", ";
    first = false;
    if (item == "*") {
      keyword_only = true;
      text_signature += "*";
      continue;
    }
    Parameter p;
    auto eq = item.find('=');
    p.name = trim(item.substr(0, eq));
    // NOTE: a parameter named after a Python keyword ("from") is spelled
    // with a trailing underscore, the only spelling a keyword call can use
    // and the one the text signature (which must parse as Python) and every
    // message show; the keyword itself stays accepted through a mapping
    // (**{"from": ...}).
    if (is_python_keyword(p.name)) {
      p.keyword_alias = p.name;
      p.name += "_";
    }
    if (eq != std::string::npos) {
      p.default_text = trim(item.substr(eq + 1));
      p.default_value = literal_object(p.default_text);
      if (!p.defaults_to_none() && !p.default_value) return false;
    }
    p.keyword_only = keyword_only;
    text_signature += p.name;
    if (p.has_default()) text_signature += "=" + p.default_text;
    parameters_.push_back(std::move(p));
  }
  text_signature += ")";
  full_doc_ = text_signature + "\n--\n\n" + doc_;
  parsed_ = true;
  return true;
}

PyObject* FunctionEntry::create(PyObject* module) {
  if (!parse_signature()) return nullptr;
  def_.ml_name = name_text_.c_str();
  def_.ml_doc = full_doc_.c_str();
  if (parameters_.empty()) {
    def_.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(noargs_));
    def_.ml_flags = METH_NOARGS;
  } else {
    def_.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fastcall_));
    def_.ml_flags = METH_FASTCALL | METH_KEYWORDS;
  }
  Ref module_name(PyModule_GetNameObject(module));
  if (!module_name) return nullptr;
  return PyCFunction_NewEx(&def_, module, module_name.get());
}

bool FunctionEntry::match(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          PyObject** slots) const {
  // Built only for an error message: the hot path allocates nothing.
  auto qualname = [this] { return name_text_ + "()"; };
  std::size_t n_positional = 0;
  for (const auto& p : parameters_) n_positional += p.keyword_only ? 0 : 1;
  auto given = static_cast<std::size_t>(nargs);

  for (std::size_t i = 0; i < given && i < n_positional; ++i) slots[i] = args[i];

  Py_ssize_t n_keywords = kwnames ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < n_keywords; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    // NOTE: compared with its length, so that a NUL inside the keyword does
    // not end it early; a keyword without a UTF-8 form (a lone surrogate)
    // names no parameter.
    Py_ssize_t key_size = 0;
    const char* key_text = PyUnicode_AsUTF8AndSize(key, &key_size);
    if (key_text == nullptr) PyErr_Clear();
    std::size_t index = parameters_.size();
    for (std::size_t i = 0; i < parameters_.size() && key_text != nullptr; ++i) {
      if (parameters_[i].named(std::string_view(key_text, static_cast<std::size_t>(key_size)))) {
        index = i;
      }
    }
    if (index == parameters_.size()) {
      PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", qualname().c_str(),
                   key);
      return false;
    }
    if (slots[index] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", qualname().c_str(),
                   parameters_[index].name.c_str());
      return false;
    }
    slots[index] = args[nargs + k];
  }

  if (given > n_positional) {
    std::size_t n_defaults = 0, keyword_only_given = 0;
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
      if (parameters_[i].keyword_only) {
        keyword_only_given += slots[i] != nullptr ? 1 : 0;
      } else if (parameters_[i].has_default()) {
        ++n_defaults;
      }
    }
    std::string counts = n_defaults > 0
                             ? "from " + std::to_string(n_positional - n_defaults) + " to " +
                                   std::to_string(n_positional)
                             : std::to_string(n_positional);
    bool plural = n_defaults > 0 || n_positional != 1;
    std::string keyword_only_text;
    if (keyword_only_given > 0) {
      keyword_only_text = std::string(" positional argument") + (given != 1 ? "s" : "") + " (and " +
                          std::to_string(keyword_only_given) + " keyword-only argument" +
                          (keyword_only_given != 1 ? "s" : "") + ")";
    }
    std::string text = qualname() + " takes " + counts + " positional argument" +
                       (plural ? "s" : "") + " but " + std::to_string(given) + keyword_only_text +
                       " " + (given == 1 && keyword_only_given == 0 ? "was" : "were") + " given";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
  }

  for (int pass = 0; pass < 2; ++pass) {
    bool keyword_only = pass == 1;
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
      const auto& p = parameters_[i];
      if (p.keyword_only == keyword_only && !p.has_default() && slots[i] == nullptr) {
        missing.push_back(p.name);
      }
    }
    if (!missing.empty()) {
      std::string text = qualname() + " missing " + std::to_string(missing.size()) + " required " +
                         (keyword_only ? "keyword-only" : "positional") + " argument" +
                         (missing.size() == 1 ? "" : "s") + ": " + join_missing(missing);
      PyErr_SetString(PyExc_TypeError, text.c_str());
      return false;
    }
  }
  return true;
}

namespace {

// MemoryError naming the entry point whose allocation failed.
// NOTE: the interpreter's own MemoryError has no text; the counts that can
// be checked up front say more, this is what is left for the others.
PyObject* raise_out_of_memory(const std::string& function_name) {
  PyErr_Format(PyExc_MemoryError, "%s: out of memory, an allocation of this call failed",
               function_name.c_str());
  return nullptr;
}

// Gives the pending exception, when it is the interpreter's own MemoryError
// without a text (a list or float of the result that could not be made), the
// text of raise_out_of_memory; any other exception stays as it is.
void name_textless_memory_error(const std::string& function_name) {
  if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  bool textless = false;
  if (type == PyExc_MemoryError && value != nullptr) {
    Ref items(PyObject_GetAttrString(value, "args"));
    textless = items && PyTuple_Check(items.get()) && PyTuple_Size(items.get()) == 0;
  }
  if (!textless) {
    PyErr_Clear();  // a failed look-up of the text: the first exception stays
    PyErr_Restore(type, value, traceback);
    return;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  raise_out_of_memory(function_name);
}

}  // namespace

PyObject* FunctionEntry::call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const {
  // The calling thread runs cores and takes part in parallel loops: its
  // first throw must not meet thread-local state still to be allocated.
  // NOTE: a shortage here, on a thread's first call, names the call like
  // one in its body.
  if (!prepare_thread_state()) return raise_out_of_memory(name_text_);
  // Slots live on the stack for the usual short parameter lists.
  constexpr std::size_t kStackSlots = 16;
  PyObject* stack_slots[kStackSlots] = {};
  std::vector<PyObject*> heap_slots;
  PyObject** slots = stack_slots;
  // NOTE: matching builds its error texts in C++ strings; like the body, it
  // must turn an allocation failure into MemoryError rather than unwind
  // into the interpreter.
  try {
    if (parameters_.size() > kStackSlots) {
      heap_slots.assign(parameters_.size(), nullptr);
      slots = heap_slots.data();
    }
    if (!match(args, nargs, kwnames, slots)) {
      name_textless_memory_error(name_text_);
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return raise_out_of_memory(name_text_);
  }
  Args matched(*this, slots);
  return guarded(body_, matched);
}

PyObject* Args::effective(std::size_t i) const {
  PyObject* obj = slots_[i];
  const Parameter& p = entry_.parameters()[i];
  if (obj == Py_None && p.defaults_to_none() && !p.defaults_to_member()) return nullptr;
  if (obj == nullptr && p.default_value) return p.default_value.get();
  return obj;
}

PyObject* Args::operator[](std::size_t i) const { return effective(i); }

bool Args::default_is_member(std::size_t i) const {
  return entry_.parameters()[i].defaults_to_member();
}

std::size_t Args::size() const { return entry_.parameters().size(); }

const std::string& Args::parameter_name(std::size_t i) const {
  return entry_.parameters()[i].name;
}

const std::string& Args::function_name() const { return entry_.name_text(); }

bool Args::missing_value(std::size_t i) const {
  PyErr_Format(PyExc_TypeError, "%s() missing value for argument '%s'",
               entry_.name_text().c_str(), parameter_name(i).c_str());
  return false;
}

bool Args::name_argument_in_error(std::size_t i, Conversion failure) const {
  // NOTE: an integer out of its target's range (a negative count) keeps its
  // OverflowError, named like a wrong type: the interpreter's own text
  // ("can't convert negative int to unsigned") does not say which argument.
  const std::string prefix = "argument '" + parameter_name(i) + "': ";
  if (failure.kind() == ConversionKind::array_changed) {
    return prefix_pending_error(PyExc_RuntimeError, prefix);
  }
  for (PyObject* kind : {PyExc_TypeError, PyExc_OverflowError}) {
    if (PyErr_ExceptionMatches(kind)) return prefix_pending_error(kind, prefix);
  }
  // A lone surrogate in a str has no UTF-8 form.
  return prefix_pending_encode_error(prefix);
}

void Args::arity_mismatch(std::size_t declared) const {
  PyErr_Format(PyExc_SystemError, "%s reads %zu arguments but declares %zu parameters",
               entry_.name_text().c_str(), declared, size());
}

PyObject* guarded(EntryBody body, Args& args) {
  try {
    PyObject* result = body(args);
    if (result == nullptr) name_textless_memory_error(args.function_name());
    return result;
  } catch (const PythonErrorSet&) {
    name_textless_memory_error(args.function_name());
    return nullptr;
  } catch (const ForkedDuringLoop&) {
    PyErr_SetString(PyExc_RuntimeError,
                    "parallel run abandoned: the process forked while it ran, and its worker "
                    "threads stayed in the parent");
    return nullptr;
  } catch (const std::bad_alloc&) {
    return raise_out_of_memory(args.function_name());
  } catch (const std::length_error&) {
    // A container asked for more elements than it can ever hold (a size
    // derived from a huge count argument): an allocation that cannot be
    // made, like any other.
    return raise_out_of_memory(args.function_name());
  } catch (const std::exception& failure) {
    return raise_unrecoverable(failure.what());
  } catch (...) {
    // NOTE: a thread the interpreter ends while it shuts down (a daemon
    // thread asking for the lock back) leaves by a forced unwind, which must
    // go on. It is the one exception here that the C++ runtime did not
    // throw, and so the one without an exception object: a handler naming
    // its type would bind a reference to nothing.
    if (!std::current_exception()) throw;
    return raise_unrecoverable("unknown internal failure");
  }
}

}  // namespace tavex::bind
