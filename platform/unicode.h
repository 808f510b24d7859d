// Conversions between UTF-8, the launcher's text everywhere, and UTF-16, the text of Windows' wide
// calls and of Java strings. Neither platform is assumed: the conversions are pure.
#pragma once

#include <string>
#include <string_view>

// Each byte that starts no valid UTF-8 sequence (a stray continuation byte, a cut or overlong
// sequence, a surrogate or a value past U+10FFFF) becomes U+FFFD, and decoding goes on at the next
// byte.
std::u16string utf8ToUtf16(std::string_view utf8);

// Each unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);

// The number of UTF-16 units utf8ToUtf16 gives, without building the text.
size_t utf16Length(std::string_view utf8);

// The length of `utf8` cut to at most `limit` bytes without splitting a character: the cut moves in
// front of a character that would not fit whole.
size_t utf8CutLength(std::string_view utf8, size_t limit);
