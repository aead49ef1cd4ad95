// Protected secrets: passwords kept in our files are never stored in the clear.
//
// Two back ends, chosen at start or when first needed (ChooseSecretBackend,
// ChooseSecretBackendOnFirstUse): the desktop's keyring
// (platform/SecretService.h) when a Secret Service provider is on the session
// bus, our files then holding a reference; else the key file below. Values
// of either form open whichever back end is in use, and a value that cannot
// be opened here is written back as it was, so moving between the two loses
// no password.
//
// A protected value is the prefix kProtectedPrefix followed by Base64 of a
// random nonce and a libsodium secretbox of the secret, under a random
// per-user key kept in $XDG_CONFIG_HOME/quillbox/secret.key (~/.config when
// unset), created with mode 0600 on first use.
//
// Thread-safe: the key is loaded once under a lock.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view kProtectedPrefix = "qbsec1:";

enum class SecretBackend { KeyFile, Keyring };
// The keyring when a provider is present, unless QUILLBOX_SECRETS=keyfile.
SecretBackend ChooseSecretBackend();
// The same choice, made when a secret is first stored or the back end is
// asked for: asking about a provider loads libsecret, which a run that
// stores no password and reads no keyring reference never needs.
void ChooseSecretBackendOnFirstUse();
void UseSecretBackend(SecretBackend backend);
SecretBackend CurrentSecretBackend();

// The stored form of `plain` in the current back end: a keyring reference or
// the protected value. The empty secret stays empty; a text that already is a
// stored form stays as it is. Throws std::runtime_error with the reason when
// no key can be read or created, or the keyring is locked or unreachable.
std::string ProtectSecret(std::string_view plain);

// The secret a stored value holds: a value without the prefix, or one that
// does not open with this user's key, is taken as the plain secret itself.
std::string UnprotectSecret(std::string_view stored);

bool IsProtectedSecret(std::string_view stored);

// A stored value opened for use. A well-formed protected value that cannot
// be opened is not a password anybody typed: it must never be sent.
enum class SecretProblem {
    None,
    KeyMissing,
    DoesNotOpen,
    KeyringLocked,       // the keyring stayed locked when asked to unlock
    KeyringMissing,      // the keyring holds no password of that reference
    KeyringUnavailable,  // no keyring on the session bus now
};
struct OpenedSecret {
    std::string plain;  // the secret; empty when there is a problem
    SecretProblem problem = SecretProblem::None;
};
// As UnprotectSecret, except that a protected value (prefix, then a sealed
// box of a possible size) that does not open gives a problem instead of
// itself: keyMissing when the key file does not exist; a keyring reference
// that gives no password says why.
OpenedSecret OpenSecret(std::string_view stored);

// Tests point the key file elsewhere; empty restores the default place.
void SetSecretKeyPathForTests(std::string path);
