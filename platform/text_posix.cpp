// Text on POSIX: Linux text is UTF-8 already, and the VM reads its options as they are.
#include "platform.h"

namespace platform {

std::string ansiToUtf8(std::string text) { return text; }

std::string ansiCodePage() { return "UTF-8"; }

std::string toVmOptionEncoding(const std::string& text) { return text; }

std::string charactersLostInVmOptions(const std::string&) { return std::string(); }

std::string spellableInVmOptions(const std::string& path) { return path; }

std::string spellableInPathList(const std::string& path) { return path; }

}  // namespace platform
