#pragma once

#include <string>

// Creates every missing level of a folder path, one level at a time. A level
// that already exists is fine; any other failure throws ProgramException
// "[<errno>]Unable to create directory(<path so far>).".
void CreateDirectoryPath(const std::string& path);
