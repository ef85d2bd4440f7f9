// Programs started for dial-up: an argument vector (never a shell), a text written to their
// standard input only, their output kept, and their end seen without blocking.
#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/rtl/types.h"

namespace kym {

class TCommandRun {
public:
    TCommandRun() = default;
    ~TCommandRun();
    TCommandRun(const TCommandRun&) = delete;
    TCommandRun& operator=(const TCommandRun&) = delete;

    // Starts argv[0] (looked up on PATH) with the arguments; `input` goes to its standard
    // input, which is then closed. False when it could not be started.
    bool Start(const std::vector<AnsiString>& argv, const AnsiString& input);
    // True once the program has ended; its exit code (128 + signal when killed) in `code`.
    bool Poll(int& code);
    // Waits up to `milliseconds` for the end; true when it ended.
    bool Wait(int milliseconds, int& code);
    void Kill();
    bool Running() const { return FPid > 0 && !FEnded; }
    const AnsiString& Output() const { return FOutput; }
    const AnsiString& ErrorOutput() const { return FErrors; }
    // The last non-empty line of the error output, else of the output.
    AnsiString LastErrorLine() const;

private:
    void Drain();

    pid_t FPid = -1;
    int FOut = -1;
    int FErr = -1;
    bool FEnded = false;
    int FCode = 0;
    AnsiString FOutput;
    AnsiString FErrors;
};

} // namespace kym
