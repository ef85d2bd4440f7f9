#include "remote/uUpdateSign.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace kym {

namespace {
struct TKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct TCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TCtx = std::unique_ptr<EVP_MD_CTX, TCtxFree>;

TKey ReadKey(const AnsiString& file, bool priv)
{
    FILE* f = fopen(file.c_str(), "r");
    if (f == nullptr)
        return nullptr;
    TKey key(priv ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : PEM_read_PUBKEY(f, nullptr, nullptr, nullptr));
    fclose(f);
    if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}

// Creates the file anew (never over an existing one) with the given mode and writes the key.
bool WriteKeyFile(const AnsiString& file, mode_t mode, EVP_PKEY* key, bool priv)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return false;
    fchmod(fd, mode);
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
        unlink(file.c_str());
        return false;
    }
    bool ok = priv ? PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                   : PEM_write_PUBKEY(f, key) == 1;
    ok = fclose(f) == 0 && ok;
    if (!ok)
        unlink(file.c_str());
    return ok;
}
} // namespace

std::string UpdateSignedMessage(const AnsiString& storedTarget, const std::string& bytes)
{
    std::string message;
    message.reserve(storedTarget.size() + 1 + bytes.size());
    message += storedTarget;
    message += '\0';
    message += bytes;
    return message;
}

bool VerifyUpdateMessage(const AnsiString& publicKeyFile, const unsigned char* message, size_t size,
                         const std::string& signature)
{
    TKey key = publicKeyFile.empty() ? nullptr : ReadKey(publicKeyFile, false);
    TCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            message, size) == 1;
}

bool VerifyUpdateBytes(const AnsiString& publicKeyFile, const AnsiString& storedTarget, const std::string& bytes,
                       const std::string& signature)
{
    const std::string message = UpdateSignedMessage(storedTarget, bytes);
    return VerifyUpdateMessage(publicKeyFile, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                               signature);
}

std::string SignUpdateBytes(const AnsiString& privateKeyFile, const AnsiString& storedTarget,
                            const std::string& bytes, AnsiString& error)
{
    TKey key = ReadKey(privateKeyFile, true);
    if (!key) {
        error = "no Ed25519 private key could be read from " + privateKeyFile;
        return {};
    }
    TCtx ctx(EVP_MD_CTX_new());
    const std::string message = UpdateSignedMessage(storedTarget, bytes);
    size_t size = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        error = "signing failed";
        return {};
    }
    std::string signature(size, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        error = "signing failed";
        return {};
    }
    signature.resize(size);
    return signature;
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
        unlink(privateKeyFile.c_str());
        error = "the public key file can't be made (does it exist already?): " + publicKeyFile;
        return false;
    }
    return true;
}

} // namespace kym
