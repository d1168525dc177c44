// The force-tuple reader: one tag, its items converted in index order, then
// the tag's value checks.
#include "bind/force_tuples.hpp"

#include <string_view>

#include "bind/convert.hpp"
#include "bind/errors.hpp"
#include "bind/finite_inputs.hpp"
#include "core/base/format.hpp"

namespace tavex::bind {

namespace {

using namespace tavex::forces;

// How many items (the tag included) the tuple of each tag holds.
struct TagShape {
  std::string_view tag;
  Py_ssize_t items;
};
constexpr TagShape kTagShapes[] = {
    {"point_mass", 2},  {"gravity", 14},       {"third_body", 3},       {"indirect", 3},
    {"srp", 5},         {"srp_variable_mass", 4}, {"ecom_srp", 3},      {"relativistic", 11},
    {"low_thrust", 7},  {"uniform_accel", 3},  {"drag", 7},             {"drag_nrlmsise00", 8},
};

// The item count of a known tag; 0 for an unknown one.
Py_ssize_t items_of(std::string_view tag) {
  for (const TagShape& shape : kTagShapes) {
    if (shape.tag == tag) return shape.items;
  }
  return 0;
}

// Items 1, 2, ... of one force tuple, each converted as it is read; every
// number among them must be finite.
class Items {
 public:
  Items(PyObject* tuple, std::string_view tag) : tuple_(tuple), tag_(tag) {}

  template <class T>
  bool read(T& out) {
    PyObject* item = next();
    if (item == nullptr) return false;
    const Conversion converted = Converter<T>::convert(item, out);
    return converted ? finite(out) : name_failure(converted);
  }

  // None stands for an absent value.
  template <class T>
  bool read_optional(std::optional<T>& out) {
    PyObject* item = next();
    if (item == nullptr) return false;
    if (item == Py_None) {
      out.reset();
      return true;
    }
    T value{};
    const Conversion converted = Converter<T>::convert(item, value);
    if (!converted) return name_failure(converted);
    if (!finite(value)) return false;
    out = std::move(value);
    return true;
  }

  // A conversion failure becomes TypeError(text); a missing item is the
  // short-tuple ValueError.
  // NOTE: not a failure of the item's type: an array changed under the
  // read, and a KeyboardInterrupt (or other exception that is no Exception)
  // of a signal handler run between two blocks of a long list.
  template <class T>
  bool read_or_type_error(T& out, const char* text) {
    PyObject* item = next();
    if (item == nullptr) return false;
    const Conversion converted = Converter<T>::convert(item, out);
    if (converted) return finite(out);
    if (converted.kind() == ConversionKind::array_changed ||
        !PyErr_ExceptionMatches(PyExc_Exception)) {
      return name_failure(converted);
    }
    PyErr_Clear();
    raise_type_error(text);
    return false;
  }

 private:
  // Borrowed item; past the end, ValueError "{tag} force tuple must have {n}
  // items, got {m}".
  // NOTE: the interpreter's bare "tuple index out of range" named neither the
  // force nor what it lacked.
  PyObject* next() {
    const Py_ssize_t size = PyTuple_Size(tuple_);
    if (index_ >= size) {
      raise_value_error(tavex::format("{} force tuple must have {} items, got {}", tag_,
                                      items_of(tag_), size));
      return nullptr;
    }
    return PyTuple_GetItem(tuple_, index_++);
  }

  // A failed conversion names the item where its kind asks for it: an
  // integer out of its range keeps its OverflowError ("gravity item 5:
  // can't convert negative int to unsigned"), an array changed under the
  // read its RuntimeError ("gravity item 1: array changed while it was
  // read: ..."); false, for the reader to return.
  // NOTE: the item, not the argument, as every other text of this reader:
  // the list's parameter is named differently by different entry points.
  bool name_failure(Conversion failure) const {
    PyObject* kind = failure.kind() == ConversionKind::array_changed ? PyExc_RuntimeError
                                                                      : PyExc_OverflowError;
    return prefix_pending_error(kind, name() + ": ");
  }

  // The item just read, as the texts name it: "point_mass item 1".
  std::string name() const { return tavex::format("{} item {}", tag_, index_ - 1); }

  // NOTE: a NaN or infinite force parameter would run every step into a NaN
  // error estimate; it is refused with ValueError before any work.
  bool finite(double value) const { return check_finite(value, name()); }
  bool finite(const std::vector<double>& values) const { return check_finite(values, name()); }
  template <class T>
  bool finite(const T&) const {
    return true;
  }

  PyObject* tuple_;
  std::string_view tag_;
  Py_ssize_t index_ = 1;
};

template <std::size_t N>
std::array<double, N> to_array(const std::vector<double>& values) {
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = values[i];
  return out;
}

std::optional<CompiledForce> fail_value(const std::string& text) {
  raise_value_error(text);
  return std::nullopt;
}

std::optional<CompiledForce> read_gravity(Items& items) {
  GravityField g;
  if (!items.read(g.c_flat) || !items.read(g.s_flat) || !items.read(g.mu) ||
      !items.read(g.radius) || !items.read(g.degree) || !items.read(g.order) ||
      !items.read(g.input_frame) || !items.read(g.propagation_frame) || !items.read(g.body) ||
      !items.read(g.propagation_origin) || !items.read(g.tides.tide_mode) ||
      !items.read(g.tides.k_love_flat) || !items.read_optional(g.tides.k_plus_flat)) {
    return std::nullopt;
  }
  if (g.tides.tide_mode >= 3) {
    return fail_value(tavex::format("tide_mode must be 0/1/2, got {}", g.tides.tide_mode));
  }
  // NOTE: the field reads (degree+1)² coefficients of each kind, in rows of
  // degree+1, and the tides read the Love numbers; lists of any other
  // length are refused here, before any evaluation could misread them.
  if (g.degree >= (std::size_t{1} << 31)) {
    return fail_value(tavex::format("gravity degree {} is too large", g.degree));
  }
  const std::size_t needed = (g.degree + 1) * (g.degree + 1);
  if (g.c_flat.size() != needed || g.s_flat.size() != needed) {
    return fail_value(tavex::format(
        "gravity c_flat and s_flat must hold (degree+1)^2 = {} values, got C={} S={}", needed,
        g.c_flat.size(), g.s_flat.size()));
  }
  if (g.tides.tide_mode != 0) {
    if (g.tides.k_love_flat.size() != 25) {
      return fail_value(tavex::format("gravity k_love_flat must have 25 elements, got {}",
                                      g.tides.k_love_flat.size()));
    }
    if (g.tides.k_plus_flat && g.tides.k_plus_flat->size() != 5) {
      return fail_value(tavex::format("gravity k_plus_flat must have 5 elements, got {}",
                                      g.tides.k_plus_flat->size()));
    }
  }
  return CompiledForce(std::move(g));
}

std::optional<CompiledForce> read_relativistic(Items& items) {
  Relativistic r;
  std::optional<std::vector<double>> spin;
  if (!items.read(r.central_body) || !items.read_optional(r.second_body) ||
      !items.read(r.mu_central) || !items.read_optional(r.mu_second) ||
      !items.read(r.schwarzschild) || !items.read(r.lense_thirring) || !items.read(r.de_sitter) ||
      !items.read_optional(spin) || !items.read_optional(r.radius_override) ||
      !items.read(r.schwarzschild_scale)) {
    return std::nullopt;
  }
  // A spin of any other length is taken as absent.
  if (spin && spin->size() == 3) r.spin = to_array<3>(*spin);
  return CompiledForce(std::move(r));
}

std::optional<CompiledForce> read_low_thrust(Items& items) {
  LowThrust b;
  std::vector<double> direction;
  if (!items.read(b.mass) || !items.read(b.thrust) || !items.read_optional(b.t_start) ||
      !items.read_optional(b.t_end) || !items.read(direction) ||
      !items.read_optional(b.direction_frame)) {
    return std::nullopt;
  }
  // NOTE: each check fails only on a definite comparison, so NaN passes.
  if (b.mass <= 0.0) return fail_value("low_thrust mass must be positive");
  if (b.thrust < 0.0) return fail_value("low_thrust thrust must be non-negative");
  if (b.t_start.has_value() != b.t_end.has_value()) {
    return fail_value("low_thrust pulse requires both t_start and t_end");
  }
  if (b.t_start && *b.t_start > *b.t_end) {
    return fail_value("low_thrust t_end must be greater than or equal to t_start");
  }
  if (direction.size() != 3) return fail_value("low_thrust direction must have 3 elements");
  if (b.direction_frame && *b.direction_frame != "VNB" && *b.direction_frame != "LVLH") {
    return fail_value("low_thrust direction_frame must be None, 'VNB', or 'LVLH'");
  }
  b.direction = to_array<3>(direction);
  return CompiledForce(std::move(b));
}

std::optional<CompiledForce> read_uniform_accel(Items& items) {
  UniformAccel u;
  std::vector<double> acceleration;
  if (!items.read_or_type_error(acceleration,
                                "uniform_accel acceleration must be a list of floats") ||
      !items.read(u.direction_frame)) {
    return std::nullopt;
  }
  if (acceleration.size() != 3) {
    return fail_value("uniform_accel acceleration must have 3 elements");
  }
  if (u.direction_frame != "RTN") return fail_value("uniform_accel direction_frame must be 'RTN'");
  u.acceleration = to_array<3>(acceleration);
  return CompiledForce(std::move(u));
}

std::optional<CompiledForce> read_ecom(Items& items) {
  EcomSrp e;
  std::vector<double> dyb;
  if (!items.read_or_type_error(dyb, "ecom_srp dyb must be a list of floats")) return std::nullopt;
  // The length is checked before the shadow list is read.
  if (dyb.size() != 9) {
    return fail_value(tavex::format("ecom_srp dyb must have 9 elements, got {}", dyb.size()));
  }
  if (!items.read(e.shadow_bodies)) return std::nullopt;
  e.dyb = to_array<9>(dyb);
  return CompiledForce(std::move(e));
}

std::optional<CompiledForce> read_drag(Items& items, bool nrlmsise00) {
  Drag d;
  if (!items.read(d.area) || !items.read(d.mass) || !items.read(d.cd) || !items.read(d.frame)) {
    return std::nullopt;
  }
  if (!nrlmsise00) {
    ExponentialAtmosphere a;
    if (!items.read(a.f107) || !items.read(a.ap)) return std::nullopt;
    d.atmosphere = a;
    return CompiledForce(std::move(d));
  }
  Nrlmsise00Atmosphere a;
  std::vector<double> ap;
  if (!items.read(a.f107_daily) || !items.read(a.f107_avg) || !items.read(ap)) return std::nullopt;
  if (ap.size() != 7) {
    return fail_value(
        tavex::format("drag_nrlmsise00 atmosphere ap must have 7 elements, got {}", ap.size()));
  }
  a.ap = to_array<7>(ap);
  d.atmosphere = a;
  return CompiledForce(std::move(d));
}

std::optional<CompiledForce> read_tagged(std::string_view tag, Items& items) {
  if (tag == "point_mass") {
    PointMass p;
    if (!items.read_or_type_error(p.mu, "point_mass mu must be float")) return std::nullopt;
    return CompiledForce(p);
  }
  if (tag == "gravity") return read_gravity(items);
  if (tag == "third_body" || tag == "indirect") {
    std::string body;
    double mu = 0.0;
    if (!items.read(body) || !items.read(mu)) return std::nullopt;
    if (tag == "third_body") return CompiledForce(ThirdBody{std::move(body), mu});
    return CompiledForce(IndirectTerm{std::move(body), mu});
  }
  if (tag == "srp") {
    SRP s;
    if (!items.read(s.area) || !items.read(s.mass) || !items.read(s.cr) ||
        !items.read(s.shadow_bodies)) {
      return std::nullopt;
    }
    return CompiledForce(std::move(s));
  }
  if (tag == "srp_variable_mass") {
    SRPVariableMass s;
    if (!items.read(s.area) || !items.read(s.cr) || !items.read(s.shadow_bodies)) {
      return std::nullopt;
    }
    return CompiledForce(std::move(s));
  }
  if (tag == "ecom_srp") return read_ecom(items);
  if (tag == "relativistic") return read_relativistic(items);
  if (tag == "low_thrust") return read_low_thrust(items);
  if (tag == "uniform_accel") return read_uniform_accel(items);
  if (tag == "drag") return read_drag(items, false);
  if (tag == "drag_nrlmsise00") return read_drag(items, true);
  return fail_value(tavex::format("unknown force tag {}", fmt_debug_str(tag)));
}

}  // namespace

std::optional<CompiledForce> parse_force_tuple(PyObject* obj) {
  if (!PyTuple_Check(obj)) {
    raise_type_error("force must be a tuple");
    return std::nullopt;
  }
  if (PyTuple_Size(obj) == 0) {
    raise_value_error("force tuple must have at least 1 item (its tag), got 0");
    return std::nullopt;
  }
  PyObject* tag_obj = PyTuple_GetItem(obj, 0);
  if (tag_obj == nullptr) return std::nullopt;
  if (!PyUnicode_Check(tag_obj)) {
    raise_type_error("force tag must be a string");
    return std::nullopt;
  }
  std::string tag;
  if (!convert_string(tag_obj, tag)) return std::nullopt;
  Items items(obj, tag);
  return read_tagged(tag, items);
}

bool parse_force_sequence(PyObject* sequence, ForceList& out) {
  out.clear();
  return for_each_item(sequence, [&](PyObject* item) {
    auto force = parse_force_tuple(item);
    if (!force) return false;
    out.push_back(std::move(*force));
    return true;
  });
}

std::optional<std::vector<SensRequest>> parse_sens_params(
    const std::optional<std::vector<std::pair<unsigned long long, std::string>>>& requests,
    std::size_t n_forces) {
  std::vector<SensRequest> out;
  if (!requests) return out;
  for (const auto& [index, name] : *requests) {
    if (index >= n_forces) {
      raise_value_error(tavex::format("sens_params force index {} out of range ({} forces)", index,
                                      n_forces));
      return std::nullopt;
    }
    if (name == "cr") {
      out.push_back({static_cast<std::size_t>(index), SensParam::Cr});
    } else if (name == "cd") {
      out.push_back({static_cast<std::size_t>(index), SensParam::Cd});
    } else {
      raise_value_error("unknown sensitivity parameter " + fmt_debug_str(name) +
                        " (valid: \"cr\", \"cd\")");
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace tavex::bind
