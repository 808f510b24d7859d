// What the packaging check reads of a jar on the build machine: its manifest's Main-Class, and its
// Class-Path, whose entries the VM looks for beside the jar when the launcher starts the application. The launcher
// itself reads no jar; only launcher-check-app is built with this, and with zlib.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether the bytes end with a zip's end record, which a jar the VM opens has.
bool isZip(std::string_view bytes);

// Whether a jar's manifest was read, the jar has none, or the check cannot tell: a zip it cannot
// read (a zip64 jar's, which the VM reads) or a manifest stored another way than stored or deflated.
enum class ManifestFound { kRead, kNone, kUnreadable };

// The bytes of the jar's META-INF/MANIFEST.MF (its name taken case aside, as JarFile finds it).
ManifestFound jarManifest(std::string_view zip, std::string& manifest);

// The main section's Main-Class, without the blanks around it; empty when it names none.
std::string manifestMainClass(std::string_view manifest);

// The entries of the main section's Class-Path attribute, split at blanks, as the VM reads them:
// relative URLs, "%" escapes left as they stand.
std::vector<std::string> manifestClassPath(std::string_view manifest);
