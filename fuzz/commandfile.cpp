// Command files of scripted retrieval: any ini text runs nothing and writes nothing outside
// the data root; requests go only to the session's own host (here a closed port).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "net/uInternetControls.h"
#include "net/uInternetSession.h"
#include "platform/sys/paths.h"
#include "fuzz/common/scratch_file.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    static const std::string root = [] {
        SetDataRoot(kym::fuzz::ScratchFolder() + "/");
        return kym::fuzz::ScratchFolder();
    }();
    const std::string file = root + "/script.ini";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    TInternetSession session;
    session.FHTTP->Host = "127.0.0.1:1";
    session.FHTTP->TimeOut = 1;
    session.RunCommandFile(".\\script.ini", "user", "secret");
    TStringList vars;
    vars.SetValue("Username", "u");
    (void)SubstituteVariables(vars, AnsiString(reinterpret_cast<const char*>(data), size));
    AnsiString value;
    ExtractAfter(AnsiString(reinterpret_cast<const char*>(data), size), "=", value);
    if (value.size() > kMaxExtractedValue)
        __builtin_trap();
    return 0;
}
