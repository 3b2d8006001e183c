#include "platform/secretservice.h"

#include <cstdlib>

#if TESSALY_HAVE_LIBSECRET
#include <gio/gio.h>
#include <libsecret/secret.h>
#endif

namespace platform {

#if TESSALY_HAVE_LIBSECRET

namespace {

const char* const kServiceName = "org.freedesktop.secrets";
// Every entry of ours carries it, so a search or a removal never reaches another program's entries.
const char* const kSchemaAttribute = "xdg:schema";
const char* const kSchemaName = "com.tessaly.Password";
// Bus calls of our own end after this long; the keyring's answers then count as unavailable.
const int kCallMilliseconds = 20000;

std::string messageOf(GError* error, const char* what) {
  std::string text = what;
  if (error) {
    text += std::string(": ") + error->message;
    g_error_free(error);
  }
  return text;
}

// A connection of its own to the session bus; null with the reason when there is none.
GDBusConnection* openSessionBus(std::string& reason) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    reason = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return nullptr;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) reason = messageOf(error, "cannot reach the session bus");
  return bus;
}

void closeBus(GDBusConnection* bus) {
  if (!bus) return;
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

bool busAnswers(GDBusConnection* bus, const char* method, GVariant* parameters, const char* type, GVariant*& answer) {
  answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, parameters, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE,
                                       kCallMilliseconds, nullptr, nullptr);
  return answer != nullptr;
}

bool nameOffered(GDBusConnection* bus) {
  GVariant* answer = nullptr;
  bool offered = false;
  if (busAnswers(bus, "NameHasOwner", g_variant_new("(s)", kServiceName), "(b)", answer)) {
    gboolean owned = FALSE;
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
    offered = owned;
  }
  if (!offered && busAnswers(bus, "ListActivatableNames", nullptr, "(as)", answer)) {
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(answer, "(as)", &names);
    while (g_variant_iter_next(names, "&s", &name)) {
      if (g_strcmp0(name, kServiceName) == 0) offered = true;
    }
    g_variant_iter_free(names);
    g_variant_unref(answer);
  }
  return offered;
}

// The library's proxies live on the process's shared session bus connection. A bus that has gone
// leaves it closed until the news is handled on the default main context, which nothing else here
// runs: it is handled now, so the next connection reaches the bus DBUS_SESSION_BUS_ADDRESS names.
// A bus going away never ends the process.
bool freshSharedBus(std::string& reason) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    GError* error = nullptr;
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!shared) {
      reason = messageOf(error, "cannot reach the session bus");
      return false;
    }
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    const bool closed = g_dbus_connection_is_closed(shared);
    g_object_unref(shared);
    if (!closed) return true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  reason = "the session bus's shared connection stays closed";
  return false;
}

// The keyring on a connection of its own, with an encrypted session for the secrets; both null with
// the reason when it does not answer.
struct SKeyring {
  GDBusConnection* bus = nullptr;
  SecretService* service = nullptr;

  explicit SKeyring(std::string& reason) {
    bus = openSessionBus(reason);
    if (!bus) return;
    if (!nameOffered(bus)) {
      reason = "the session bus offers no keyring";
      return;
    }
    GError* error = nullptr;
    // A proxy of its own (not the shared default one), on the session bus's shared connection, which
    // is made again once the bus it reached has gone.
    if (!freshSharedBus(reason)) return;
    service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) reason = messageOf(error, "the keyring does not answer");
  }
  ~SKeyring() {
    if (service) g_object_unref(service);
    closeBus(bus);
  }
  SKeyring(const SKeyring&) = delete;
  SKeyring& operator=(const SKeyring&) = delete;
};

GHashTable* tableOf(const TSecretAttributes& attributes) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup(kSchemaAttribute), g_strdup(kSchemaName));
  for (const auto& [name, value] : attributes) g_hash_table_insert(table, g_strdup(name.c_str()), g_strdup(value.c_str()));
  return table;
}

}  // namespace

bool secretServiceBuiltIn() { return true; }

bool secretServiceOffered() {
  std::string reason;
  GDBusConnection* bus = openSessionBus(reason);
  const bool offered = bus && nameOffered(bus);
  closeBus(bus);
  return offered;
}

ESecretAnswer storeSecret(const TSecretAttributes& attributes, const std::string& label, const std::string& secret,
                          std::string& reason) {
  SKeyring keyring(reason);
  if (!keyring.service) return ESecretAnswer::unavailable;
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(keyring.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (!collection) {
    reason = error ? messageOf(error, "the keyring has no default collection") : "the keyring has no default collection";
    return ESecretAnswer::unavailable;
  }
  // Storing into a locked collection would ask the desktop for a prompt; nothing here may wait on one.
  if (secret_collection_get_locked(collection)) {
    g_object_unref(collection);
    reason = "the keyring is locked";
    return ESecretAnswer::unavailable;
  }
  GHashTable* table = tableOf(attributes);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  const gboolean stored =
      secret_service_store_sync(keyring.service, nullptr, table, g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)),
                                label.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(table);
  g_object_unref(collection);
  if (!stored) {
    reason = messageOf(error, "the keyring refused the entry");
    return ESecretAnswer::unavailable;
  }
  return ESecretAnswer::done;
}

ESecretAnswer findSecret(const TSecretAttributes& match, std::string& secret, TSecretAttributes* found,
                         std::string& reason) {
  SKeyring keyring(reason);
  if (!keyring.service) return ESecretAnswer::unavailable;
  GError* error = nullptr;
  GHashTable* table = tableOf(match);
  // The first match, an unlocked one where there is one; a locked one is not unlocked (no prompt).
  GList* items = secret_service_search_sync(keyring.service, nullptr, table, SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
  g_hash_table_unref(table);
  if (error) {
    g_list_free_full(items, g_object_unref);
    reason = messageOf(error, "cannot search the keyring");
    return ESecretAnswer::unavailable;
  }
  if (!items) return ESecretAnswer::none;
  SecretItem* item = static_cast<SecretItem*>(items->data);
  ESecretAnswer answer = ESecretAnswer::done;
  SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
  if (!value) {
    reason = "the keyring's entry is locked";
    answer = ESecretAnswer::unavailable;
  } else {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    secret.assign(bytes, length);
    secret_value_unref(value);
    if (found) {
      found->clear();
      GHashTable* attributes = secret_item_get_attributes(item);
      GHashTableIter walk;
      gpointer name = nullptr, text = nullptr;
      g_hash_table_iter_init(&walk, attributes);
      while (g_hash_table_iter_next(&walk, &name, &text)) {
        found->emplace_back(static_cast<const char*>(name), static_cast<const char*>(text));
      }
      g_hash_table_unref(attributes);
    }
  }
  g_list_free_full(items, g_object_unref);
  return answer;
}

ESecretAnswer removeSecrets(const TSecretAttributes& match, std::string& reason) {
  SKeyring keyring(reason);
  if (!keyring.service) return ESecretAnswer::unavailable;
  GError* error = nullptr;
  GHashTable* table = tableOf(match);
  const gboolean removed = secret_service_clear_sync(keyring.service, nullptr, table, nullptr, &error);
  g_hash_table_unref(table);
  if (error) {
    reason = messageOf(error, "cannot remove the keyring's entry");
    return ESecretAnswer::unavailable;
  }
  return removed ? ESecretAnswer::done : ESecretAnswer::none;
}

#else

// Built without libsecret: no keyring is ever offered.
bool secretServiceBuiltIn() { return false; }

bool secretServiceOffered() { return false; }

ESecretAnswer storeSecret(const TSecretAttributes&, const std::string&, const std::string&, std::string& reason) {
  reason = "built without keyring support";
  return ESecretAnswer::unavailable;
}

ESecretAnswer findSecret(const TSecretAttributes&, std::string&, TSecretAttributes*, std::string& reason) {
  reason = "built without keyring support";
  return ESecretAnswer::unavailable;
}

ESecretAnswer removeSecrets(const TSecretAttributes&, std::string& reason) {
  reason = "built without keyring support";
  return ESecretAnswer::unavailable;
}

#endif

}  // namespace platform
