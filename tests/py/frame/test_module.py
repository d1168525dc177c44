"""The module frame: one module per process, its fixed public order, the
frame's own functions, and the failure conversion."""
import importlib
import inspect
import subprocess
import sys
import textwrap

import pytest

# The module's public order: __all__ lists exactly these names, in this order.
PUBLIC_ORDER = """
_py_abi_version hello_integrators project_hamiltonian_qf_py build_cr3bp_hamiltonian_py
center_manifold_reduce_py poly_poisson_py poly_simplify_py polylist_simplify_py keys_by_order_py
trim_degree_py qf_to_cm_py cm_to_qf_py rk_step solve_ivp_py solve_ivp_events_py
solve_ivp_events_kernel_py multistep_step cowell_step lambert_izzo_py lambert_batch_py
porkchop_grid_py porkchop_grid_states_py spherical_harmonic_accel solid_tide_step1
solid_tide_step2 pole_tide propagate_cr3bp_py propagate_segments_py propagate_cr3bp_stm_py
propagate_bcr4bp_py propagate_bcr4bp_stm_py propagate_cr3bp_megno_py propagate_bcr4bp_megno_py
propagate_geocentric_fate_map_py compute_distance_series_py compute_min_distance_py
detect_intersection_py detect_local_minimum_py check_collision_py qlaw_propagate_py
qlaw_segment_direction_py lowthrust_shooting_evaluate_py lowthrust_collocation_defects_py
lowthrust_discrete_collocation_defects_py lowthrust_variable_time_collocation_defects_py
nsga2_sort_py nsga2_environmental_selection_py nsga2_tournament_selection_py nsga2_variation_py
pal_f_df_tangent_py pal_newton_step_py wsb_search_py low_energy_patch_py manifold_seeds_py
manifold_propagate_py transfer_grid_search_serial_py transfer_grid_search_py WsbCandidate
LowEnergyPatchCandidate TransferPointResult spice_poc_body_position spice_furnsh spice_unload
spice_spkezr spice_pxform third_body_acceleration indirect_term_acceleration
gravity_field_acceleration srp_acceleration propagate_compiled propagate_compiled_lowthrust
propagate_compiled_lowthrust_sensitivity enable_ephem_cache disable_ephem_cache
ephem_ffi_call_count reset_ephem_ffi_call_count augmented_eom_7d_py propagate_with_stm_py
propagate_with_state_py propagate_compiled_stm_py propagate_compiled_ias15_py
nrlmsise00_density_py differential_correction_cr3bp_py multiple_shooting_correct_py
MultipleShootingResult segmented_shooting_correct_py SegmentedShootingResult
batch_synodic_to_j2000_py batch_j2000_to_synodic_py batch_body_states_py batch_et_to_utc_py
planar_full_period_pal_py PlanarPalResult collinear_center_modes_py
lissajous_bounded_trajectory_py orbit_family_metric_py generate_cr3bp_family_py
generate_cr3bp_family_windows_py solve_hjb_py solve_planar_lowthrust_hjb_py RkMethod
MultistepMethod StepResult MultistepResult CowellResult _propagation_constants
""".split()


def test_all_is_the_public_order_of_106_names(integrators):
    assert len(PUBLIC_ORDER) == 106 and len(set(PUBLIC_ORDER)) == 106
    assert PUBLIC_ORDER[57] == "WsbCandidate" and PUBLIC_ORDER[100] == "RkMethod"
    # Every name registered, none missing, none extra, in this order.
    assert integrators.__all__ == PUBLIC_ORDER
    assert [n for n in PUBLIC_ORDER if not hasattr(integrators, n)] == []


def test_frame_functions(integrators):
    assert integrators._py_abi_version() == 25
    assert type(integrators._py_abi_version()) is int
    assert integrators.hello_integrators() == "hello from tavex-integrators"
    assert str(inspect.signature(integrators.hello_integrators)) == "()"
    assert integrators.__doc__ == ""


def test_classes_have_bare_names_and_the_module_and_import_warns_nothing(integrators):
    for name in integrators.__all__:
        cls = getattr(integrators, name)
        if isinstance(cls, type):
            assert (cls.__name__, cls.__qualname__, cls.__module__) == (
                name, name, "tavex._integrators")
    # A class built from a bare name makes CPython warn at import.
    out = subprocess.run([sys.executable, "-W", "error", "-c", "import tavex._integrators"],
                         capture_output=True, text=True)
    assert (out.returncode, out.stderr) == (0, "")


def test_reimport_returns_the_same_module(integrators):
    count = len(integrators.__all__)
    del sys.modules["tavex._integrators"]
    again = importlib.import_module("tavex._integrators")
    assert again is integrators
    assert len(again.__all__) == count


def test_no_argument_functions_refuse_arguments(integrators):
    with pytest.raises(TypeError):
        integrators.hello_integrators(1)


def test_subinterpreter_import_is_refused():
    # Run in a fresh process: the main interpreter imports first, then a
    # subinterpreter tries and must get ImportError.
    code = textwrap.dedent(
        """
        import _xxsubinterpreters as interpreters
        import tavex._integrators
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import tavex._integrators")
        except interpreters.RunFailedError as exc:
            print("refused:", "ImportError" in str(exc))
        else:
            print("refused: False")
        print(tavex._integrators.hello_integrators())
        """
    )
    try:
        import _xxsubinterpreters  # noqa: F401
    except ImportError:
        pytest.skip("this Python has no subinterpreter module")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert "refused: True" in out.stdout
    assert "hello from tavex-integrators" in out.stdout


def test_interpreter_exits_cleanly_while_daemon_threads_are_inside_calls():
    # Threads still running a call with the lock released when the
    # interpreter shuts down are ended as they ask for the lock back; the
    # process must exit with its own status, not abort.
    code = textwrap.dedent("""
        import threading, time
        import tavex._integrators as m
        dep, arr, tof = [0.5, 0, 0, 0, 1.4, 0] * 200, [-1.0, 0.1, 0, 0, -1.0, 0] * 2000, [2.0] * 10
        def porkchop(parallel):
            while True:
                m.porkchop_grid_states_py(dep, arr, tof, 1.0, False, 1, parallel=parallel)
        def patch():
            a, b = [0.1 * k for k in range(600)], [0.2 * k for k in range(900)]
            while True:
                m.low_energy_patch_py(a, b, 1.0, 0.5, parallel=True, n_workers=2,
                                      progress_callback=lambda n: None)
        for target, args in ((porkchop, (False,)), (porkchop, (True,)), (patch, ())):
            threading.Thread(target=target, args=args, daemon=True).start()
        time.sleep(0.3)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr


CLASSES = ["WsbCandidate", "LowEnergyPatchCandidate", "TransferPointResult",
           "MultipleShootingResult", "SegmentedShootingResult", "PlanarPalResult", "RkMethod",
           "MultistepMethod", "StepResult", "MultistepResult", "CowellResult"]


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_sealed(integrators, name):
    # A class that could be patched could be given a __new__ that hands out
    # instances no entry point filled: their getters would read garbage.
    cls = getattr(integrators, name)
    assert sum(isinstance(getattr(integrators, n), type) for n in integrators.__all__) == 11
    with pytest.raises(TypeError, match="immutable type"):
        cls.__new__ = staticmethod(lambda c, *a: object.__new__(c))
    with pytest.raises(TypeError, match="immutable type"):
        del cls.__new__
    with pytest.raises(TypeError, match="immutable type"):
        cls.extra = 1
    with pytest.raises(TypeError, match="is not safe"):
        object.__new__(cls)
    with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
        cls()
