#pragma once
// The archive library's texts for what it cannot read, said in words that
// tell the user what is wrong ("Unexpected codec ID: a" is "7z filter ARM64
// is not supported").
#include <string>

namespace torvane {

// `failure` in words, with its entry's name kept; texts without a known
// meaning are left as they are. `kind` names the archive's format ("7z").
std::string in_words(const std::string& failure, const char* kind);

}  // namespace torvane
