"""Non-finite, degenerate and absurd numbers refused with ValueError (or
MemoryError) naming the argument, before any work. Each call runs in its own
interpreter with a timeout: before these refusals some of them ran for
minutes, or for ever."""
import subprocess
import sys
from math import inf, nan

import pytest

MU_EM = 0.012150585350562453
MOON = [384400.0, 0.0549, 0.09, 0.0, 0.0, 0.0]
LEO = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.0]
LEO7 = LEO + [1000.0]
CR3BP_STATE = [0.83, 0.0, 0.0, 0.0, 0.09, 0.0]
NODES = [LEO7, LEO7]
THRUST = [[1.0, 0.0, 0.0]] * 2


def fate_map(**change):
    kw = dict(earth_gm=398600.4418, moon_gm=4902.8, moon_elements=MOON, sun_gm=0.0,
              sun_elements=None, earth_radius_km=6378.0, moon_radius_km=1737.4,
              hill_earth_km=1.5e6, hill_moon_km=6.1e4, span_s=86400.0, stop_on_terminal=True,
              n_out=10, initial_state=LEO, rtol=1e-10, max_step=None, max_steps=None)
    return "propagate_geocentric_fate_map_py", (), {**kw, **change}


def wsb(**change):
    kw = dict(departure_state=[-0.02, 0.0, 0.0, 0.0, -10.5, 0.0], target_state=CR3BP_STATE,
              mu=MU_EM, mu_sun=0.0, sun_distance=388.8, sun_angular_rate=-0.925,
              sun_phase_min=0.0, sun_phase_max=6.28, n_sun_phase=1, departure_phase_min=0.0,
              departure_phase_max=6.28, n_departure_phase=1, tof_min_sec=1e5, tof_max_sec=2e5,
              n_tof=1, perilune_alt_min=0.0, perilune_alt_max=1e3, max_total_dv=1.0,
              h2_energy_threshold=0.0, tli_speed_factor=1.0, n_propagation_samples=2,
              rtol=1e-10, atol=1e-10, max_step=0.1, max_steps=1000, secondary_radius_km=1737.4,
              characteristic_length_km=384400.0, characteristic_time_sec=375190.0)
    return "wsb_search_py", (), {**kw, **change}


def call(name, *args, **kw):
    return name, args, kw


CASES = {
    # Gravitational parameters, ellipses, windows and tolerances of the fate map.
    "fate map earth_gm NaN": (fate_map(earth_gm=nan), "earth_gm must be finite and positive, got NaN"),
    "fate map moon ecc 1.2": (fate_map(moon_elements=[384400.0, 1.2, 0, 0, 0, 0]),
                              "moon_elements must describe an ellipse (a_km > 0, 0 <= ecc < 1), "
                              "got a_km=384400, ecc=1.2"),
    "fate map span inf": (fate_map(span_s=inf), "span_s must be finite and positive, got inf"),
    "fate map hill 0": (fate_map(hill_moon_km=0.0),
                        "hill_moon_km must be finite and positive, got 0"),
    "fate map rtol NaN": (fate_map(rtol=nan), "rtol must be finite and positive, got NaN"),
    "fate map start at the Earth's centre": (fate_map(initial_state=[0.0, 0, 0, 0, 7.5, 0]),
                                             "initial_state is at the Earth's centre, where the "
                                             "field is singular: |r| = 0.000e0 km is within the "
                                             "1.000e-9 km floor"),
    # Lengths and amplitudes of the continuation and the searches.
    "family length NaN": (call("generate_cr3bp_family_py", "halo", MU_EM, nan, 1737.4, 1, 5,
                               max_amplitude_km=1e4),
                          "characteristic_length_km 必须为正的有限值，得到 NaN"),
    "wsb length NaN": (wsb(characteristic_length_km=nan),
                       "characteristic_length_km 必须为正的有限值，得到 NaN"),
    "wsb rtol 0": (wsb(rtol=0.0), "rtol 必须为正的有限值，得到 0"),
    "transfer grid mu NaN": (call("transfer_grid_search_serial_py", [0.8, 0, 0, 0, 0.5, 0], [0.0],
                                  [1.0], CR3BP_STATE, nan, 3.0, 0.05, 0.01, 0.02, 0.01, 0.01,
                                  1e-11, 1e-11, 0.1),
                             "mu 必须为非负有限值，得到 NaN"),
    "transfer grid max_step -inf": (call("transfer_grid_search_py", [0.8, 0, 0, 0, 0.5, 0], [0.0],
                                         [1.0], CR3BP_STATE, 0.0121, 3.0, 0.05, 0.01, 0.02, 0.01,
                                         0.01, 1e-11, 1e-11, -inf),
                                    "max_step 必须为正的有限值，得到 -inf"),
    # A bound the call must give is finite; an optional one may be +inf.
    "transfer grid max_step inf": (call("transfer_grid_search_py", [0.8, 0, 0, 0, 0.5, 0], [0.0],
                                        [1.0], CR3BP_STATE, 0.0121, 3.0, 0.05, 0.01, 0.02, 0.01,
                                        0.01, 1e-11, 1e-11, inf),
                                   "max_step 必须为正的有限值，得到 inf"),
    "wsb max_step inf": (wsb(max_step=inf), "max_step 必须为正的有限值，得到 inf"),
    "manifold seeds max_step NaN": (call("manifold_seeds_py", MU_EM, CR3BP_STATE, 3.0,
                                         "unstable", 1.0, 1e-6, 4, 1e-10, 1e-10, nan),
                                    "max_step 必须为正数，得到 NaN"),
    "porkchop t_dep inf": (call("porkchop_grid_py", [inf], [1.0], "state", [1.0, 0, 0, 0, 1, 0],
                                0.0, 0.0, "state", [0, 1.0, 0, -1, 0, 0], 0.0, 0.0, None, None,
                                None, None, 1.0, False, 0),
                           "t_dep[0] 必须为有限值，得到 inf"),
    "porkchop mu NaN": (call("porkchop_grid_states_py", [1.0, 0, 0, 0, 1, 0],
                             [0, 1.0, 0, -1, 0, 0], [1.0], nan, False, 0),
                        "mu_central 必须为正的有限值，得到 NaN"),
    "manifold seeds mu NaN": (call("manifold_seeds_py", nan, CR3BP_STATE, 3.0, "unstable", 1.0,
                                   1e-6, 4, 1e-10, 1e-10),
                              "mu 必须为非负有限值，得到 NaN"),
    "manifold arcs step NaN": (call("manifold_propagate_py", MU_EM, CR3BP_STATE, "unstable", 1.0,
                                    nan, 1e-10, 1e-10),
                               "sample_dt 必须为正的有限值，得到 NaN"),
    "patch weight NaN": (call("low_energy_patch_py", [0.0] * 6, [0.0] * 6, nan, 1.0),
                         "weight_r 必须为有限值，得到 NaN"),
    "planar PAL step NaN": (call("planar_full_period_pal_py", MU_EM, CR3BP_STATE, 2.7, 1, nan,
                                 "increase-x0"),
                            "step_size 必须为正的有限值，得到 NaN"),
    "PAL mu NaN": (call("pal_f_df_tangent_py", nan, [1.1, 0.03, 0.2, 1.7],
                        [1.1, 0, 0.03, 0, 0.2, 0], 1e-12, 1e-12, 0.01),
                   "mu must be finite and non-negative, got NaN"),
    "orbit metric state NaN": (call("orbit_family_metric_py", MU_EM, "moon-distance", 1,
                                    [nan] + CR3BP_STATE[1:], 3.0),
                               "initial_state[0] 必须为有限值，得到 NaN"),
    # The ephemeris cache's grid.
    "cache dt NaN": (call("enable_ephem_cache", [], [], 0.0, 100.0, nan),
                     "dt must be finite, got NaN"),
    "cache span inf": (call("enable_ephem_cache", [], [], 0.0, inf), "et_end must be finite, got inf"),
    # Masses and specific impulses of the low-thrust models.
    "7-state mass 0": (call("augmented_eom_7d_py", [], "EARTH", 0.0, LEO + [0.0],
                            (0.1, 3000.0, 1.0, 0.0, 0.0)),
                       "state7[6] (mass) must be finite and positive, got 0"),
    "collocation isp 0": (call("lowthrust_collocation_defects_py", NODES, THRUST, 0.0, 100.0,
                               "EARTH", [], 0.1, 0.0),
                          "isp must be finite and positive, got 0"),
    "discrete collocation isp 0": (call("lowthrust_discrete_collocation_defects_py", NODES,
                                        THRUST, [100], 0.0, 100.0, "EARTH", [], 0.1, 0.0),
                                   "isp must be finite and positive, got 0"),
    "timed collocation node mass 0": (call("lowthrust_variable_time_collocation_defects_py",
                                           [LEO7, LEO + [0.0]], THRUST, [100], [0.0, 100.0],
                                           "EARTH", [], 0.1, 3000.0),
                                      "states[1][6] (mass) must be finite and positive, got 0"),
    "shooting isp NaN": (call("lowthrust_shooting_evaluate_py", [[1.0, 0.0, 0.0]], 0.0, 100.0,
                              LEO7, "EARTH", [], 0.1, nan, False),
                         "isp must be finite and positive, got NaN"),
    "Q-law mu NaN": (call("qlaw_propagate_py", 0.0, 100.0, LEO7, [8000.0, 0.01, 0.1], nan, 1.0,
                          3000.0, 10.0, 1e-9, 1000),
                     "mu must be finite and positive, got NaN"),
    "Q-law mass 0": (call("qlaw_segment_direction_py", LEO + [0.0], [8000.0, 0.01, 0.1],
                          398600.4418, 1.0),
                     "state7[6] (mass) must be finite and positive, got 0"),
    "Lambert mu NaN": (call("lambert_izzo_py", [1.0, 0, 0], [0, 1.5, 0], 1.0, nan, False, 0),
                       "mu must be finite, got NaN"),
    "Lambert batch tof inf": (call("lambert_batch_py", [[1.0, 0, 0, 0, 1.5, 0]], [inf], 1.0,
                                   False, 0),
                              "tofs[0] must be finite, got inf"),
    "Lambert batch mu 0": (call("lambert_batch_py", [[1.0, 0, 0, 0, 1.5, 0]], [1.0], 0.0, False,
                                0),
                           "mu must be finite and positive, got 0"),
    "collision radius NaN": (call("check_collision_py", CR3BP_STATE, MU_EM, nan, 0.005),
                             "collision_earth_radius 必须为非负有限值，得到 NaN"),
    "intersection threshold NaN": (call("detect_intersection_py", CR3BP_STATE, CR3BP_STATE, nan),
                                   "threshold 必须为非负有限值，得到 NaN"),
    # Starts at a primary's centre, where the restricted field is singular.
    "CR3BP start at the Earth": (call("propagate_cr3bp_py", MU_EM, (0.0, 1.0), [1.0],
                                      [-MU_EM, 0, 0, 0, 0.1, 0], 1e-10, 1e-10),
                                 f"initial_state is at the centre of the primary at ({-MU_EM!r}, "
                                 "0, 0), where the field is singular: distance 0.000e0 is within "
                                 "the 1.000e-10 floor"),
    "BCR4BP MEGNO start at the Moon": (call("propagate_bcr4bp_megno_py", MU_EM, 328900.5, 388.8,
                                            -0.925, 0.0, (0.0, 1.0), [1.0],
                                            [1 - MU_EM, 0, 0, 0, 0.1, 0], 1e-10, 1e-10),
                                       f"initial_state is at the centre of the primary at "
                                       f"({1 - MU_EM!r}, 0, 0), where the field is singular: "
                                       "distance 0.000e0 is within the 1.000e-10 floor"),
    "events kernel start at the Earth": (call("solve_ivp_events_kernel_py", (0.0, 1.0),
                                              [-MU_EM, 0, 0, 0, 0, 0], [0.5, 1.0], 1e-9, 1e-9,
                                              "cr3bp", {"mu": MU_EM}, []),
                                         f"y0 is at the centre of the primary at ({-MU_EM!r}, 0, "
                                         "0), where the field is singular: distance 0.000e0 is "
                                         "within the 1.000e-10 floor"),
    "Q-law direction at the centre": (call("qlaw_segment_direction_py",
                                           [0.0, 0, 0, 0, 7.5, 0, 1000.0], [8000.0, 0.01, 0.1],
                                           398600.4418, 1.0),
                                      "state7 has no angular momentum (r × v = 0: at the centre "
                                      "or on a radial line), where the Q-law elements are "
                                      "undefined"),
    "Q-law radial start": (call("qlaw_propagate_py", 0.0, 100.0, [7000.0, 0, 0, 7.5, 0, 0, 1000.0],
                                [8000.0, 0.01, 0.1], 398600.4418, 1.0, 3000.0, 10.0, 1e-9, 1000),
                           "y0 has no angular momentum (r × v = 0: at the centre or on a radial "
                           "line), where the Q-law elements are undefined"),
    # Single-point force evaluators.
    "SRP mass 0": (call("srp_acceleration", 0.0, [1e8, 0, 0], 1.0, 0.0, 1.2, [], "SUN"),
                   "mass must be finite and positive, got 0"),
    "harmonics at the centre": (call("spherical_harmonic_accel", [0.0, 0.0, 0.0], [1.0], [0.0],
                                     398600.4418, 6378.0, 0, 0),
                                "r must not be the body's centre (0, 0, 0)"),
    "third body mu NaN": (call("third_body_acceleration", 0.0, "MOON", "EARTH", [7000.0, 0, 0],
                               nan),
                          "mu must be finite and non-negative, got NaN"),
    "tide mu 0": (call("solid_tide_step1", [0.0] * 4, [0.0] * 25, None, 0.0, 6378.0),
                  "mu_central must be finite and positive, got 0"),
    "density epoch NaN": (call("nrlmsise00_density_py", nan, 400.0, 0.0, 0.0, 150.0, 150.0,
                               [4.0] * 7),
                          "epoch_et must be finite, got NaN"),
    # Work whose size is known up front and beyond any machine.
    "wsb grid beyond 2^64 points": (wsb(n_sun_phase=2**32, n_tof=2**32, n_departure_phase=2),
                                    "WSB 网格点数 n_sun_phase·n_tof·n_departure_phase 超出 64 位"
                                    "无符号整数范围"),
}

SCRIPT = """
from math import inf, nan
from tavex import _integrators as m
name, args, kw = {call!r}
try:
    getattr(m, name)(*args, **kw)
except Exception as e:
    print(type(e).__name__ + ": " + str(e))
else:
    print("returned")
"""


@pytest.mark.parametrize("case", list(CASES))
def test_refused_up_front(case):
    call_spec, text = CASES[case]
    run = subprocess.run([sys.executable, "-c", SCRIPT.format(call=call_spec)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == f"ValueError: {text}\n"
