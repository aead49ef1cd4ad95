#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <type_traits>

#define QB_OPENSSL_NO_REDIRECT
#include "platform/OpenSslLibrary.h"
#include "platform/SharedLibrary.h"

namespace {

constexpr const char* kLibraryName =
    "libssl.so.3";  // the ABI we are built against; brings libcrypto

// A stand-in for a function of the library that could not be loaded.
template <typename F>
struct Missing;
template <typename R, typename... A>
struct Missing<R (*)(A...)> {
    static R Call(A...) {
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

struct Loaded {
    OpenSslEntryPoints entry{};
    bool ok = false;
    std::string error;
};

Loaded Load() {
    Loaded loaded;
#define QB_OPENSSL_MISSING(name) loaded.entry.name = &Missing<decltype(&::name)>::Call;
    QB_OPENSSL_FUNCTIONS(QB_OPENSSL_MISSING)
#undef QB_OPENSSL_MISSING
    // Kept for the life of the process: contexts and streams may live until exit.
    void* library = OpenSharedLibrary(kLibraryName, "OpenSSL", loaded.error);
    if (library == nullptr) return loaded;
    OpenSslEntryPoints e{};
#define QB_OPENSSL_RESOLVE(name) \
    if (!ResolveSymbol(library, #name, e.name, "OpenSSL", loaded.error)) return loaded;
    QB_OPENSSL_FUNCTIONS(QB_OPENSSL_RESOLVE)
#undef QB_OPENSSL_RESOLVE
    loaded.entry = e;
    loaded.ok = true;
    return loaded;
}

const Loaded& Library() {
    static const Loaded loaded = Load();
    return loaded;
}

}  // namespace

const OpenSslEntryPoints& OpenSsl() { return Library().entry; }
bool OpenSslLoaded() { return Library().ok; }
std::string OpenSslLoadError() { return Library().error; }
