#include "report/trace.h"

#include <cstdio>
#include <ctime>

#include "platform/platform.h"
#include "platform/unicode.h"

namespace trace_detail {
platform::Output output = platform::kNoOutput;
}

namespace {

unsigned long startMilliseconds = 0;
// "[<process id>]  ", which every line carries behind its time, so that the lines of launches that
// share one file can be told apart; made once, for the hooks that may not allocate.
char processTag[32] = "";
// What every run's first line begins with, and so every trace file.
constexpr std::string_view kHeaderStart = "==== launcher trace, ";

void writeHeader() {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    if (const std::tm* utc = std::gmtime(&now)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", utc);
    std::string header(kHeaderStart);
    header += stamp;
    header += ", process " + std::to_string(platform::processId()) + '\n';
    platform::writeOutput(trace_detail::output, header);
}

void traceStart() {
    trace("start: launcher " LAUNCHER_VERSION_TEXT ", " + std::to_string(8 * sizeof(void*)) + "-bit, process " +
          std::to_string(platform::processId()));
    trace("command line: " + platform::commandLine());
    trace("start directory: " + platform::currentDirectory());
    trace("executable: " + platform::executablePath());
    // Only what the launch itself reads; the rest of the environment stays out of a file users pass on.
    std::string path;
    const bool hasPath = platform::getEnvironmentVariable(platform::kSearchPathVariable, path);
    trace(std::string("environment: ") + platform::kSearchPathVariable +
          (hasPath ? " holds " + std::to_string(utf16Length(path)) + " characters" : " is not set") +
          ", DEBUG_LAUNCHER is " + (platform::isEnvironmentVariableDefined("DEBUG_LAUNCHER") ? "set" : "not set"));
}

// Whether the trace may append to `file`: a file that is empty (new, or made empty by its user, or
// being begun by another launch at this moment) or one that begins as a trace does. Anything else
// is someone's document, settings or library, which a trace would damage.
bool holdsTraceOrNothing(platform::Output file) {
    const std::string start = platform::fileStart(file, kHeaderStart.size());
    return start.empty() || start == kHeaderStart;
}

}  // namespace

void startTrace() {
    std::string name;
    if (!platform::getEnvironmentVariable("TRACE_LAUNCHER", name) || name.empty()) return;
    startMilliseconds = platform::milliseconds();
    std::snprintf(processTag, sizeof processTag, "[%lu]  ", platform::processId());
    const platform::Output file = platform::openAppendFile(name);
    const bool foreign = file != platform::kNoOutput && !holdsTraceOrNothing(file);
    if (foreign) platform::closeOutput(file);
    trace_detail::output = file != platform::kNoOutput && !foreign ? file : platform::traceFallbackOutput();
    if (!tracing()) return;
    writeHeader();
    if (file == platform::kNoOutput) trace("the trace file " + name + " cannot be opened; tracing to standard error");
    if (foreign)
        trace("the trace file " + name + " is not a trace (it does not begin with \"" + std::string(kHeaderStart) +
              "\") and is left unchanged; tracing to standard error");
    traceStart();
}

void trace(std::string_view text) {
    if (!tracing()) return;
    // Most messages end in a line feed of their own.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::string line = std::to_string(platform::milliseconds() - startMilliseconds);
    if (line.size() < 6) line.insert(0, 6 - line.size(), ' ');
    line += " ms  ";
    line += processTag;
    for (char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
    line += '\n';
    // One write for the whole line, unbuffered: launches that share the file interleave only between
    // lines, and the VM may end the process in ways that flush nothing.
    platform::writeOutput(trace_detail::output, line);
}

void traceWithoutAllocating(std::initializer_list<std::string_view> pieces) {
    if (!tracing()) return;
    // Room for the time and process (20 digits each at most), the text and the line feed.
    char line[64 + 1023 + 1];
    const int prefixSize =
        std::snprintf(line, 64, "%6lu ms  %s", platform::milliseconds() - startMilliseconds, processTag);
    size_t size = prefixSize > 0 && prefixSize < 64 ? static_cast<size_t>(prefixSize) : 0;
    const size_t end = size + 1023;
    for (std::string_view piece : pieces)
        for (size_t i = 0; i < piece.size() && size < end; ++i)
            line[size++] = piece[i] == '\n' || piece[i] == '\r' ? ' ' : piece[i];
    line[size++] = '\n';
    platform::writeOutput(trace_detail::output, std::string_view(line, size));
}

void traceHint(std::string_view text) {
    if (tracing()) trace("hint: " + std::string(text));
}
