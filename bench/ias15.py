"""IAS15 force-model propagator against REBOUND's IAS15.

Peer: REBOUND (Rein & Spiegel 2015), integrator "ias15" with its default
adaptive step criterion, the reference implementation of the method. The case
is the one where a step-size rule is tested hardest: a two-body orbit with
e = 0.9 (a = 70000 km, periapsis 7000 km), ten revolutions from periapsis,
one output at the end. For each of our tolerances 1e-6 .. 1e-9 the peer runs
at the loosest epsilon of a fine grid that ends at least as close to the
closed-form Kepler state as we do; both errors are printed. Each side is
timed from the same Python list to the final state as Python floats,
simulation set-up included for the peer.

Run: python bench/ias15.py
"""
import math

import numpy as np

import tavex._integrators as m
from common import interleaved_best, report, skipped
from two_body import kepler_flow

MU = 398600.4418  # km^3/s^2
A, E = 70000.0, 0.9
PERIOD = 2 * math.pi * math.sqrt(A**3 / MU)
END = 10 * PERIOD
RP = A * (1 - E)
Y0 = [RP, 0.0, 0.0, 0.0, math.sqrt(MU * (1 + E) / RP), 0.0]
TRUTH = kepler_flow(np.array(Y0), MU, END)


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
    grid = [10.0**(-k / 4) for k in range(16, 61)]  # 1e-4 .. 1e-15
    peer_errors = [(eps, error_km(peer(rebound, eps))) for eps in grid]
    for tol in (1e-6, 1e-7, 1e-8, 1e-9):
        our_error = error_km(ours(tol))
        matching = [eps for eps, err in peer_errors if err <= our_error]
        if matching:
            eps = matching[0]
        else:  # the peer never gets as close: its most accurate run
            eps = min(peer_errors, key=lambda pair: pair[1])[0]
        peer_error = dict(peer_errors)[eps]
        best = interleaved_best({"ours": lambda: ours(tol), "peer": lambda: peer(rebound, eps)})
        report(f"IAS15 e=0.9 x10 tol {tol:g}", best["ours"], f"REBOUND eps {eps:.1e}",
               best["peer"], f"end error ours {our_error:.1e} km, peer {peer_error:.1e} km")


if __name__ == "__main__":
    main()
