// The launcher's platform layer: the command line as UTF-16 arguments, and
// the argument block of UTF-8 strings handed to the core runtime.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Decodes every UTF-8 argv entry to UTF-16 units; false when one is not
// valid UTF-8.
bool kiv_wideArguments(int argc, char** argv, std::vector<std::u16string>* out);

// UTF-16 to UTF-8 into dst with room for `capacity` bytes, terminator
// included. Answers the bytes written with the terminator, or 0 when the
// result does not fit or the input holds a lone surrogate.
size_t kiv_wideToUtf8(const std::u16string& src, char* dst, size_t capacity);

// Room granted to one argument's UTF-8 form: the worst case of 3 bytes per
// unit, and the terminator.
size_t kiv_argumentRoom(const std::u16string& arg);

// One PR_Malloc block: argc pointers, then the NUL-terminated UTF-8 strings
// packed end to end. Null when an argument cannot be converted or the block
// cannot be allocated; free with PR_Free.
char** kiv_buildArgumentBlock(const std::vector<std::u16string>& args);

// The whole launcher: converts, drives the core runtime, answers the exit status.
int kiv_launch(int argc, char** argv);
