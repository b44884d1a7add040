/*
 * Escapes a string byte by byte for display on one terminal line. Line feed, carriage return and
 * tab get two-character escapes, other control bytes and DEL become \xHH from a lowercase hex
 * table, and all other bytes are copied as they are.
 */
#include "tools/model/printable_text.h"

std::string printableText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // For example, byte 0x1B gives kHex[1] and kHex[0xB], which prints as \x1b.
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    return out;
}
