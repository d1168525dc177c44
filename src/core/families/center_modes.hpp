// Collinear libration points of the CR3BP and the linear centre modes about
// them (Szebehely, "Theory of Orbits", 1967, §4.5; Richardson, Celestial
// Mechanics 22, 1980): the in-plane and out-of-plane frequencies and the
// y/x amplitude ratio of the in-plane centre mode; the analytic linear
// Lissajous trajectory built on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/restricted/propagation_request.hpp"

namespace tavex::families {

struct CenterModes {
  double x_l;       // position of the point on the x axis
  double omega_xy;  // in-plane centre frequency
  double omega_z;   // out-of-plane frequency
  double y_ratio;   // y amplitude over x amplitude of the in-plane mode
};

// point is 1, 2 or 3; the error is a text.
Result<CenterModes> collinear_center_modes(std::uint8_t point, double mu);

struct LissajousRequest {
  double char_length_km;
  double amplitude_in_km;
  double amplitude_out_km;
  double phase_in;   // fraction of a turn, [0, 1]
  double phase_out;  // fraction of a turn, [0, 1]
  std::uint64_t n_periods;
  std::uint64_t points_per_period;
};

struct LissajousTrajectory {
  std::vector<restricted::State6> states;
  std::vector<double> times;
  double period;  // in-plane period 2π/ω_xy
};

// The refusal of amplitudes that overflow once made dimensionless by the
// length unit named `length_name`: "Lissajous 振幅与 {length_name} 之比超出
// 浮点范围：amplitude_in_km = {}，amplitude_out_km = {}，{length_name} = {}".
std::string lissajous_overflow_text(double amplitude_in_km, double amplitude_out_km,
                                    const char* length_name, double length_km);

// Both centre modes advanced analytically: bounded by construction, with no
// claim of periodic closure. Refusals are texts; so are amplitudes whose
// states would overflow.
Result<LissajousTrajectory> lissajous_bounded_trajectory(std::uint8_t point, double mu,
                                                         const LissajousRequest& request);

}  // namespace tavex::families
