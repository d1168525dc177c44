// Argument converters and result builders shared by every entry point.
#include "bind/convert.hpp"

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

bool convert_double_list(PyObject* obj, std::vector<double>& out) {
  out.clear();
  if (PyList_CheckExact(obj)) {
    const Py_ssize_t n = PyList_Size(obj);
    out.reserve(static_cast<std::size_t>(n));
    // NOTE: reading an exact float runs no Python code, so the list cannot
    // change under the borrowed items of this loop; the first item of any
    // other type hands the rest to the general reader below.
    Py_ssize_t i = 0;
    for (; i < n; ++i) {
      PyObject* item = PyList_GetItem(obj, i);
      if (!PyFloat_CheckExact(item)) break;
      out.push_back(PyFloat_AsDouble(item));
    }
    for (; i < PyList_Size(obj); ++i) {
      Ref element = Ref::borrow(PyList_GetItem(obj, i));
      if (!element) return false;
      double value = 0.0;
      if (!convert_double(element.get(), value)) return false;
      out.push_back(value);
    }
    return true;
  }
  std::size_t length = 0;
  if (!check_sequence(obj) || !announced_length(obj, length)) return false;
  reserve_or_throw(out, length);
  return for_each_item(obj, [&](PyObject* item) {
    double value = 0.0;
    if (!convert_double(item, value)) return false;
    out.push_back(value);
    return true;
  });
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
  Ref list(PyList_New(static_cast<Py_ssize_t>(n_rows)));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < n_rows; ++i) {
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
