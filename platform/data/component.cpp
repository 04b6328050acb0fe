/*
 * Keeps an owner tree of components, two-way free notifications, and a loading state, plus a
 * process-wide handler for caught exceptions. Each component holds a raw pointer to its owner and
 * raw pointers to the components it owns, and the owner never deletes them. FreeNotification links
 * two components both ways, so that whichever is destroyed first tells the other through
 * Notification with opRemove. BeginLoading and EndLoading bracket loading, and EndLoading ends by
 * calling Loaded. AbortLoading calls LoadingAborted instead. Names must be unique among an owner's
 * components, compared by SameText.
 */
#include "platform/data/component.h"

#include <algorithm>
#include <cstdio>

#include "platform/data/db_error.h"
#include "platform/text/collation.h"

namespace veltra {

namespace {

TApplicationExceptionHandler& HandlerSlot() {
  // A function-local static, created on first use, so callers never touch it before construction.
  static TApplicationExceptionHandler handler;
  return handler;
}

void Erase(std::vector<TComponent*>& list, TComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  // The owner adds the pointer to its list and sets LOwner before notifying itself with opInsert.
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // The destroying flag is set first, so the Notification calls made during teardown can tell that
  // this component is going away.
  FComponentState |= csDestroying;
  // Tell everyone who asked; each of them may drop its pointer to us (and ask us to forget it,
  // so work on a copy).
  std::vector<TComponent*> notifies = FFreeNotifies;
  FFreeNotifies.clear();
  for (TComponent* c : notifies) {
    Erase(c->FFreeNotifies, this);
    c->Notification(this, opRemove);
  }
  // Owned components outlive us as orphans: the owner does not delete them.
  for (TComponent* c : FComponents) c->LOwner = nullptr;
  FComponents.clear();
  if (LOwner != nullptr) {
    // The owner drops this component through RemoveComponent, which first runs the owner's
    // Notification.
    LOwner->RemoveComponent(this);
    LOwner = nullptr;
  }
}

void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  // An empty name is never checked. A component that renames itself with a different case is let
  // through, because FindComponent returns the component itself.
  if (!name.empty() && LOwner != nullptr) {
    TComponent* other = LOwner->FindComponent(name);
    if (other != nullptr && other != this) {
      DatabaseErrorFmt(data_texts::kDuplicateName, {name});
    }
  }
  FName = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents) {
    // The match ignores case through SameText, so the first component in insertion order whose
    // name matches wins.
    if (SameText(c->FName, name)) return c;
  }
  return nullptr;
}

void TComponent::SetDesigning(bool value) {
  if (value) {
    FComponentState |= csDesigning;
  } else {
    FComponentState &= static_cast<uint8_t>(~csDesigning);
  }
}

void TComponent::BeginLoading() { FComponentState |= csLoading; }

void TComponent::EndLoading() {
  // The flag is cleared before Loaded runs, so Loaded sees the component as no longer loading.
  FComponentState &= static_cast<uint8_t>(~csLoading);
  Loaded();
}

void TComponent::AbortLoading() {
  // Does nothing unless loading, so LoadingAborted runs at most once per BeginLoading.
  if (!IsLoading()) return;
  FComponentState &= static_cast<uint8_t>(~csLoading);
  LoadingAborted();
}

void TComponent::GetPublishedProperties(TPublishedProperties&) {}

void TComponent::DefineProperties(TFiler&) {}

// Each side records the other, with no duplicates. A null pointer or the component itself is
// ignored.
void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(component);
  }
  if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
      component->FFreeNotifies.end()) {
    component->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  Erase(FFreeNotifies, component);
  Erase(component->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // Base behaviour forgets an owned component that is going away. opInsert is ignored here.
  if (operation == opRemove) Erase(FComponents, component);
}

void TComponent::InsertComponent(TComponent* component) {
  FComponents.push_back(component);
  component->LOwner = this;
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  Notification(component, opRemove);
  // The entry is erased here whatever Notification does.
  Erase(FComponents, component);
}

void SetApplicationExceptionHandler(TApplicationExceptionHandler handler) {
  HandlerSlot() = std::move(handler);
}

// The current exception is rethrown, so this must run inside a catch block. Outside one, throw;
// with no active exception terminates the program. When no handler is set, the text goes to
// stderr.
void ApplicationHandleException() {
  try {
    throw;
  } catch (const std::exception& e) {
    if (HandlerSlot()) {
      HandlerSlot()(e);
    } else {
      std::fprintf(stderr, "%s\n", e.what());
    }
  } catch (...) {
    std::fprintf(stderr, "unknown exception\n");
  }
}

}  // namespace veltra
