#include "app/update/progress.h"

namespace velto::update {

void Progress::set(UpdateStep step) {
  {
    std::lock_guard lock(mutex_);
    std::swap(step_, step);
  }
  // The old step is released here, outside the lock.
}

UpdateStep Progress::step() const {
  std::lock_guard lock(mutex_);
  return step_;
}

}  // namespace velto::update
