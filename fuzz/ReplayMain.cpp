// Drives a fuzz target without libFuzzer, so every build checks that the targets still build and
// survive a batch of inputs: the files named on the command line (a corpus or crash reproducers),
// then pseudo-random inputs of every length up to 4 KiB from a fixed seed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::mt19937 random(20261221);
    std::vector<uint8_t> input;
    for (int round = 0; round < 3000; ++round) {
        input.resize(round % 4097);
        for (uint8_t& byte : input) byte = static_cast<uint8_t>(random());
        // Printable runs reach parsers that stop at the first odd byte.
        if (round % 3 == 0)
            for (uint8_t& byte : input) byte = static_cast<uint8_t>(' ' + byte % 95);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::puts("replayed");
    return 0;
}
