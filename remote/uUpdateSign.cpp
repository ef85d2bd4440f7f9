/*
 * Signs software updates with an Ed25519 key, checks such signatures, and keeps a record of the
 * release last taken at each place, so that an equal or lower one is refused. Signing and checking
 * cover the same bytes, the head from UpdateSignedHead followed by the file's content, so a change
 * to that head alters both sides at once. A caller can ask UpdateReleaseIsNewer early, checks the
 * received bytes with VerifyUpdate, and then hands the release it gave to TakeUpdateRelease. The
 * two release functions share the record file and touch it only while they hold TReleasesLock.
 */
#include "remote/uUpdateSign.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"
#include "remote/uRemoteEngine.h"

namespace kym {

namespace {
constexpr std::string_view kSignatureTitle = "kym update signature";
// Opens the signed bytes and is not the signature file's title. The verifier rebuilds the head
// from it, so changing it makes every signature made before fail.
constexpr std::string_view kSignedForm = "kym update 2";
constexpr size_t kEd25519SignatureSize = 64;
// The record holds a line per place updated; a record larger than this is no record of ours.
constexpr size_t kMaxReleasesRecord = 1 << 20;

struct TKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct TCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TCtx = std::unique_ptr<EVP_MD_CTX, TCtxFree>;

// Null when the file can't be opened or parsed, and also when it holds a key of another type:
// PEM_read_PUBKEY would deliver an RSA key just as well.
TKey ReadPublicKey(const AnsiString& file)
{
    FILE* f = fopen(file.c_str(), "re");
    if (f == nullptr)
        return nullptr;
    TKey key(PEM_read_PUBKEY(f, nullptr, nullptr, nullptr));
    fclose(f);
    if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}

// What OpenSSL's passphrase callback needs: the source, and whether it was asked at all.
struct TPassphraseAsk {
    const TPassphraseSource* Source = nullptr;
    // Asked and Given let ReadPrivateKey tell apart a file that is no readable key, a passphrase
    // that was needed but not supplied, and one that was supplied but did not work.
    bool Asked = false;
    bool Given = false;
};

// OpenSSL calls this only when the PEM block is encrypted. It expects the passphrase's length
// without a NUL; -1 says there is none and makes the read fail.
int GivePassphrase(char* buffer, int size, int, void* data)
{
    auto* ask = static_cast<TPassphraseAsk*>(data);
    ask->Asked = true;
    std::string passphrase;
    if (ask->Source == nullptr || !*ask->Source || !(*ask->Source)(passphrase))
        return -1;
    ask->Given = true;
    // A passphrase too long for OpenSSL's buffer is refused, not cut, since a shortened one would
    // be a different passphrase. Given is already set, so the operator reads that it does not open
    // the key.
    if (passphrase.size() > size_t(size))
        return -1;
    memcpy(buffer, passphrase.data(), passphrase.size());
    OPENSSL_cleanse(passphrase.data(), passphrase.size());
    return int(passphrase.size());
}

// The private key, as ssh takes one: refused when others may read it or another user owns it.
TKey ReadPrivateKey(const AnsiString& file, const TPassphraseSource& passphrase, AnsiString& error)
{
    FILE* f = fopen(file.c_str(), "re");
    if (f == nullptr) {
        error = "the private key can't be opened: " + file;
        return nullptr;
    }
    // The checks look at the open stream, not at the path, so the file checked is the file read
    // even if the name is switched in between.
    struct stat st {};
    // fopen can open a directory for reading, so the type has to be tested separately.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        error = "the private key is no file: " + file;
        return nullptr;
    }
    // A single bit for group or others is enough to refuse: 0640 & 077 gives 040, while 0600 and
    // 0400 give 0. This stands before the first read of the key's content.
    if ((st.st_mode & 077) != 0 || st.st_uid != geteuid()) {
        fclose(f);
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        error = (st.st_uid != geteuid() ? AnsiString("UNPROTECTED PRIVATE KEY FILE: ") + file +
                                              " belongs to another user; it must be yours and readable by you only"
                                        : AnsiString("UNPROTECTED PRIVATE KEY FILE: permissions ") + mode + " for " +
                                              file + " are too open; it must be readable by its owner only (chmod 600 " +
                                              file + ")") +
                ". The key was not used.";
        return nullptr;
    }
    TPassphraseAsk ask{&passphrase};
    TKey key(PEM_read_PrivateKey(f, nullptr, GivePassphrase, &ask));
    fclose(f);
    if (!key) {
        // An unencrypted PEM never reaches the callback, so a failure without Asked lies in the
        // file itself.
        if (!ask.Asked)
            error = "no private key could be read from " + file;
        else if (!ask.Given)
            error = "the private key " + file + " is protected by a passphrase and none was given";
        else
            error = "the passphrase does not open the private key " + file;
        return nullptr;
    }
    if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        error = "the private key in " + file + " is no Ed25519 key";
        return nullptr;
    }
    return key;
}

// Creates the file anew (never over an existing one) with the given mode and writes the key.
bool WriteKeyFile(const AnsiString& file, mode_t mode, EVP_PKEY* key, bool priv)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    // Nothing is removed on this path: a file already standing there was not made by this call.
    // The later failures do remove what was created.
    if (fd < 0)
        return false;
    // The umask may have taken bits from the mode given to open, for instance the read bits for
    // others on the public key.
    fchmod(fd, mode);
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
        unlink(file.c_str());
        return false;
    }
    // No cipher is passed, so the private key is written without a passphrase and SignUpdateFile
    // can read it without asking for one.
    bool ok = priv ? PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                   : PEM_write_PUBKEY(f, key) == 1;
    // fclose stands first so that it runs even after a failed write. It also flushes the buffer,
    // so a full disk may show only here.
    ok = fclose(f) == 0 && ok;
    if (!ok)
        unlink(file.c_str());
    return ok;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Through unsigned char, because a signed byte of 0x80 or more would be negative and index
    // before the digits.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Lower case only, as Hex writes it; a signature file with upper-case digits is refused.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The next line of the text (without its LF), or false at the end.
bool NextLine(std::string_view& text, std::string_view& line)
{
    if (text.empty())
        return false;
    // A last line without LF still counts, and an LF at the very end opens no further line: "a\n"
    // gives one line, "a\n\nb" gives three, the middle one empty.
    const size_t lf = text.find('\n');
    line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    return true;
}

// Checks the signature of an update file without reading the file into memory: the file is
// mapped read-only right after the page(s) that end with the signed head, so that the signed
// message lies in one piece. Files of 4 GiB or more are refused.
bool VerifyMapped(const AnsiString& publicKeyFile, int fd, const std::string& head, const std::string& signature)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size >= (int64_t(1) << 32))
        return false;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // The head's size rounded up to whole pages, since a file can be mapped only at a page
    // boundary. For ".\kym" and release 7 the head has 13 + 2 + 6 = 21 bytes; with pages of 4096,
    // lead is 4096 and the message starts at base + 4075.
    const size_t lead = (head.size() + page - 1) / page * page;
    const size_t size = size_t(st.st_size);
    // One reservation covers both parts. MAP_FIXED below then replaces its tail with the file,
    // which keeps the two adjacent and can't hit another mapping of the process.
    char* base = static_cast<char*>(
        mmap(nullptr, lead + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED)
        return false;
    // A mapping of length 0 fails, so an empty file skips it and the message is the head alone.
    bool ok = size == 0 || mmap(base + lead, size, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    if (ok) {
        // The head ends exactly where the file's pages begin. It is written to the private
        // anonymous pages; those of the file are mapped without write access.
        char* message = base + lead - head.size();
        memcpy(message, head.data(), head.size());
        ok = VerifyUpdateMessage(publicKeyFile, reinterpret_cast<const unsigned char*>(message), head.size() + size,
                                 signature);
    }
    munmap(base, lead + size);
    return ok;
}

// ---- the record of releases taken

using TReleaseEntries = std::vector<std::pair<uint64_t, AnsiString>>;

// Places are kept as the unit matches names: without regard to case.
AnsiString PlaceKey(const AnsiString& storedTarget)
{
    // Only the record folds case. The signed head keeps the name as given, so there a different
    // case means a different message.
    return AnsiLowerCase(storedTarget);
}

AnsiString ReleasesFile()
{
    return DataRoot() + kUpdateReleasesFile;
}

// The record's lines read into release and place; false when it is there but can't be read
// (then nothing may pass: an unreadable record must not let an old release in).
bool ReadReleases(TReleaseEntries& entries)
{
    entries.clear();
    const int fd = ::open(ReleasesFile().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A missing record means that nothing was taken yet and leaves entries empty. Other errors,
    // such as a symbolic link stopped by O_NOFOLLOW, count as unreadable.
    if (fd < 0)
        return errno == ENOENT;
    std::string text;
    char buffer[65536];
    ssize_t n;
    // The bound is tested after each read, so text can pass it by at most one buffer before the
    // loop ends and the test below refuses the record.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxReleasesRecord)
        text.append(buffer, size_t(n));
    ::close(fd);
    if (n < 0 || text.size() > kMaxReleasesRecord)
        return false;
    std::string_view rest(text), line;
    while (NextLine(rest, line)) {
        // Only the first space separates, so a place may contain spaces itself: "12 .\my file"
        // gives 12 and ".\my file". A single malformed line, even a blank one, makes the whole
        // record unreadable.
        const size_t space = line.find(' ');
        uint64_t release = 0;
        if (space == std::string_view::npos || !ParseUpdateRelease(line.substr(0, space), release))
            return false;
        entries.emplace_back(release, AnsiString(line.substr(space + 1)));
    }
    return true;
}

// The record written anew beside the old one, synced, and not yet in its place: renamed over
// the old one once what it records is true (Commit), removed otherwise. A crash leaves the old
// record or the new one, never a part.
class TNewReleases {
public:
    explicit TNewReleases(const TReleaseEntries& entries)
    {
        std::string text;
        for (const auto& [release, place] : entries)
            text += std::to_string(release) + " " + place + "\n";
        // In the same folder as the record, because rename replaces a file in one step only within
        // one file system. mkostemp puts the final name into FName itself.
        FName = ReleasesFile() + ".XXXXXX";
        const int fd = mkostemp(FName.data(), O_CLOEXEC);
        if (fd < 0) {
            // An empty name tells the destructor that there is no file to remove.
            FName.clear();
            return;
        }
        bool ok = fchmod(fd, 0644) == 0;
        // write may take only part of the text, so the loop continues from done; a result of 0 or
        // less ends it as a failure.
        for (size_t done = 0; ok && done < text.size();) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            ok = n > 0;
            done += ok ? size_t(n) : 0;
        }
        // The content has to reach the disk before Commit renames the file, or a crash could leave
        // the record's name on incomplete data. Both fsync and close run whatever ok holds, so the
        // descriptor is released after a failure too.
        ok = fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        FWritten = ok;
    }
    ~TNewReleases()
    {
        if (!FName.empty())
            unlink(FName.c_str());
    }
    TNewReleases(const TNewReleases&) = delete;
    TNewReleases& operator=(const TNewReleases&) = delete;

    bool Written() const { return FWritten; }
    bool Commit()
    {
        if (!FWritten || rename(FName.c_str(), ReleasesFile().c_str()) != 0)
            return false;
        // The temporary name no longer exists after the rename; clearing it keeps the destructor
        // from unlinking anything.
        FName.clear();
        return true;
    }

private:
    std::string FName;
    bool FWritten = false;
};

// Sessions of this process and other processes serving the same data root take their turn
// at the record.
class TReleasesLock {
public:
    // The mutex is taken first and, being a member, released only after the destructor body has
    // closed the folder. It is not recursive: a thread that holds this lock must not create a
    // second one.
    TReleasesLock() : FGuard(Mutex())
    {
        // The lock sits on the folder and not on the record, since Commit puts a new file in the
        // record's place: a lock on the old file would not hold back a process that opens the new
        // one.
        FFolder = ::open(DataRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (FFolder >= 0)
            flock(FFolder, LOCK_EX);
    }
    ~TReleasesLock()
    {
        // Closing the descriptor also gives up the flock.
        if (FFolder >= 0)
            ::close(FFolder);
    }
    TReleasesLock(const TReleasesLock&) = delete;
    TReleasesLock& operator=(const TReleasesLock&) = delete;

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    std::lock_guard<std::mutex> FGuard;
    int FFolder = -1;
};
// The record read and the place's entry found (entries.end() when none): true when `release`
// is higher than the one taken there; a refusal is logged. The caller holds the lock.
bool FindNewer(TReleaseEntries& entries, const AnsiString& storedTarget, uint64_t release,
               TReleaseEntries::iterator& found)
{
    if (!ReadReleases(entries)) {
        LogRefusal("Remote: update refused, the record of the releases taken can't be read: " + ReleasesFile());
        return false;
    }
    const AnsiString place = PlaceKey(storedTarget);
    found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.second == place; });
    // Equal counts as taken already: with 5 recorded, 5 is refused and 6 passes. The iterator
    // points into entries and stays valid only until the caller adds to them.
    if (found != entries.end() && release <= found->first) {
        LogRefusal("Remote: update refused, release " + std::to_string(release) + " of " + storedTarget +
                   " is not newer than release " + std::to_string(found->first) + " taken there before");
        return false;
    }
    return true;
}
} // namespace

bool ParseUpdateRelease(std::string_view text, uint64_t& release)
{
    release = 0;
    // Eighteen digits reach exactly up to kMaxUpdateRelease, so the sum below can't overflow 64
    // bits. Leading zeros are accepted, "007" being 7; after a false result the value in release
    // means nothing.
    if (text.empty() || text.size() > 18)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        release = release * 10 + uint64_t(c - '0');
    }
    return release >= 1 && release <= kMaxUpdateRelease;
}

std::string FormatUpdateSignature(const TUpdateSignature& signature)
{
    return std::string(kSignatureTitle) + "\nrelease " + std::to_string(signature.Release) + "\ned25519 " +
           Hex(signature.Signature) + "\n";
}

bool ParseUpdateSignature(std::string_view text, TUpdateSignature& signature)
{
    signature = TUpdateSignature{};
    std::string_view title, release, sig;
    // Exactly three lines: text after the third refuses the file, while the LF that ends the third
    // may be missing.
    if (!NextLine(text, title) || !NextLine(text, release) || !NextLine(text, sig) || !text.empty())
        return false;
    if (title != kSignatureTitle || !release.starts_with("release ") || !sig.starts_with("ed25519 "))
        return false;
    // Both prefixes, "release " and "ed25519 ", are 8 characters long, hence the two cuts at 8.
    if (!ParseUpdateRelease(release.substr(8), signature.Release))
        return false;
    const std::string_view hex = sig.substr(8);
    // 128 digits for 64 bytes. Testing this first also keeps hex[i + 1] within range in the loop.
    if (hex.size() != 2 * kEd25519SignatureSize)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        signature.Signature += char(high * 16 + low);
    }
    return true;
}

std::string UpdateSignedHead(const AnsiString& storedTarget, uint64_t release)
{
    std::string head(kSignedForm);
    // The NULs mark where each field ends, so digits can't move between the release and the name
    // and still give the same bytes.
    head += '\0';
    head += std::to_string(release);
    head += '\0';
    head += storedTarget;
    head += '\0';
    return head;
}

// Copies the whole file behind the head, which suits signing; VerifyMapped gets the same layout
// without the copy.
std::string UpdateSignedMessage(const AnsiString& storedTarget, uint64_t release, const std::string& bytes)
{
    return UpdateSignedHead(storedTarget, release) + bytes;
}

bool VerifyUpdateMessage(const AnsiString& publicKeyFile, const unsigned char* message, size_t size,
                         const std::string& signature)
{
    TKey key = publicKeyFile.empty() ? nullptr : ReadPublicKey(publicKeyFile);
    TCtx ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest argument stays null. It also works in one
    // call over the complete message, which is why the callers must supply it in one piece.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match; a mismatch gives 0 and errors may be negative, so a test for non-zero
    // would accept them.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            message, size) == 1;
}

std::string SignUpdateFile(const AnsiString& privateKeyFile, const AnsiString& storedTarget, uint64_t release,
                           const std::string& bytes, AnsiString& error, const TPassphraseSource& passphrase)
{
    // Refused before the key is opened, as ParseUpdateRelease would reject a signature file with
    // such a number anyway.
    if (release < 1 || release > kMaxUpdateRelease) {
        error = "no release number (1 to " + std::to_string(kMaxUpdateRelease) + ")";
        return {};
    }
    TKey key = ReadPrivateKey(privateKeyFile, passphrase, error);
    if (!key)
        return {};
    TCtx ctx(EVP_MD_CTX_new());
    const std::string message = UpdateSignedMessage(storedTarget, release, bytes);
    // The first EVP_DigestSign, with a null buffer, only reports the size needed; the second one
    // signs and sets the size used.
    size_t size = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        error = "signing failed";
        return {};
    }
    TUpdateSignature signature{release, std::string(size, '\0')};
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.Signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        error = "signing failed";
        return {};
    }
    signature.Signature.resize(size);
    return FormatUpdateSignature(signature);
}

bool MakeUpdateKeyPair(const AnsiString& privateKeyFile, const AnsiString& publicKeyFile, AnsiString& error)
{
    EVP_PKEY* made = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                               EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1) {
        error = "no key pair could be made";
        return false;
    }
    TKey key(made);
    if (!WriteKeyFile(privateKeyFile, 0600, key.get(), true)) {
        error = "the private key file can't be made (does it exist already?): " + privateKeyFile;
        return false;
    }
    if (!WriteKeyFile(publicKeyFile, 0644, key.get(), false)) {
        // Without its public half the new private key is removed again; left in place, it would
        // make the next attempt fail on the existing file.
        unlink(privateKeyFile.c_str());
        error = "the public key file can't be made (does it exist already?): " + publicKeyFile;
        return false;
    }
    return true;
}

bool VerifyUpdate(const AnsiString& publicKeyFile, int fd, const AnsiString& storedTarget,
                  const std::string& signatureFile, uint64_t& release)
{
    release = 0;
    TUpdateSignature signature;
    if (!ParseUpdateSignature(signatureFile, signature)) {
        LogRefusal("Remote: update refused, its signature file carries no release (signatures of an older form are "
                   "no longer taken: sign it again with kymupdatekey sign --release N): " +
                   storedTarget);
        return false;
    }
    // The record keeps one place per line, so a name with a line break would turn into two lines
    // there.
    if (storedTarget.find_first_of("\r\n") != AnsiString::npos) {
        LogRefusal("Remote: update refused, a line break in its name");
        return false;
    }
    // The head is rebuilt with the release that the signature file names. If that number was
    // altered after signing, the head differs and the check fails.
    if (!VerifyMapped(publicKeyFile, fd, UpdateSignedHead(storedTarget, signature.Release), signature.Signature)) {
        LogRefusal("Remote: update refused, its signature of release " + std::to_string(signature.Release) +
                   " does not verify with the update key: " + storedTarget);
        return false;
    }
    release = signature.Release;
    return true;
}

TReleaseTaking TakeUpdateRelease(const AnsiString& storedTarget, uint64_t release, const std::function<bool()>& stage)
{
    // Declared first and so destroyed last: an uncommitted temporary file is removed while the
    // lock is still held.
    TReleasesLock lock;
    TReleaseEntries entries;
    TReleaseEntries::iterator found;
    if (!FindNewer(entries, storedTarget, release, found))
        return TReleaseTaking::Refused;
    // The existing line is raised instead of adding a second one for the place: "5 .\kym" becomes
    // "6 .\kym" when 6 is taken.
    if (found != entries.end())
        found->first = release;
    else
        entries.emplace_back(release, PlaceKey(storedTarget));
    // The new record is complete on disk before stage runs, so a full disk shows up while nothing
    // is staged yet. Only the rename remains for afterwards.
    TNewReleases record(entries);
    if (!record.Written()) {
        LogRefusal("Remote: update not stored, its release can't be recorded: " + ReleasesFile());
        return TReleaseTaking::NotStaged;
    }
    // stage runs under the lock and must not call TakeUpdateRelease or UpdateReleaseIsNewer, which
    // would wait for the same mutex. When it returns false, the destructor of record discards the
    // new file.
    if (!stage())
        return TReleaseTaking::NotStaged;
    if (!record.Commit()) {
        LogRefusal("Remote: update not stored, its release can't be recorded: " + ReleasesFile());
        return TReleaseTaking::NotStaged;
    }
    return TReleaseTaking::Taken;
}

bool UpdateReleaseIsNewer(const AnsiString& storedTarget, uint64_t release)
{
    // The lock ends with this call, so another session may take a release right after it; the
    // answer serves only to turn an update away early.
    TReleasesLock lock;
    TReleaseEntries entries;
    TReleaseEntries::iterator found;
    return FindNewer(entries, storedTarget, release, found);
}

} // namespace kym
