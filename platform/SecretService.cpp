#include "platform/SecretService.h"
#include "platform/SharedLibrary.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// libsecret and the GLib, GObject and GIO it brings are loaded when a
// keyring is first asked about rather than when the program starts: the four
// libraries cost a command-line start more than all of its own work, and a
// list without keyring passwords never needs them. The GLib functions are
// found through libsecret's own dependencies, so they are the ones it uses.
constexpr const char* kLibraryName = "libsecret-1.so.0";  // the ABI we are built against

// The list stays packed as written.
// clang-format off
#define QB_SECRET_FUNCTIONS(X)                                                                  \
    X(g_bus_get_sync) X(g_dbus_connection_call_sync) X(g_error_free) X(g_hash_table_insert)     \
    X(g_hash_table_new) X(g_hash_table_unref) X(g_list_free_full) X(g_object_unref)             \
    X(g_str_equal) X(g_str_hash) X(g_variant_get) X(g_variant_is_of_type) X(g_variant_new)      \
    X(g_variant_unref) X(secret_item_get_locked) X(secret_item_get_secret)                      \
    X(secret_password_clearv_sync) X(secret_password_storev_sync) X(secret_service_get_sync)    \
    X(secret_service_search_sync) X(secret_value_get) X(secret_value_unref)
// clang-format on

struct SecretEntryPoints {
#define QB_SECRET_FIELD(name) decltype(&::name) name = nullptr;
    QB_SECRET_FUNCTIONS(QB_SECRET_FIELD)
#undef QB_SECRET_FIELD
};

struct Loaded {
    SecretEntryPoints entry;
    bool ok = false;
    std::string error;
};

Loaded Load() {
    Loaded loaded;
    // Kept for the life of the process: GLib cannot be unloaded once running.
    void* library = OpenSharedLibrary(kLibraryName, "libsecret", loaded.error);
    if (library == nullptr) return loaded;
    SecretEntryPoints e;
#define QB_SECRET_RESOLVE(name) \
    if (!ResolveSymbol(library, #name, e.name, "libsecret", loaded.error)) return loaded;
    QB_SECRET_FUNCTIONS(QB_SECRET_RESOLVE)
#undef QB_SECRET_RESOLVE
    loaded.entry = e;
    loaded.ok = true;
    return loaded;
}

const Loaded& Library() {
    static const Loaded loaded = Load();
    return loaded;
}

// The loaded entry points; call only after Library().ok.
const SecretEntryPoints& Lib() { return Library().entry; }

constexpr const char* kProviderName = "org.freedesktop.secrets";
constexpr const char* kApplication = "quillbox";
constexpr size_t kReferenceBytes = 16;

const SecretSchema* Schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.quillbox.Password";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"ref", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

std::mutex cacheLock;
std::map<std::string, std::string> referenceOf;  // guarded by cacheLock: plain -> stored text

std::string NewReference() {
    if (sodium_init() < 0)
        throw std::runtime_error("The libsodium library could not be initialised");
    unsigned char bytes[kReferenceBytes];
    randombytes_buf(bytes, sizeof bytes);
    char hex[kReferenceBytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

struct ErrorFree {
    void operator()(GError* e) const { Lib().g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string Reason(const GError* error) {
    return error && error->message ? error->message : "the keyring did not answer";
}

bool BoolReply(GDBusConnection* bus, const char* method, GVariant* args, bool* answer) {
    GError* raw = nullptr;
    GVariant* reply = Lib().g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        nullptr, G_DBUS_CALL_FLAGS_NONE, kSecretServiceProbeMs, nullptr, &raw);
    ErrorPtr error(raw);
    if (!reply) return false;
    // The type string itself: G_VARIANT_TYPE would call a GLib check we do not load.
    if (Lib().g_variant_is_of_type(reply, reinterpret_cast<const GVariantType*>("(b)"))) {
        gboolean value = FALSE;
        Lib().g_variant_get(reply, "(b)", &value);
        *answer = value;
    }
    Lib().g_variant_unref(reply);
    return true;
}

// The attributes naming this program's items, and one reference when given.
GHashTable* Attributes(const char* reference) {
    GHashTable* attributes = Lib().g_hash_table_new(Lib().g_str_hash, Lib().g_str_equal);
    Lib().g_hash_table_insert(attributes, const_cast<char*>("application"),
                              const_cast<char*>(kApplication));
    if (reference)
        Lib().g_hash_table_insert(attributes, const_cast<char*>("ref"),
                                  const_cast<char*>(reference));
    return attributes;
}

}  // namespace

bool IsKeyringReference(std::string_view stored) {
    return stored.substr(0, kKeyringPrefix.size()) == kKeyringPrefix &&
           stored.size() > kKeyringPrefix.size();
}

bool SecretServicePresent() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;  // never autolaunch a bus
    if (!Library().ok) return false;          // the key file is used instead
    GError* raw = nullptr;
    GDBusConnection* bus = Lib().g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!bus) return false;
    // A running provider only: one the bus could merely start may have no
    // keyring set up, and every save would then fail.
    bool owned = false;
    BoolReply(bus, "NameHasOwner", Lib().g_variant_new("(s)", kProviderName), &owned);
    Lib().g_object_unref(bus);
    return owned;
}

std::string KeyringStore(std::string_view plain) {
    const std::string key(plain);
    {
        std::lock_guard lock(cacheLock);
        if (auto it = referenceOf.find(key); it != referenceOf.end()) return it->second;
    }
    if (!Library().ok) {
        throw std::runtime_error("The password could not be put into the keyring (" +
                                 Library().error + ")");
    }
    const std::string reference = NewReference();
    GError* raw = nullptr;
    GHashTable* attributes = Attributes(reference.c_str());
    const gboolean stored =
        Lib().secret_password_storev_sync(Schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                          "Quillbox password", key.c_str(), nullptr, &raw);
    Lib().g_hash_table_unref(attributes);
    ErrorPtr error(raw);
    if (!stored) {
        throw std::runtime_error("The password could not be put into the keyring (" + Reason(raw) +
                                 "); unlock the keyring and save again");
    }
    std::string text = std::string(kKeyringPrefix) + reference;
    std::lock_guard lock(cacheLock);
    referenceOf[key] = text;
    return text;
}

KeyringRead KeyringLookup(std::string_view stored) {
    if (!IsKeyringReference(stored)) return {KeyringResult::NotFound, {}};
    if (!Library().ok) return {KeyringResult::Unavailable, {}};
    const std::string reference(stored.substr(kKeyringPrefix.size()));
    GError* raw = nullptr;
    SecretService* service = Lib().secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service) return {KeyringResult::Unavailable, {}};
    GHashTable* attributes = Attributes(reference.c_str());
    raw = nullptr;
    // Unlocking asks the provider to prompt the user; a refusal leaves it locked.
    GList* items = Lib().secret_service_search_sync(
        service, Schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &raw);
    ErrorPtr searchError(raw);
    Lib().g_hash_table_unref(attributes);
    KeyringRead read{KeyringResult::NotFound, {}};
    if (searchError) read.result = KeyringResult::Unavailable;
    for (GList* at = items; at; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        if (Lib().secret_item_get_locked(item)) {
            read.result = KeyringResult::Locked;
            continue;
        }
        SecretValue* value = Lib().secret_item_get_secret(item);
        if (!value) {
            read.result = KeyringResult::Locked;
            continue;
        }
        gsize size = 0;
        const gchar* bytes = Lib().secret_value_get(value, &size);
        read = {KeyringResult::Ok, std::string(bytes, size)};
        Lib().secret_value_unref(value);
        break;
    }
    Lib().g_list_free_full(items, Lib().g_object_unref);
    Lib().g_object_unref(service);
    if (read.result == KeyringResult::Ok) {
        std::lock_guard lock(cacheLock);
        referenceOf[read.plain] = std::string(stored);
    }
    return read;
}

void KeyringClearForTests() {
    if (Library().ok) {
        GError* raw = nullptr;
        GHashTable* attributes = Attributes(nullptr);
        (void)Lib().secret_password_clearv_sync(Schema(), attributes, nullptr, &raw);
        Lib().g_hash_table_unref(attributes);
        ErrorPtr error(raw);
    }
    std::lock_guard lock(cacheLock);
    referenceOf.clear();
}
