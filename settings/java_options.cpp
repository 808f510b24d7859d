// The java command's own options in "Arguments=", as a vendor's start script writes them: argument
// files, the class path and module options with their value after a blank. The VM knows none of these
// spellings; the java command translates them before it creates the VM, and so does the launcher.
#include <algorithm>
#include <cstdint>

#include "platform/platform.h"
#include "report/fatal_error.h"
#include "report/messages.h"
#include "report/trace.h"
#include "platform/unicode.h"
#include "settings/launch_settings.h"

namespace {

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The options whose value the java command also takes as the next argument, and which the VM takes
// only as "--name=value".
constexpr std::string_view kModuleOptions[] = {"--module-path",   "--upgrade-module-path", "--add-modules",
                                               "--limit-modules", "--add-exports",         "--add-opens",
                                               "--add-reads",     "--patch-module",        "--enable-native-access"};
constexpr std::string_view kClassPathOptions[] = {"-cp", "-classpath", "--class-path"};

// What only the java command acts on: it prints and ends, or picks what the launcher takes from the
// configuration file. Those marked take a value.
struct JavaOnlyOption {
    std::string_view name;
    bool takesValue;
};
constexpr JavaOnlyOption kJavaOnlyOptions[] = {
    {"-version", false},       {"--version", false},       {"-showversion", false},
    {"--show-version", false}, {"-help", false},           {"--help", false},
    {"-h", false},             {"-?", false},              {"-X", false},
    {"--help-extra", false},   {"--dry-run", false},       {"--list-modules", false},
    {"--validate-modules", false}, {"--show-module-resolution", false}, {"-client", false},
    {"-server", false},        {"-d", true},               {"--describe-module", true},
    {"--source", true},
};

bool isJavaOnly(std::string_view token) {
    if (token == "-XshowSettings" || startsWith(token, "-XshowSettings:")) return true;
    for (const JavaOnlyOption& option : kJavaOnlyOptions)
        if (token == option.name || (option.takesValue && startsWith(token, option.name) && token.size() > option.name.size() &&
                                     token[option.name.size()] == '='))
            return true;
    return false;
}

}  // namespace

std::vector<std::string> splitArgumentFile(std::string_view text, size_t most) {
    std::vector<std::string> tokens;
    std::string token;
    bool inToken = false;
    char quote = 0;
    auto end = [&] {
        // An empty option ("" alone) reaches the VM as one it refuses; it is dropped as in Arguments=.
        if (inToken && !token.empty()) tokens.push_back(token);
        token.clear();
        inToken = false;
    };
    for (size_t i = 0; i < text.size() && tokens.size() < most; ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\n' || c == '\r') {
                // A quote left open ends with its line.
                quote = 0;
                end();
            } else if (c == '\\' && i + 1 < text.size()) {
                const char next = text[++i];
                if (next == '\n' || next == '\r') {
                    // A backslash that ends a line inside quotes goes on at the next line's first
                    // character that is no blank.
                    if (next == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                    while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
                } else {
                    token += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next == 'f' ? '\f' : next;
                }
            } else {
                token += c;
            }
        } else if (isBlank(c)) {
            end();
        } else if (c == '#') {
            end();
            while (i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r') ++i;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inToken = true;
        } else {
            token += c;
            inToken = true;
        }
    }
    if (tokens.size() < most) end();
    return tokens;
}

JavaOptions translateJavaOptions(const std::vector<std::string>& tokens) {
    JavaOptions translated;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        const bool hasNext = i + 1 < tokens.size();
        const std::string_view* module =
            std::find(std::begin(kModuleOptions), std::end(kModuleOptions), token == "-p" ? "--module-path" : token);
        if (module != std::end(kModuleOptions)) {
            if (!hasNext) {
                translated.lacksValue = token;
                return translated;
            }
            translated.vmArguments.push_back(std::string(*module) + "=" + tokens[++i]);
        } else if (std::find(std::begin(kClassPathOptions), std::end(kClassPathOptions), token) != std::end(kClassPathOptions)) {
            if (!hasNext) {
                translated.lacksValue = token;
                return translated;
            }
            translated.classPath = tokens[++i];
        } else if (startsWith(token, "--class-path=")) {
            translated.classPath = token.substr(13);
        } else if (token == "-jar" || token == "-m" || token == "--module" || startsWith(token, "--module=")) {
            const bool joined = startsWith(token, "--module=");
            if (!joined && !hasNext) {
                translated.lacksValue = token;
                return translated;
            }
            const std::string value = joined ? token.substr(9) : tokens[++i];
            (token == "-jar" ? translated.jar : translated.module) = value;
            // As on the java command's line, what follows names no more options: it goes to main.
            translated.applicationArguments.assign(tokens.begin() + static_cast<std::ptrdiff_t>(i) + 1, tokens.end());
            return translated;
        } else if (token == "--disable-@files") {
            // Read where the argument files are expanded; the VM does not know it.
        } else if (isJavaOnly(token)) {
            translated.javaOnly = token;
            return translated;
        } else {
            translated.vmArguments.push_back(token);
        }
    }
    return translated;
}

namespace {

// The largest argument file read. A long one holds some hundred options, a few kilobytes; the bound
// keeps a mistaken name (a disk image, a log) from filling the launcher's address space.
constexpr uint64_t kLargestArgumentFile = 16 << 20;
// What all argument files together may hold: the same text, and a number of options far past any
// application's (a class path of thousands of jars is one option), where millions of one-character
// options would take the launcher and the VM seconds and gigabytes, and a 32-bit launcher all its
// address space.
constexpr uint64_t kLargestArgumentFiles = 16 << 20;
constexpr size_t kMostArgumentFileOptions = 100000;

bool endsTheOptions(const std::string& token) {
    return token == "-jar" || token == "-m" || token == "--module" || startsWith(token, "--module=");
}

}  // namespace

ExpandedArguments expandArgumentFiles(const std::vector<std::string>& tokens, ArgumentFileReader reader) {
    ExpandedArguments result;
    std::vector<std::string>& expanded = result.tokens;
    bool disabled = false;
    bool mayEnd = false;
    uint64_t totalBytes = 0;
    size_t totalOptions = 0;
    for (const std::string& token : tokens) {
        const size_t before = expanded.size();
        if (token == "--disable-@files") disabled = true;
        // Only an option that ends them may end the options; translating all up to here then tells
        // whether its value has come (the value itself may still be an argument file's).
        if (mayEnd && !disabled) {
            const JavaOptions sofar = translateJavaOptions(expanded);
            disabled = sofar.jar || sofar.module;
        }
        if (disabled || token.size() < 2 || token[0] != '@') {
            expanded.push_back(token);
        } else if (token[1] == '@') {
            expanded.push_back(token.substr(1));
        } else {
            const std::string name = token.substr(1);
            std::string bytes, failure;
            // Only a regular file: a FIFO or device named by mistake would hold the launch for ever.
            if (!reader.read(reader.context, name, kLargestArgumentFile, bytes, failure)) {
                if (tracing()) trace("argument file " + platform::fullPath(name) + " " + failure);
                result.unreadable = name;
                result.failure = failure;
                return result;
            }
            totalBytes += bytes.size();
            const std::vector<std::string> options =
                totalBytes > kLargestArgumentFiles ? std::vector<std::string>()
                                                   : splitArgumentFile(configText(bytes), kMostArgumentFileOptions - totalOptions + 1);
            totalOptions += options.size();
            if (totalBytes > kLargestArgumentFiles || totalOptions > kMostArgumentFileOptions) {
                if (tracing())
                    traceHint("argument file " + platform::fullPath(name) + " takes the argument files past " +
                              std::to_string(kLargestArgumentFiles) + " bytes or " + std::to_string(kMostArgumentFileOptions) +
                              " options together");
                result.tooLong = name;
                return result;
            }
            if (tracing())
                trace("argument file " + platform::fullPath(name) + ": " + std::to_string(bytes.size()) + " bytes, " +
                      std::to_string(options.size()) + " options");
            expanded.insert(expanded.end(), options.begin(), options.end());
        }
        mayEnd = mayEnd || std::any_of(expanded.begin() + static_cast<std::ptrdiff_t>(before), expanded.end(), endsTheOptions);
    }
    return result;
}

void readVmArguments(LaunchSettings& settings, ProgramArguments& programArguments) {
    // Expanded once split, so that a value with blanks ("C:\Users\John Smith") stays in its option.
    std::vector<std::string> tokens = splitVmArguments(settings.vmArgumentText);
    for (size_t i = 0; i < tokens.size(); ++i)
        tokens[i] = expandVariables(tokens[i], settings, "Arguments= option " + std::to_string(i + 1));
    const ArgumentFileReader reader{[](void*, const std::string& name, uint64_t limit, std::string& bytes, std::string& failure) {
                                        return platform::readRegularFile(name, limit, bytes, failure);
                                    },
                                    nullptr};
    const ExpandedArguments expanded = expandArgumentFiles(tokens, reader);
    if (!expanded.unreadable.empty()) fatalError(message::kCannotReadArgumentFile, expanded.unreadable.c_str());
    if (!expanded.tooLong.empty()) fatalError(message::kArgumentFilesTooLong, expanded.tooLong.c_str());
    JavaOptions translated = translateJavaOptions(expanded.tokens);
    if (!translated.lacksValue.empty()) {
        if (tracing()) traceHint("the option " + translated.lacksValue + " ends Arguments= without its value");
        fatalError(message::kOptionLacksValue, translated.lacksValue.c_str());
    }
    if (!translated.javaOnly.empty()) {
        if (tracing())
            traceHint("the option " + translated.javaOnly +
                      " is one the java command acts on itself, before or instead of creating a VM; take it out of Arguments=");
        fatalError(message::kJavaCommandOption, translated.javaOnly.c_str());
    }
    if (translated.classPath) {
        if (tracing())
            trace("class path option: " + *translated.classPath +
                  (settings.classPath.empty() ? std::string()
                                              : "; it replaces the class path of the Class-Path= lines, " + settings.classPath));
        settings.classPath = *translated.classPath;
    }
    if (translated.jar) {
        // As with java -jar: the jar alone is the class path (the VM follows its manifest's
        // Class-Path), and its manifest names the main class.
        if (tracing()) trace("-jar " + *translated.jar + ": the class path is the jar, and its manifest names the main class");
        settings.classPath = *translated.jar;
        settings.mainClass.reset();
        settings.mainJar = translated.jar;
    }
    if (translated.module) {
        const std::string& module = *translated.module;
        const size_t slash = module.find('/');
        translated.vmArguments.push_back("-Djdk.module.main=" + module.substr(0, slash));
        settings.mainClass.reset();
        if (slash != std::string::npos) {
            settings.mainClass = module.substr(slash + 1);
            std::replace(settings.mainClass->begin(), settings.mainClass->end(), '.', '/');
        }
        if (tracing())
            trace("-m " + module + ": the main module " + module.substr(0, slash) + ", whose " +
                  (slash == std::string::npos ? std::string("descriptor names the main class") : "main class is " + module.substr(slash + 1)));
        settings.mainModule = module;
    }
    ProgramArguments arguments;
    for (const std::string& argument : translated.applicationArguments)
        arguments.push_back(encodeModifiedUtf8(utf8ToUtf16(argument)));
    programArguments.insert(programArguments.begin(), arguments.begin(), arguments.end());
    settings.fixedProgramArguments = arguments.size();
    settings.vmArguments = std::move(translated.vmArguments);
}

bool namesMainClass(const LaunchSettings& settings) {
    return (settings.mainClass && !settings.mainClass->empty()) || settings.mainJar || settings.mainModule;
}
