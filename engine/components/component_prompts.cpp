/*
 * Keeps the process's current prompts in an atomic pointer that starts at a function-local silent
 * instance, so it is never null. ZDBPasswordFromUtf8 converts through a UTF-16 copy and wipes each
 * buffer it no longer needs.
 */
#include "engine/components/component_prompts.h"

#include <atomic>

#include "engine/codecs/wiped_bytes.h"
#include "platform/text/code_page.h"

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

bool ZDBPasswordFromUtf8(std::string_view Utf8, std::string& Password) {
  bool lossless = true;
  std::u16string wide = Utf8ToWide(Utf8);
  Password = WideToAnsi(wide, &lossless);
  // The UTF-16 copy is wiped whether or not the conversion lost characters; on a loss the partial
  // password is wiped and cleared too.
  ZDBWipeMemory(wide.data(), wide.size() * sizeof(char16_t));
  if (!lossless) {
    ZDBWipeMemory(Password.data(), Password.size());
    Password.clear();
  }
  return lossless;
}

TZDBComponentPrompts* ZDBComponentPrompts() { return Current().load(); }

TZDBComponentPrompts* SetZDBComponentPrompts(TZDBComponentPrompts* Prompts) {
  // A null argument puts the silent instance back, which keeps ZDBComponentPrompts from ever
  // returning null.
  return Current().exchange(Prompts != nullptr ? Prompts : &Silent());
}

}  // namespace veltra
