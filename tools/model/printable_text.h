// Names and references that come from outside (a model's file name, a texture
// path inside a model) printed on one terminal line: control bytes and DEL
// are shown escaped, so that a line feed cannot split a message and an escape
// sequence never reaches the terminal.
#pragma once

#include <string>
#include <string_view>

// `text` with '\n', '\r', '\t' as "\n", "\r", "\t" and every other
// byte below 0x20 or 0x7F as "\xHH"; other bytes (UTF-8 included) unchanged.
std::string printableText(std::string_view text);
