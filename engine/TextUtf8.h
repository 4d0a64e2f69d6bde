#pragma once

#include <string>

// Text the programs print comes from anywhere: a Latin-1 home folder, a file name in another
// encoding, a device's string. Every JSON writer of ours takes it as it is and writes it as
// valid UTF-8, each ill-formed sequence (the maximal subpart of one, as Unicode recommends)
// replaced by U+FFFD: the hand-made lines of a recording through this function, the command
// line's objects through nlohmann-json's replacing dump, which does the same.
namespace dormane {

std::string ValidUtf8(const std::string& bytes);

} // namespace dormane
