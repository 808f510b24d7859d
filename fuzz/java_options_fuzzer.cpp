// Splits arbitrary argument files and translates the options they hold, with a class-path wildcard
// expanded against a made-up folder, and checks what must hold whatever the bytes: no empty option,
// no option longer than the text, text without quotes, backslashes or "#" split at blanks alone, a
// translation that a second pass leaves as it is, a bound on the options that keeps the first ones, and a
// class path whose wildcards are all gone.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "settings/launch_settings.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> splitAtBlanks(const std::string& text) {
    std::vector<std::string> tokens;
    std::string token;
    for (char c : text) {
        if (!isBlank(c)) {
            token += c;
        } else if (!token.empty()) {
            tokens.push_back(token);
            token.clear();
        }
    }
    if (!token.empty()) tokens.push_back(token);
    return tokens;
}

bool listing(const std::string& folder, std::vector<std::string>& names) {
    if (folder != "lib/") return false;
    names = {"b.jar", "a.JAR", "c.txt"};
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> tokens = splitArgumentFile(text);
    size_t length = 0;
    for (const std::string& token : tokens) {
        check(!token.empty(), "an empty option");
        length += token.size();
    }
    check(length <= text.size(), "the options are longer than the text");
    // A bound stops the reading after as many options, the same ones.
    const size_t most = size % 7;
    const std::vector<std::string> bounded = splitArgumentFile(text, most);
    check(bounded.size() == std::min(most, tokens.size()) && std::equal(bounded.begin(), bounded.end(), tokens.begin()),
          "a bound on the options changes them");
    if (text.find_first_of("\"'\\#") == std::string::npos)
        check(tokens == splitAtBlanks(text), "plain text not split at its blanks");

    const JavaOptions translated = translateJavaOptions(tokens);
    check(translated.vmArguments.size() <= tokens.size(), "more VM arguments than options");
    if (translated.lacksValue.empty() && translated.javaOnly.empty()) {
        const JavaOptions again = translateJavaOptions(translated.vmArguments);
        check(again.vmArguments == translated.vmArguments && !again.classPath && !again.jar && !again.module &&
                  again.applicationArguments.empty() && again.lacksValue.empty() && again.javaOnly.empty(),
              "a second translation changes the VM arguments");
    }
    if (translated.classPath) {
        const ExpandedClassPath expanded = expandClassPathWildcards(*translated.classPath, ':', '/', listing);
        for (const ClassPathWildcard& wildcard : expanded.wildcards)
            check(wildcard.entry == "*" || wildcard.entry.back() == '*', "a wildcard that is none");
        const bool libWildcard = (":" + *translated.classPath + ":").find(":lib/*:") != std::string::npos;
        check(!libWildcard || expanded.classPath.find("lib/a.JAR:lib/b.jar") != std::string::npos,
              "the jars of lib/* are not in name order");
        check(translated.classPath->find("c.txt") != std::string::npos || expanded.classPath.find("c.txt") == std::string::npos,
              "a wildcard took a file that is no jar");
    }
    return 0;
}
