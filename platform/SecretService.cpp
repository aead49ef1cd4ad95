#include "platform/SecretService.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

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
    if (sodium_init() < 0) throw std::runtime_error("The libsodium library could not be initialised");
    unsigned char bytes[kReferenceBytes];
    randombytes_buf(bytes, sizeof bytes);
    char hex[kReferenceBytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string Reason(const GError* error) {
    return error && error->message ? error->message : "the keyring did not answer";
}

bool BoolReply(GDBusConnection* bus, const char* method, GVariant* args, bool* answer) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        nullptr, G_DBUS_CALL_FLAGS_NONE, kSecretServiceProbeMs, nullptr, &raw);
    ErrorPtr error(raw);
    if (!reply) return false;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        *answer = value;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

bool IsKeyringReference(std::string_view stored) {
    return stored.substr(0, kKeyringPrefix.size()) == kKeyringPrefix &&
           stored.size() > kKeyringPrefix.size();
}

bool SecretServicePresent() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;  // never autolaunch a bus
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!bus) return false;
    // A running provider only: one the bus could merely start may have no
    // keyring set up, and every save would then fail.
    bool owned = false;
    BoolReply(bus, "NameHasOwner", g_variant_new("(s)", kProviderName), &owned);
    g_object_unref(bus);
    return owned;
}

std::string KeyringStore(std::string_view plain) {
    const std::string key(plain);
    {
        std::lock_guard lock(cacheLock);
        if (auto it = referenceOf.find(key); it != referenceOf.end()) return it->second;
    }
    const std::string reference = NewReference();
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_sync(
        Schema(), SECRET_COLLECTION_DEFAULT, "Quillbox password", key.c_str(), nullptr, &raw,
        "application", kApplication, "ref", reference.c_str(), nullptr);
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
    if (!IsKeyringReference(stored)) return {KeyringResult::notFound, {}};
    const std::string reference(stored.substr(kKeyringPrefix.size()));
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service) return {KeyringResult::unavailable, {}};
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("application"), const_cast<char*>(kApplication));
    g_hash_table_insert(attributes, const_cast<char*>("ref"), const_cast<char*>(reference.c_str()));
    raw = nullptr;
    // Unlocking asks the provider to prompt the user; a refusal leaves it locked.
    GList* items = secret_service_search_sync(
        service, Schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &raw);
    ErrorPtr searchError(raw);
    g_hash_table_unref(attributes);
    KeyringRead read{KeyringResult::notFound, {}};
    if (searchError) read.result = KeyringResult::unavailable;
    for (GList* at = items; at; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        if (secret_item_get_locked(item)) {
            read.result = KeyringResult::locked;
            continue;
        }
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
            read.result = KeyringResult::locked;
            continue;
        }
        gsize size = 0;
        const gchar* bytes = secret_value_get(value, &size);
        read = {KeyringResult::ok, std::string(bytes, size)};
        secret_value_unref(value);
        break;
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    if (read.result == KeyringResult::ok) {
        std::lock_guard lock(cacheLock);
        referenceOf[read.plain] = std::string(stored);
    }
    return read;
}

void KeyringClearForTests() {
    GError* raw = nullptr;
    (void)secret_password_clear_sync(Schema(), nullptr, &raw, "application", kApplication, nullptr);
    ErrorPtr error(raw);
    std::lock_guard lock(cacheLock);
    referenceOf.clear();
}
