/*
 * Runs each fatal error in a child process, as gtest's EXPECT_EXIT does, and checks the exit
 * status and what reached standard error. Patterns are anchored at both ends, so a second message
 * or a stray line fails the test as surely as a missing one. The cases cover formatting, the
 * length limit, failures during exit and the variants that return or skip exit handlers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/fatal_error.h"

namespace {

TEST(FatalError, ShowsTheMessageCaptionedErrorAndExitsWithOne) {
    EXPECT_EXIT(fatalError("Cannot open config file %s\n", "app.ini"), testing::ExitedWithCode(1),
                "^Error: Cannot open config file app.ini\n$");
    // A message without a final line feed gets one on standard error, and no more.
    EXPECT_EXIT(fatalError("Cannot change current directory to %s", "/x"), testing::ExitedWithCode(1),
                "^Error: Cannot change current directory to /x\n$");
}

TEST(FatalError, AComposedTextIsShownLiterally) {
    // The text goes in as an argument of "%s", so its own % signs are not read as conversions. The
    // four backslashes of the pattern make one escaped backslash for the regex.
    EXPECT_EXIT(fatalError("%s", "Can't set path C:\\100%s%d%n"), testing::ExitedWithCode(1),
                "^Error: Can't set path C:\\\\100%s%d%n\n$");
}

TEST(FatalError, CutsLongTextsTo1023Characters) {
    const std::string exact(1023, 'x');
    // The limit counts the text alone: the caption and the line feed come on top of the 1023.
    EXPECT_EXIT(fatalError("%s", exact.c_str()), testing::ExitedWithCode(1), "^Error: x{1023}\n$");
    const std::string longer(5000, 'y');
    EXPECT_EXIT(fatalError("%s", longer.c_str()), testing::ExitedWithCode(1), "^Error: y{1023}\n$");
    // A character that the limit runs across is left out whole.
    const std::string acrossTheLimit = std::string(1021, 'z') + "\xE2\x82\xAC" + "tail";
    // The three-byte character would take bytes 1022 to 1024, so the cut falls back to 1021, and
    // "tail" does not move up into the two bytes left.
    EXPECT_EXIT(fatalError("%s", acrossTheLimit.c_str()), testing::ExitedWithCode(1), "^Error: z{1021}\n$");
}

TEST(FatalError, AFailureMetOnTheWayOutEndsTheProcessWithoutASecondMessage) {
    // An exit handler that fails in turn stands for an allocation failing inside fatalError, whose
    // handler calls fatalError again: one message, status 1, no recursion.
    EXPECT_EXIT(
        {
            std::atexit([] { fatalError("Out of memory\n"); });
            fatalError("Error creating VM\n");
        },
        testing::ExitedWithCode(1), "^Error: Error creating VM\n$");
}

TEST(FatalError, AtOnceShowsTheMessageAndRunsNoExitHandler) {
    // The handler is registered after the message is prepared and writes to standard error, so
    // running it would break the pattern.
    EXPECT_EXIT(
        {
            prepareFatalErrorAtOnce("Error creating VM\n");
            std::atexit([] { std::fputs("an exit handler ran\n", stderr); });
            fatalErrorAtOnce();
        },
        testing::ExitedWithCode(1), "^Error: Error creating VM\n$");
}

TEST(ShowErrorMessage, ShowsTheMessageCutAsFatalErrorDoesAndReturns) {
    const std::string longer = std::string(1021, 'z') + "\xE2\x82\xAC" + "tail";
    // Status 7 can only come from the block's own std::exit, which proves that showErrorMessage
    // returned.
    EXPECT_EXIT(
        {
            showErrorMessage("%s", longer.c_str());
            std::fputs("returned\n", stderr);
            std::exit(7);
        },
        testing::ExitedWithCode(7), "^Error: z{1021}\nreturned\n$");
}

TEST(ShowErrorMessage, AFailureMetAfterItEndsTheProcessWithoutASecondMessage) {
    // The second call still ends the process with status 1, but its own text must not appear.
    EXPECT_EXIT(
        {
            showErrorMessage("Exception in thread \"main\" java.lang.IllegalStateException");
            fatalError("Out of memory\n");
        },
        testing::ExitedWithCode(1), "^Error: Exception in thread \"main\" java.lang.IllegalStateException\n$");
}

}  // namespace
