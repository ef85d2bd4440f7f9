// kymupdatekey: the operator's key pair for "Update Remote Software", and signatures made
// with it.
//   kymupdatekey keygen PRIVATE.pem PUBLIC.pem
//       a new Ed25519 pair; the private key readable by its owner only, the public key for
//       the units ([Remote] UpdatePublicKey of their kym.ini).
//   kymupdatekey sign --release N [--root DIR] [--passphrase-file FILE] PRIVATE.pem FILE...
//       "FILE.sig" beside each file, for release N (a unit takes only a release higher than
//       the one it took last at the same place) and for the place the file has under the data
//       root DIR (default: the folder of the file, so ".\kym" for any ".../kym"), which is the
//       place it takes on the unit. The private key must be readable by its owner only; one
//       protected by a passphrase is opened with the first line of --passphrase-file FILE, or
//       with the passphrase typed at the terminal.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/dutils_paths.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "remote/uUpdateSign.h"

using namespace kym;

namespace {
constexpr size_t kMaxPassphrase = 1024;

int Usage()
{
    fprintf(stderr, "usage: kymupdatekey keygen PRIVATE.pem PUBLIC.pem\n"
                    "       kymupdatekey sign --release N [--root DIR] [--passphrase-file FILE] PRIVATE.pem FILE...\n");
    return 2;
}

// The name made absolute, its "." and "dir/.." steps taken out by its spelling (as "--root ."
// means the current folder).
AnsiString Absolute(const AnsiString& name)
{
    std::vector<char> cwd(4096);
    const AnsiString full = !name.empty() && name[0] == '/'                ? name
                            : getcwd(cwd.data(), cwd.size()) == nullptr ? name
                                                                        : AnsiString(cwd.data()) + "/" + name;
    return std::filesystem::path(full).lexically_normal().string();
}

// Writes the signature as a new file beside the old one and renames it over: a link planted at
// "FILE.sig" is replaced, never followed. Readable by all (units and sender take it), whatever
// the umask.
bool WriteSignature(const AnsiString& file, const std::string& text)
{
    std::string name = file + ".XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(name.c_str(), file.c_str()) == 0;
    if (!ok)
        unlink(name.c_str());
    return ok;
}

// The first line of the file, without its line end, read up to kMaxPassphrase bytes and not
// one more (a file with no line end, such as a device, is not read on and on). False with
// `error` when it can't be read or its first line is longer. A file others may read is warned
// of.
bool ReadPassphraseFile(const AnsiString& file, std::string& passphrase, std::string& error)
{
    passphrase.clear();
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        error = "the passphrase file can't be read: " + file;
        return false;
    }
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        fprintf(stderr, "kymupdatekey: warning: others may read the passphrase file %s: make it readable by its owner "
                        "only (chmod 600)\n",
                file.c_str());
    char buffer[kMaxPassphrase + 1];
    size_t got = 0;
    bool ended = false;
    while (!ended && got < sizeof buffer) {
        const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "the passphrase file can't be read: " + file;
            break;
        }
        ended = n == 0 || memchr(buffer + got, '\n', size_t(n)) != nullptr ||
                memchr(buffer + got, '\r', size_t(n)) != nullptr;
        got += size_t(n);
    }
    close(fd);
    const std::string_view text(buffer, got);
    const size_t end = std::min(text.find_first_of("\r\n"), text.size());
    const bool ok = error.empty() && end <= kMaxPassphrase;
    if (ok)
        passphrase.assign(buffer, end);
    else if (error.empty())
        error = "the first line of the passphrase file is longer than " + std::to_string(kMaxPassphrase) +
                " bytes: " + file;
    OPENSSL_cleanse(buffer, sizeof buffer);
    return ok;
}

// Asks at the terminal with the echo off; false without a terminal.
bool AskPassphrase(const AnsiString& keyFile, std::string& passphrase)
{
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return false;
    // The echo goes off before the prompt shows, so that nothing typed after it is echoed.
    termios saved {};
    const bool echoOff = tcgetattr(tty, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const std::string prompt = "Passphrase for " + keyFile + ": ";
    bool ok = write(tty, prompt.data(), prompt.size()) == ssize_t(prompt.size());
    passphrase.clear();
    char c = 0;
    while (ok && passphrase.size() <= kMaxPassphrase) {
        const ssize_t n = read(tty, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n' || c == '\r')
            break;
        passphrase += c;
    }
    if (echoOff)
        tcsetattr(tty, TCSAFLUSH, &saved);
    close(tty);
    return ok;
}

int Sign(std::vector<std::string> args)
{
    AnsiString root, passphraseFile;
    uint64_t release = 0;
    while (args.size() >= 2 && (args[0] == "--root" || args[0] == "--release" || args[0] == "--passphrase-file")) {
        if (args[0] == "--root") {
            root = Absolute(args[1]);
            if (root.back() != '/')
                root += '/';
        } else if (args[0] == "--passphrase-file") {
            passphraseFile = args[1];
        } else if (!ParseUpdateRelease(args[1], release)) {
            fprintf(stderr, "kymupdatekey: the release is a whole number from 1 to %llu: %s\n",
                    (unsigned long long)kMaxUpdateRelease, args[1].c_str());
            return 2;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2)
        return Usage();
    if (release == 0) {
        fprintf(stderr, "kymupdatekey: sign needs --release N, higher than the release the units have of these "
                        "files\n");
        return 2;
    }
    const AnsiString key = args[0];
    // A key protected by a passphrase is opened with the one given in a file, else with the one
    // typed at the terminal, asked once for all the files.
    std::string passphrase, passphraseError;
    bool given = false;
    const TPassphraseSource source = [&](std::string& out) {
        if (!given)
            given = passphraseFile.empty() ? AskPassphrase(key, passphrase)
                                           : ReadPassphraseFile(passphraseFile, passphrase, passphraseError);
        out = passphrase;
        return given;
    };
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
        const std::string signature = SignUpdateFile(key, stored, release, bytes, error, source);
        if (signature.empty()) {
            // The key is the same for every file: what stops one stops all.
            fprintf(stderr, "kymupdatekey: nothing signed: %s\n", error.c_str());
            if (error.find("none was given") != AnsiString::npos)
                fprintf(stderr, "kymupdatekey: %s\n",
                        passphraseFile.empty()
                            ? "there is no terminal to ask at: give the passphrase with --passphrase-file FILE"
                            : passphraseError.c_str());
            OPENSSL_cleanse(passphrase.data(), passphrase.size());
            return 1;
        }
        if (!WriteSignature(file + ".sig", signature)) {
            fprintf(stderr, "kymupdatekey: %s not signed: can't write %s.sig\n", file.c_str(), file.c_str());
            ++failures;
            continue;
        }
        printf("signed %s for %s, release %llu\n", file.c_str(), stored.c_str(), (unsigned long long)release);
    }
    OPENSSL_cleanse(passphrase.data(), passphrase.size());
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
