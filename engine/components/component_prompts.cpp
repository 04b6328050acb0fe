#include "engine/components/component_prompts.h"

#include <atomic>

namespace veltra {

namespace {

TZDBSilentPrompts& Silent() {
  static TZDBSilentPrompts silent;
  return silent;
}

std::atomic<TZDBComponentPrompts*>& Current() {
  static std::atomic<TZDBComponentPrompts*> current{&Silent()};
  return current;
}

}  // namespace

TZDBComponentPrompts* ZDBComponentPrompts() { return Current().load(); }

TZDBComponentPrompts* SetZDBComponentPrompts(TZDBComponentPrompts* Prompts) {
  return Current().exchange(Prompts != nullptr ? Prompts : &Silent());
}

}  // namespace veltra
