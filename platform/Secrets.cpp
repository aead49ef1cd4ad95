/*
 * Turns a password into text that can sit in a settings file, and back again. Storing goes by the
 * back end in use: ProtectSecret hands the password to the keyring or seals it under the per-user
 * key from GetKey. Opening goes by the prefix of the stored text alone, so either form opens under
 * either back end. The key cache and the back-end choice each have their own mutex, and no path
 * here holds both at once.
 */
#include "platform/Secrets.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/Files.h"
#include "platform/SecretService.h"

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::mutex keyMutex;
std::string keyPathOverride;   // guarded by keyMutex
std::string loadedKeyPath;     // guarded by keyMutex; the path `loadedKey` came from
std::optional<Key> loadedKey;  // guarded by keyMutex

// The result is kept, so after a failed start every later call throws too. GetKey runs this before
// it touches a key.
void InitSodium() {
    static const int result = sodium_init();  // thread-safe, runs once
    if (result < 0) throw std::runtime_error("The libsodium library could not be initialised");
}

// A relative XDG_CONFIG_HOME is ignored. HOME comes next, and the password database serves when
// HOME is unset or empty. With XDG_CONFIG_HOME=/home/u/cfg the key is
// /home/u/cfg/quillbox/secret.key.
std::string DefaultKeyPath() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw != nullptr ? pw->pw_dir : "";
        }
        base = std::string(home) + "/.config";
    }
    return base + "/quillbox/secret.key";
}

// The caller must hold keyMutex, since this reads keyPathOverride.
std::string KeyPathLocked() { return keyPathOverride.empty() ? DefaultKeyPath() : keyPathOverride; }

// mkdir -p of the key's folder; the folders we create are private (0700).
void MakeFolders(const std::string& path) {
    // The search starts at 1 to skip the root slash, and what follows the last slash is never
    // made: /a/b/secret.key creates /a, then /a/b.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("Unable to create the folder " + folder + ": " +
                                     std::strerror(errno));
        }
    }
}

// A missing key and a damaged one are kept apart: GetKey may create a key when this gives nothing,
// while a wrong size throws before any creation is tried.
std::optional<Key> ReadKey(const std::string& path) {
    std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) return std::nullopt;
    if (bytes->size() != crypto_secretbox_KEYBYTES) {
        // Never replace a damaged key: every stored secret would be lost with it.
        throw std::runtime_error("The secret key file " + path + " is damaged (wrong size)");
    }
    Key key;
    std::memcpy(key.data(), bytes->data(), key.size());
    return key;
}

// A new random key, published with link() so that two processes starting at
// once end up with the same key: the loser reads the winner's file.
Key CreateKey(const std::string& path) {
    MakeFolders(path);
    Key key;
    crypto_secretbox_keygen(key.data());
    // The temporary file sits beside the final one because link() cannot cross file systems.
    std::string pattern = path + ".tmpXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());  // mode 0600
    if (fd < 0) {
        throw std::runtime_error("Unable to create the secret key file " + path + ": " +
                                 std::strerror(errno));
    }
    // The bytes are synced before link() gives them their final name, so no reader finds a
    // half-written key there. A short write counts as a failure.
    bool written =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    // close() stands first in the condition so that the descriptor is released even after a failed
    // write.
    written = ::close(fd) == 0 && written;
    int err = 0;
    // The error is saved here because the unlink below may overwrite errno. A failed write skips
    // link() and is reported as EIO.
    if (!written || ::link(name.data(), path.c_str()) != 0) err = written ? errno : EIO;
    ::unlink(name.data());
    // Another process published its key first, so ours is dropped. Should that file be gone again
    // by now, the error below is thrown.
    if (err == EEXIST) {
        if (std::optional<Key> theirs = ReadKey(path)) return *theirs;
    }
    if (err != 0) {
        throw std::runtime_error("Unable to create the secret key file " + path + ": " +
                                 std::strerror(err));
    }
    return key;
}

// The key of the current key path; created only when `create` is set.
std::optional<Key> GetKey(bool create) {
    InitSodium();
    std::lock_guard<std::mutex> lock(keyMutex);
    std::string path = KeyPathLocked();
    // The path is worked out on each call, so a changed environment or override leads to a fresh
    // read. While it stays the same, the cached key is used without looking at the file.
    if (loadedKey && loadedKeyPath == path) return loadedKey;
    std::optional<Key> key = ReadKey(path);
    if (!key && create) key = CreateKey(path);
    // Only a key that was found is remembered; after a miss the next call looks at the file again.
    if (key) {
        loadedKey = key;
        loadedKeyPath = path;
    }
    return key;
}

}  // namespace

// substr shortens itself to the text there is, so a value shorter than the prefix compares unequal
// and does not throw.
bool IsProtectedSecret(std::string_view stored) {
    return stored.substr(0, kProtectedPrefix.size()) == kProtectedPrefix;
}

namespace {
std::mutex backendMutex;
SecretBackend backend = SecretBackend::KeyFile;  // guarded by backendMutex
bool backendDeferred = false;                    // guarded by backendMutex: choose on first use

// The caller must hold backendMutex. With "keyfile" the provider is not even asked about; any
// other value, or none, leaves the choice to the probe, and other threads wait on the lock
// meanwhile.
SecretBackend ChooseLocked() {
    const char* forced = std::getenv("QUILLBOX_SECRETS");
    const std::string_view want = forced ? forced : "";
    const bool keyring = want != "keyfile" && SecretServicePresent();
    backend = keyring ? SecretBackend::Keyring : SecretBackend::KeyFile;
    backendDeferred = false;
    return backend;
}
}  // namespace

// Clearing the deferral keeps a later CurrentSecretBackend from replacing this explicit choice
// with a probed one.
void UseSecretBackend(SecretBackend chosen) {
    std::lock_guard lock(backendMutex);
    backend = chosen;
    backendDeferred = false;
}

// After a deferral the first call makes the choice and pays for the probe; later calls return what
// it settled on.
SecretBackend CurrentSecretBackend() {
    std::lock_guard lock(backendMutex);
    return backendDeferred ? ChooseLocked() : backend;
}

SecretBackend ChooseSecretBackend() {
    std::lock_guard lock(backendMutex);
    return ChooseLocked();
}

void ChooseSecretBackendOnFirstUse() {
    std::lock_guard lock(backendMutex);
    backendDeferred = true;
}

std::string ProtectSecret(std::string_view plain) {
    if (plain.empty()) return {};
    // A value that is already a stored form (one that could not be opened
    // here) is kept as it is, so no password is lost between back ends.
    if (IsKeyringReference(plain) || IsProtectedSecret(plain)) return std::string(plain);
    if (CurrentSecretBackend() == SecretBackend::Keyring) return KeyringStore(plain);
    // With `create` set this gives a key or throws, so the dereference below is sound. It also
    // initialises libsodium before the random nonce is drawn.
    std::optional<Key> key = GetKey(true);
    // Laid out as nonce, then authentication tag and ciphertext. An 8-byte password takes 24 + 16
    // + 8 = 48 bytes, which become 64 Base64 characters after the prefix.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      plain.size());
    unsigned char* nonce = sealed.data();
    // Each call needs a fresh nonce, as repeating one under the same key would break the cipher's
    // secrecy. The same password therefore gives a different text each time.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key->data());
    // The length includes the closing NUL, which lets the buffer be appended as a C string below.
    std::vector<char> base64(
        sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(base64.data(), base64.size(), sealed.data(), sealed.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return std::string(kProtectedPrefix) + base64.data();
}

namespace {

// The sealed box of a protected value, or nothing when the text after the
// prefix cannot be one (so it reads as a plain secret).
std::optional<std::vector<unsigned char>> SealedBox(std::string_view stored) {
    if (!IsProtectedSecret(stored)) return std::nullopt;
    std::string_view text = stored.substr(kProtectedPrefix.size());
    if (text.empty()) return std::nullopt;
    std::vector<unsigned char> sealed(text.size());  // Base64 never grows when decoded
    size_t sealedSize = 0;
    // With no characters to ignore and no end pointer, the whole text must be Base64; a stray
    // space or newline fails it. The minimum of 40 bytes, nonce plus tag, keeps the subtractions
    // in OpenBox from wrapping round.
    if (sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr,
                          &sealedSize, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        sealedSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    sealed.resize(sealedSize);
    return sealed;
}

// `sealed` must have passed SealedBox. For 48 bytes the box is 24 long and the secret 8. The tag
// is checked on opening, so a changed byte or another key gives nothing rather than garbage.
std::optional<std::string> OpenBox(const std::vector<unsigned char>& sealed, const Key& key) {
    const unsigned char* nonce = sealed.data();
    const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
    const size_t boxSize = sealed.size() - crypto_secretbox_NONCEBYTES;
    std::string plain(boxSize - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, boxSize,
                                   nonce, key.data()) != 0) {
        return std::nullopt;
    }
    return plain;
}

// A damaged key file gives nothing here instead of an exception; OpenSecret then tells it from a
// missing one with KeyFileExists.
std::optional<Key> ExistingKey() {
    try {
        return GetKey(false);  // without a key nothing could open: no need to create one
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Takes keyMutex itself, so it must not be called with that lock held.
bool KeyFileExists() {
    InitSodium();
    std::lock_guard<std::mutex> lock(keyMutex);
    return FileExists(KeyPathLocked());
}

}  // namespace

// Whatever fails to open comes back unchanged, and ProtectSecret passes such a text through as it
// is, so loading and saving again keeps the stored value.
std::string UnprotectSecret(std::string_view stored) {
    if (IsKeyringReference(stored)) {
        OpenedSecret opened = OpenSecret(stored);
        return opened.problem == SecretProblem::None ? std::move(opened.plain)
                                                     : std::string(stored);
    }
    const std::optional<std::vector<unsigned char>> sealed = SealedBox(stored);
    if (!sealed) return std::string(stored);
    const std::optional<Key> key = ExistingKey();
    if (!key) return std::string(stored);
    std::optional<std::string> plain = OpenBox(*sealed, *key);
    return plain ? std::move(*plain) : std::string(stored);
}

OpenedSecret OpenSecret(std::string_view stored) {
    if (IsKeyringReference(stored)) {
        // Never looked up without a provider: libsecret would start a bus.
        if (!SecretServicePresent()) return {{}, SecretProblem::KeyringUnavailable};
        KeyringRead read = KeyringLookup(stored);
        switch (read.result) {
            case KeyringResult::Ok: return {std::move(read.plain), SecretProblem::None};
            case KeyringResult::Locked: return {{}, SecretProblem::KeyringLocked};
            case KeyringResult::NotFound: return {{}, SecretProblem::KeyringMissing};
            case KeyringResult::Unavailable: break;
        }
        return {{}, SecretProblem::KeyringUnavailable};
    }
    const std::optional<std::vector<unsigned char>> sealed = SealedBox(stored);
    // Text without the prefix, or with a prefix but no possible box after it, counts as a plain
    // secret and not as a problem.
    if (!sealed) return {std::string(stored), SecretProblem::None};
    const std::optional<Key> key = ExistingKey();
    // No usable key although the file exists means that it could not be loaded, for instance
    // because its size is wrong.
    if (!key) return {{}, KeyFileExists() ? SecretProblem::DoesNotOpen : SecretProblem::KeyMissing};
    std::optional<std::string> plain = OpenBox(*sealed, *key);
    if (!plain) return {{}, SecretProblem::DoesNotOpen};
    return {std::move(*plain), SecretProblem::None};
}

// Dropping the cached key makes the next GetKey read from the new place.
void SetSecretKeyPathForTests(std::string path) {
    std::lock_guard<std::mutex> lock(keyMutex);
    keyPathOverride = std::move(path);
    loadedKey.reset();
    loadedKeyPath.clear();
}
