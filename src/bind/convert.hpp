// Conversion of Python arguments into plain C++ values. Every converter
// answers how it ended (a failure with a Python exception set); the argument
// reader then names the parameter in TypeErrors.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bind/py.hpp"

namespace tavex::bind {

// Type name of an object, as Python shows it in messages ("int", "str").
std::string type_name(PyObject* obj);

// How the conversion of one value ended. A failure leaves its Python
// exception set; its kind is what the argument reader words differently.
enum class ConversionKind : unsigned char {
  done,
  failed,
  // An array changed under the read (array_poll): its RuntimeError names
  // the argument, like a wrong type.
  array_changed,
};

// NOTE: the kind travels back in the value every converter returns, up
// through the nested ones (an array in a list, a tuple, an optional), and
// lives in nothing that outlives the call, so no call's text depends on an
// earlier call. A bool is not a Conversion and the reverse: a converter
// that answers a plain true or false does not compile.
class [[nodiscard]] Conversion {
 public:
  explicit constexpr Conversion(ConversionKind kind) : kind_(kind) {}
  static constexpr Conversion done() { return Conversion(ConversionKind::done); }
  static constexpr Conversion failed() { return Conversion(ConversionKind::failed); }
  // A plain reader's answer: read, or failed with the exception set.
  static constexpr Conversion of(bool read) { return read ? done() : failed(); }

  constexpr ConversionKind kind() const { return kind_; }
  explicit constexpr operator bool() const { return kind_ == ConversionKind::done; }

 private:
  ConversionKind kind_;
};
static_assert(!std::is_convertible_v<bool, Conversion>);
static_assert(!std::is_convertible_v<Conversion, bool>);

// An enumeration class exposed to Python: specialise with the C++ enum,
// its Python type object (set when the class is registered) and its name.
template <class E>
struct PyEnum;

// Value of an enumeration instance (which must be of an enumeration class).
long enum_instance_value(PyObject* obj);
// A new instance of enumeration class `type` holding `value`.
PyObject* enum_instance_new(PyObject* type, long value);

bool convert_double(PyObject* obj, double& out);
bool convert_signed(PyObject* obj, long long& out);
bool convert_unsigned(PyObject* obj, unsigned long long& out);
bool convert_string(PyObject* obj, std::string& out);
bool convert_bool(PyObject* obj, bool& out);
// Calls `item(PyObject*)` for each element of a sequence argument (str and
// non-sequences refused with TypeError); stops at the first false.
template <class Fn>
bool for_each_item(PyObject* obj, Fn&& item);
bool check_sequence(PyObject* obj);

template <class T, class = void>
struct Converter;

template <>
struct Converter<double> {
  static Conversion convert(PyObject* obj, double& out) {
    return Conversion::of(convert_double(obj, out));
  }
};

template <class I>
struct Converter<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Conversion convert(PyObject* obj, I& out) {
    if constexpr (std::is_signed_v<I>) {
      long long v = 0;
      if (!convert_signed(obj, v)) return Conversion::failed();
      if (v < static_cast<long long>(std::numeric_limits<I>::min()) ||
          v > static_cast<long long>(std::numeric_limits<I>::max())) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C integer");
        return Conversion::failed();
      }
      out = static_cast<I>(v);
    } else {
      unsigned long long v = 0;
      if (!convert_unsigned(obj, v)) return Conversion::failed();
      if (v > static_cast<unsigned long long>(std::numeric_limits<I>::max())) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C integer");
        return Conversion::failed();
      }
      out = static_cast<I>(v);
    }
    return Conversion::done();
  }
};

template <>
struct Converter<bool> {
  static Conversion convert(PyObject* obj, bool& out) {
    return Conversion::of(convert_bool(obj, out));
  }
};

template <>
struct Converter<std::string> {
  static Conversion convert(PyObject* obj, std::string& out) {
    return Conversion::of(convert_string(obj, out));
  }
};

// A callable (right-hand side, event function), owned. Anything else is
// refused up front with the TypeError its first call would raise, instead
// of failing mid-run where a driver would end quietly.
struct Callable {
  Ref object;
  PyObject* get() const { return object.get(); }
};

template <>
struct Converter<Callable> {
  static Conversion convert(PyObject* obj, Callable& out) {
    if (!PyCallable_Check(obj)) {
      const std::string text = "'" + type_name(obj) + "' object is not callable";
      PyErr_SetString(PyExc_TypeError, text.c_str());
      return Conversion::failed();
    }
    out.object = Ref::borrow(obj);
    return Conversion::done();
  }
};

// Any object, borrowed from the call.
template <>
struct Converter<PyObject*> {
  static Conversion convert(PyObject* obj, PyObject*& out) {
    out = obj;
    return Conversion::done();
  }
};

// Any object, owned (elements of sequences that may be generated lazily).
template <>
struct Converter<Ref> {
  static Conversion convert(PyObject* obj, Ref& out) {
    out = Ref::borrow(obj);
    return Conversion::done();
  }
};

// A list argument taken as it is (list subclasses included), its items read
// later by the entry point; any other sequence is refused, so that a tuple of
// pairs is not mistaken for a pair.
struct ListArg {
  PyObject* list = nullptr;
};

template <>
struct Converter<ListArg> {
  static Conversion convert(PyObject* obj, ListArg& out) {
    if (!PyList_Check(obj)) {
      const std::string text = "'" + type_name(obj) + "' object cannot be converted to 'PyList'";
      PyErr_SetString(PyExc_TypeError, text.c_str());
      return Conversion::failed();
    }
    out.list = obj;
    return Conversion::done();
  }
};

// The length a sequence announces (0 when it has none); false with the
// exception set when asking for it fails otherwise.
bool announced_length(PyObject* obj, std::size_t& length);

// Room for `length` items up front; a length no vector can hold is an
// allocation failure (MemoryError) like one the allocator reports.
template <class T>
void reserve_or_throw(std::vector<T>& out, std::size_t length) {
  if (length > out.max_size()) throw std::bad_alloc();
  out.reserve(length);
}

// Memory of a numpy array, read through the array interface protocol (its
// `__array_struct__` capsule) without a Python object per item: only exact
// `numpy.ndarray` instances of `ndim` dimensions whose items are 8 bytes of
// kind `kind` ('f' float, 'i' signed integer), in native byte order, laid
// out in C order without gaps. The capsule holds the array, not its memory:
// the data stays valid only while no Python code runs, and a reader that
// polls for signals checks it again after each poll (`array_poll`).
struct ArrayMemory {
  Ref owner;  // the capsule
  Ref array;
  char kind = 'f';
  int ndim = 1;
  const unsigned char* data = nullptr;
  std::size_t rows = 0;  // the first extent
  std::size_t cols = 1;  // the second extent of a 2-D array
};

// True when `obj` is such an array; false, with no exception set, for
// anything else, which the item-by-item readers then take as before.
bool array_memory(PyObject* obj, char kind, int ndim, ArrayMemory& out);

// Between two blocks of an array's items: runs the pending signal handlers
// and checks that the array still lays out the memory being read. Failed
// with the exception set when a handler raised; array_changed when it
// changed the array (a numpy resize frees the memory, whatever its
// `refcheck`): RuntimeError "array changed while it was read", which the
// argument reader prefixes with the argument's name.
Conversion array_poll(const ArrayMemory& memory);

// The item-by-item reader of a sequence argument; an item's failure keeps
// its kind.
template <class T>
Conversion convert_items(PyObject* obj, std::vector<T>& out) {
  out.clear();
  std::size_t length = 0;
  if (!check_sequence(obj) || !announced_length(obj, length)) return Conversion::failed();
  reserve_or_throw(out, length);
  Conversion failure = Conversion::failed();
  const bool read = for_each_item(obj, [&](PyObject* item) {
    T value{};
    if (const Conversion item_read = Converter<T>::convert(item, value); !item_read) {
      failure = item_read;
      return false;
    }
    out.push_back(std::move(value));
    return true;
  });
  return read ? Conversion::done() : failure;
}

// The items of an array read between two polls: a few milliseconds of
// copying, with no call into Python in the loop.
constexpr std::size_t kArrayItemsPerPoll = std::size_t{1} << 19;

// An int64 array read straight from its memory: nothing when `obj` is not
// one, else how the read ended (a failure with the exception set: a signal
// handler raised or changed the array). NOTE: a value beyond the target
// type's range leaves the array to the item-by-item reader, which raises
// the integer conversion's own OverflowError.
template <class I>
std::optional<Conversion> read_int64_array(PyObject* obj, std::vector<I>& out) {
  ArrayMemory memory;
  if (!array_memory(obj, 'i', 1, memory)) return std::nullopt;
  out.clear();
  reserve_or_throw(out, memory.rows);
  for (std::size_t begin = 0; begin < memory.rows; begin += kArrayItemsPerPoll) {
    if (begin > 0) {
      if (const Conversion polled = array_poll(memory); !polled) return polled;
    }
    const std::size_t end = std::min(memory.rows, begin + kArrayItemsPerPoll);
    for (std::size_t i = begin; i < end; ++i) {
      std::int64_t value = 0;
      std::memcpy(&value, memory.data + i * sizeof value, sizeof value);
      if (!std::in_range<I>(value)) return std::nullopt;
      out.push_back(static_cast<I>(value));
    }
  }
  return Conversion::done();
}

template <class T>
struct Converter<std::vector<T>> {
  static Conversion convert(PyObject* obj, std::vector<T>& out) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      if (const std::optional<Conversion> read = read_int64_array(obj, out)) return *read;
    }
    return convert_items(obj, out);
  }
};

// Lists of floats are the bulk arguments (coefficient tables, grids):
// a list of exact floats is read without per-item reference counting, a
// float64 array straight from its memory.
Conversion convert_double_list(PyObject* obj, std::vector<double>& out);

template <>
struct Converter<std::vector<double>> {
  static Conversion convert(PyObject* obj, std::vector<double>& out) {
    return convert_double_list(obj, out);
  }
};

// Rows of floats; a 2-D float64 array is read straight from its memory.
Conversion convert_double_rows(PyObject* obj, std::vector<std::vector<double>>& out);

template <>
struct Converter<std::vector<std::vector<double>>> {
  static Conversion convert(PyObject* obj, std::vector<std::vector<double>>& out) {
    return convert_double_rows(obj, out);
  }
};

template <class E>
struct Converter<E, std::enable_if_t<std::is_enum_v<E>>> {
  static Conversion convert(PyObject* obj, E& out) {
    PyObject* type = PyEnum<E>::type;
    if (type == nullptr || !PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type))) {
      std::string text = "'" + type_name(obj) + "' object cannot be converted to '" +
                         PyEnum<E>::name + "'";
      PyErr_SetString(PyExc_TypeError, text.c_str());
      return Conversion::failed();
    }
    out = static_cast<E>(enum_instance_value(obj));
    return Conversion::done();
  }
};

// A pair of floats, only from a tuple (or tuple subclass) of length 2.
bool convert_float_pair(PyObject* obj, std::pair<double, double>& out);

template <>
struct Converter<std::pair<double, double>> {
  static Conversion convert(PyObject* obj, std::pair<double, double>& out) {
    return Conversion::of(convert_float_pair(obj, out));
  }
};

// A dict (or dict subclass) from str keys to floats.
bool convert_float_dict(PyObject* obj, std::map<std::string, double>& out);

template <>
struct Converter<std::map<std::string, double>> {
  static Conversion convert(PyObject* obj, std::map<std::string, double>& out) {
    return Conversion::of(convert_float_dict(obj, out));
  }
};

// A tuple (or tuple subclass) of exactly n items: TypeError for anything
// else, ValueError for another length.
bool check_tuple_of(PyObject* obj, Py_ssize_t n);

// A fixed tuple of values, each converted by its own converter (event
// tuples (callable, terminal, direction)).
template <class... Ts>
struct Converter<std::tuple<Ts...>> {
  static Conversion convert(PyObject* obj, std::tuple<Ts...>& out) {
    if (!check_tuple_of(obj, sizeof...(Ts))) return Conversion::failed();
    return convert_items(obj, out, std::index_sequence_for<Ts...>{});
  }

 private:
  // The items in order; the first failure ends the read, its kind kept.
  template <std::size_t... I>
  static Conversion convert_items(PyObject* obj, std::tuple<Ts...>& out,
                                  std::index_sequence<I...>) {
    Conversion read = Conversion::done();
    static_cast<void>(
        (static_cast<bool>(read = Converter<Ts>::convert(PyTuple_GetItem(obj, I),
                                                         std::get<I>(out))) &&
         ...));
    return read;
  }
};

// A parameter whose default is None: None or absence both mean "not given".
template <class T>
struct Converter<std::optional<T>> {
  static Conversion convert(PyObject* obj, std::optional<T>& out) {
    if (obj == nullptr || obj == Py_None) {
      out.reset();
      return Conversion::done();
    }
    T value{};
    const Conversion read = Converter<T>::convert(obj, value);
    if (read) out = std::move(value);
    return read;
  }
};

// Whether a signal handler raised while a large argument is read or a large
// result built: asked every kItemsPerCheck (4096) Python objects, every
// kArrayItemsPerPoll (2^19) items copied from an array's memory, and every
// 4096 rows or 2^19 items of a 2-D array, whichever comes first. Millions of
// objects take seconds, and Ctrl-C must end that as promptly as the core in
// between. A pending exception is left alone.
inline bool signal_handler_raised() {
  return PyErr_Occurred() == nullptr && PyErr_CheckSignals() != 0;
}
constexpr std::size_t kItemsPerCheck = 4096;
inline bool poll_due(std::size_t item) { return item % kItemsPerCheck == kItemsPerCheck - 1; }
// NOTE: an exception already pending ends the build as well: a result of
// several fields is built field by field (DictBuilder), and once one of them
// failed (a handler raised, an allocation failed) the others would be built
// in full only to be thrown away, keeping Ctrl-C waiting for seconds.
inline bool result_build_interrupted(std::size_t item) {
  return poll_due(item) && (PyErr_Occurred() != nullptr || PyErr_CheckSignals() != 0);
}

template <class Fn>
bool for_each_item(PyObject* obj, Fn&& item) {
  if (!check_sequence(obj)) return false;
  if (PyList_CheckExact(obj)) {
    // NOTE: re-read the size every round, after the poll: a converter
    // (__float__, __index__) or a signal handler may run Python code that
    // shrinks the list under us.
    for (Py_ssize_t i = 0;; ++i) {
      if (result_build_interrupted(static_cast<std::size_t>(i))) return false;
      if (i >= PyList_Size(obj)) return true;
      Ref element = Ref::borrow(PyList_GetItem(obj, i));
      if (!element || !item(element.get())) return false;
    }
  }
  if (PyTuple_CheckExact(obj)) {
    Py_ssize_t n = PyTuple_Size(obj);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (result_build_interrupted(static_cast<std::size_t>(i))) return false;
      if (!item(PyTuple_GetItem(obj, i))) return false;
    }
    return true;
  }
  Ref iter(PyObject_GetIter(obj));
  if (!iter) return false;
  for (std::size_t i = 0; Ref element{PyIter_Next(iter.get())}; ++i) {
    if (result_build_interrupted(i) || !item(element.get())) return false;
  }
  return PyErr_Occurred() == nullptr;
}

// Pauses the cyclic collector while a result is built and restores its
// state on every way out: a large result is a tree of new containers with no
// cycle in it, and a collection every few hundred of them, each walking the
// part built so far, would cost more than the computation that filled it.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_;
};

// New Python objects from plain values.
PyObject* to_py_list(const double* values, std::size_t n);
// A new list of to_py(v) for each v of `values` (anything with size() and
// operator[]; a mutable one lets to_py move its items out); nullptr with the
// exception set when one conversion fails. The collector is paused for it.
template <class Values, class ToPy>
PyObject* to_py_list_of(Values&& values, ToPy&& to_py) {
  const CollectorPause pause;
  Ref list(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (result_build_interrupted(i)) return nullptr;
    PyObject* item = to_py(values[i]);
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}
inline PyObject* to_py_list(const std::vector<double>& values) {
  return to_py_list(values.data(), values.size());
}
PyObject* to_py_list_of_lists(const std::vector<std::vector<double>>& rows);
// Indices (positions in a caller's list) as a list of ints.
PyObject* to_py_index_list(const std::vector<std::size_t>& indices);
// Rows of `width` values each, taken from a flat array.
PyObject* to_py_rows(const double* values, std::size_t n_rows, std::size_t width);
// Fixed-size records (states, flattened matrices) as a list of float lists.
template <std::size_t N>
PyObject* to_py_rows(const std::vector<std::array<double, N>>& rows) {
  return to_py_list_of(rows, [](const std::array<double, N>& row) { return to_py_list(row.data(), N); });
}
PyObject* to_py_float(double value);
PyObject* to_py_int(long long value);
PyObject* to_py_uint(unsigned long long value);
PyObject* to_py_str(std::string_view text);

// Builds a dict with keys in insertion order; `set` steals the value
// reference. A null value (failed construction) poisons the builder. The
// collector stays paused while the builder lives, so that it does not walk
// one large value while the next is made.
class DictBuilder {
 public:
  DictBuilder() : dict_(PyDict_New()) {}
  DictBuilder& set(const char* key, PyObject* value);
  // The finished dict, or nullptr with an exception set.
  PyObject* finish();

 private:
  CollectorPause pause_;  // NOTE: first, so it covers the dict's own allocation
  Ref dict_;
  bool failed_ = false;
};

}  // namespace tavex::bind
