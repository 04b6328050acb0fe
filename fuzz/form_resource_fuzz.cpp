// Fuzz target for form resources: any bytes, framed as a resource body (so that the checksum
// lets them through), are read into the engine's components under a root: the structure is
// decoded, components are made by class name, every stored value goes to its setter and the
// references are resolved. Loading is never ended, so nothing connects or opens; the reader
// frees what it made. Any input either configures components or raises EReadError (or a
// component's own refusal); nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/query/query.h"
#include "platform/data/property_stream.h"
#include "platform/text/exception.h"

namespace {

constexpr size_t kMaxResource = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra;
  if (size > kMaxResource) return 0;
  static const bool registered = [] {
    RegisterZDBQueryClasses();
    return true;
  }();
  (void)registered;
  const std::string body(reinterpret_cast<const char*>(data), size);
  TComponent root;
  try {
    TComponentReader reader(FrameComponentResource(body), &root);
    reader.Read();
  } catch (const Exception&) {
    // Refusals are expected answers to arbitrary bytes.
  }
  return 0;
}
