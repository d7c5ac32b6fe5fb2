// Turns a scrambled table file into plain XML and back: the same XOR with the
// table key stream does both, so scrambling twice gives the input back.
#pragma once

#include <filesystem>

// Writes the input XORed with the key stream (TableKey.h) to the output,
// which is created or overwritten. Returns 0 when the whole input was
// processed, 1 otherwise: the input could not be opened or read, the output
// could not be created or written, or both name the same file (which would
// otherwise be truncated before it was read). After a failure no partial
// output is left: a regular file the routine opened as output is removed,
// anything else (a device, for instance) is never touched. errno tells why.
[[nodiscard]] int ScrambleTableFile(const std::filesystem::path& inputPath, const std::filesystem::path& outputPath);
