/*
 * Turns elapsed time into eased progress: elapsed time over the duration, wrapped for repeats and
 * otherwise clamped and marked done once it reaches 1.
 */
#include "ui/animation.h"

#include <algorithm>

namespace velto::ui {

std::pair<float, bool> Animation::progress(Duration elapsed) const {
  double total = std::chrono::duration<double>(duration).count();
  // A zero duration counts as already finished.
  double t = total > 0 ? std::chrono::duration<double>(elapsed).count() / total : 1.0;
  bool done = false;
  if (repeat) {
    t -= std::floor(t);
  } else if (t >= 1) {
    t = 1;
    done = true;
  }
  float x = static_cast<float>(std::clamp(t, 0.0, 1.0));
  return {easing ? easing(x) : x, done};
}

}  // namespace velto::ui
