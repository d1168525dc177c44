// The clock of the CFL march: where it stands, how far its next step may go,
// and when it has arrived. The march and the up-front count of its steps
// both run on it, so the count is the march's own.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tavex::levelset {

class MarchClock {
 public:
  // 100 machine epsilons of the end time: a remainder below it is not stepped.
  static constexpr double kEndTolerance = 100.0 * std::numeric_limits<double>::epsilon();

  MarchClock(double t_start, double t_end)
      : t_(t_start), t_end_(t_end), tol_(std::fabs(t_end) * kEndTolerance) {}

  // NOTE: a zero span would step by dt = 0 forever; it ends at once instead.
  bool running() const { return t_end_ - t_ >= tol_ && t_end_ != t_; }
  double now() const { return t_; }
  // The step `dt`, or what remains when that is shorter.
  double clipped(double dt) const { return std::fmin(dt, t_end_ - t_); }
  void advance(double dt) { t_ = t_ + dt; }

 private:
  double t_;
  double t_end_;
  double tol_;
};

// Steps of at most `step` that the clock takes from t_start to t_end,
// counted until the clock arrives or the count passes `budget`.
inline std::uint64_t march_steps_within(double t_start, double t_end, double step,
                                        std::uint64_t budget) {
  MarchClock clock(t_start, t_end);
  std::uint64_t steps = 0;
  while (clock.running() && steps <= budget) {
    clock.advance(clock.clipped(step));
    ++steps;
  }
  return steps;
}

}  // namespace tavex::levelset
