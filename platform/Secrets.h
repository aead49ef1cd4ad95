// Protected secrets: passwords kept in our files are never stored in the clear.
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

// The protected form of `plain`. The empty secret stays empty. Throws
// std::runtime_error when no key can be read or created.
std::string ProtectSecret(std::string_view plain);

// The secret a stored value holds: a value without the prefix, or one that
// does not open with this user's key, is taken as the plain secret itself.
std::string UnprotectSecret(std::string_view stored);

bool IsProtectedSecret(std::string_view stored);

// A stored value opened for use. A well-formed protected value that cannot
// be opened is not a password anybody typed: it must never be sent.
enum class SecretProblem { none, keyMissing, doesNotOpen };
struct OpenedSecret {
    std::string plain;  // the secret; empty when there is a problem
    SecretProblem problem = SecretProblem::none;
};
// As UnprotectSecret, except that a protected value (prefix, then a sealed
// box of a possible size) that does not open gives a problem instead of
// itself: keyMissing when the key file does not exist.
OpenedSecret OpenSecret(std::string_view stored);

// Tests point the key file elsewhere; empty restores the default place.
void SetSecretKeyPathForTests(std::string path);
