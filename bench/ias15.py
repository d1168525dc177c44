"""IAS15 force-model propagator against REBOUND's IAS15.

Peer: REBOUND (Rein & Spiegel 2015), integrator "ias15" with its default
adaptive step criterion, the reference implementation of the method. The case
is the one where a step-size rule is tested hardest: a two-body orbit with
e = 0.9 (a = 70000 km, periapsis 7000 km), ten revolutions from periapsis,
one output at the end. Truth: the Kepler flow in 40 digits (the doubles'
closed form is itself 3.5e-8 km off here, the size of the errors compared).
For each end-error target each side runs at the loosest tolerance (our tol,
REBOUND's epsilon) of the grid 1e-4 .. 1e-12 at which it and every tighter
one reach the target. Below about 1e-7 both sides' end errors are rounding
noise of a few 1e-8 km (printed as the floor); no target is set under it.
Each side is timed from the same Python list to the final state as Python
floats, simulation set-up included for the peer.

Run: python bench/ias15.py
"""
# common first: it holds BLAS to one thread before numpy loads it.
from common import interleaved_best, loosest_reliable, report, skipped, with_clock
import math

import numpy as np

import tavex._integrators as m
from two_body import kepler_flow_exact

MU = 398600.4418  # km^3/s^2
A, E = 70000.0, 0.9
PERIOD = 2 * math.pi * math.sqrt(A**3 / MU)
END = 10 * PERIOD
RP = A * (1 - E)
Y0 = [RP, 0.0, 0.0, 0.0, math.sqrt(MU * (1 + E) / RP), 0.0]
TRUTH = kepler_flow_exact(Y0, MU, END)
GRID = [10.0**(-k / 4) for k in range(16, 49)]  # 1e-4 .. 1e-12, quarter decades
TARGETS_KM = [1e-4, 1e-5, 1e-6]


def ours(tol):
    out = m.propagate_compiled_ias15_py("EARTH", [("point_mass", MU)], (0.0, END), [END], Y0,
                                        tol)
    return out["states"][0]


def peer(rebound, epsilon):
    sim = rebound.Simulation()
    sim.G = MU  # km, s: a central mass of 1 has GM = MU
    sim.integrator = "ias15"
    sim.integrator.epsilon = epsilon
    sim.add(m=1.0)
    x, y, z, vx, vy, vz = Y0
    sim.add(m=0.0, x=x, y=y, z=z, vx=vx, vy=vy, vz=vz)
    sim.integrate(END, exact_finish_time=1)
    p, c = sim.particles[1], sim.particles[0]
    return [p.x - c.x, p.y - c.y, p.z - c.z, p.vx - c.vx, p.vy - c.vy, p.vz - c.vz]


def error_km(state):
    return float(np.abs(np.array(state[:3]) - TRUTH[:3]).max())


def main():
    try:
        import rebound
    except ImportError:
        skipped("IAS15 e=0.9 ten revolutions", "REBOUND", "not installed")
        return
    errors = {"ours": {tol: error_km(ours(tol)) for tol in GRID},
              "peer": {eps: error_km(peer(rebound, eps)) for eps in GRID}}
    print("IAS15 e=0.9 x10: end-error floor (largest at tolerances 1e-8 .. 1e-12): "
          + ", ".join(f"{side} {max(e for t, e in errs.items() if t <= 1e-8):.1e} km"
                      for side, errs in errors.items()))
    for target in TARGETS_KM:
        case = f"IAS15 e=0.9 x10 err <= {target:g} km"
        chosen = {side: loosest_reliable(GRID, lambda t, e=errs: (e[t] <= target, e[t]))
                  for side, errs in errors.items()}
        if None in chosen.values():
            skipped(case, "REBOUND", "target not reached at every tight tolerance")
            continue
        (tol, our_error), (eps, peer_error) = chosen["ours"], chosen["peer"]
        best = interleaved_best({"ours": lambda: ours(tol), "peer": lambda: peer(rebound, eps)},
                                cpu=True)
        report(case, best["ours"], f"REBOUND eps {eps:.1e}", best["peer"],
               with_clock(f"end error ours {our_error:.1e} km (tol {tol:.1e}), peer {peer_error:.1e} km",
                          True))


if __name__ == "__main__":
    main()
