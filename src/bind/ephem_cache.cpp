// Python entry points of the ephemeris cache: build one from the module's
// SPICE instance and install it process-wide, or clear it.
#include <memory>
#include <string>
#include <vector>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "core/base/format.hpp"
#include "core/spice/cache_state.hpp"
#include "core/spice/ephem_source.hpp"

namespace {

using tavex::bind::ListArg;
using tavex::bind::Ref;
using tavex::ephem::PairKey;

// One (text, text) tuple of a key list.
bool read_pair(PyObject* item, PairKey& out) {
  using tavex::bind::type_name;
  if (!PyTuple_Check(item)) {
    tavex::bind::raise_type_error("'" + type_name(item) +
                                  "' object cannot be converted to 'PyTuple'");
    return false;
  }
  Py_ssize_t n = PyTuple_Size(item);
  if (n != 2) {
    tavex::bind::raise_value_error(
        tavex::format("expected tuple of length 2, but got tuple of length {}", n));
    return false;
  }
  std::string* texts[2] = {&out.first, &out.second};
  for (Py_ssize_t i = 0; i < 2; ++i) {
    PyObject* text = PyTuple_GetItem(item, i);
    if (!PyUnicode_Check(text)) {
      tavex::bind::raise_type_error("'" + type_name(text) +
                                    "' object cannot be converted to 'PyString'");
      return false;
    }
    if (!tavex::bind::convert_string(text, *texts[i])) return false;
    // A C string would end at the NUL: refused as bad input before any
    // toolkit call.
    if (texts[i]->find('\0') != std::string::npos) {
      tavex::bind::raise_value_error("embedded null character");
      return false;
    }
  }
  return true;
}

bool read_pairs(PyObject* list, std::vector<PairKey>& out) {
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    Ref item = Ref::borrow(PyList_GetItem(list, i));
    if (!item) return false;
    PairKey key;
    if (!read_pair(item.get(), key)) return false;
    out.push_back(std::move(key));
  }
  return true;
}

// False with MemoryError "ephem cache grid times = {} needs at least {}
// bytes, more than the {} bytes of memory this process may use" set when
// the build's grid cannot be held. A request the build refuses for its
// window or step, or whose count has no bound, is left to the build's own
// messages.
// NOTE: such a grid was filled for seconds before the allocator refused it,
// or took the machine's memory.
bool grid_fits_in_memory(const tavex::ephem::CacheRequest& request) {
  if (!(request.et_start < request.et_end) || !(request.dt > 0.0)) return true;
  const tavex::ephem::GridPlan plan =
      tavex::ephem::plan_grid(request.et_start, request.et_end, request.dt);
  if (plan.too_large) return true;
  return tavex::bind::check_count_fits(plan.count,
                                       tavex::ephem::build_bytes_per_grid_time(request),
                                       "ephem cache grid times");
}

TAVEX_FUNCTION(enable_ephem_cache,
               "enable_ephem_cache(targets, frame_pairs, et_start, et_end, dt=3600.0, *, "
               "sxform_pairs=None)",
               "在 [et_start, et_end]（两端各外延 5 个步长）的均匀网格上对天体状态、坐标系旋转、"
               "6×6 状态变换和 UTC 采样一次，构建三次样条星历缓存并在进程内启用，"
               "替换此前启用的缓存。") {
  auto a = args.read<ListArg, ListArg, double, double, double, std::optional<ListArg>>();
  if (!a) return nullptr;
  auto& [targets, frame_pairs, et_start, et_end, dt, sxform_pairs] = *a;
  // NOTE: NaN or infinite times pass the build's order and sign tests and
  // reached the toolkit as a garbage grid ("SPICE(DAFNEGADDR)").
  using tavex::bind::check_finite;
  if (!check_finite(et_start, "et_start") || !check_finite(et_end, "et_end") ||
      !check_finite(dt, "dt")) {
    return nullptr;
  }
  tavex::ephem::CacheRequest request;
  request.et_start = et_start;
  request.et_end = et_end;
  request.dt = dt;
  if (!read_pairs(targets.list, request.targets)) return nullptr;
  if (!read_pairs(frame_pairs.list, request.frame_pairs)) return nullptr;
  if (sxform_pairs && !read_pairs(sxform_pairs->list, request.sxform_pairs)) return nullptr;
  if (!grid_fits_in_memory(request)) return nullptr;

  // An interrupted build leaves the cache in use as it was.
  auto cache =
      tavex::bind::with_signal_watch([&] { return tavex::ephem::build_from_spice(request); });
  if (!cache) {
    if (cache.error().out_of_memory) {
      return tavex::bind::raise(PyExc_MemoryError, cache.error().message);
    }
    return tavex::bind::raise_runtime_error("ephem cache build: " + cache.error().debug());
  }
  tavex::ephem::enable(std::make_shared<const tavex::ephem::EphemCache>(std::move(*cache)));
  Py_RETURN_NONE;
}

TAVEX_FUNCTION(disable_ephem_cache, "disable_ephem_cache()",
               "停用并释放进程内的星历缓存；未启用时什么也不做。") {
  tavex::ephem::disable();
  Py_RETURN_NONE;
}

}  // namespace
