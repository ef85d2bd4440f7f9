// kymupdatekey: the operator's key pair for "Update Remote Software", and signatures made
// with it.
//   kymupdatekey keygen PRIVATE.pem PUBLIC.pem
//       a new Ed25519 pair; the private key readable by its owner only, the public key for
//       the units ([Remote] UpdatePublicKey of their kym.ini).
//   kymupdatekey sign [--root DIR] PRIVATE.pem FILE...
//       "FILE.sig" beside each file, for the place the file has under the data root DIR
//       (default: the folder of the file), which is the place it takes on the unit.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/dutils_paths.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "remote/uUpdateSign.h"

using namespace kym;

namespace {
int Usage()
{
    fprintf(stderr, "usage: kymupdatekey keygen PRIVATE.pem PUBLIC.pem\n"
                    "       kymupdatekey sign [--root DIR] PRIVATE.pem FILE...\n");
    return 2;
}

AnsiString Absolute(const AnsiString& name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    std::vector<char> cwd(4096);
    return getcwd(cwd.data(), cwd.size()) == nullptr ? name : AnsiString(cwd.data()) + "/" + name;
}

int Sign(std::vector<std::string> args)
{
    AnsiString root;
    if (args.size() >= 2 && args[0] == "--root") {
        root = Absolute(args[1]);
        if (root.back() != '/')
            root += '/';
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2)
        return Usage();
    const AnsiString key = args[0];
    int failures = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const AnsiString file = Absolute(args[i]);
        const AnsiString folder = file.substr(0, file.rfind('/') + 1);
        const AnsiString stored = CompactDataPath(file, root.empty() ? folder : root);
        AnsiString bytes, error;
        if (stored.empty() || stored[0] == '/') {
            fprintf(stderr, "kymupdatekey: %s is not under %s\n", file.c_str(), root.c_str());
            ++failures;
            continue;
        }
        if (!ReadFileToString(file, bytes)) {
            fprintf(stderr, "kymupdatekey: can't read %s\n", file.c_str());
            ++failures;
            continue;
        }
        const std::string signature = SignUpdateBytes(key, stored, bytes, error);
        FILE* out = signature.empty() ? nullptr : fopen((file + ".sig").c_str(), "wb");
        if (out == nullptr || fwrite(signature.data(), 1, signature.size(), out) != signature.size()) {
            fprintf(stderr, "kymupdatekey: %s not signed: %s\n", file.c_str(),
                    signature.empty() ? error.c_str() : "can't write its signature");
            if (out != nullptr)
                fclose(out);
            ++failures;
            continue;
        }
        if (fclose(out) != 0) {
            ++failures;
            continue;
        }
        printf("signed %s for %s\n", file.c_str(), stored.c_str());
    }
    return failures == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "keygen") {
        if (args.size() != 2)
            return Usage();
        AnsiString error;
        if (!MakeUpdateKeyPair(args[0], args[1], error)) {
            fprintf(stderr, "kymupdatekey: %s\n", error.c_str());
            return 1;
        }
        printf("private key (keep it secret, owner-readable only): %s\npublic key (for the units): %s\n",
               args[0].c_str(), args[1].c_str());
        return 0;
    }
    if (command == "sign")
        return Sign(args);
    return Usage();
}
