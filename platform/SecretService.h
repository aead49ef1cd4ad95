// The desktop's keyring: passwords kept by a Secret Service provider (GNOME
// Keyring, KWallet's Secret Service) on the session bus, through libsecret.
//
// A password put there is named by a random reference; our files then hold
// kKeyringPrefix and that reference in place of the protected password, so
// the keyring alone holds the password. Items carry the attributes
// application=quillbox and ref=<reference> in the default collection.
//
// A locked keyring is asked to unlock (the provider prompts the user); when
// it stays locked, storing fails with a clear reason and reading gives
// "locked" — nothing ever falls back to clear text.
//
// libsecret is loaded by the first call that needs the keyring (not by
// IsKeyringReference). Without it there is no provider: the key file is used,
// storing throws and reading gives "unavailable".
//
// Thread-safe (libsecret's synchronous calls; the reference cache is locked).
// The bus calls are bounded by D-Bus's own time-outs; an unlock prompt waits
// for the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kKeyringPrefix = "qbkr1:";
// How long the bus may take to say whether a provider is there.
inline constexpr int kSecretServiceProbeMs = 3000;

// Whether a Secret Service provider runs on the session bus (owns its name).
// False without a session bus address: nothing is launched.
bool SecretServicePresent();

enum class KeyringResult { Ok, NotFound, Locked, Unavailable };

struct KeyringRead {
    KeyringResult result = KeyringResult::Unavailable;
    std::string plain;
};

// Puts `plain` into the keyring and gives the text for our files (prefix and
// reference); the same password stored again in this process keeps its
// reference. Throws std::runtime_error with the reason when the keyring is
// locked or unreachable.
std::string KeyringStore(std::string_view plain);

// Reads the password a reference (prefix included) names.
KeyringRead KeyringLookup(std::string_view stored);

bool IsKeyringReference(std::string_view stored);

// Removes the keyring's passwords of this program (tests).
void KeyringClearForTests();
