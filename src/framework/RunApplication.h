// Opening a document, a web page or a program the way the desktop would.
#pragma once

#include "platform/Process.h"

#include <string>

// The desktop's opener for documents and links.
inline constexpr const char* kDocumentOpener = "xdg-open";

// Starts `target` and returns its process. A link (http:, https:, file:), a
// folder or a file that is no program goes to the desktop's opener; a
// program is started directly. Nothing passes through a shell. On failure
// throws ProgramException "Unable to run application; <reason>", for
// instance "Unable to run application; <path> not found.".
platform::Process RunApplication(const std::string& target);
// The same with another opener program, for desktops without xdg-open.
platform::Process RunApplication(const std::string& target, const std::string& opener);
