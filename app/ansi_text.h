// The window's texts and the engine's: the engine keeps text in code page 1252, Qt in UTF-16.
// Every handler converts at this one border.
#pragma once

#include <QString>
#include <string>

#include "platform/text/code_page.h"

namespace spesario {

inline std::string ToAnsi(const QString& text) { return veltra::Utf8ToAnsi(text.toStdString()); }

inline QString FromAnsi(const std::string& ansi) {
  return QString::fromStdString(veltra::AnsiToUtf8(ansi));
}

}  // namespace spesario
