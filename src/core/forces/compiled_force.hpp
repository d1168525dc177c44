// The closed set of spacecraft force models a propagation sums, as plain
// values that own their texts and lists (no references into Python objects).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.hpp"

namespace tavex::ephem {
class EphemCache;
class SplineGroup;
}  // namespace tavex::ephem

namespace tavex::forces {

using Vec3 = std::array<double, 3>;

// The spline group of a force's body in the ephemeris cache its run reads,
// found once for the run (see bind_cached_bodies) so that a lookup skips
// the names and the cache's maps. NOTE: it shares ownership of that cache:
// another thread that disables or replaces the cache meanwhile frees
// nothing the run still reads. Empty (no group): the general road answers.
struct CachedBody {
  std::shared_ptr<const ephem::EphemCache> cache;
  const ephem::SplineGroup* group = nullptr;
  std::string observer;  // the observer the group is relative to
};

// Acceleration (3) then ∂a/∂r and ∂a/∂v, each 3×3 row-major: 21 numbers.
using AccelWithJacobian = std::array<double, 21>;

// Gravitational parameter of a point mass at the origin of the state.
struct PointMass {
  double mu = 0.0;
};

// Tide settings of a gravity field: 0 none, 1 solid-earth, 2 solid-earth and
// pole (the field itself treats 2 as 1). Love numbers 5×5 row-major.
struct TideConfig {
  std::size_t tide_mode = 0;
  std::vector<double> k_love_flat;
  std::optional<std::vector<double>> k_plus_flat;
};

// Normalized spherical-harmonic field of `body`, coefficients given in
// `input_frame`, state in `propagation_frame` about `propagation_origin`.
struct GravityField {
  std::vector<double> c_flat;
  std::vector<double> s_flat;
  double mu = 0.0;
  double radius = 0.0;  // km
  std::size_t degree = 0;
  std::size_t order = 0;
  std::string input_frame;
  std::string propagation_frame;
  std::string body;
  std::string propagation_origin;
  TideConfig tides;
};

// Direct plus indirect attraction of a perturbing body.
struct ThirdBody {
  std::string body;
  double mu = 0.0;
  CachedBody cached = {};
};

// The indirect (frame-acceleration) term of a body alone.
struct IndirectTerm {
  std::string body;
  double mu = 0.0;
  CachedBody cached = {};
};

// Cannonball radiation pressure with a fixed mass.
struct SRP {
  double area = 0.0;  // m²
  double mass = 0.0;  // kg
  double cr = 0.0;
  std::vector<std::string> shadow_bodies;
};

// Cannonball radiation pressure whose mass comes with the state.
struct SRPVariableMass {
  double area = 0.0;  // m²
  double cr = 0.0;
  std::vector<std::string> shadow_bodies;
};

// Empirical radiation-pressure model with nine coefficients.
struct EcomSrp {
  std::array<double, 9> dyb{};
  std::vector<std::string> shadow_bodies;
};

// Post-Newtonian corrections of a central body's field.
struct Relativistic {
  std::string central_body;
  std::optional<std::string> second_body;
  double mu_central = 0.0;
  std::optional<double> mu_second;
  bool schwarzschild = false;
  bool lense_thirring = false;
  bool de_sitter = false;
  std::optional<Vec3> spin;  // km²/s, J2000 axes
  std::optional<double> radius_override;  // km
  double schwarzschild_scale = 1.0;
};

// Finite burn of constant thrust, optionally inside [t_start, t_end).
struct LowThrust {
  double mass = 0.0;    // kg
  double thrust = 0.0;  // N
  std::optional<double> t_start;
  std::optional<double> t_end;
  Vec3 direction{};
  std::optional<std::string> direction_frame;  // none, "VNB" or "LVLH"
};

// Constant acceleration along the radial, transverse and normal axes.
struct UniformAccel {
  Vec3 acceleration{};  // km/s²
  std::string direction_frame;  // "RTN"
};

// Atmosphere of a drag force.
struct ExponentialAtmosphere {
  double f107 = 0.0;
  double ap = 0.0;
};
struct Nrlmsise00Atmosphere {
  double f107_daily = 0.0;  // sfu
  double f107_avg = 0.0;    // sfu
  std::array<double, 7> ap{};
};
using DragAtmosphere = std::variant<ExponentialAtmosphere, Nrlmsise00Atmosphere>;

// Atmospheric drag; `frame` names the axes of the propagation state.
struct Drag {
  double area = 0.0;  // m²
  double mass = 0.0;  // kg
  double cd = 0.0;
  std::string frame;
  DragAtmosphere atmosphere;
};

// One force model. The alternatives keep this order (the index is the
// model's number).
using ForceModel = std::variant<PointMass, GravityField, ThirdBody, IndirectTerm, SRP,
                                SRPVariableMass, EcomSrp, Relativistic, LowThrust, UniformAccel,
                                Drag>;

// A coefficient whose acceleration partial can be requested.
enum class SensParam { Cr, Cd };

inline std::string_view sens_param_name(SensParam p) { return p == SensParam::Cr ? "Cr" : "Cd"; }

struct SensRequest {
  std::size_t force_index = 0;
  SensParam param = SensParam::Cr;
};

// A force model with its evaluations. Every evaluation takes the state
// (6 numbers, km and km/s, J2000 axes, relative to `observer`) and the epoch
// (TDB seconds past J2000) and returns its value or an error text.
struct CompiledForce {
  ForceModel model;

  template <class M, class = std::enable_if_t<std::is_constructible_v<ForceModel, M&&>>>
  CompiledForce(M&& m) : model(std::forward<M>(m)) {}

  Result<Vec3> acceleration(const double* state, std::string_view observer, double et) const;
  // The same with the spacecraft mass (kg) given; only SRPVariableMass uses it.
  Result<Vec3> acceleration_with_mass(const double* state, std::string_view observer, double et,
                                      double mass) const;
};

using ForceList = std::vector<CompiledForce>;

}  // namespace tavex::forces
