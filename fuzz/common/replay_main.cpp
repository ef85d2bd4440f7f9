// Runs a fuzz target once over each file of the folders or files named on the command line.
// In the one replay program of a plain build the target is named first:
//   fuzz_replay <target> <folder or file>...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#ifdef KYM_FUZZ_REPLAY_PROGRAM
#include "common/replay_targets.h"

// The targets' inputs are the process's scratch files: flushing each one to the disk, as the
// program must, only slows the replays down (one fsync per registry value). The program's own
// calls reach this definition in place of the C library's.
extern "C" int fsync(int) { return 0; }
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
#endif

using TestOneInput = int (*)(const uint8_t* data, size_t size);

static void RunOne(TestOneInput test, const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    test(bytes.data(), bytes.size());
}

int main(int argc, char** argv)
{
    int first = 1;
#ifdef KYM_FUZZ_REPLAY_PROGRAM
    TestOneInput test = nullptr;
    if (argc > 1)
        for (const KymFuzzReplayTarget* t = kKymFuzzReplayTargets; t->name; ++t)
            if (std::strcmp(t->name, argv[1]) == 0)
                test = t->testOneInput;
    if (!test) {
        std::fprintf(stderr, "usage: %s <target> <folder or file>...; the targets are:\n", argv[0]);
        for (const KymFuzzReplayTarget* t = kKymFuzzReplayTargets; t->name; ++t)
            std::fprintf(stderr, "  %s\n", t->name);
        return 2;
    }
    first = 2;
#else
    TestOneInput test = LLVMFuzzerTestOneInput;
#endif
    int runs = 0;
    for (int i = first; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file()) {
                    RunOne(test, entry.path());
                    ++runs;
                }
        } else if (std::filesystem::exists(arg)) {
            RunOne(test, arg);
            ++runs;
        }
    }
    // An empty input is always worth one run.
    test(nullptr, 0);
    std::printf("replayed %d inputs\n", runs);
    return 0;
}
