// Newton single shooting with an LU solve for square systems and the
// pseudo-inverse from a thin SVD otherwise.
#include "core/families/differential_correction.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <utility>

#include "core/base/format.hpp"
#include "core/base/same_bits.hpp"
#include "core/families/field.hpp"
#include "core/families/outcome.hpp"
#include "core/families/propagation.hpp"

namespace tavex::families {

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

double euclidean_norm(const VectorXd& v) {
  double sum = 0.0;
  for (Eigen::Index i = 0; i < v.size(); ++i) sum += v[i] * v[i];
  return std::sqrt(sum);
}

// Solves J·dx = r: LU with partial pivoting when square (singular only on an
// exactly zero pivot), else the pseudo-inverse. None when singular.
std::optional<VectorXd> solve_correction(const MatrixXd& jacobian, const VectorXd& residual) {
  const Eigen::Index rows = jacobian.rows(), cols = jacobian.cols();
  if (rows == cols) {
    Eigen::PartialPivLU<MatrixXd> lu(jacobian);
    // NOTE: Eigen leaves an exactly zero pivot on the diagonal of U and skips
    // the division, so a zero there is exactly the singular case.
    const MatrixXd& factors = lu.matrixLU();
    for (Eigen::Index i = 0; i < rows; ++i) {
      if (factors(i, i) == 0.0) return std::nullopt;
    }
    return VectorXd(lu.solve(residual));
  }
  Eigen::JacobiSVD<MatrixXd> svd(jacobian, Eigen::ComputeThinU | Eigen::ComputeThinV);
  // Absolute singular-value cut of the pseudo-inverse: k·eps·10, k the
  // larger dimension, not scaled by the largest singular value.
  const double cut =
      static_cast<double>(std::max(rows, cols)) * std::numeric_limits<double>::epsilon() * 10.0;
  const VectorXd& s = svd.singularValues();
  VectorXd projected = svd.matrixU().transpose() * residual;
  for (Eigen::Index i = 0; i < s.size(); ++i) projected[i] = s[i] > cut ? projected[i] / s[i] : 0.0;
  return VectorXd(svd.matrixV() * projected);
}

}  // namespace

CorrectionRawResult run_correction(const CorrectionProblem& p) {
  CorrectionRawResult out;
  const std::size_t n_samples = p.sample_count >= 3 ? static_cast<std::size_t>(p.sample_count) : 2;
  auto finish = [&](const char* status, const char* cause, std::string message,
                    std::uint64_t iterations, std::optional<double> residual) {
    out.status = status;
    out.cause = cause;
    out.message = std::move(message);
    out.iterations = iterations;
    out.residual = residual;
    return std::move(out);
  };

  if (p.max_iterations == 0) {
    return finish(words::max_iterations, words::max_iterations_reached, "达到最大迭代次数", 0,
                  std::nullopt);
  }

  State6 x0 = p.initial_state;
  double period = p.initial_time;
  std::optional<double> previous_norm;
  const std::size_t n_rows = p.constraint_indices.size();
  const std::size_t n_cols = p.free_variable_indices.size();

  for (std::uint64_t k = 1;; ++k) {
    auto run = propagate_stm_from_zero(p.mu, x0, sample_times(period, n_samples), p.rtol, p.atol,
                                       p.max_step);
    if (!run) {
      return finish(words::failed, words::integration_failed,
                    format("积分失败: {}", run.error().message), k, previous_norm);
    }
    if (run->states.empty()) {
      return finish(words::failed, words::integration_failed, "积分失败: 空传播结果", k,
                    previous_norm);
    }
    if (run->stm.empty()) {
      return finish(words::failed, words::integration_failed, "积分失败: 空 STM 结果", k,
                    previous_norm);
    }
    const State6& xf = run->states.back();
    const restricted::Stm36& phi = run->stm.back();

    VectorXd residual(static_cast<Eigen::Index>(n_rows));
    for (std::size_t i = 0; i < n_rows; ++i) {
      const std::uint64_t c = p.constraint_indices[i];
      if (c > 5) {
        return finish(words::failed, words::invalid_input, format("约束索引越界: {}", c), k,
                      previous_norm);
      }
      residual[static_cast<Eigen::Index>(i)] =
          p.full_period ? xf[c] - x0[c] : xf[c] - p.target_values[i];
    }
    const double e = euclidean_norm(residual);
    out.error_history.push_back(e);
    out.state_history.push_back(x0);
    out.time_history.push_back(period);
    out.final_state_history.push_back(xf);
    previous_norm = e;

    if (e < p.tolerance) {
      out.solution_state = x0;
      out.solution_time = period;
      return finish(words::converged, words::none,
                    p.full_period ? "收敛成功：闭合残差小于容差" : "收敛成功：误差小于容差", k, e);
    }
    if (e > p.divergence_limit) {
      return finish(words::diverged, words::divergence_detected, "发散：误差超过限制", k, e);
    }

    const Acceleration a = floored_acceleration(p.mu, xf);
    const double field[6] = {xf[3], xf[4], xf[5], a.ax, a.ay, a.az};
    MatrixXd jacobian = MatrixXd::Zero(static_cast<Eigen::Index>(n_rows),
                                       static_cast<Eigen::Index>(n_cols));
    for (std::size_t j = 0; j < n_cols; ++j) {
      const std::uint64_t v = p.free_variable_indices[j];
      for (std::size_t i = 0; i < n_rows; ++i) {
        const std::uint64_t c = p.constraint_indices[i];
        double entry = 0.0;
        if (v <= 5) {
          entry = phi[6 * c + v];
          if (p.full_period && v == c) entry -= 1.0;
        } else if (v == 6) {
          entry = field[c];
        }
        jacobian(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = entry;
      }
    }
    if (n_cols == 0) {
      return finish(words::failed, words::singular_jacobian, "雅可比矩阵维度无效", k, e);
    }
    std::optional<VectorXd> dx = solve_correction(jacobian, residual);
    if (!dx) return finish(words::failed, words::singular_jacobian, "雅可比矩阵奇异", k, e);

    const State6 x0_before = x0;
    const double period_before = period;
    const double correction_norm = euclidean_norm(*dx);
    out.correction_history.push_back(correction_norm);
    for (std::size_t j = 0; j < n_cols; ++j) {
      const std::uint64_t v = p.free_variable_indices[j];
      const double d = (*dx)[static_cast<Eigen::Index>(j)];
      if (v <= 5) {
        x0[v] -= d;
      } else if (v == 6) {
        period -= d;
      }
    }
    // A flight time driven to or below zero would propagate backwards; the
    // restart values put the search back on a forward arc.
    if (p.recover_halo_time && period < 0.02) {
      period = 0.25;
    } else if (period <= 0.0) {
      period = p.full_period ? 0.1 : 1e-6;
    }

    // NOTE: an update that leaves every unknown as it was (a zero correction,
    // or one below the rounding of x0 and T) makes every later iteration a
    // repeat of this one until the budget is spent: stagnation, whatever the
    // limit.
    const bool unchanged = same_bits(x0, x0_before) && same_bits(period, period_before);
    if (p.stagnation_limit > correction_norm || unchanged) {
      return finish(words::stagnated, words::stagnation_detected, "停滞：修正量过小", k, e);
    }
    if (k == p.max_iterations) {
      return finish(words::max_iterations, words::max_iterations_reached, "达到最大迭代次数", k,
                    e);
    }
  }
}

}  // namespace tavex::families
