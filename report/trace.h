// The launch trace: one line per event, for finding out why an application does not start. It is on
// when TRACE_LAUNCHER names a file, and changes nothing the launch does; every function here returns
// at once when it is off, and a failed write is passed over.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace trace_detail {
extern platform::Output output;
}

// Reads TRACE_LAUNCHER. When it is set and not empty, appends to the file it names (a relative name is
// taken from the working directory, so this runs before the launcher moves to its own folder), and
// traces the header and the start. Only a new or empty file or one that already is a trace is
// written to; for any other, or one that cannot be opened, the trace goes to standard error.
// The file is not inherited by the processes the application starts.
void startTrace();

// Whether the trace is on: callers test it before they compose a line that costs anything.
inline bool tracing() { return trace_detail::output != platform::kNoOutput; }

// Writes one event line, behind the milliseconds since the trace started and "[<process id>]". Line
// breaks that end `text` are dropped and those inside it become blanks, so that each event stays on
// its line.
void trace(std::string_view text);

// Writes one event line made of `pieces` without allocating, so that the VM's hooks may call it on
// any of its threads, short of memory or not. Line breaks become blanks; the line is cut at 1023
// characters.
void traceWithoutAllocating(std::initializer_list<std::string_view> pieces);

// An event line marked as a hint: input that is probably a mistake, which the launch takes as it is.
void traceHint(std::string_view text);
