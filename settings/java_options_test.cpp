/*
 * Checks the two steps that turn the java command's spellings into what the VM takes: splitting an
 * argument file's text into options, and sorting options into VM arguments, class path, jar or
 * module, and arguments for main. The tests call the two functions separately on literal text and
 * tokens, so no argument file is opened and no launch settings change. A missing value or an
 * option of the java command's own shows up here as a field of the result; ending the launch over
 * it is left to readVmArguments.
 */
#include <gtest/gtest.h>

#include "settings/launch_settings.h"

namespace {

using Tokens = std::vector<std::string>;

// Rows checked against the java command's own reading of the same files (java @file), but for "#"
// inside an option, where java drops options erratically and the launcher ends the option there.
TEST(ArgumentFile, SplitsAsTheJavaCommandReadsIt) {
    // Quotes only switch a mode and do not end an option, so 'it''s' is two quoted runs that join
    // to its. In the joined line the blank before the backslash stays, while the line end and the
    // next line's leading blanks go: "one " and "two" give "one two", then "three" follows
    // directly. A backslash with nothing behind it is kept as a character. Only a wholly empty
    // option is dropped; -Da="" has text and stays as -Da=.
    const struct { const char* name; const char* text; Tokens tokens; } cases[] = {
        {"blanks of every kind", " a\tb\nc\r\nd\fe  ", {"a", "b", "c", "d", "e"}},
        {"double and single quotes", "\"-Da=x y\" '-Db=c \"d\" e' -Dc='it''s'", {"-Da=x y", "-Db=c \"d\" e", "-Dc=its"}},
        {"quotes inside an option", "-Dp=a\"b c\"d\"e f\"", {"-Dp=ab cde f"}},
        {"escapes inside quotes", "\"x\\ny\\tz\\rw\\fv\\\\u\\qs\\\"t\"", {"x\ny\tz\rw\fv\\uqs\"t"}},
        {"a backslash outside quotes is a character", "-Dp=x\\ny C:\\app\\lib", {"-Dp=x\\ny", "C:\\app\\lib"}},
        {"a backslash at a line's end outside quotes", "-Dp=x\\\n-Dq=y", {"-Dp=x\\", "-Dq=y"}},
        {"a line joined inside quotes", "\"-Dp=one \\\n    two\\\r\n\tthree\" next", {"-Dp=one twothree", "next"}},
        {"a quote left open ends with its line", "\"-Dp=open\n-Dq=z", {"-Dp=open", "-Dq=z"}},
        {"an open quote at the text's end", "-Dp=\"open", {"-Dp=open"}},
        {"comments", "# a comment\n-Da # and one behind\n  #-Db\n-Dc#x\n\"-Dd#e\"", {"-Da", "-Dc", "-Dd#e"}},
        {"a comment to the text's end", "-Da #", {"-Da"}},
        {"empty options are dropped", "\"\" '' -Da=\"\"", {"-Da="}},
        {"a backslash that ends the text inside quotes", "\"x\\", {"x\\"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tokens, splitArgumentFile(c.text));
    }
    // A bound on the options stops the reading there.
    EXPECT_EQ((Tokens{"a", "b c"}), splitArgumentFile("a 'b c' d e", 2));
    // No blank follows the a, so the loop ends without storing it and the closing step after the
    // loop must deliver it. With the bound of 2 above, the blank behind 'b c' stores the second
    // option, the loop stops and that closing step is skipped.
    EXPECT_EQ((Tokens{"a"}), splitArgumentFile("a", 1));
}

TEST(JavaOptions, ModuleOptionsTakeTheirValueAsTheVmDoes) {
    // A value is taken from the next token whatever it looks like, so -Xmx1g after --add-modules
    // becomes a module name and no heap size. Names match as whole tokens, which leaves -Dp=-cp
    // alone. Class-path options never reach the VM arguments. A null class path means that none
    // was given, and "" that an empty one was: readVmArguments replaces the configured class path
    // in the second case only.
    const struct { const char* name; Tokens tokens; Tokens vmArguments; const char* classPath; } cases[] = {
        {"plain VM options", {"-Xmx1g", "-Dp=-cp", "-ea"}, {"-Xmx1g", "-Dp=-cp", "-ea"}, nullptr},
        {"module options with their value behind a blank",
         {"--module-path", "mods", "-p", "more", "--upgrade-module-path", "up", "--add-modules", "a,b", "--limit-modules",
          "c", "--add-exports", "java.base/sun.nio.ch=ALL-UNNAMED", "--add-opens", "java.base/java.lang=ALL-UNNAMED",
          "--add-reads", "m=n", "--patch-module", "m=p.jar", "--enable-native-access", "ALL-UNNAMED"},
         {"--module-path=mods", "--module-path=more", "--upgrade-module-path=up", "--add-modules=a,b",
          "--limit-modules=c", "--add-exports=java.base/sun.nio.ch=ALL-UNNAMED",
          "--add-opens=java.base/java.lang=ALL-UNNAMED", "--add-reads=m=n", "--patch-module=m=p.jar",
          "--enable-native-access=ALL-UNNAMED"},
         nullptr},
        {"the = form as it stands", {"--add-opens=a/b=c", "--module-path=m"}, {"--add-opens=a/b=c", "--module-path=m"}, nullptr},
        {"a value that looks like an option", {"--add-modules", "-Xmx1g"}, {"--add-modules=-Xmx1g"}, nullptr},
        {"the last class path counts", {"-cp", "a", "-Xss1m", "-classpath", "b", "--class-path", "c"}, {"-Xss1m"}, "c"},
        {"the = form of the class path", {"--class-path=lib/*", "-Xss1m"}, {"-Xss1m"}, "lib/*"},
        {"an empty class path", {"-cp", ""}, {}, ""},
        {"argument files switched off", {"--disable-@files", "-Xss1m"}, {"-Xss1m"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JavaOptions translated = translateJavaOptions(c.tokens);
        EXPECT_EQ(c.vmArguments, translated.vmArguments);
        EXPECT_EQ(c.classPath != nullptr, translated.classPath.has_value());
        // EXPECT goes on after a failure, so the optional is tested again before it is
        // dereferenced.
        if (c.classPath && translated.classPath) {
            EXPECT_EQ(c.classPath, *translated.classPath);
        }
        // Either field being set would mean that translation stopped early, with the later tokens
        // unread.
        EXPECT_EQ("", translated.lacksValue);
        EXPECT_EQ("", translated.javaOnly);
    }
}

// As on a java command line, what follows -jar's or -m's value goes to main, options or not.
TEST(JavaOptions, JarAndModuleEndTheOptions) {
    // Translation returns as soon as the value is known. With -jar app.jar the value is token 1,
    // so main's arguments start at token 2, and the -version among them is not refused. With
    // --module=app/a.B the value sits in token 0 and they start at token 1. The module value stays
    // in one piece, since readVmArguments splits it at the slash.
    const struct { Tokens tokens; const char* jar; const char* module; Tokens vmArguments; Tokens applicationArguments; } cases[] = {
        {{"-Xmx1g", "-jar", "app.jar"}, "app.jar", nullptr, {"-Xmx1g"}, {}},
        {{"-jar", "app.jar", "-Xmx1g", "--add-opens", "x", "-version"}, "app.jar", nullptr, {}, {"-Xmx1g", "--add-opens", "x", "-version"}},
        {{"-p", "mods", "-m", "app/com.ex.Main", "one", "two"}, nullptr, "app/com.ex.Main", {"--module-path=mods"}, {"one", "two"}},
        {{"--module", "app", "-jar", "x.jar"}, nullptr, "app", {}, {"-jar", "x.jar"}},
        {{"--module=app/a.B", "-cp", "x"}, nullptr, "app/a.B", {}, {"-cp", "x"}},
    };
    for (const auto& c : cases) {
        // Names the row by its second token, so a new row needs at least two.
        SCOPED_TRACE(c.tokens[1]);
        const JavaOptions translated = translateJavaOptions(c.tokens);
        // A null pointer cannot become a std::string, hence the nullopt. Comparing the optionals
        // whole also tells an absent jar from an empty name.
        EXPECT_EQ(c.jar ? std::optional<std::string>(c.jar) : std::nullopt, translated.jar);
        EXPECT_EQ(c.module ? std::optional<std::string>(c.module) : std::nullopt, translated.module);
        EXPECT_EQ(c.vmArguments, translated.vmArguments);
        EXPECT_EQ(c.applicationArguments, translated.applicationArguments);
        // Guards the last row above all: its -cp x stands behind the module and belongs to main.
        EXPECT_FALSE(translated.classPath);
    }
}

TEST(JavaOptions, StopAtAMissingValueOrAnOptionOnlyTheJavaCommandActsOn) {
    // The first obstacle wins: -version returns before the --add-opens behind it is found to lack
    // a value. The token is reported as written, so -p is not renamed to --module-path and
    // --source=17 keeps its value, while --source 17 stops at the name.
    const struct { Tokens tokens; const char* lacksValue; const char* javaOnly; } cases[] = {
        {{"-Xmx1g", "--add-opens"}, "--add-opens", ""},
        {{"-p"}, "-p", ""},
        {{"-cp"}, "-cp", ""},
        {{"-version", "--add-opens"}, "", "-version"},
        {{"-Xmx1g", "-jar"}, "-jar", ""},
        {{"--module"}, "--module", ""},
        {{"-XshowSettings:properties"}, "", "-XshowSettings:properties"},
        {{"--dry-run"}, "", "--dry-run"},
        {{"-server"}, "", "-server"},
        {{"--source", "17"}, "", "--source"},
        {{"--source=17"}, "", "--source=17"},
        {{"--describe-module=java.base"}, "", "--describe-module=java.base"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tokens.back());
        const JavaOptions translated = translateJavaOptions(c.tokens);
        EXPECT_EQ(c.lacksValue, translated.lacksValue);
        EXPECT_EQ(c.javaOnly, translated.javaOnly);
    }
    // Close in spelling, but the VM's own.
    for (const char* token : {"-Xshare:auto", "-mx64m", "-jarx", "-d64x", "-versionx", "-XX:+ShowCodeDetailsInExceptionMessages",
                              "--illegal-access=permit", "-Xss1m"}) {
        SCOPED_TRACE(token);
        // An option of the java command that takes a value is recognised by its exact name or by
        // the name and "=", so -d64x is not -d. Those without a value must match whole, which lets
        // -Xss1m pass although -X is refused.
        EXPECT_EQ(Tokens{token}, translateJavaOptions({token}).vmArguments);
    }
}

}  // namespace
