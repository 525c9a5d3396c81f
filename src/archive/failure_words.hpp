#pragma once
// The archive library's texts for what it cannot read, said in words that
// tell the user what is wrong ("Unexpected codec ID: a" is "7z filter ARM64
// is not supported").
#include "platform/result.hpp"

namespace torvane {

// `failure` in words, with its entry's name kept, and the kind the words
// tell (unsupported, damaged); texts without a known meaning are left as
// they are. `format` names the archive's format ("7z").
Error in_words(const Error& failure, const char* format);

}  // namespace torvane
