// What the packaging check reads of a jar on the build machine: its manifest's Class-Path, whose
// entries the VM looks for beside the jar when the launcher starts the application. The launcher
// itself reads no jar; only launcher-check-app is built with this, and with zlib.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The bytes of the jar's META-INF/MANIFEST.MF (its name taken case aside, as JarFile finds it),
// stored or deflated; false when the bytes hold no zip, no manifest, or one that cannot be read.
bool jarManifest(std::string_view zip, std::string& manifest);

// The entries of the main section's Class-Path attribute, split at blanks, as the VM reads them:
// relative URLs, "%" escapes left as they stand.
std::vector<std::string> manifestClassPath(std::string_view manifest);
