// Which installed font family draws a face the style table names. The style
// table names faces of another desktop; each has a counterpart that Debian
// ships with the same metrics (Latin) or the same script and style (CJK),
// and fontconfig answers with its best match when even that is missing.
#pragma once

#include <string>

// The Debian counterpart of a face ("Arial" -> "Liberation Sans"); an unknown
// face is its own counterpart.
[[nodiscard]] std::string CounterpartOfFace(const std::string& face);

// The family fontconfig draws `family` with: the family itself when it is
// installed, otherwise fontconfig's best match (empty when there is no font
// at all).
[[nodiscard]] std::string MatchInstalledFamily(const std::string& family);
