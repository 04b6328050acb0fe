// `TComponent`: the small component base the dataset framework's objects share: an owner and a
// name, the loading and designing states, and free notification (a component tells every
// component that asked for it when it is destroyed, so that no one keeps a dangling pointer).
// The owner does not delete what it owns; each component leaves its owner's list when it goes.
// A component's stored settings (its published properties and the extra values it defines)
// are written to and read from a form resource by platform/data/property_stream.h.
// Single-threaded, like the components built on it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace veltra {

enum TComponentStateFlag : uint8_t {
  csLoading = 1,
  csDesigning = 2,
  csDestroying = 4,
};

enum TOperation : uint8_t { opInsert, opRemove };

class TPublishedProperties;
class TFiler;

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent();

  TComponent* Owner() const { return LOwner; }
  const std::string& Name() const { return FName; }
  // Names are unique (case-insensitively) among the components of one owner; an empty name is
  // always allowed.
  void SetName(const std::string& name);
  const std::vector<TComponent*>& Components() const { return FComponents; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* FindComponent(const std::string& name) const;

  uint8_t ComponentState() const { return FComponentState; }
  bool IsLoading() const { return (FComponentState & csLoading) != 0; }
  bool IsDesigning() const { return (FComponentState & csDesigning) != 0; }
  bool IsDestroying() const { return (FComponentState & csDestroying) != 0; }
  void SetDesigning(bool value);
  // Reading from a form resource: properties are stored and applied by Loaded().
  void BeginLoading();
  void EndLoading();  // clears csLoading and calls Loaded()
  // Reading failed: clears csLoading without Loaded(); what was kept for it is dropped.
  void AbortLoading();

  // The class name a form resource records for this component.
  virtual std::string ClassName() const { return "TComponent"; }
  // The published properties: name, getter, setter and default of each, in stored order.
  virtual void GetPublishedProperties(TPublishedProperties& Props);
  // Extra stored values that are no published property (a name and reader and writer
  // callbacks each).
  virtual void DefineProperties(TFiler& Filer);

  // `component` is told (Notification(this, opRemove)) when this component is destroyed.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

 protected:
  virtual void Loaded() {}
  // Loading was abandoned: forget the values that Loaded() would have applied.
  virtual void LoadingAborted() {}
  virtual void Notification(TComponent* component, TOperation operation);
  // Called first by descendants' destructors that must act before the base goes.
  void MarkDestroying() { FComponentState |= csDestroying; }

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* LOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;  // both directions: removed from each other on death
  uint8_t FComponentState = 0;
};

// The application's exception handler: errors that no caller can take (a filter callback that
// throws, a failed event) are handed to it. The default writes the message to standard error.
using TApplicationExceptionHandler = std::function<void(const std::exception&)>;
void SetApplicationExceptionHandler(TApplicationExceptionHandler handler);
// Call inside a catch block: hands the current exception to the handler.
void ApplicationHandleException();

}  // namespace veltra
