#pragma once

// Formats a printf-style message (cut to 1023 bytes, in front of a character that would not fit
// whole), shows it captioned "Error" and ends the
// process with status 1. A text composed beforehand goes through "%s" so that no "%" in it is read
// as a directive. Met on another thread while a message is up, it shows none and waits for ever: the
// thread that shows the message ends the process.
[[noreturn]] void fatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows a message as fatalError does, and returns: for a failure of the application's, after which
// the launch ends its own way. A fatal error met later on the same thread ends the process at once,
// with no second box.
void showErrorMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats a message that is no failure (cut as fatalError cuts it) and returns: it goes into the trace
// when the trace is on, to standard error when that leads somewhere (always on Linux and from the
// console executable), and, with neither, into a box that is not captioned "Error".
void showInformation(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Makes `text`, which must live until the process ends, the message of fatalErrorAtOnce; called
// before the VM exists.
void prepareFatalErrorAtOnce(const char* text);

// Shows the prepared message as fatalError does, then ends the process with status 1 at once,
// running no exit handler: for the VM's hooks, called on any of its threads while the VM ends the
// process itself, when neither its state nor the launcher's may be touched any more. It allocates
// nothing and uses no stdio.
[[noreturn]] void fatalErrorAtOnce();
// From now on a failure goes to standard error where that leads somewhere, as showInformation's text
// does, and into a box only where nothing else would show it: for a dry run, which a script runs.
void showFailuresWithoutWaiting();
// From now on every message goes into the trace alone, shown to no one: for a process the launcher
// starts in the background, which no user watches and none should see a box of.
void showNoMessages();
// Shows messages again: for a process that took itself for such a one and is a user's start after all.
void showMessages();
