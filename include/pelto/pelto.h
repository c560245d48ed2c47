/* SPDX-License-Identifier: MIT */
/**
 * @file pelto.h
 * @brief The C interface of PeltoPush: for hosts written in C, or in any language that binds to
 * C (Rust, Python, Go, Swift, Dart, ...).
 *
 * A thin layer over the C++ facade (`pelto::Pelto`): the same configuration, commands, queries,
 * delegate callbacks and threads. Valid C99 and C++; only C types cross it, and no C++ exception
 * ever leaves it.
 *
 * Rules that hold for every function:
 * - Strings are UTF-8 and NUL-terminated. A string the library passes in (a callback argument, an
 *   accessor's result) stays owned by the library, for the lifetime stated on the function. A
 *   string handed out as `char*` belongs to the caller, who frees it with `pelto_string_free`.
 *   Strings passed to the library are copied before the call returns.
 * - Every function that needs the configured instance gives `PELTO_STATUS_NOT_CONFIGURED` before
 *   the first successful `pelto_configure` (and after `pelto_shutdown`); none stops the process.
 * - Every function may be called from any thread. Callbacks run on the library's background
 *   threads, never on the caller's and never moved to a main thread.
 *
 * docs/c-interface.md walks through a complete host.
 */
#ifndef PELTO_PELTO_H
#define PELTO_PELTO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define PELTO_API __attribute__((visibility("default")))
#else
#define PELTO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- results ---------------------------------------------------------------------------- */

/** What a function of this interface gives back. */
typedef enum pelto_status {
  PELTO_STATUS_OK = 0,
  /** No instance: `pelto_configure` has not succeeded yet, or `pelto_shutdown` released it. */
  PELTO_STATUS_NOT_CONFIGURED = 1,
  /** A required pointer is NULL, a size is too small, or a text is not the JSON asked for. */
  PELTO_STATUS_INVALID_ARGUMENT = 2,
  /** `pelto_configure` refused the options; the previous instance (if any) stays in use. */
  PELTO_STATUS_REFUSED = 3,
  /** The wait ended before the library's queue was idle. */
  PELTO_STATUS_TIMED_OUT = 4,
  /** The library could not do it (a store could not be written, a call from a library thread, no
      memory); the system log says why. */
  PELTO_STATUS_FAILED = 5
} pelto_status;

/** A fixed English text for `status` ("ok", "not configured", ...); static storage, never freed. */
PELTO_API const char* pelto_status_text(pelto_status status);

/** The library's version ("1.0.8"); static storage, never freed. */
PELTO_API const char* pelto_version(void);

/** Frees a string the library handed to the caller. NULL is ignored. */
PELTO_API void pelto_string_free(char* string);

/* ---- errors reported to callbacks -------------------------------------------------------- */

/** The domain of every error a delegate callback receives. */
#define PELTO_ERROR_DOMAIN "PeltoPush.PeltoError"

/** The case codes of errors in `PELTO_ERROR_DOMAIN`. */
typedef enum pelto_error_code {
  PELTO_ERROR_AUTH_FAILED = 0,
  PELTO_ERROR_OTHER = 1,
  PELTO_ERROR_NO_CREDENTIALS = 2,
  PELTO_ERROR_NO_PUSH_TOKEN = 3,
  PELTO_ERROR_NO_EVENTS = 4,
  PELTO_ERROR_TOO_MANY_EVENT_TYPES = 5
} pelto_error_code;

/** A failed command's error in its platform form: a domain and the case code. Handed to a
    callback, which may read it (and its strings) only until it returns. */
typedef struct pelto_error {
  /** `PELTO_ERROR_DOMAIN`. */
  const char* domain;
  /** A `pelto_error_code` when `domain` is `PELTO_ERROR_DOMAIN`. */
  int32_t code;
  /** The case's name ("noCredentials", ...), for logs. */
  const char* message;
} pelto_error;

/* ---- configuration ----------------------------------------------------------------------- */

/** Where the library keeps its state between launches. */
typedef enum pelto_storage {
  PELTO_STORAGE_KEYCHAIN = 0,
  PELTO_STORAGE_USER_DEFAULTS = 1
} pelto_storage;

/** The kinds of tracked event (the raw values the service uses). */
typedef enum pelto_event_type {
  PELTO_EVENT_UNDEFINED = 0,
  PELTO_EVENT_LAUNCH = 1,
  PELTO_EVENT_CLICKTHRU = 2
} pelto_event_type;

/** How much the console logger prints of the HTTP traffic. */
typedef enum pelto_log_level {
  PELTO_LOG_VERBOSE = 0,
  PELTO_LOG_INFO = 1,
  PELTO_LOG_ERROR = 2,
  PELTO_LOG_OFF = 3
} pelto_log_level;

/** Whether `ca_file` and `ca_directory` are trusted beside the system trust store or instead. */
typedef enum pelto_ca_trust {
  PELTO_CA_ADD_TO_SYSTEM = 0,
  PELTO_CA_REPLACE_SYSTEM = 1
} pelto_ca_trust;

/**
 * Everything `pelto_configure` takes. Fill it with `pelto_options_init`, then change what
 * differs. It begins with its own size, so that members added in later versions (always at the
 * end) leave hosts built against this header working: the library reads only the members that
 * fit in `size` and takes the default for the others.
 *
 * Every pointer may be NULL (the default); the library copies what they point to during
 * `pelto_configure`, so they need to stay valid only for that call.
 */
typedef struct pelto_options {
  /** `sizeof(pelto_options)` as the host compiled it; set by `pelto_options_init`. */
  size_t size;
  /** The application identifier. NULL is the empty identifier, which is taken. */
  const char* app_id;
  /** The tracked event types (`pelto_event_type` values) in order; duplicates stay, other values
      are skipped. The default lists launch then clickthru; a count of 0 tracks nothing. */
  const int32_t* tracked_event_types;
  size_t tracked_event_type_count;
  /** A `pelto_storage`; the default is `PELTO_STORAGE_KEYCHAIN`. */
  int32_t storage;
  /** The host's advertising identifier; NULL sends none. */
  const char* advertising_id;
  /** The service's base address, an absolute URL; NULL uses the library's placeholder default,
      which never resolves. */
  const char* api_url;
  /** A `pelto_log_level` for the console logger; the default is `PELTO_LOG_VERBOSE`. */
  int32_t log_level;
  /** The folder of this instance's stores, created (mode 0700) when missing; NULL uses the
      process-wide application data directory. */
  const char* data_directory;
  /** A readable PEM file of CA certificates. */
  const char* ca_file;
  /** A readable directory of CA certificates named by subject hash, as OpenSSL reads it. */
  const char* ca_directory;
  /** A `pelto_ca_trust`; the default is `PELTO_CA_ADD_TO_SYSTEM`. */
  int32_t ca_trust;
  /** The server's public key pins: "sha256//<base64>", several separated by ';'. */
  const char* pinned_public_key;
  /** A proxy URL (http, https, socks4, socks4a, socks5 or socks5h, with a host and port). */
  const char* proxy;
} pelto_options;

/**
 * Fills the first `size` bytes of `options` with the defaults (those of configuring with an
 * application identifier alone) and sets `options->size` to `size`. Call it as
 * `pelto_options_init(&options, sizeof options)`.
 * @return `PELTO_STATUS_INVALID_ARGUMENT` when `options` is NULL or `size` is smaller than the
 * `size` member.
 */
PELTO_API pelto_status pelto_options_init(pelto_options* options, size_t size);

/**
 * Builds a new instance from `options` and makes it the one every other function uses,
 * replacing (and releasing, with its delegate) the previous one. The new instance has no
 * delegate: install one with `pelto_set_delegate`.
 * @param options the settings, read during the call only.
 * @param reason NULL, or where to put why the options were refused (a string the caller frees
 *        with `pelto_string_free`); set to NULL when nothing was refused.
 * @return `PELTO_STATUS_OK`; `PELTO_STATUS_REFUSED` when the options cannot be taken (a base
 *         address that is not an absolute URL, an unreadable CA file or directory, a malformed
 *         pin or proxy, a data directory that cannot be created, an unknown log level, storage or
 *         trust choice): nothing changed; `PELTO_STATUS_INVALID_ARGUMENT` when `options` is NULL
 *         or its `size` is smaller than the `size` member.
 */
PELTO_API pelto_status pelto_configure(const pelto_options* options, char** reason);

/** Whether an instance is configured now. */
PELTO_API bool pelto_is_configured(void);

/**
 * Stops the library in this process, for a host about to unload it or exit: requests in flight
 * or queued end with an error reported as usual, every thread the library started is joined,
 * and the instance is released (the installed delegate's `release` runs once nothing holds it).
 * Stored events stay stored. Call `pelto_flush` first to let queued commands finish.
 * Needs no configured instance.
 * @return `PELTO_STATUS_FAILED` when called from a callback (nothing is stopped) or when a
 *         callback still ran after `timeout_ms`.
 */
PELTO_API pelto_status pelto_shutdown(int64_t timeout_ms);

/**
 * The host application's version and bundle identifier, as sent in the device description.
 * Process-wide; set them before the first command. NULL leaves an entry as it is.
 */
PELTO_API pelto_status pelto_set_application_info(const char* version, const char* bundle_identifier);

/* ---- inbox messages ---------------------------------------------------------------------- */

/** An inbox: an ordered collection of messages, reference counted. */
typedef struct pelto_messages pelto_messages;
/** One message of a `pelto_messages`; lives exactly as long as its collection. */
typedef struct pelto_message pelto_message;

/**
 * Builds a collection from JSON text holding a list of message objects, as the service sends
 * the inbox: objects that do not make a valid message are skipped; empty text gives an empty
 * collection. The caller owns the result (one reference): release it with
 * `pelto_messages_release`.
 * @return `PELTO_STATUS_INVALID_ARGUMENT` when a pointer is NULL or the text is not a JSON list
 *         of objects (then `*out` is NULL).
 */
PELTO_API pelto_status pelto_messages_from_json(const char* json, pelto_messages** out);

/** Takes one more reference to `messages` (so that it outlives the callback it came with);
    gives `messages`. NULL is ignored. */
PELTO_API pelto_messages* pelto_messages_retain(pelto_messages* messages);
/** Drops one reference; the last one frees the collection, its messages and their strings.
    NULL is ignored. */
PELTO_API void pelto_messages_release(pelto_messages* messages);

/** The number of messages; 0 for NULL. */
PELTO_API size_t pelto_messages_count(const pelto_messages* messages);
/** The message at `index` (in the order of the JSON list), or NULL when out of range. */
PELTO_API const pelto_message* pelto_messages_at(const pelto_messages* messages, size_t index);

/* Each accessor gives a string that lives as long as the message's collection; NULL for a NULL
   message. A string holding a NUL character is cut at it. */
PELTO_API const char* pelto_message_uid(const pelto_message* message);
/** "images"."icon". */
PELTO_API const char* pelto_message_icon_image(const pelto_message* message);
/** "images"."main". */
PELTO_API const char* pelto_message_main_image(const pelto_message* message);
PELTO_API const char* pelto_message_title(const pelto_message* message);
PELTO_API const char* pelto_message_subtitle(const pelto_message* message);
PELTO_API const char* pelto_message_detail(const pelto_message* message);
/** The read status; 0 for a NULL message. */
PELTO_API int64_t pelto_message_read_status(const pelto_message* message);
/** "extra_data" as compact JSON text of an object ("{}" when empty). */
PELTO_API const char* pelto_message_extra_data(const pelto_message* message);

/* ---- the delegate ------------------------------------------------------------------------ */

/**
 * The host's callbacks: the outcome of every command. Each member may be NULL, and the library
 * then reports nothing of that kind. Every callback gets `user_data` first.
 *
 * Threads: each callback runs at most once per command, on the thread that delivers the outcome
 * (an HTTP callback thread, a background queue after a delayed resend, or the command queue's
 * worker when a precondition fails); never on the thread that issued the command and never moved
 * to a main thread. A callback may issue commands and run queries; it must not call
 * `pelto_flush`, `pelto_reset_local_data` or `pelto_shutdown`, which wait for the queue it runs
 * on. While it runs, the next command waits.
 *
 * Each command reports to the delegate installed when it was issued, even when another is
 * installed before its outcome arrives.
 */
typedef struct pelto_delegate {
  /** `sizeof(pelto_delegate)` as the host compiled it (callbacks added later go at the end). */
  size_t size;
  /** Handed to every callback and to `release`; the library never reads it. */
  void* user_data;
  /** A device registration finished: `device_id` on success (error NULL), else `error` (device_id
      NULL). Both valid until the callback returns. */
  void (*did_register_device)(void* user_data, const char* device_id, const pelto_error* error);
  /** A device unregistration finished; `error` is NULL on success. */
  void (*did_unregister_device)(void* user_data, const pelto_error* error);
  /** A push-token registration finished; `error` is NULL on success. */
  void (*did_register_push)(void* user_data, const pelto_error* error);
  /** A push-token unregistration finished; `error` is NULL on success. */
  void (*did_unregister_push)(void* user_data, const pelto_error* error);
  /** A device update (location) finished; `error` is NULL on success. */
  void (*did_update_device_location)(void* user_data, const pelto_error* error);
  /** An inbox fetch finished: `messages` on success (error NULL), else `error` (messages NULL).
      `messages` is valid until the callback returns; `pelto_messages_retain` keeps it longer. */
  void (*did_get_inbox_messages)(void* user_data, pelto_messages* messages, const pelto_error* error);
  /** Called once when the library holds this delegate no more: after it was replaced (or the
      instance released) and every command issued while it was installed has reported. It runs on
      the thread that drops the last reference (the caller of `pelto_set_delegate`, or a library
      thread), after which the library never touches `user_data` again. May be NULL. */
  void (*release)(void* user_data);
} pelto_delegate;

/**
 * Installs a copy of `*delegate` (NULL installs none), replacing the previous one in one step:
 * a command issued after the call reports to the new one. The struct itself need not outlive the
 * call; `user_data` must stay valid until `release` is called.
 * @return `PELTO_STATUS_INVALID_ARGUMENT` when `delegate->size` is smaller than its two first
 *         members. On any status but `PELTO_STATUS_OK` nothing changes and the library never
 *         calls `release` for this struct.
 */
PELTO_API pelto_status pelto_set_delegate(const pelto_delegate* delegate);

/* ---- commands: each returns at once; the outcome reaches the delegate -------------------- */

PELTO_API pelto_status pelto_register_device(void);
PELTO_API pelto_status pelto_unregister_device(void);
/** The numbers are passed on unchanged; a NaN or infinite one is reported as an error of code
    `PELTO_ERROR_OTHER` and nothing is sent. */
PELTO_API pelto_status pelto_update_device(double latitude, double longitude);
PELTO_API pelto_status pelto_register_push(void);
PELTO_API pelto_status pelto_unregister_push(void);
PELTO_API pelto_status pelto_get_inbox_messages(void);

/* ---- queries ------------------------------------------------------------------------------ */

/** Whether a current credential is stored. `*out` is written only on `PELTO_STATUS_OK`. */
PELTO_API pelto_status pelto_is_device_registered(bool* out);
/** Whether the push token is registered with the service. */
PELTO_API pelto_status pelto_is_device_push_registered(bool* out);

/* ---- push token, push receipt, activation ------------------------------------------------ */

/** Stores the push token; NULL removes it. */
PELTO_API pelto_status pelto_set_push_token(const char* token);
/** Stores the platform's token bytes as upper-case hexadecimal (00 AB 10 gives "00AB10"). NULL
    is allowed with a length of 0 and stores the empty token. */
PELTO_API pelto_status pelto_set_push_token_bytes(const uint8_t* bytes, size_t length);
/** The stored push token, or NULL in `*out` when none is stored. The caller frees it with
    `pelto_string_free`. */
PELTO_API pelto_status pelto_copy_push_token(char** out);

/**
 * Records a received push payload (JSON text of an object), so that the next activation is also
 * reported as a tap on it. `pelto_received_push` takes the current time as the time of receipt;
 * `pelto_received_push_at` takes milliseconds since 1970-01-01T00:00:00Z.
 * @return `PELTO_STATUS_INVALID_ARGUMENT` when the text is not a JSON object.
 */
PELTO_API pelto_status pelto_received_push(const char* payload_json);
PELTO_API pelto_status pelto_received_push_at(const char* payload_json, int64_t received_at_ms);

/** The application became active: a launch event (when launches are tracked) and a clickthru for
    the recorded push payload (when clickthrus are tracked). */
PELTO_API pelto_status pelto_application_did_become_active(void);

/* ---- wallet passes ----------------------------------------------------------------------- */

/** A downloaded pass that the device can add. Handed to a completion, which may read it (and its
    strings) only until it returns. */
typedef struct pelto_pass {
  /** `sizeof(pelto_pass)` as the library was built (members added later go at the end). */
  size_t size;
  const char* description;
  const char* organization_name;
  const char* serial_number;
  const char* pass_type_identifier;
  const char* team_identifier;
  /** The presentation style the library chose for the screen that offers the pass (6: over the
      current context). */
  int32_t presentation_style;
} pelto_pass;

/** Called once with the pass, or with NULL when the download gave no data, the data is not a
    valid pass or the device cannot add passes. Runs on a background thread. */
typedef void (*pelto_pass_completion)(void* user_data, const pelto_pass* pass);

/**
 * Downloads the pass whose address is `"client_app_data"."wallet"` in the push payload (JSON text
 * of an object) and calls `completion` once, later, on a background thread.
 * @return `PELTO_STATUS_OK` when the download started (`completion` will be called);
 *         `PELTO_STATUS_INVALID_ARGUMENT` when `completion` is NULL, the text is not a JSON object,
 *         or it names no wallet address that parses as an absolute URL. On any status but
 *         `PELTO_STATUS_OK` nothing starts and `completion` is never called.
 */
PELTO_API pelto_status pelto_handle_wallet_pass(const char* payload_json, pelto_pass_completion completion,
                                                void* user_data);

/** Whether this device can add passes at all (true until set). Process-wide. */
PELTO_API void pelto_set_can_add_passes(bool can_add);

/* ---- consent, erasure, waiting ---------------------------------------------------------- */

PELTO_API pelto_status pelto_is_tracking_enabled(bool* out);
/** Turns tracking on or off for this and every later instance over the same stores.
    @return `PELTO_STATUS_FAILED` when the switch could not be stored. */
PELTO_API pelto_status pelto_set_tracking_enabled(bool enabled);

/**
 * Erases everything the library keeps for this instance (credentials, push token, unsent events,
 * flags), after the commands queued before it have finished. Not from a callback.
 * @return `PELTO_STATUS_FAILED` when a store could not be written or the queue still ran after
 *         `timeout_ms`.
 */
PELTO_API pelto_status pelto_reset_local_data(int64_t timeout_ms);

/** Waits until every command and tracked event queued before the call has reported, at most
    `timeout_ms` (negative counts as 0; every time-out of this interface is capped at 30 days).
    Not from a callback.
    @return `PELTO_STATUS_TIMED_OUT` when something still runs. */
PELTO_API pelto_status pelto_flush(int64_t timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* PELTO_PELTO_H */
