// Hints for the launch trace: configuration text that is probably a mistake. Each function judges
// text only and returns what to tell, empty when nothing looks wrong; the launch goes on as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A "Vm=" value that names no directory because it has no backslash, or whose last backslash is
// single, so that the directory comes out cut; or one that names the java command, or on Linux
// (`directorySeparator` '/') the runtime's bin folder. The hint ends with the line that works.
std::string vmValueHint(std::string_view value, char directorySeparator);

// Each place where a class-path piece ending in ".jar" runs straight into the next one.
std::vector<std::string> joinedClassPathHints(std::string_view classPath, char separator);

// Whether text read in the ANSI code page holds bytes outside ASCII that all form valid UTF-8: a file
// saved as UTF-8 without its mark, whose non-ASCII characters then come out wrong.
bool looksLikeUtf8(std::string_view bytes);

// A configuration file in an encoding the launcher does not read as meant: UTF-16 (Notepad's
// "Unicode"), or UTF-8 without its mark where the ANSI code page (`codePage`, as
// platform::ansiCodePage names it) is not UTF-8.
std::string configEncodingHint(std::string_view fileBytes, std::string_view codePage);

// A "Startup-Cache=" value that reads as a yes or a no ("false", "no", "0", "yes", "on", ...) but is
// neither "off" nor "auto", and so names a folder of that name.
std::string startupCacheValueHint(std::string_view value);

// A line that is no key's but differs from one only in case, in blanks around "=", or in one letter
// more, less or other ("Startup-cache=auto", "Arguments =-Xmx1g", "Restart-Exit-Cod=9"): the launcher
// ignores it as it ignores every other line. The hint names the key it resembles. A name that starts
// with no letter, a line commented out (";Vm="), has none.
std::string nearMissKeyHint(std::string_view line);
