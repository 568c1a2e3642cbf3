/*
 * Writes straight to descriptor 2, bypassing the C library's stderr stream.
 */
#include <unistd.h>

#include <string_view>

void tarvTestWriteSystemStderr(std::string_view text) {
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}
