#pragma once
// One stack frame as "module+0xoffset" (Windows backends only).

#include <cstddef>

// Writes the frame of `address` and a line feed into `out` (NUL-terminated, cut to `size`);
// the length written. Allocates nothing, so a fault handler may call it. Any thread.
std::size_t tarvFrameText(const void* address, char* out, std::size_t size);
