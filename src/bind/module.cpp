// The module initialiser: one module object per process, every entry point,
// class and submodule registered in the module's fixed public order.
#include <atomic>
#include <new>
#include <string_view>

#include "bind/args.hpp"
#include "bind/py.hpp"

namespace tavex::bind {

namespace {

// The public order of the module's names; __all__ lists them in this order.
// Names whose implementation is not part of this build are left out.
constexpr std::string_view kPublicOrder[] = {
    "_py_abi_version",
    "hello_integrators",
    "project_hamiltonian_qf_py",
    "build_cr3bp_hamiltonian_py",
    "center_manifold_reduce_py",
    "poly_poisson_py",
    "poly_simplify_py",
    "polylist_simplify_py",
    "keys_by_order_py",
    "trim_degree_py",
    "qf_to_cm_py",
    "cm_to_qf_py",
    "rk_step",
    "solve_ivp_py",
    "solve_ivp_events_py",
    "solve_ivp_events_kernel_py",
    "multistep_step",
    "cowell_step",
    "lambert_izzo_py",
    "lambert_batch_py",
    "porkchop_grid_py",
    "porkchop_grid_states_py",
    "spherical_harmonic_accel",
    "solid_tide_step1",
    "solid_tide_step2",
    "pole_tide",
    "propagate_cr3bp_py",
    "propagate_segments_py",
    "propagate_cr3bp_stm_py",
    "propagate_bcr4bp_py",
    "propagate_bcr4bp_stm_py",
    "propagate_cr3bp_megno_py",
    "propagate_bcr4bp_megno_py",
    "propagate_geocentric_fate_map_py",
    "compute_distance_series_py",
    "compute_min_distance_py",
    "detect_intersection_py",
    "detect_local_minimum_py",
    "check_collision_py",
    "qlaw_propagate_py",
    "qlaw_segment_direction_py",
    "lowthrust_shooting_evaluate_py",
    "lowthrust_collocation_defects_py",
    "lowthrust_discrete_collocation_defects_py",
    "lowthrust_variable_time_collocation_defects_py",
    "nsga2_sort_py",
    "nsga2_environmental_selection_py",
    "nsga2_tournament_selection_py",
    "nsga2_variation_py",
    "pal_f_df_tangent_py",
    "pal_newton_step_py",
    "wsb_search_py",
    "low_energy_patch_py",
    "manifold_seeds_py",
    "manifold_propagate_py",
    "transfer_grid_search_serial_py",
    "transfer_grid_search_py",
    "WsbCandidate",
    "LowEnergyPatchCandidate",
    "TransferPointResult",
    "spice_poc_body_position",
    "spice_furnsh",
    "spice_unload",
    "spice_spkezr",
    "spice_pxform",
    "third_body_acceleration",
    "indirect_term_acceleration",
    "gravity_field_acceleration",
    "srp_acceleration",
    "propagate_compiled",
    "propagate_compiled_lowthrust",
    "propagate_compiled_lowthrust_sensitivity",
    "enable_ephem_cache",
    "disable_ephem_cache",
    "ephem_ffi_call_count",
    "reset_ephem_ffi_call_count",
    "augmented_eom_7d_py",
    "propagate_with_stm_py",
    "propagate_with_state_py",
    "propagate_compiled_stm_py",
    "propagate_compiled_ias15_py",
    "nrlmsise00_density_py",
    "differential_correction_cr3bp_py",
    "multiple_shooting_correct_py",
    "MultipleShootingResult",
    "segmented_shooting_correct_py",
    "SegmentedShootingResult",
    "batch_synodic_to_j2000_py",
    "batch_j2000_to_synodic_py",
    "batch_body_states_py",
    "batch_et_to_utc_py",
    "planar_full_period_pal_py",
    "PlanarPalResult",
    "collinear_center_modes_py",
    "lissajous_bounded_trajectory_py",
    "orbit_family_metric_py",
    "generate_cr3bp_family_py",
    "generate_cr3bp_family_windows_py",
    "solve_hjb_py",
    "solve_planar_lowthrust_hjb_py",
    "RkMethod",
    "MultistepMethod",
    "StepResult",
    "MultistepResult",
    "CowellResult",
    "_propagation_constants",
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_integrators",
    "",
    0,  // no per-module state; a re-import calls the initialiser again
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* the_module = nullptr;               // set once, by the first successful import
std::atomic<long long> first_interpreter{-1};  // identifier of the importing interpreter

bool refuse_other_interpreters() {
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  long long id = PyInterpreterState_GetID(interpreter);
  if (id == -1 && PyErr_Occurred()) return false;
  long long expected = -1;
  if (!first_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "tavex._integrators does not yet support subinterpreters: it can only be "
                    "imported once per process, from the main interpreter");
    return false;
  }
  return true;
}

Registration* find_registration(std::string_view name) {
  for (Registration* entry : registrations()) {
    if (name == entry->name()) return entry;
  }
  return nullptr;
}

// Every declared entry must have its place in the public order.
bool check_every_entry_is_ordered() {
  for (Registration* entry : registrations()) {
    bool ordered = false;
    for (std::string_view name : kPublicOrder) ordered = ordered || name == entry->name();
    if (!ordered) {
      PyErr_Format(PyExc_SystemError, "entry %s has no place in the module's order",
                   entry->name());
      return false;
    }
  }
  return true;
}

PyObject* build_module() {
  if (!check_every_entry_is_ordered()) return nullptr;
  if (!install_interpreter_door()) return nullptr;
  ask_for_signal_thread();
  Ref module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  Ref all(PyList_New(0));
  if (!all || PyModule_AddObjectRef(module.get(), "__all__", all.get()) < 0) return nullptr;
  for (std::string_view name : kPublicOrder) {
    Registration* entry = find_registration(name);
    if (entry == nullptr) continue;
    Ref object(entry->create(module.get()));
    if (!object) return nullptr;
    Ref py_name(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!py_name || PyList_Append(all.get(), py_name.get()) < 0 ||
        PyObject_SetAttr(module.get(), py_name.get(), object.get()) < 0) {
      return nullptr;
    }
  }
  return module.release();
}

}  // namespace

}  // namespace tavex::bind

// PyMODINIT_FUNC is extern "C" already in C++.
PyMODINIT_FUNC PyInit__integrators(void) {
  using namespace tavex::bind;
  if (!refuse_other_interpreters()) return nullptr;
  if (the_module == nullptr) {
    // Registration builds names and signatures in C++ strings; nothing may
    // unwind out of the initialiser.
    try {
      the_module = build_module();
    } catch (const std::bad_alloc&) {
      return PyErr_NoMemory();
    }
    if (the_module == nullptr) return nullptr;
  }
  Py_INCREF(the_module);
  return the_module;
}
