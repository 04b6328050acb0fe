#include "api/error_translation.h"

#include <algorithm>
#include <new>

#include "engine/components/engine_error.h"
#include "engine/core/zdb_exception.h"
#include "platform/data/db_error.h"
#include "platform/text/code_page.h"
#include "veltra/error_codes.h"

namespace veltra {

const ErrorCodeInfo* FindErrorCode(std::int32_t code) noexcept {
  const ErrorCodeInfo* end = kErrorCodes + kErrorCodeCount;
  const ErrorCodeInfo* it = std::lower_bound(
      kErrorCodes, end, code, [](const ErrorCodeInfo& e, std::int32_t c) { return e.code < c; });
  return it != end && it->code == code ? it : nullptr;
}

const char* ErrorKindName(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::kOther: return "other";
    case ErrorKind::kLocked: return "locked";
    case ErrorKind::kConstraint: return "constraint";
    case ErrorKind::kNotFound: return "not found";
    case ErrorKind::kDamaged: return "damaged";
    case ErrorKind::kWrongPassword: return "wrong password";
    case ErrorKind::kDiskFull: return "disk full";
    case ErrorKind::kMisuse: return "misuse";
  }
  return "other";
}

namespace api {

namespace {

// The file layer writes the system's error number into its messages ("ErrorCode:28."), and
// a layer above that adds context keeps the inner message; ENOSPC and EDQUOT mean no room.
bool SaysDiskFull(const std::string& message) {
  return message.find("ErrorCode:28.") != std::string::npos ||
         message.find("ErrorCode:122.") != std::string::npos;
}

// Record-editing results of the engine (negative codes).
ErrorKind EngineResultKind(int32_t code) {
  return code == -12 || code == -13 ? ErrorKind::kLocked : ErrorKind::kOther;
}

// The native code at the end of a message (" - Native error: 30319"), or 0. An engine error
// that wraps an inner exception's message (record result -8) carries the inner code so.
int32_t TrailingNativeCode(const std::string& message) {
  static const std::string kMark = "Native error: ";
  const size_t at = message.rfind(kMark);
  if (at == std::string::npos) return 0;
  size_t i = at + kMark.size();
  while (i < message.size() && message[i] == ' ') ++i;
  int32_t code = 0;
  size_t digits = 0;
  for (; i < message.size() && message[i] >= '0' && message[i] <= '9' && digits < 9; ++i, ++digits)
    code = code * 10 + (message[i] - '0');
  return digits > 0 && i == message.size() ? code : 0;
}

}  // namespace

ErrorKind KindOf(int32_t native_code, const std::string& message) {
  if (SaysDiskFull(message)) return ErrorKind::kDiskFull;
  if (native_code < 0) return EngineResultKind(native_code);
  if (const ErrorCodeInfo* info = FindErrorCode(native_code)) return info->kind;
  return ErrorKind::kOther;
}

void RethrowAsError() {
  try {
    throw;
  } catch (const Error&) {
    throw;
  } catch (const EZDBException& e) {
    throw Error(KindOf(e.NativeError(), e.Message()), e.NativeError(), AnsiToUtf8(e.Message()));
  } catch (const EZDBEngineError& e) {
    const int32_t inner = TrailingNativeCode(e.Message());
    const int32_t code = inner != 0 ? inner : e.ErrorCode();
    throw Error(KindOf(code, e.Message()), code, AnsiToUtf8(e.Message()));
  } catch (const EDatabaseError& e) {
    // The components' own checks carry no code; a missing file and a required field left
    // empty are the ones a caller acts on.
    const std::string& m = e.Message();
    ErrorKind kind = ErrorKind::kOther;
    if (m.find("does not exist") != std::string::npos || m.find("not found") != std::string::npos)
      kind = ErrorKind::kNotFound;
    else if (m.find("must have a value") != std::string::npos)
      kind = ErrorKind::kConstraint;
    throw Error(kind, 0, AnsiToUtf8(m));
  } catch (const Exception& e) {
    throw Error(ErrorKind::kOther, 0, AnsiToUtf8(e.Message()));
  } catch (const std::bad_alloc&) {
    throw Error(ErrorKind::kOther, 0, "out of memory");
  } catch (const std::exception& e) {
    throw Error(ErrorKind::kOther, 0, e.what());
  } catch (...) {
    throw Error(ErrorKind::kOther, 0, "unknown error");
  }
}

void ThrowMisuse(const std::string& message) { throw Error(ErrorKind::kMisuse, 0, message); }

}  // namespace api
}  // namespace veltra
