// Minimum-fuel Hamiltonian of a thrusting spacecraft in the pulsating
// Earth-Moon frame built from cached ephemerides at every instant (origin at
// the Earth, x towards the Moon, length unit the Earth-Moon distance).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/levelset/grid.hpp"
#include "core/levelset/lax_friedrichs.hpp"
#include "core/spice/cache_state.hpp"

namespace tavex::reachability {

using levelset::Grid;
using levelset::GridFunction;
using Vec3 = std::array<double, 3>;

struct FrameBody {
  std::string name;
  double mu = 0.0;
  Vec3 position{};  // geocentric, J2000 axes, km, projected into the Moon's orbit plane
};

// The frame at one instant.
struct FrameState {
  std::vector<FrameBody> bodies;
  double l = 0.0;          // Earth-Moon distance, km
  double l_rate = 0.0;     // l'/l, 1/s
  double l_accel = 0.0;    // l''/l, 1/s²
  double omega = 0.0;      // rad/s
  double omega_dot = 0.0;  // rad/s²
  Vec3 x_hat{};
  Vec3 y_hat{};
};

struct InertialAccel {
  Vec3 rho{};            // geocentric position, km, J2000
  double along_x = 0.0;  // gravity along x_hat, km/s²
  double along_y = 0.0;  // gravity along y_hat, km/s²
};

class EphemerisPlanar final : public levelset::Hamiltonian {
 public:
  struct Params {
    forces::ForceList forces;
    bool mass_axis = false;
    double et0 = 0.0;  // ephemeris time of model time 0
    double thrust = 0.0;       // N
    double isp = 0.0;          // s
    double g0 = 0.0;           // m/s²
    double fuel_weight = 0.0;
    double fixed_mass = 0.0;   // kg, without the mass axis
  };

  static Status<> validate(const Params& params);
  // The lower end of a mass axis (kg) must be positive: at zero or below the
  // thrust acceleration is infinite or reversed.
  static Status<> check_mass_floor(double mass_min);

  // Validates, then checks that the cache of `view` covers the ephemeris
  // times of model times [t0, tf]. The model answers from that cache for
  // its whole life, whatever is enabled or disabled meanwhile.
  static Result<EphemerisPlanar> create(Params params, ephem::EphemView view, double t0,
                                        double tf);

  Result<FrameState> frame(double t) const;
  Result<InertialAccel> inertial_accel(const FrameState& frame, double x, double y) const;

  Status<> hamiltonian_into(const Grid& grid, const GridFunction& data,
                            const std::vector<GridFunction>& centrals, double t,
                            GridFunction& out) const override;
  Status<> partial_bound_into(const Grid& grid, const GridFunction& data,
                              const std::vector<GridFunction>& mins,
                              const std::vector<GridFunction>& maxs, double t, std::size_t dim,
                              GridFunction& out) const override;
  bool reads_gradient_box() const override { return false; }
  // The speed bounds of the position axes and the mass flow of the mass
  // axis; the velocity axes follow the ephemerides.
  bool fixed_partial_bound(std::size_t dim) const override { return dim < 2 || dim == 4; }

 private:
  EphemerisPlanar(Params params, ephem::EphemView view)
      : p_(std::move(params)), view_(std::move(view)) {}

  // Frame-relative acceleration (accx, accy) of step 4 at one state.
  Result<std::array<double, 2>> frame_accel(const FrameState& f, double x, double y, double vx,
                                            double vy) const;
  // Thrust acceleration at mass m (kg) in frame units (Earth-Moon
  // distances per s²), like the gravity terms.
  double thrust_accel(const FrameState& f, double m) const;
  Status<> check_grid(const Grid& grid) const;
  // Calls fn(k, mass, acc) at every node in order; the first failing
  // acceleration stops the sweep and is returned.
  template <class Fn>
  Status<> for_each_node_accel(const Grid& grid, const FrameState& f, Fn&& fn) const;

  Params p_;
  ephem::EphemView view_;
};

}  // namespace tavex::reachability
