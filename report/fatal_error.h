#pragma once

// Formats a printf-style message (cut to 1023 bytes, in front of a character that would not fit
// whole), shows it captioned "Error" and ends the
// process with status 1. A text composed beforehand goes through "%s" so that no "%" in it is read
// as a directive.
[[noreturn]] void fatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
