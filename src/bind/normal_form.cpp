// Entry points of the polynomial Hamiltonian algebra, the collinear-point
// expansion, the quasi-Floquet projection, the center-manifold reduction and
// the center-manifold / quasi-Floquet coordinate changes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bind/args.hpp"
#include "bind/errors.hpp"
#include "bind/finite_inputs.hpp"
#include "core/base/format.hpp"
#include "core/normal_form/coordinate_change.hpp"
#include "core/normal_form/cr3bp_expansion.hpp"
#include "core/normal_form/exchange.hpp"
#include "core/normal_form/poly_algebra.hpp"
#include "core/normal_form/qf_projection.hpp"
#include "core/normal_form/reduction.hpp"

namespace {

using tavex::bind::check_finite;
using tavex::bind::raise_value_error;
using tavex::bind::Ref;
using tavex::bind::to_py_int;
using tavex::bind::to_py_list_of;
using tavex::normal_form::key_debug;
using tavex::normal_form::MonomialKey;
using tavex::normal_form::PolyTriple;

using Rows = std::vector<std::vector<long long>>;

// The language of this subsystem's messages.
constexpr auto kChinese = tavex::bind::Wording::chinese;

// With no terms given, nothing shows that series_len samples fit in memory,
// yet the answer, the zero polynomial, holds them all (a double pair and two
// list slots each): MemoryError naming series_len when they cannot.
// NOTE: such a count ended in a MemoryError without a text, or filled the
// machine.
bool zero_answer_fits(std::uint64_t series_len, bool no_terms) {
  return !no_terms ||
         tavex::bind::check_count_fits(series_len, 16 + 16, "series_len", kChinese);
}

PyObject* key_to_py(const MonomialKey& k) {
  return to_py_list_of(k, [](std::int64_t e) { return to_py_int(e); });
}

PyObject* keys_to_py(const std::vector<MonomialKey>& keys) {
  return to_py_list_of(keys, key_to_py);
}

PyObject* triple_to_py(const PolyTriple& t) {
  const tavex::bind::CollectorPause pause;
  Ref pows(keys_to_py(t.pows));
  if (!pows) return nullptr;
  Ref coefs(tavex::bind::to_py_list(t.coefs_flat));
  if (!coefs) return nullptr;
  Ref len(tavex::bind::to_py_uint(t.series_len));
  if (!len) return nullptr;
  return PyTuple_Pack(3, pows.get(), coefs.get(), len.get());
}

// The rows of a bracket straight from its flat store, without an
// intermediate triple.
PyObject* bracket_to_py(const tavex::normal_form::BracketSum& sum,
                        const std::vector<std::size_t>& rows) {
  const tavex::bind::CollectorPause pause;
  Ref pows(to_py_list_of(rows, [&](std::size_t i) { return key_to_py(sum.keys[i]); }));
  if (!pows) return nullptr;
  std::size_t count = 0;
  for (std::size_t i : rows) count += 2 * sum.lengths[i];
  Ref coefs(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!coefs) return nullptr;
  Py_ssize_t at = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (tavex::bind::result_build_interrupted(r)) return nullptr;
    const std::size_t i = rows[r];
    const auto* s = sum.samples(i);
    for (std::size_t j = 0; j < sum.lengths[i]; ++j) {
      for (double v : {s[j].real(), s[j].imag()}) {
        PyObject* item = PyFloat_FromDouble(v);
        if (item == nullptr) return nullptr;
        PyList_SetItem(coefs.get(), at++, item);
      }
    }
  }
  Ref len(tavex::bind::to_py_uint(sum.lengths[rows.front()]));
  if (!len) return nullptr;
  return PyTuple_Pack(3, pows.get(), coefs.get(), len.get());
}

TAVEX_FUNCTION(trim_degree_py, "trim_degree_py(pows, coefs_flat, series_len, max_degree)",
               "按总次数截断多项式：保留总次数不超过 max_degree 的单项式（重复键取最后一项），"
               "返回 (pows, coefs_flat, series_len)。") {
  auto a = args.read<Rows, std::vector<double>, unsigned long long, long long>();
  if (!a) return nullptr;
  auto& [pows, coefs_flat, series_len, max_degree] = *a;
  if (max_degree < 0) {
    return raise_value_error(tavex::format("max_degree 必须非负，得到 {}", max_degree));
  }
  if (!zero_answer_fits(series_len, pows.empty() && coefs_flat.empty())) return nullptr;
  auto terms = tavex::normal_form::parse_poly(pows, coefs_flat, series_len);
  if (!terms) return raise_value_error(terms.error());
  auto kept = tavex::normal_form::trim_degree(*terms, max_degree);
  if (kept.empty()) return triple_to_py(tavex::normal_form::zero_poly(series_len));
  return triple_to_py(tavex::normal_form::pack_poly(kept));
}

TAVEX_FUNCTION(poly_poisson_py, "poly_poisson_py(pows1, coefs1_flat, pows2, coefs2_flat, series_len)",
               "两个多项式的正则 Poisson 括号 {poly1, poly2}，系数为复常数或复时间序列（逐样本计算），"
               "返回 (pows, coefs_flat, series_len)。") {
  auto a = args.read<Rows, std::vector<double>, Rows, std::vector<double>, unsigned long long>();
  if (!a) return nullptr;
  auto& [pows1, coefs1, pows2, coefs2, series_len] = *a;
  if (!zero_answer_fits(series_len,
                        pows1.empty() && coefs1.empty() && pows2.empty() && coefs2.empty())) {
    return nullptr;
  }
  auto f = tavex::normal_form::parse_poly(pows1, coefs1, series_len);
  if (!f) return raise_value_error(f.error());
  auto g = tavex::normal_form::parse_poly(pows2, coefs2, series_len);
  if (!g) return raise_value_error(g.error());
  auto bracket =
      tavex::bind::with_signal_watch([&] { return tavex::normal_form::poisson_bracket(*f, *g); });
  if (!bracket) return raise_value_error(bracket.error());
  const auto rows = tavex::normal_form::bracket_rows(*bracket);
  if (rows.empty()) return triple_to_py(tavex::normal_form::zero_poly(series_len));
  return bracket_to_py(*bracket, rows);
}

TAVEX_FUNCTION(keys_by_order_py, "keys_by_order_py(pows)",
               "按总次数分组单项式键：返回 [(order, rows), ...]，组按次数升序，组内按键序排列。") {
  auto a = args.read<Rows>();
  if (!a) return nullptr;
  auto& [pows] = *a;
  std::vector<MonomialKey> keys;
  keys.reserve(pows.size());
  for (const auto& row : pows) {
    auto key = tavex::normal_form::parse_pow(row);
    if (!key) return raise_value_error(key.error());
    keys.push_back(*key);
  }
  const auto groups = tavex::normal_form::keys_by_order(keys);
  if (!groups) return raise_value_error(groups.error());
  return to_py_list_of(*groups, [](const auto& group) -> PyObject* {
    Ref order(to_py_int(group.first));
    if (!order) return nullptr;
    Ref rows(keys_to_py(group.second));
    if (!rows) return nullptr;
    return PyTuple_Pack(2, order.get(), rows.get());
  });
}

// The two simplifications read the same arguments and return the same form;
// they differ only in the rule `simplify` that drops terms.
using SimplifyRule = tavex::normal_form::PolyMap (*)(const tavex::normal_form::TermList&, double);

PyObject* simplify_entry(tavex::bind::Args& args, SimplifyRule simplify) {
  auto a = args.read<Rows, std::vector<double>, unsigned long long, double>();
  if (!a) return nullptr;
  auto& [pows, coefs_flat, series_len, eps] = *a;
  // NOTE: a NaN threshold passes no comparison, so it silently kept every
  // term or none; an infinite one keeps none or drops none.
  if (!check_finite(eps, "eps", kChinese)) return nullptr;
  // NOTE: a NaN coefficient was dropped by one rule and kept by the other,
  // and merged away with its like terms: the answer looked clean.
  if (!check_finite(coefs_flat, "coefs_flat", kChinese)) return nullptr;
  if (!zero_answer_fits(series_len, pows.empty() && coefs_flat.empty())) return nullptr;
  // NOTE: millions of terms take seconds to read, merge and sort.
  auto packed = tavex::bind::with_signal_watch(
      [&]() -> tavex::Result<tavex::normal_form::PolyTriple> {
        auto terms = tavex::normal_form::parse_poly(pows, coefs_flat, series_len);
        if (!terms) return tavex::fail(std::move(terms).error());
        return tavex::normal_form::pack_or_zero(simplify(*terms, eps), series_len);
      });
  if (!packed) return raise_value_error(packed.error());
  return triple_to_py(*packed);
}

TAVEX_FUNCTION(poly_simplify_py, "poly_simplify_py(pows, coefs_flat, series_len, eps)",
               "合并同类单项式后剔除小系数：保留某一样本模长大于 eps 的项（eps ≤ 0 时只剔除恰为零的系数），"
               "返回 (pows, coefs_flat, series_len)；eps 与系数须有限。") {
  return simplify_entry(args, tavex::normal_form::simplify_merged);
}

TAVEX_FUNCTION(polylist_simplify_py, "polylist_simplify_py(pows, coefs_flat, series_len, eps)",
               "逐项剔除后合并：平均模长不大于 eps 的输入项先被丢弃，其余同类项合并（合并结果不再检验），"
               "返回 (pows, coefs_flat, series_len)；eps 与系数须有限。") {
  return simplify_entry(args, tavex::normal_form::simplify_per_term);
}

TAVEX_FUNCTION(build_cr3bp_hamiltonian_py, "build_cr3bp_hamiltonian_py(mu, gamma, rho_e_ratio, max_degree)",
               "圆型限制性三体问题 Hamilton 量在共线平动点处的多项式展开（Legendre 递推，截断到 max_degree 次），"
               "返回 (pows, coefs)；行的顺序不固定。max_degree 取 2 … 512；mu 取 [0, 1]，gamma 为正，"
               "rho_e_ratio 非负，均须有限；系数超出双精度范围时报 ValueError，"
               "展开超出本进程可用内存时立即报 MemoryError。") {
  auto a = args.read<double, double, double, long long>();
  if (!a) return nullptr;
  auto& [mu, gamma, rho_e_ratio, max_degree] = *a;
  if (max_degree < 2) {
    return raise_value_error(tavex::format("max_degree 必须 ≥ 2，得到 {}", max_degree));
  }
  // NOTE: the work grows like max_degree³ and the coefficients of the
  // Legendre terms leave double precision near degree 816: the degree is
  // bounded before anything is built.
  if (max_degree > tavex::normal_form::kMaxExpansionDegree) {
    return raise_value_error(tavex::format("max_degree 过大：至多 {}，得到 {}",
                                           tavex::normal_form::kMaxExpansionDegree, max_degree));
  }
  // NOTE: a mass parameter outside [0, 1], a distance γ that is not
  // positive, or a negative distance ratio describes no collinear point;
  // γ = 0 would turn every potential coefficient infinite.
  if (!(mu >= 0.0 && mu <= 1.0)) {
    return raise_value_error(tavex::format("mu 必须为 [0, 1] 内的有限值，得到 {}", mu));
  }
  if (!tavex::bind::check_positive(gamma, "gamma", kChinese) ||
      !tavex::bind::check_non_negative(rho_e_ratio, "rho_e_ratio", kChinese)) {
    return nullptr;
  }
  // NOTE: the Legendre table and the rows grow like max_degree³; refused at
  // once where they cannot be held rather than filling memory first.
  if (!tavex::bind::check_bytes_fit(static_cast<std::uint64_t>(max_degree),
                                    tavex::normal_form::expansion_bytes(max_degree),
                                    "max_degree", kChinese)) {
    return nullptr;
  }
  const auto rows = tavex::bind::with_signal_watch([&] {
    return tavex::normal_form::expand_cr3bp_hamiltonian(mu, gamma, rho_e_ratio, max_degree);
  });
  if (!rows) return raise_value_error(rows.error());
  const tavex::bind::CollectorPause pause;
  Ref pows(to_py_list_of(*rows, [](const auto& r) { return key_to_py(r.first); }));
  if (!pows) return nullptr;
  Ref coefs(to_py_list_of(*rows, [](const auto& r) { return tavex::bind::to_py_float(r.second); }));
  if (!coefs) return nullptr;
  return PyTuple_Pack(2, pows.get(), coefs.get());
}

TAVEX_FUNCTION(project_hamiltonian_qf_py, "project_hamiltonian_qf_py(pows, coefs, b_seq)",
               "将常系数多项式 Hamilton 量投影到准 Floquet 坐标：在每个采样时刻以 X = B(t_m)·Y 代换并展开，"
               "返回 (out_pows, out_coefs)，out_coefs 每个采样一行；coefs 与 b_seq 须有限，"
               "展开的单项式超出本进程可用内存时立即报 MemoryError。") {
  auto a = args.read<Rows, std::vector<double>, std::vector<std::vector<double>>>();
  if (!a) return nullptr;
  auto& [pows, coefs, b_seq] = *a;
  if (pows.size() != coefs.size()) {
    return raise_value_error(
        tavex::format("pows 与 coefs 长度不一致：{} vs {}", pows.size(), coefs.size()));
  }
  std::vector<MonomialKey> keys;
  keys.reserve(pows.size());
  for (const auto& row : pows) {
    if (row.size() != 6) {
      return raise_value_error(tavex::format("pows 每行必须 6 列，得到 {}", row.size()));
    }
    keys.push_back(MonomialKey{row[0], row[1], row[2], row[3], row[4], row[5]});
  }
  // A negative exponent has no multinomial expansion: refused up front.
  for (const auto& k : keys) {
    for (std::int64_t e : k) {
      if (e < 0) {
        return raise_value_error(tavex::format("pows 幂次不能为负，得到 {}", key_debug(k)));
      }
    }
  }
  std::vector<std::array<double, 36>> b_rows;
  b_rows.reserve(b_seq.size());
  for (const auto& row : b_seq) {
    if (row.size() != 36) {
      return raise_value_error(tavex::format("b_seq 每行必须 36 列，得到 {}", row.size()));
    }
    std::array<double, 36> b{};
    std::copy(row.begin(), row.end(), b.begin());
    b_rows.push_back(b);
  }
  // NOTE: a NaN entry of B counts as a structural zero and a NaN coefficient
  // vanishes with an all-zero row: the projection came back clean or empty.
  if (!check_finite(coefs, "coefs", kChinese) || !check_finite(b_seq, "b_seq", kChinese)) {
    return nullptr;
  }
  // NOTE: a term of high degree under a full B expands into as many
  // monomials as its degree has in six variables, at every sample: refused
  // before any of them is formed when they cannot all be held (a map node,
  // its bucket and a result coefficient each).
  // NOTE: a key and a value each undercounted the peak by more than half.
  const double terms = tavex::normal_form::projection_terms(keys, b_rows);
  if (!tavex::bind::check_bytes_fit(
          terms < 0x1p64 ? static_cast<std::uint64_t>(terms) : UINT64_MAX,
          terms * static_cast<double>(tavex::normal_form::projection_entry_bytes()), "展开单项式数",
          kChinese)) {
    return nullptr;
  }
  const auto proj = tavex::bind::with_signal_watch(
      [&] { return tavex::normal_form::project_hamiltonian_qf(keys, coefs, b_rows); });
  if (!proj) return raise_value_error(proj.error());
  // NOTE: finite coefficients near the largest double overflow in the
  // expansion's products.
  for (const auto& row : proj->coefs) {
    if (!tavex::bind::check_finite_result(row, "coefs 与 b_seq", kChinese)) return nullptr;
  }
  const tavex::bind::CollectorPause pause;
  Ref out_pows(keys_to_py(proj->keys));
  if (!out_pows) return nullptr;
  Ref out_coefs(tavex::bind::to_py_list_of_lists(proj->coefs));
  if (!out_coefs) return nullptr;
  return PyTuple_Pack(2, out_pows.get(), out_coefs.get());
}

// NOTE: finite coefficients near the largest double overflow in the Lie
// series' products, and the generators, the reduced Hamiltonian or the
// coupling came back as ±inf or NaN.
bool reduction_is_finite(const tavex::normal_form::ReductionResult& reduced) {
  constexpr const char* kInputs = "lam、wp、wv 与 higher_coefs";
  for (const auto& g : reduced.generators) {
    for (const auto& c : g.series) {
      const double parts[] = {c.real(), c.imag()};
      if (!tavex::bind::check_finite_result(parts, kInputs, kChinese)) return false;
    }
  }
  for (const auto& row : reduced.h_coefs) {
    if (!tavex::bind::check_finite_result(row, kInputs, kChinese)) return false;
  }
  const double coupling[] = {reduced.pre_coupling};
  return tavex::bind::check_finite_result(coupling, kInputs, kChinese);
}

TAVEX_FUNCTION(center_manifold_reduce_py,
               "center_manifold_reduce_py(tlist, lam, wp, wv, max_order, steps, higher_pows, higher_coefs)",
               "周期系数 Hamilton 量的中心流形约化与部分正规形：按 steps 依次执行 \"invariant\" / \"center\" "
               "Lie 变换步，返回 (w_entries, h_pows, h_coefs, pre_coupling, steps_done)。"
               "tlist 为一个周期 T 上的 N 个等距采样 t_k = t_0 + k·T/N（k = 0 … N−1，不含终点 t_0 + T）；"
               "N = 1 表示自治（常系数）Hamilton 量。max_order 取 1 … 1024；"
               "max_order 次以内的完整多项式（C(max_order+6, 6) 个单项式，各 N 个样本）超出本进程可用内存时"
               "立即报 MemoryError；tlist、lam、wp、wv、higher_coefs 均须有限。") {
  auto a = args.read<std::vector<double>, double, double, double, long long,
                     std::vector<std::string>, Rows, std::vector<std::vector<double>>>();
  if (!a) return nullptr;
  auto& [tlist, lam, wp, wv, max_order, steps, higher_pows, higher_coefs] = *a;
  using tavex::normal_form::StepKind;
  if (max_order < 1) {
    return raise_value_error(tavex::format("max_order 必须为正，得到 {}", max_order));
  }
  // NOTE: every step visits each degree up to max_order (and a term of that
  // degree expands into as many products); past this bound no reduction
  // could be stored (degree 1024 alone has ~10^13 monomials), so a larger
  // value would only hold the interpreter lock for ever.
  if (max_order > tavex::normal_form::kMaxReductionOrder) {
    return raise_value_error(tavex::format("max_order 过大：至多 {}，得到 {}",
                                           tavex::normal_form::kMaxReductionOrder, max_order));
  }
  std::vector<StepKind> kinds;
  std::vector<std::string> bad;
  for (const auto& name : steps) {
    if (name == "invariant") {
      kinds.push_back(StepKind::invariant);
    } else if (name == "center") {
      kinds.push_back(StepKind::center);
    } else {
      bad.push_back(name);
    }
  }
  if (!bad.empty()) {
    std::string shown = "[";
    for (std::size_t i = 0; i < bad.size(); ++i) {
      if (i != 0) shown += ", ";
      shown += tavex::fmt_debug_str(bad[i]);
    }
    shown += "]";
    return raise_value_error(
        tavex::format("steps 只能含 {}, 得到非法值：{}", "[\"invariant\", \"center\"]", shown));
  }
  if (higher_pows.size() != higher_coefs.size()) {
    return raise_value_error(tavex::format("higher_pows 与 higher_coefs 长度不一致：{} vs {}",
                                           higher_pows.size(), higher_coefs.size()));
  }
  if (tlist.empty()) return raise_value_error("tlist 不能为空");
  // NOTE: an infinite time widens the spacing slack to infinity, so the grid
  // passed as evenly spaced.
  if (!check_finite(tlist, "tlist", kChinese)) return nullptr;
  if (auto bad_grid = tavex::normal_form::check_period_grid(tlist)) {
    return raise_value_error(*bad_grid);
  }
  // A non-finite frequency would pass every resonance test and come back as
  // NaN generators.
  if (!check_finite(lam, "lam", kChinese) || !check_finite(wp, "wp", kChinese) ||
      !check_finite(wv, "wv", kChinese)) {
    return nullptr;
  }
  if (!check_finite(higher_coefs, "higher_coefs", kChinese)) return nullptr;
  tavex::normal_form::ReductionInput in;
  in.higher_keys.reserve(higher_pows.size());
  for (const auto& row : higher_pows) {
    if (row.size() != 6) {
      return raise_value_error(tavex::format("pows 每行必须 6 列，得到 {}", row.size()));
    }
    in.higher_keys.push_back(MonomialKey{row[0], row[1], row[2], row[3], row[4], row[5]});
  }
  // NOTE: the series of a step grow to every monomial up to max_order; an
  // order whose full polynomial exceeds memory would fill it for minutes.
  // Without a term that a step removes nothing grows, at any order. The
  // full polynomial bounds what the series can reach, so the refusal calls
  // its bytes an estimate: a sparser series could have fitted.
  if (!kinds.empty() &&
      tavex::normal_form::reduction_can_grow(in.higher_keys, higher_coefs, max_order) &&
      !tavex::bind::check_bytes_fit(
          static_cast<std::uint64_t>(max_order),
          tavex::normal_form::reduction_bytes(max_order, tlist.size()), "max_order", kChinese,
          "按 max_order 次以内全部单项式估计")) {
    return nullptr;
  }
  in.tlist = std::move(tlist);
  in.lam = lam;
  in.wp = wp;
  in.wv = wv;
  in.max_order = max_order;
  in.steps = std::move(kinds);
  in.higher_coefs = std::move(higher_coefs);
  auto reduced = tavex::bind::with_signal_watch(
      [&] { return tavex::normal_form::center_manifold_reduce(in); });
  if (!reduced) return raise_value_error(reduced.error());
  if (!reduction_is_finite(*reduced)) return nullptr;

  const tavex::bind::CollectorPause pause;
  std::vector<Ref> names;
  names.reserve(steps.size());
  for (const auto& name : steps) {
    names.emplace_back(tavex::bind::to_py_str(name));
    if (!names.back()) return nullptr;
  }
  Ref entries(to_py_list_of(reduced->generators, [&](const auto& g) -> PyObject* {
    Ref degree(to_py_int(g.degree));
    if (!degree) return nullptr;
    Ref key(key_to_py(g.key));
    if (!key) return nullptr;
    std::vector<double> re(g.series.size()), im(g.series.size());
    for (std::size_t s = 0; s < g.series.size(); ++s) {
      re[s] = g.series[s].real();
      im[s] = g.series[s].imag();
    }
    Ref re_list(tavex::bind::to_py_list(re));
    if (!re_list) return nullptr;
    Ref im_list(tavex::bind::to_py_list(im));
    if (!im_list) return nullptr;
    return PyTuple_Pack(5, names[g.step].get(), degree.get(), key.get(), re_list.get(),
                        im_list.get());
  }));
  if (!entries) return nullptr;
  Ref h_pows(keys_to_py(reduced->h_keys));
  if (!h_pows) return nullptr;
  Ref h_coefs(tavex::bind::to_py_list_of_lists(reduced->h_coefs));
  if (!h_coefs) return nullptr;
  Ref coupling(tavex::bind::to_py_float(reduced->pre_coupling));
  if (!coupling) return nullptr;
  Ref done(to_py_list_of(names, [](const Ref& name) {
    Py_INCREF(name.get());
    return name.get();
  }));
  if (!done) return nullptr;
  return PyTuple_Pack(5, entries.get(), h_pows.get(), h_coefs.get(), coupling.get(), done.get());
}

using WSeriesArg = std::vector<std::tuple<long long, Rows, std::vector<double>, std::vector<double>>>;

PyObject* change_entry(tavex::bind::Args& args, tavex::normal_form::LieDirection direction,
                       const char* state_name, const char* prefix) {
  auto a = args.read<std::vector<double>, WSeriesArg, std::optional<double>, std::optional<double>>();
  if (!a) return nullptr;
  auto& [x, w_series, rtol_arg, atol_arg] = *a;
  const double rtol = rtol_arg.value_or(1e-11);
  const double atol = atol_arg.value_or(1e-13);
  if (rtol <= 0.0 || atol <= 0.0) return raise_value_error("rtol 与 atol 必须为正");
  // A tolerance that is not finite sets no first step (NaN scales end the
  // flow short of τ = 1, found only after the work): refused with the rest.
  if (!check_finite(rtol, "rtol", kChinese) || !check_finite(atol, "atol", kChinese)) {
    return nullptr;
  }
  std::vector<tavex::normal_form::WOrderInput> orders;
  orders.reserve(w_series.size());
  for (auto& [order, exps, re, im] : w_series) {
    tavex::normal_form::WOrderInput in;
    in.order = order;
    for (const auto& row : exps) {
      if (row.size() != 6) {
        return raise_value_error(
            tavex::format("W 幂次每行须 6 列，order={} 得到 {}", order, row.size()));
      }
      in.exps.push_back(MonomialKey{row[0], row[1], row[2], row[3], row[4], row[5]});
      // A negative power has no polynomial flow: refused like a bad row.
      if (std::any_of(row.begin(), row.end(), [](long long e) { return e < 0; })) {
        return raise_value_error(
            tavex::format("W 幂次不能为负，order={} 得到 {}", order, key_debug(in.exps.back())));
      }
    }
    // A NaN coefficient made the flow's error NaN: reported as a step
    // collapse after the work.
    const std::string named = tavex::format("w_series[{}].", orders.size());
    if (!check_finite(re, named + "coefs_re", kChinese) ||
        !check_finite(im, named + "coefs_im", kChinese)) {
      return nullptr;
    }
    in.coefs_re = std::move(re);
    in.coefs_im = std::move(im);
    orders.push_back(std::move(in));
  }
  // NOTE: a NaN state made every step's error NaN, reported as a step
  // collapse once the flow had run.
  if (!check_finite(x, state_name, kChinese)) return nullptr;
  auto out = tavex::bind::with_signal_watch(
      [&] { return tavex::normal_form::change_coordinates(x, orders, direction, rtol, atol); });
  if (!out) {
    tavex::integrate::RunFailure failure = std::move(out).error();
    failure.message = tavex::format(prefix, failure.message);
    return tavex::bind::raise_run_end(tavex::bind::kLieSeriesRun, failure);
  }
  return tavex::bind::to_py_list(out->data(), out->size());
}

TAVEX_FUNCTION(cm_to_qf_py, "cm_to_qf_py(x_cm, w_series, rtol=None, atol=None)",
               "中心流形坐标 → 准 Floquet 坐标：按阶数降序施加各生成函数的时间 1 Hamilton 流"
               "（Prince-Dormand 8(7) 积分），返回 6 个实数；状态与 w_series 系数须有限，rtol、atol 须为正的有限值。") {
  return change_entry(args, tavex::normal_form::LieDirection::cm_to_qf, "x_cm", "CM→QF Lie 级数积分失败：{}");
}

TAVEX_FUNCTION(qf_to_cm_py, "qf_to_cm_py(x_qf, w_series, rtol=None, atol=None)",
               "准 Floquet 坐标 → 中心流形坐标：按阶数升序施加各生成函数取负后的时间 1 Hamilton 流"
               "（Prince-Dormand 8(7) 积分），返回 6 个实数；状态与 w_series 系数须有限，rtol、atol 须为正的有限值。") {
  return change_entry(args, tavex::normal_form::LieDirection::qf_to_cm, "x_qf", "QF→CM Lie 级数积分失败：{}");
}

}  // namespace
