// Runs a clean-up when the scope ends, unless it was dismissed: a
// temporary name is removed on every way out of a function that failed
// before the name was given away.
#pragma once

#include <utility>

namespace trelmo {

template <typename F>
class TScopeGuard {
 public:
  explicit TScopeGuard(F cleanUp) : fCleanUp(std::move(cleanUp)) {}
  ~TScopeGuard() {
    if (fActive) fCleanUp();
  }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;
  void Dismiss() noexcept { fActive = false; }

 private:
  F fCleanUp;
  bool fActive = true;
};

}  // namespace trelmo
