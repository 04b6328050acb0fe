/*
 * Builds each exception message from plain text or a filled template, then appends the fixed
 * suffix and the native code.
 */
#include "engine/core/zdb_exception.h"

namespace veltra {

namespace {
constexpr std::string_view kNativeSuffix = " - Native error: ";
}

EZDBException::EZDBException(int32_t native_error, std::string_view message)
    : Exception(std::string(message) + std::string(kNativeSuffix) +
                Format("%.5d", {native_error})),
      native_error_(native_error) {}

EZDBException::EZDBException(int32_t native_error, std::string_view message_template,
                             std::initializer_list<FormatArg> args)
    : Exception(std::string()), native_error_(native_error) {
  // The base starts with an empty message because the template is filled here in the body, where a
  // formatting failure can be caught.
  std::string text;
  try {
    text = Format(message_template, args);
  } catch (const Exception&) {
    text = std::string(message_template) + " Arguments are invalid!";
  }
  SetMessage(text + std::string(kNativeSuffix) + Format("%5d", {native_error}));
}

}  // namespace veltra
