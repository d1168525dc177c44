// Argument converters and result builders shared by every entry point.
#include "bind/convert.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace tavex::bind {

std::string type_name(PyObject* obj) {
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
  if (text == nullptr) {
    PyErr_Clear();
    return "object";
  }
  return text;
}

bool convert_double(PyObject* obj, double& out) {
  if (PyFloat_CheckExact(obj)) {
    out = PyFloat_AsDouble(obj);
    return true;
  }
  out = PyFloat_AsDouble(obj);
  return !(out == -1.0 && PyErr_Occurred());
}

bool announced_length(PyObject* obj, std::size_t& length) {
  // NOTE: room for the announced length is taken first, as Python's own
  // list() does, so a lazy sequence longer than memory can hold (a huge
  // range) is a MemoryError at once instead of a read that runs until the
  // machine has no memory left. A sequence without a length is read as is;
  // a length that fails otherwise (too large for an index) is the error.
  length = 0;
  const Py_ssize_t size = PyObject_Size(obj);
  if (size >= 0) {
    length = static_cast<std::size_t>(size);
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
  PyErr_Clear();
  return true;
}

namespace {

// The record behind an `__array_struct__` capsule, as the array interface
// protocol (version 3) lays it out.
struct ArrayInterface {
  int two;  // always 2: the protocol's sanity check
  int nd;
  char typekind;
  int itemsize;
  int flags;
  Py_intptr_t* shape;
  Py_intptr_t* strides;  // null for C order
  void* data;
  PyObject* descr;
};
constexpr int kNotSwapped = 0x200;  // the protocol's NOTSWAPPED flag

// A numpy type, learned from the first instance met: later checks are one
// pointer comparison, and no module is imported to find it. `name` and
// `old_name` are its names across numpy versions (numpy.bool_ before 2.0).
// NOTE: exact instances only; subclasses (masked arrays, matrices) may read
// their items differently from their memory and keep the general reader.
class NumpyType {
 public:
  explicit NumpyType(const char* name, const char* old_name = nullptr)
      : name_(name), old_name_(old_name) {}

  bool matches(PyObject* obj) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
    if (type_ != nullptr) return type == type_;
    if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) return false;
    Ref module(PyObject_GetAttrString(type, "__module__"));
    Ref name(module ? PyObject_GetAttrString(type, "__name__") : nullptr);
    const bool found = name && PyUnicode_Check(module.get()) && PyUnicode_Check(name.get()) &&
                       PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
                       (PyUnicode_CompareWithASCIIString(name.get(), name_) == 0 ||
                        (old_name_ != nullptr &&
                         PyUnicode_CompareWithASCIIString(name.get(), old_name_) == 0));
    PyErr_Clear();
    if (found) type_ = Ref::borrow(type).release();
    return found;
  }

 private:
  const char* name_;
  const char* old_name_;
  PyObject* type_ = nullptr;
};

bool is_ndarray(PyObject* obj) {
  // NOTE: lists and tuples, what most calls pass (a right-hand side's
  // return value on every evaluation), are answered before the type's lookup.
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) return false;
  static NumpyType ndarray("ndarray");
  return ndarray.matches(obj);
}

// Whether an extent and its stride lay items out without gaps (a stride
// does not matter where the extent is 0 or 1).
bool packed(Py_intptr_t extent, const Py_intptr_t* strides, int axis, Py_intptr_t step) {
  return strides == nullptr || extent <= 1 || strides[axis] == step;
}

}  // namespace

bool array_memory(PyObject* obj, char kind, int ndim, ArrayMemory& out) {
  if (!is_ndarray(obj)) return false;
  static PyObject* attribute = PyUnicode_InternFromString("__array_struct__");
  if (attribute == nullptr) {
    PyErr_Clear();
    return false;
  }
  Ref capsule(PyObject_GetAttr(obj, attribute));
  const auto* info = capsule ? static_cast<const ArrayInterface*>(
                                   PyCapsule_GetPointer(capsule.get(), nullptr))
                             : nullptr;
  if (info == nullptr) {
    PyErr_Clear();
    return false;
  }
  constexpr int item_size = 8;
  if (info->two != 2 || info->nd != ndim || info->typekind != kind ||
      info->itemsize != item_size || (info->flags & kNotSwapped) == 0) {
    return false;
  }
  const Py_intptr_t rows = info->shape[0];
  const Py_intptr_t cols = ndim == 2 ? info->shape[1] : 1;
  const bool c_order =
      ndim == 1 ? packed(rows, info->strides, 0, item_size)
                : packed(cols, info->strides, 1, item_size) &&
                      (cols == 0 || packed(rows, info->strides, 0, cols * item_size));
  if (!c_order) return false;
  out.data = static_cast<const unsigned char*>(info->data);
  out.rows = static_cast<std::size_t>(rows);
  out.cols = static_cast<std::size_t>(cols);
  out.kind = kind;
  out.ndim = ndim;
  out.owner = std::move(capsule);
  out.array = Ref::borrow(obj);
  return true;
}

Conversion array_poll(const ArrayMemory& memory) {
  if (signal_handler_raised()) return Conversion::failed();
  // NOTE: the array's own record, asked again: its data pointer and extents
  // unchanged mean the memory being read is still the array's, whatever the
  // handler did in between.
  ArrayMemory now;
  if (array_memory(memory.array.get(), memory.kind, memory.ndim, now) &&
      now.data == memory.data && now.rows == memory.rows && now.cols == memory.cols) {
    return Conversion::done();
  }
  PyErr_Format(PyExc_RuntimeError,
               "array changed while it was read: a signal handler resized or reshaped the "
               "array of %zu items",
               memory.rows * memory.cols);
  return Conversion(ConversionKind::array_changed);
}

namespace {

// Items [first, first + n) of a float64 array's memory (which need not be
// aligned); a failed poll's answer when one failed.
// NOTE: copied a few megabytes at a time with a poll in between: an array
// of a hundred million floats took half a second or more.
Conversion doubles_at(const ArrayMemory& memory, std::size_t first, std::size_t n,
                      std::vector<double>& values) {
  values.clear();
  reserve_or_throw(values, n);
  for (std::size_t done = 0; done < n; done += kArrayItemsPerPoll) {
    if (done > 0) {
      if (const Conversion polled = array_poll(memory); !polled) return polled;
    }
    const std::size_t count = std::min(kArrayItemsPerPoll, n - done);
    values.resize(done + count);
    std::memcpy(values.data() + done, memory.data + (first + done) * sizeof(double),
                count * sizeof(double));
  }
  return Conversion::done();
}

// The exact floats of a list from item `i` on, up to its end or the first
// item of another type; `i` ends at the first item not read. False with
// the exception set when a signal handler raised.
// NOTE: reading an exact float runs no Python code, so within a block the
// list cannot change under its borrowed items, and its size is asked once
// per block. The poll between blocks runs signal handlers, Python code that
// may change the list: the next block asks its size again.
bool read_exact_floats(PyObject* list, Py_ssize_t& i, std::vector<double>& out) {
  constexpr auto kBlock = static_cast<Py_ssize_t>(kItemsPerCheck);
  for (;;) {
    const Py_ssize_t size = PyList_Size(list);
    const Py_ssize_t block_end = std::min(size, i + kBlock);
    for (; i < block_end; ++i) {
      PyObject* item = PyList_GetItem(list, i);
      if (!PyFloat_CheckExact(item)) return true;
      out.push_back(PyFloat_AsDouble(item));
    }
    if (i >= size) return true;
    if (signal_handler_raised()) return false;
  }
}

}  // namespace

Conversion convert_double_rows(PyObject* obj, std::vector<std::vector<double>>& out) {
  ArrayMemory memory;
  if (!array_memory(obj, 'f', 2, memory)) return convert_items(obj, out);
  out.clear();
  reserve_or_throw(out, memory.rows);
  const std::size_t row_bytes = memory.cols * sizeof(double);
  // NOTE: a poll every 4096 rows (each is an allocation, the cost of a
  // narrow row) or every kArrayItemsPerPoll items, whichever comes first
  // (a row of none counted as one): rows alone left a wide array unpolled
  // through hundreds of megabytes.
  const std::size_t rows_per_poll = std::clamp<std::size_t>(
      kArrayItemsPerPoll / std::max<std::size_t>(memory.cols, 1), 1, kItemsPerCheck);
  for (std::size_t i = 0; i < memory.rows; ++i) {
    if (i > 0 && i % rows_per_poll == 0) {
      if (const Conversion polled = array_poll(memory); !polled) return polled;
    }
    if (memory.cols > kArrayItemsPerPoll) {  // a row long enough to poll within
      const Conversion row_read = doubles_at(memory, i * memory.cols, memory.cols,
                                             out.emplace_back());
      if (!row_read) return row_read;
      continue;
    }
    std::vector<double>& row = out.emplace_back(memory.cols);
    if (row_bytes > 0) std::memcpy(row.data(), memory.data + i * row_bytes, row_bytes);
  }
  return Conversion::done();
}

Conversion convert_double_list(PyObject* obj, std::vector<double>& out) {
  out.clear();
  if (ArrayMemory memory; array_memory(obj, 'f', 1, memory)) {
    return doubles_at(memory, 0, memory.rows, out);
  }
  if (PyList_CheckExact(obj)) {
    out.reserve(static_cast<std::size_t>(PyList_Size(obj)));
    // NOTE: the first item that is no exact float hands the rest to the
    // general reader, which polls and asks the size before every item.
    Py_ssize_t i = 0;
    if (!read_exact_floats(obj, i, out)) return Conversion::failed();
    for (;; ++i) {
      if (result_build_interrupted(static_cast<std::size_t>(i))) return Conversion::failed();
      if (i >= PyList_Size(obj)) return Conversion::done();
      Ref element = Ref::borrow(PyList_GetItem(obj, i));
      if (!element) return Conversion::failed();
      double value = 0.0;
      if (!convert_double(element.get(), value)) return Conversion::failed();
      out.push_back(value);
    }
  }
  std::size_t length = 0;
  if (!check_sequence(obj) || !announced_length(obj, length)) return Conversion::failed();
  reserve_or_throw(out, length);
  return Conversion::of(for_each_item(obj, [&](PyObject* item) {
    double value = 0.0;
    if (!convert_double(item, value)) return false;
    out.push_back(value);
    return true;
  }));
}

bool convert_signed(PyObject* obj, long long& out) {
  Ref index(PyNumber_Index(obj));
  if (!index) return false;
  out = PyLong_AsLongLong(index.get());
  return !(out == -1 && PyErr_Occurred());
}

bool convert_unsigned(PyObject* obj, unsigned long long& out) {
  Ref index(PyNumber_Index(obj));
  if (!index) return false;
  out = PyLong_AsUnsignedLongLong(index.get());
  return !(out == static_cast<unsigned long long>(-1) && PyErr_Occurred());
}

bool convert_string(PyObject* obj, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    std::string text = "'" + type_name(obj) + "' object cannot be converted to 'str'";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

bool convert_bool(PyObject* obj, bool& out) {
  // NOTE: numpy's own bool (an element of a boolean array, a comparison of
  // numpy numbers) is a flag as Python's is; numpy integers pass as integers.
  // A 0-d boolean array is its one item, as a 0-d integer array is an integer.
  static NumpyType numpy_bool("bool", "bool_");
  Ref item;
  if (is_ndarray(obj)) {
    Ref no_index(PyTuple_New(0));
    item = Ref(no_index ? PyObject_GetItem(obj, no_index.get()) : nullptr);
    if (!item) PyErr_Clear();
  }
  if (item && numpy_bool.matches(item.get())) obj = item.get();
  if (!PyBool_Check(obj) && numpy_bool.matches(obj)) {
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
  }
  if (!PyBool_Check(obj)) {
    std::string text = "'" + type_name(obj) + "' object cannot be converted to 'bool'";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
  }
  out = obj == Py_True;
  return true;
}

bool check_sequence(PyObject* obj) {
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "a str cannot be read as a sequence of numbers");
    return false;
  }
  if (!PySequence_Check(obj)) {
    std::string text = "'" + type_name(obj) + "' object cannot be converted to 'Sequence'";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
  }
  return true;
}

bool convert_float_pair(PyObject* obj, std::pair<double, double>& out) {
  if (!PyTuple_Check(obj)) {
    std::string text = "'" + type_name(obj) + "' object cannot be converted to 'PyTuple'";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
  }
  Py_ssize_t n = PyTuple_Size(obj);
  if (n != 2) {
    std::string text = "expected tuple of length 2, but got tuple of length " + std::to_string(n);
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return false;
  }
  return convert_double(PyTuple_GetItem(obj, 0), out.first) &&
         convert_double(PyTuple_GetItem(obj, 1), out.second);
}

bool check_tuple_of(PyObject* obj, Py_ssize_t n) {
  if (!PyTuple_Check(obj)) {
    std::string text = "'" + type_name(obj) + "' object cannot be converted to 'PyTuple'";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
  }
  Py_ssize_t size = PyTuple_Size(obj);
  if (size != n) {
    std::string text = "expected tuple of length " + std::to_string(n) +
                       ", but got tuple of length " + std::to_string(size);
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return false;
  }
  return true;
}

bool convert_float_dict(PyObject* obj, std::map<std::string, double>& out) {
  out.clear();
  if (!PyDict_Check(obj)) {
    std::string text = "'" + type_name(obj) + "' object cannot be converted to 'PyDict'";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
  }
  // NOTE: iterate over a snapshot of the items: converting a value may run
  // Python code (__float__) that mutates the dict under PyDict_Next.
  Ref items(PyDict_Items(obj));
  if (!items) return false;
  Py_ssize_t n = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GetItem(items.get(), i);
    PyObject* key = PyTuple_GetItem(pair, 0);
    if (!PyUnicode_Check(key)) {
      std::string text = "'" + type_name(key) + "' object cannot be converted to 'PyString'";
      PyErr_SetString(PyExc_TypeError, text.c_str());
      return false;
    }
    std::string name;
    double value = 0.0;
    if (!convert_string(key, name) || !convert_double(PyTuple_GetItem(pair, 1), value)) {
      return false;
    }
    out[std::move(name)] = value;
  }
  return true;
}

PyObject* to_py_list(const double* values, std::size_t n) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    if (result_build_interrupted(i)) return nullptr;
    PyObject* item = PyFloat_FromDouble(values[i]);
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

PyObject* to_py_list_of_lists(const std::vector<std::vector<double>>& rows) {
  return to_py_list_of(rows, [](const std::vector<double>& row) { return to_py_list(row); });
}

PyObject* to_py_index_list(const std::vector<std::size_t>& indices) {
  return to_py_list_of(indices, [](std::size_t i) { return to_py_uint(i); });
}

PyObject* to_py_rows(const double* values, std::size_t n_rows, std::size_t width) {
  const CollectorPause pause;
  Ref list(PyList_New(static_cast<Py_ssize_t>(n_rows)));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < n_rows; ++i) {
    if (result_build_interrupted(i)) return nullptr;
    PyObject* row = to_py_list(values + i * width, width);
    if (row == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), row);
  }
  return list.release();
}

PyObject* to_py_float(double value) { return PyFloat_FromDouble(value); }
PyObject* to_py_int(long long value) { return PyLong_FromLongLong(value); }
PyObject* to_py_uint(unsigned long long value) { return PyLong_FromUnsignedLongLong(value); }
PyObject* to_py_str(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

DictBuilder& DictBuilder::set(const char* key, PyObject* value) {
  Ref owned(value);
  if (failed_ || !dict_ || !owned || PyDict_SetItemString(dict_.get(), key, owned.get()) < 0) {
    failed_ = true;
  }
  return *this;
}

PyObject* DictBuilder::finish() {
  if (failed_ || !dict_) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "result construction failed");
    return nullptr;
  }
  return dict_.release();
}

}  // namespace tavex::bind
