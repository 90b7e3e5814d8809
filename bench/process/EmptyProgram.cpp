// A program that does nothing: at main() it writes one byte to the descriptor
// KESTROVA_PROBE_FD names and ends. Built twice, linked with Kestrova's libraries and with the
// minimal window's, so the process benchmark can show what loading the libraries costs before
// any code of either program runs.
#include <unistd.h>

#include <cstdlib>

int main() {
    const char* fd = std::getenv("KESTROVA_PROBE_FD");
    if (!fd) return 0;
    return ::write(std::atoi(fd), "P", 1) == 1 ? 0 : 1;
}
