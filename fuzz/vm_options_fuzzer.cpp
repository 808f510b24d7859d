// Splits arbitrary Arguments= values and builds the VM options around them and around arbitrary
// program arguments, and checks the option list's shape, that the tokens read back the same when
// written out again, that sun.java.command holds each program argument as UTF-8 unless a token set
// it already, and that the launcher's "-splash:" options come out of the list whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/unicode.h"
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

bool isSplashOption(const std::string& option) { return option.compare(0, 8, "-splash:") == 0; }

// The launcher's "-splash:" options leave the list and nothing else does; the last one names the image.
void checkSplashRemoval(const VmOptions& options) {
    VmOptions left = options;
    const std::optional<std::string> image = takeSplashImage(left);
    VmOptions others;
    const std::string* last = nullptr;
    for (const std::string& option : options) {
        if (isSplashOption(option))
            last = &option;
        else
            others.push_back(option);
    }
    check(left == others, "the options left are not the others, in order");
    check(image.has_value() == (last != nullptr), "an image without a splash option, or none with one");
    if (image) check(*last == "-splash:" + *image, "the image is not the last splash option's");
    VmOptions again = left;
    check(!takeSplashImage(again) && again == left, "a second pass still finds a splash option");
}

bool setsJavaCommand(const std::string& token) {
    return token == "-Dsun.java.command" || token.rfind("-Dsun.java.command=", 0) == 0;
}

// The UTF-16 arguments, as the platform gives them, reach the option as UTF-8 whatever they hold:
// unpaired surrogates as U+FFFD, pairs as one character.
void checkJavaCommand(const std::string& option, const std::string& mainClass,
                      const std::vector<std::u16string>& arguments) {
    std::string expected = "-Dsun.java.command=" + mainClass;
    for (char& c : expected)
        if (c == '/') c = '.';
    for (const std::u16string& argument : arguments) expected += " " + utf16ToUtf8(argument);
    check(option == expected, "sun.java.command is not the dotted main class and the arguments as UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    LaunchSettings settings;
    settings.startDirectory = provider.ConsumeRandomLengthString(64);
    settings.classPath = provider.ConsumeRandomLengthString(64);
    settings.mainClass = provider.ConsumeRandomLengthString(32);
    std::vector<std::u16string> arguments(provider.ConsumeIntegralInRange(0, 3));
    ProgramArguments programArguments;
    for (std::u16string& argument : arguments) {
        const std::string units = provider.ConsumeRandomLengthString(32);
        for (size_t i = 0; i + 1 < units.size(); i += 2)
            argument += static_cast<char16_t>(static_cast<unsigned char>(units[i]) << 8 | static_cast<unsigned char>(units[i + 1]));
        programArguments.push_back(encodeModifiedUtf8(argument));
    }
    settings.vmArgumentText = provider.ConsumeRemainingBytesAsString();

    const std::vector<std::string> tokens = splitVmArguments(settings.vmArgumentText);
    size_t length = 0;
    for (const std::string& token : tokens) {
        checkToken(token, settings.vmArgumentText);
        length += token.size();
    }
    check(length <= settings.vmArgumentText.size(), "the tokens are longer than the text");
    check(splitVmArguments(writtenBack(tokens)) == tokens, "the tokens written back split differently");

    settings.vmArguments = tokens;
    const VmOptions options = buildVmOptions(settings, programArguments);
    const size_t classPathOptions = settings.classPath.empty() ? 0 : 1;
    const size_t javaCommandOptions = std::any_of(tokens.begin(), tokens.end(), setsJavaCommand) ? 0 : 1;
    check(options.size() == 1 + tokens.size() + classPathOptions + javaCommandOptions,
          "the option count is not 1 + tokens + class path + java command");
    check(options.front() == "-Duser.start.dir=" + settings.startDirectory, "the start directory is not first");
    for (size_t i = 0; i < tokens.size(); ++i) check(options[1 + i] == tokens[i], "the tokens are not passed in order");
    if (classPathOptions)
        check(options[1 + tokens.size()] == "-Djava.class.path=" + settings.classPath, "the class path is not behind the tokens");
    if (javaCommandOptions) checkJavaCommand(options.back(), *settings.mainClass, arguments);
    checkSplashRemoval(options);
    return 0;
}
