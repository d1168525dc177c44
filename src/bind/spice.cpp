// Python access to the module's own SPICE instance: kernel loading and
// unloading, diagnostic state and rotation queries, a locked position
// query, and the direct-query counter. Also tells the core where the
// CSPICE library of the installed spiceypy package lives.
#include <unistd.h>

#include <string>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/spice_args.hpp"
#include "core/spice/cspice.hpp"
#include "core/spice/cspice_library.hpp"
#include "core/spice/kernel_file.hpp"
#include "core/spice/kernel_list.hpp"
#include "core/spice/spice_ffi.hpp"

namespace {

using tavex::bind::ffi_failure;
using tavex::bind::Ref;
using tavex::bind::refuse_nul;

std::string exception_text() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  std::string text = "unknown error";
  if (value != nullptr) {
    Ref str(PyObject_Str(value));
    Py_ssize_t size = 0;
    const char* data = str ? PyUnicode_AsUTF8AndSize(str.get(), &size) : nullptr;
    if (data != nullptr) text.assign(data, static_cast<std::size_t>(size));
  }
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  return text;
}

// The CSPICE library inside the installed spiceypy package, found without
// importing spiceypy (that would load its own toolkit instance).
tavex::Result<std::string> find_spiceypy_cspice() {
  Ref util(PyImport_ImportModule("importlib.util"));
  if (!util) return tavex::fail("cannot import importlib.util: " + exception_text());
  Ref spec(PyObject_CallMethod(util.get(), "find_spec", "s", "spiceypy"));
  if (!spec) return tavex::fail("cannot look for the spiceypy package: " + exception_text());
  if (spec.get() == Py_None) {
    return tavex::fail("the spiceypy package, which ships the CSPICE library, is not installed");
  }
  Ref locations(PyObject_GetAttrString(spec.get(), "submodule_search_locations"));
  if (!locations || locations.get() == Py_None) {
    PyErr_Clear();
    return tavex::fail("the spiceypy module found is not a package");
  }
  Ref iterator(PyObject_GetIter(locations.get()));
  if (!iterator) return tavex::fail("cannot read spiceypy's location: " + exception_text());
  std::string tried;
  while (Ref directory{PyIter_Next(iterator.get())}) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_Check(directory.get())
                           ? PyUnicode_AsUTF8AndSize(directory.get(), &size)
                           : nullptr;
    if (data == nullptr) {
      PyErr_Clear();
      continue;
    }
    std::string path = std::string(data, static_cast<std::size_t>(size)) + "/utils/libcspice.so";
    if (::access(path.c_str(), R_OK) == 0) return path;
    tried += tried.empty() ? path : ", " + path;
  }
  PyErr_Clear();
  return tavex::fail("spiceypy ships no readable CSPICE library (looked for " + tried + ")");
}

// The core's locator: callable from any thread, with or without the
// interpreter lock; leaves any pending Python exception as it was.
tavex::Result<std::string> locate_cspice() {
  if (!Py_IsInitialized() || !tavex::bind::enter_interpreter()) {
    return tavex::fail("the Python interpreter is not running");
  }
  PyGILState_STATE gil = PyGILState_Ensure();
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  tavex::Result<std::string> found = find_spiceypy_cspice();
  PyErr_Restore(type, value, traceback);
  PyGILState_Release(gil);
  tavex::bind::leave_interpreter();
  return found;
}

// Installing the locator does no work at import: it is only called when
// the toolkit is first used.
[[maybe_unused]] const bool kLocatorInstalled = [] {
  tavex::spice::set_cspice_locator(&locate_cspice);
  return true;
}();

PyObject* matrix_rows(const double* values, std::size_t n) {
  return tavex::bind::to_py_rows(values, n, n);
}

TAVEX_FUNCTION(spice_poc_body_position, "spice_poc_body_position(et, target, observer)",
               "通过加锁的 SPICE 封装查询目标相对观测者的位置（J2000，无光行差修正，km），"
               "用于验证模块自身的 SPICE 实例能用已加载的内核作答。") {
  auto a = args.read<double, std::string, std::string>();
  if (!a) return nullptr;
  auto& [et, target, observer] = *a;
  if (refuse_nul(args, 1, target) || refuse_nul(args, 2, observer)) return nullptr;
  if (!tavex::bind::check_finite(et, "et")) return nullptr;
  auto read = tavex::cspice::spk::easier_reader(target, et, "J2000",
                                                tavex::cspice::AberrationCorrection::None, observer);
  if (!read) return tavex::bind::raise_runtime_error("cspice spkezr failed: " + read.error().debug());
  return tavex::bind::to_py_list(read->state.data(), 3);
}

TAVEX_FUNCTION(spice_furnsh, "spice_furnsh(path)",
               "把内核文件加载进模块自身的 SPICE 实例，并记入已加载内核列表。") {
  auto a = args.read<std::string>();
  if (!a) return nullptr;
  auto& [path] = *a;
  if (refuse_nul(args, 0, path)) return nullptr;
  // NOTE: the look at the file may read all of a large one: it runs without
  // the interpreter lock and answers a signal; the toolkit's load keeps the
  // lock, as every SPICE call of this entry point does.
  auto checked =
      tavex::bind::without_gil([&] { return tavex::spice::check_kernel_file(path); });
  if (!checked) return tavex::bind::raise_runtime_error("furnsh failed: " + checked.error().debug());
  auto loaded = tavex::bind::with_signal_watch(
      [&] { return tavex::spice::furnish_checked_kernel(path); });
  if (!loaded) return tavex::bind::raise_runtime_error("furnsh failed: " + loaded.error().debug());
  Py_RETURN_NONE;
}

TAVEX_FUNCTION(spice_unload, "spice_unload(path)",
               "从模块自身的 SPICE 实例卸载经 spice_furnsh 加载的内核文件；"
               "未经 spice_furnsh 加载的路径静默忽略。") {
  auto a = args.read<std::string>();
  if (!a) return nullptr;
  auto& [path] = *a;
  if (refuse_nul(args, 0, path)) return nullptr;
  auto unloaded = tavex::spice::unload_kernel(path);
  if (!unloaded) {
    return tavex::bind::raise_runtime_error("unload failed: " + unloaded.error().debug());
  }
  Py_RETURN_NONE;
}

TAVEX_FUNCTION(spice_spkezr, "spice_spkezr(target, et, frame, abcorr, observer)",
               "诊断用：经直接路径查询目标相对观测者的状态，返回 (6 元状态列表, 单程光行时)；"
               "计入直接查询计数。") {
  auto a = args.read<std::string, double, std::string, std::string, std::string>();
  if (!a) return nullptr;
  auto& [target, et, frame, abcorr, observer] = *a;
  if (refuse_nul(args, 0, target) || refuse_nul(args, 2, frame) || refuse_nul(args, 3, abcorr) ||
      refuse_nul(args, 4, observer)) {
    return nullptr;
  }
  // NOTE: a NaN or infinite epoch reaches the toolkit as a garbage record
  // address ("SPICE(DAFNEGADDR)").
  if (!tavex::bind::check_finite(et, "et")) return nullptr;
  tavex::spice_ffi::ensure_bodies_registered();
  auto state = tavex::spice_ffi::spkezr(target, et, frame, abcorr, observer);
  if (!state) return ffi_failure(state.error());
  Ref list(tavex::bind::to_py_list(state->state.data(), 6));
  if (!list) return nullptr;
  Ref light_time(tavex::bind::to_py_float(state->light_time_s));
  if (!light_time) return nullptr;
  return PyTuple_Pack(2, list.get(), light_time.get());
}

TAVEX_FUNCTION(spice_pxform, "spice_pxform(from, to, et)",
               "诊断用：经直接路径查询从 from 系到 to 系的 3×3 旋转矩阵（按行的列表）；"
               "计入直接查询计数。") {
  auto a = args.read<std::string, std::string, double>();
  if (!a) return nullptr;
  auto& [from, to, et] = *a;
  if (refuse_nul(args, 0, from) || refuse_nul(args, 1, to)) return nullptr;
  if (!tavex::bind::check_finite(et, "et")) return nullptr;
  tavex::spice_ffi::ensure_bodies_registered();
  auto rotation = tavex::spice_ffi::pxform(from, to, et);
  if (!rotation) return ffi_failure(rotation.error());
  return matrix_rows(rotation->data(), 3);
}

TAVEX_FUNCTION(ephem_ffi_call_count, "ephem_ffi_call_count()",
               "返回进程内直接路径 SPICE 查询的累计次数。") {
  return tavex::bind::to_py_uint(tavex::spice_ffi::ffi_call_count());
}

TAVEX_FUNCTION(reset_ephem_ffi_call_count, "reset_ephem_ffi_call_count()",
               "把直接路径 SPICE 查询计数清零。") {
  tavex::spice_ffi::reset_ffi_call_count();
  Py_RETURN_NONE;
}

}  // namespace
