// Proxy settings from the /PROXY switch and the browser's ProxyServer line: any text gives
// kinds of -1, 0, 1 or 4 and hosts of at most 127 characters.
#include <cstdlib>
#include <filesystem>

#include "net/uInternetConnection.h"
#include "platform/sys/process.h"
#include "platform/sys/registry.h"
#include "fuzz/common/scratch_file.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The registry folder is set once, before the first registry use below, so that the values
    // written here land in the scratch folder.
    static const bool once = [] {
        setenv("KYM_REGISTRY_DIR", kym::fuzz::ScratchFolder().c_str(), 1);
        return true;
    }();
    (void)once;
    AnsiString text(reinterpret_cast<const char*>(data), size);
    // A command-line argument cannot hold a zero byte, so each becomes a blank and the text keeps
    // its length.
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    auto check = [] {
        TInternetConnection& p = InternetConnection();
        for (int32_t kind : {p.HTTPProxyKind(), p.FTPProxyKind()})
            if (kind != -1 && kind != 0 && kind != 1 && kind != 4)
                std::abort();
        if (p.HTTPProxyHost().size() > 127 || p.FTPProxyHost().size() > 127)
            std::abort();
    };
    SetParams({"kym", "/PROXY:" + text});
    // Reset must follow the change of parameters and precede the check, or the check could see
    // settings of the previous input.
    InternetConnection().Reset();
    check();
    // The switch is dropped so that the second check tests the ProxyServer value and not /PROXY
    // again.
    SetParams({"kym"});
    {
        // The block ends reg's life before the settings are reset and checked.
        TRegistry reg(HKEY_CURRENT_USER);
        if (reg.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", true)) {
            reg.WriteInteger("ProxyEnable", 1);
            reg.WriteString("ProxyServer", text);
        }
    }
    InternetConnection().Reset();
    check();
    return 0;
}
