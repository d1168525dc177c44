// The direct, counted SPICE road: guarded queries, failure capture, the call
// counter and the one-time body-name set-up.
#include "core/spice/spice_ffi.hpp"

#include <atomic>
#include <mutex>

#include "core/base/format.hpp"
#include "core/spice/cspice_library.hpp"
#include "core/spice/toolkit_text.hpp"

namespace tavex::spice_ffi {

namespace {

std::atomic<std::uint64_t> g_ffi_calls{0};

constexpr std::string_view kNoKernel =
    "模块自身SPICE实例未加载内核，须经宿主包的内核加载方法";

FfiResult<const spice::CspiceApi*> toolkit() {
  Result<const spice::CspiceApi*> api = spice::cspice();
  if (!api) return fail(SpiceFfiError{api.error()});
  return *api;
}

SpiceFfiError nul_text_error(const std::string& text) {
  return SpiceFfiError{"a text handed to SPICE contains a NUL character: " +
                       fmt_debug_str(text)};
}

// Fails for the first text the toolkit cannot take.
Status<SpiceFfiError> check_texts(std::initializer_list<const std::string*> texts) {
  for (const std::string* text : texts) {
    if (!spice::passable_to_toolkit(*text)) return fail(nul_text_error(*text));
  }
  return ok_status();
}

// The read-back of a failure, for a caller holding the toolkit mutex.
Status<SpiceFfiError> check_failed(const spice::CspiceApi& cs) {
  if (!cs.failed_c()) return ok_status();
  char short_buf[256] = {};
  char long_buf[2048] = {};
  char trace_buf[2048] = {};
  cs.getmsg_c("SHORT", sizeof short_buf, short_buf);
  cs.getmsg_c("LONG", sizeof long_buf, long_buf);
  cs.qcktrc_c(sizeof trace_buf, trace_buf);
  std::string parts[3] = {spice::c_chars_to_string(short_buf, sizeof short_buf),
                          spice::c_chars_to_string(long_buf, sizeof long_buf),
                          spice::c_chars_to_string(trace_buf, sizeof trace_buf)};
  if (!parts[2].empty()) parts[2] = "Traceback:\n" + parts[2];
  std::string message;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!message.empty()) message += "\n\n";
    message += part;
  }
  cs.reset_c();
  return fail(SpiceFfiError{std::move(message)});
}

// The loaded-kernel guard, for a caller holding the toolkit mutex.
Status<SpiceFfiError> guard(const spice::CspiceApi& cs) {
  int count = 0;
  cs.ktotal_c("ALL", &count);
  if (auto status = check_failed(cs); !status) return status;
  if (count == 0) return fail(SpiceFfiError{std::string(kNoKernel)});
  return ok_status();
}

// Runs `query` (given the API) holding the toolkit mutex: the guard when
// `guarded`, then the count, the call and the read-back of its failure.
template <class T, class Query>
FfiResult<T> run_query(bool guarded, Query query) {
  auto api = toolkit();
  if (!api) return fail(std::move(api.error()));
  const spice::CspiceApi& cs = **api;
  const spice::ToolkitCalls calls;
  if (guarded) {
    if (auto status = guard(cs); !status) return fail(std::move(status.error()));
  }
  g_ffi_calls.fetch_add(1, std::memory_order_relaxed);
  T out = query(cs);
  if (auto status = check_failed(cs); !status) return fail(std::move(status.error()));
  return out;
}

}  // namespace

std::string SpiceFfiError::text() const { return "CSPICE failure: " + message; }

std::string SpiceFfiError::debug() const { return "Failed(" + fmt_debug_str(message) + ")"; }

std::string_view no_kernel_message() { return kNoKernel; }

FfiResult<StateAndLightTime> spkezr(const std::string& target, double et,
                                    const std::string& frame, const std::string& abcorr,
                                    const std::string& observer) {
  if (auto ok = check_texts({&target, &frame, &abcorr, &observer}); !ok) {
    return fail(std::move(ok.error()));
  }
  return run_query<StateAndLightTime>(true, [&](const spice::CspiceApi& cs) {
    StateAndLightTime out{{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 0.0};
    cs.spkezr_c(target.c_str(), et, frame.c_str(), abcorr.c_str(), observer.c_str(),
                out.state.data(), &out.light_time_s);
    return out;
  });
}

FfiResult<Matrix3> pxform(const std::string& from, const std::string& to, double et) {
  if (auto ok = check_texts({&from, &to}); !ok) return fail(std::move(ok.error()));
  return run_query<Matrix3>(true, [&](const spice::CspiceApi& cs) {
    double rotate[3][3] = {};
    cs.pxform_c(from.c_str(), to.c_str(), et, rotate);
    Matrix3 out{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) out[i * 3 + j] = rotate[i][j];
    }
    return out;
  });
}

FfiResult<Matrix6> sxform(const std::string& from, const std::string& to, double et) {
  if (auto ok = check_texts({&from, &to}); !ok) return fail(std::move(ok.error()));
  return run_query<Matrix6>(false, [&](const spice::CspiceApi& cs) {
    double xform[6][6] = {};
    cs.sxform_c(from.c_str(), to.c_str(), et, xform);
    Matrix6 out{};
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) out[i * 6 + j] = xform[i][j];
    }
    return out;
  });
}

FfiResult<std::string> et2utc(double et, std::int32_t precision) {
  return run_query<std::string>(true, [&](const spice::CspiceApi& cs) {
    char buffer[64] = {};
    cs.et2utc_c(et, "ISOC", precision, sizeof buffer, buffer);
    return spice::c_chars_to_string(buffer, sizeof buffer);
  });
}

FfiResult<std::int32_t> ktotal(const std::string& kind) {
  if (auto ok = check_texts({&kind}); !ok) return fail(std::move(ok.error()));
  auto api = toolkit();
  if (!api) return fail(std::move(api.error()));
  const spice::ToolkitCalls calls;
  int count = 0;
  (*api)->ktotal_c(kind.c_str(), &count);
  if (auto status = check_failed(**api); !status) return fail(std::move(status.error()));
  return static_cast<std::int32_t>(count);
}

FfiResult<std::string> getmsg(const std::string& option, std::int32_t length) {
  if (auto ok = check_texts({&option}); !ok) return fail(std::move(ok.error()));
  auto api = toolkit();
  if (!api) return fail(std::move(api.error()));
  if (length < 1) return std::string();
  std::string buffer(static_cast<std::size_t>(length), '\0');
  const spice::ToolkitCalls calls;
  (*api)->getmsg_c(option.c_str(), length, buffer.data());
  return spice::c_chars_to_string(buffer.data(), buffer.size());
}

Status<SpiceFfiError> check_spice_error() {
  auto api = toolkit();
  if (!api) return fail(std::move(api.error()));
  const spice::ToolkitCalls calls;
  return check_failed(**api);
}

void register_bodies() {
  auto api = toolkit();
  if (!api) return;
  const spice::CspiceApi& cs = **api;
  struct Body {
    const char* name;
    int code;
  };
  // NAIF integer codes (NAIF IDs required reading); 1 to 8 are the planetary
  // system barycentres, which the planetary ephemerides in use provide.
  static constexpr Body kBodies[] = {{"MERCURY", 1}, {"VENUS", 2},   {"EARTH", 399},
                                     {"MARS", 4},    {"JUPITER", 5}, {"SATURN", 6},
                                     {"URANUS", 7},  {"NEPTUNE", 8}, {"MOON", 301},
                                     {"SUN", 10}};
  const spice::ToolkitCalls calls;
  char action[] = "RETURN";
  char device[] = "NULL";
  cs.erract_c("SET", 0, action);
  cs.errdev_c("SET", 0, device);
  for (const Body& body : kBodies) cs.boddef_c(body.name, body.code);
}

void ensure_bodies_registered() {
  static std::atomic<bool> registered{false};
  if (registered.load(std::memory_order_acquire)) return;
  // Loaded before the toolkit mutex is taken: loading may wait for the
  // interpreter lock, which a waiting caller may hold.
  if (!spice::cspice()) return;
  // NOTE: the toolkit mutex doubles as the once-lock: it has fork handlers,
  // so a child forked during the registration can still register.
  const spice::ToolkitCalls hold;
  if (registered.load(std::memory_order_relaxed)) return;
  register_bodies();
  registered.store(true, std::memory_order_release);
}

std::uint64_t ffi_call_count() { return g_ffi_calls.load(); }

void reset_ffi_call_count() { g_ffi_calls.store(0); }

}  // namespace tavex::spice_ffi
