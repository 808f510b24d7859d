// Splits arbitrary Arguments= values and builds the VM options around them, and checks the option
// list's shape and that the tokens read back the same when written out again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "settings/launch_settings.h"

namespace {

bool hasBlank(const std::string& token) { return token.find(' ') != std::string::npos; }

// Only a quoted token can hold a blank, and a quoted token ends at the next quote, so a token with a
// blank holds no quote; no token can start with a quote, as that quote would have opened it.
void checkToken(const std::string& token, const std::string& text) {
    check(!token.empty(), "an empty token");
    check(text.find(token) != std::string::npos, "a token that is not part of the text");
    check(token.front() != '"', "a token starts with a quote");
    if (hasBlank(token)) {
        check(text.find('"' + token) != std::string::npos, "a token holds a blank but was not quoted");
        check(token.find('"') == std::string::npos, "a quoted token holds a quote");
    }
}

// The tokens written back as an Arguments= value: quoted where they hold a blank.
std::string writtenBack(const std::vector<std::string>& tokens) {
    std::string text;
    for (const std::string& token : tokens) text += (hasBlank(token) ? '"' + token + '"' : token) + ' ';
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    LaunchSettings settings;
    settings.startDirectory = provider.ConsumeRandomLengthString(64);
    settings.classPath = provider.ConsumeRandomLengthString(64);
    settings.vmArgumentText = provider.ConsumeRemainingBytesAsString();

    const std::vector<std::string> tokens = splitVmArguments(settings.vmArgumentText);
    size_t length = 0;
    for (const std::string& token : tokens) {
        checkToken(token, settings.vmArgumentText);
        length += token.size();
    }
    check(length <= settings.vmArgumentText.size(), "the tokens are longer than the text");
    check(splitVmArguments(writtenBack(tokens)) == tokens, "the tokens written back split differently");

    const VmOptions options = buildVmOptions(settings);
    const size_t classPathOptions = settings.classPath.empty() ? 0 : 1;
    check(options.size() == 1 + tokens.size() + classPathOptions, "the option count is not 1 + tokens + class path");
    check(options.front() == "-Duser.start.dir=" + settings.startDirectory, "the start directory is not first");
    for (size_t i = 0; i < tokens.size(); ++i) check(options[1 + i] == tokens[i], "the tokens are not passed in order");
    if (classPathOptions) check(options.back() == "-Djava.class.path=" + settings.classPath, "the class path is not last");
    return 0;
}
