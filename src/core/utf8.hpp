#pragma once
// UTF-8 as the rest of the program reads it: strict decoding (no overlong forms, surrogates
// or code points past U+10FFFF), encoding, validation, and trimming of Unicode white space.

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// Decodes the sequence at s[i]: its length, with its code point in `out`; 0 when the bytes
// there are not UTF-8.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& out);

// Appends the code point's UTF-8 bytes.
void appendUtf8(std::string& out, char32_t cp);

// True when the text is well-formed UTF-8.
bool validUtf8(std::string_view s);

// Replaces every byte sequence that is not UTF-8 with U+FFFD.
std::string toValidUtf8(std::string_view s);

// White space as Unicode's White_Space property has it, U+0085 and U+00A0 included.
bool isSpaceRune(char32_t r);

// The text without the white space at both ends; bytes that are not UTF-8 end the trimming.
std::string_view trimSpace(std::string_view s);

}  // namespace core
