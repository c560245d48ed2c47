/* SPDX-License-Identifier: MIT */
/* A host written in C99 that walks a device's life against a running pelto-service through the
   C interface alone: configuration (refused, then taken), delegate callbacks, the commands and
   queries, push token, activations, a received push, the inbox, location, a wallet pass,
   consent, and shutdown. The e2e test that starts it checks what the service received.

   usage: c_host --service BASE_URL --data-dir DIR
   Prints one line per check and exits 0 when every check held. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <pelto/pelto.h>

/* Bounds every wait for a callback or counter. The flushes take it in milliseconds, so 60 becomes
   60000. */
#define STEP_TIMEOUT_SECONDS 60
/* Capacity of the recorder; an outcome arriving after it is full is dropped and its collection
   released. */
#define MAX_OUTCOMES 32

/* Totals printed at the end; main exits 0 only when at least one check ran and none failed. */
static int checks;
static int failures;

/* Each line starts with a four-character verdict, so the descriptions line up. stdout is flushed
   at once so the test that runs this host sees every line even if a later step hangs. */
static void check(int ok, const char* what) {
  ++checks;
  if (!ok) ++failures;
  printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  fflush(stdout);
}

/* The two statuses' texts are printed only on a mismatch, above the verdict line. */
static void check_status(pelto_status status, pelto_status expected, const char* what) {
  if (status != expected) printf("     got \"%s\", expected \"%s\"\n", pelto_status_text(status), pelto_status_text(expected));
  check(status == expected, what);
}

/* ---- what the callbacks report, waited for with a bound --------------------------------- */

typedef struct outcome {
  /* The callback's name, which expect_success compares with strcmp. Every string below is copied
     and cut to its array's size. */
  char name[32];
  int has_error;
  char domain[64];
  int32_t code;
  /* Room for the 32-character id that register_device checks. */
  char device_id[80];
  size_t message_count;
  /* Null for every callback except the inbox's. */
  pelto_messages* messages; /* retained in the callback, released by the walk */
} outcome;

/* State written by callback threads and read by the walk, all under `mutex`. `changed` is
   broadcast on every change, so any waiter re-checks its own condition. */
typedef struct recorder {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  outcome outcomes[MAX_OUTCOMES];
  /* `count` outcomes have been filled and the walk has consumed `taken` of them, so outcomes are
     read in the order they arrived. */
  int count;
  int taken;
  /* Counts delegate releases; replace_and_shut_down waits for the first one. */
  int releases;
  /* Counts every pass completion, whether or not a pass came with it. */
  int passes_answered;
  int pass_present;
  char pass_description[128];
  char pass_organization[128];
  char pass_serial[128];
  int32_t pass_style;
} recorder;

/* pthread_cond_timedwait measures an absolute time on CLOCK_REALTIME by default, so the deadline
   is now plus `seconds` on that clock. */
static void deadline_in(struct timespec* deadline, int seconds) {
  clock_gettime(CLOCK_REALTIME, deadline);
  deadline->tv_sec += seconds;
}

/* Copies one callback's arguments under the lock, so the walk can read them after the callback has
   returned. */
static void add(recorder* r, const char* name, const pelto_error* error, const char* device_id,
                pelto_messages* messages) {
  outcome* o;
  pthread_mutex_lock(&r->mutex);
  if (r->count == MAX_OUTCOMES) {
    pthread_mutex_unlock(&r->mutex);
    /* Balances the retain taken in on_inbox, so a dropped outcome keeps no collection alive. */
    pelto_messages_release(messages);
    return;
  }
  o = &r->outcomes[r->count];
  /* Zeroing first leaves has_error at 0 and the strings empty for callbacks that bring no error or
     id. */
  memset(o, 0, sizeof *o);
  snprintf(o->name, sizeof o->name, "%s", name);
  if (error) {
    o->has_error = 1;
    snprintf(o->domain, sizeof o->domain, "%s", error->domain);
    o->code = error->code;
  }
  if (device_id) snprintf(o->device_id, sizeof o->device_id, "%s", device_id);
  /* The outcome now owns this reference, and whoever consumes the outcome releases it. */
  o->messages = messages;
  o->message_count = pelto_messages_count(messages);
  ++r->count;
  pthread_cond_broadcast(&r->changed);
  pthread_mutex_unlock(&r->mutex);
}

/* The next outcome, copied to `out`; 0 when none arrives in time. */
static int next_outcome(recorder* r, outcome* out) {
  struct timespec deadline;
  int found = 0;
  deadline_in(&deadline, STEP_TIMEOUT_SECONDS);
  pthread_mutex_lock(&r->mutex);
  /* A loop, because a wake-up can be spurious. On ETIMEDOUT the count is checked once more, so an
     outcome that came at the deadline is still taken. */
  while (r->taken == r->count) {
    if (pthread_cond_timedwait(&r->changed, &r->mutex, &deadline) == ETIMEDOUT) break;
  }
  if (r->taken < r->count) {
    *out = r->outcomes[r->taken++];
    found = 1;
  }
  pthread_mutex_unlock(&r->mutex);
  return found;
}

/* The next outcome must be `name`, a success; gives it in `out`. */
static int expect_success(recorder* r, const char* name, outcome* out) {
  /* A step that times out prints that and fails without consuming anything. */
  outcome o;
  if (!next_outcome(r, &o)) {
    printf("     no outcome within %d s\n", STEP_TIMEOUT_SECONDS);
    return 0;
  }
  /* When the caller wants no outcome, its collection is released here. Otherwise the caller must
     release it. */
  if (out) *out = o;
  else pelto_messages_release(o.messages);
  /* A wrong name or an error fails the step, but the outcome is still consumed, so the next
     expectation reads the one after it. */
  if (strcmp(o.name, name) != 0 || o.has_error) {
    printf("     got %s%s (%s %d)\n", o.name, o.has_error ? " with an error" : "", o.domain, (int)o.code);
    return 0;
  }
  return 1;
}

/* Each callback records under its own name; only this one brings a device id. */
static void on_register_device(void* user_data, const char* device_id, const pelto_error* error) {
  add((recorder*)user_data, "register_device", error, device_id, NULL);
}
static void on_unregister_device(void* user_data, const pelto_error* error) {
  add((recorder*)user_data, "unregister_device", error, NULL, NULL);
}
static void on_register_push(void* user_data, const pelto_error* error) {
  add((recorder*)user_data, "register_push", error, NULL, NULL);
}
static void on_unregister_push(void* user_data, const pelto_error* error) {
  add((recorder*)user_data, "unregister_push", error, NULL, NULL);
}
static void on_update_location(void* user_data, const pelto_error* error) {
  add((recorder*)user_data, "update_device_location", error, NULL, NULL);
}
static void on_inbox(void* user_data, pelto_messages* messages, const pelto_error* error) {
  /* Kept past the callback, as a host that shows the inbox later would. */
  add((recorder*)user_data, "get_inbox_messages", error, NULL, pelto_messages_retain(messages));
}
/* Counts each release of the delegate's user data, waking wait_for. */
static void on_release(void* user_data) {
  recorder* r = (recorder*)user_data;
  pthread_mutex_lock(&r->mutex);
  ++r->releases;
  pthread_cond_broadcast(&r->changed);
  pthread_mutex_unlock(&r->mutex);
}

/* A null pass still counts as an answer but leaves pass_present and the copied fields as an
   earlier answer set them. */
static void on_pass(void* user_data, const pelto_pass* pass) {
  recorder* r = (recorder*)user_data;
  pthread_mutex_lock(&r->mutex);
  ++r->passes_answered;
  if (pass) {
    r->pass_present = 1;
    snprintf(r->pass_description, sizeof r->pass_description, "%s", pass->description);
    snprintf(r->pass_organization, sizeof r->pass_organization, "%s", pass->organization_name);
    snprintf(r->pass_serial, sizeof r->pass_serial, "%s", pass->serial_number);
    r->pass_style = pass->presentation_style;
  }
  pthread_cond_broadcast(&r->changed);
  pthread_mutex_unlock(&r->mutex);
}

/* Waits until `*counter` (guarded by the recorder's mutex) reaches `at_least`. */
static int wait_for(recorder* r, const int* counter, int at_least) {
  struct timespec deadline;
  int reached;
  deadline_in(&deadline, STEP_TIMEOUT_SECONDS);
  pthread_mutex_lock(&r->mutex);
  /* The same bounded loop as next_outcome, with `*counter` read only under the mutex. */
  while (*counter < at_least) {
    if (pthread_cond_timedwait(&r->changed, &r->mutex, &deadline) == ETIMEDOUT) break;
  }
  reached = *counter >= at_least;
  pthread_mutex_unlock(&r->mutex);
  return reached;
}

/* Zeroed so any callback not set here is null; `size` tells the library how much of the struct
   this host fills. */
static pelto_delegate delegate_for(recorder* r) {
  pelto_delegate d;
  memset(&d, 0, sizeof d);
  d.size = sizeof d;
  d.user_data = r;
  d.did_register_device = on_register_device;
  d.did_unregister_device = on_unregister_device;
  d.did_register_push = on_register_push;
  d.did_unregister_push = on_unregister_push;
  d.did_update_device_location = on_update_location;
  d.did_get_inbox_messages = on_inbox;
  d.release = on_release;
  return d;
}

/* -1 when the query itself fails, so a failure never passes a check that expects 0 or 1. */
static int query(pelto_status (*ask)(bool*)) {
  bool answer = false;
  if (ask(&answer) != PELTO_STATUS_OK) return -1;
  return answer ? 1 : 0;
}

/* ---- the walk ---------------------------------------------------------------------------- */

static void before_configuration(void) {
  /* Preset to values the library must not produce: `answer` stays true if the query leaves it
     alone, and a non-null `token` shows whether the call writes NULL. */
  bool answer = true;
  char* token = (char*)"untouched";
  pelto_delegate nothing;
  memset(&nothing, 0, sizeof nothing);
  nothing.size = sizeof nothing;
  check(!pelto_is_configured(), "nothing is configured at start");
  check_status(pelto_register_device(), PELTO_STATUS_NOT_CONFIGURED, "a command before configure gives a status");
  check_status(pelto_is_device_registered(&answer), PELTO_STATUS_NOT_CONFIGURED, "a query before configure gives a status");
  check(answer, "and leaves its answer unwritten");
  check_status(pelto_copy_push_token(&token), PELTO_STATUS_NOT_CONFIGURED, "the push token before configure");
  check(token == NULL, "and hands out no string");
  check_status(pelto_set_delegate(&nothing), PELTO_STATUS_NOT_CONFIGURED, "a delegate before configure");
  check_status(pelto_flush(10), PELTO_STATUS_NOT_CONFIGURED, "a flush before configure");
}

/* Each refusal must leave the library unconfigured. The last step does configure, and main
   configures again later expecting success. */
static void refused_configuration(const char* data_dir) {
  pelto_options options;
  char* reason = NULL;
  pelto_options_init(&options, sizeof options);
  options.app_id = "c-host";
  options.api_url = "not a url";
  options.data_directory = data_dir;
  check_status(pelto_configure(&options, &reason), PELTO_STATUS_REFUSED, "a base address that is no URL is refused");
  check(reason != NULL && strstr(reason, "not an absolute URL") != NULL, "with its reason");
  if (reason) printf("     reason: %s\n", reason);
  pelto_string_free(reason);
  check(!pelto_is_configured(), "and nothing is configured");

  options.api_url = NULL;
  /* 7 is not one of the storage choices, so the refusal comes from that member alone, with the URL
     cleared. */
  options.storage = 7;
  check_status(pelto_configure(&options, NULL), PELTO_STATUS_REFUSED, "an unknown storage choice is refused");
  check_status(pelto_configure(NULL, NULL), PELTO_STATUS_INVALID_ARGUMENT, "no options at all");
  check_status(pelto_options_init(&options, sizeof options.size - 1), PELTO_STATUS_INVALID_ARGUMENT,
               "options too short for their size");

  pelto_options_init(&options, sizeof options);
  options.app_id = "c-host";
  options.storage = PELTO_STORAGE_USER_DEFAULTS;
  options.data_directory = data_dir;
  options.ca_file = "/nonexistent/ca.pem";
  check_status(pelto_configure(&options, NULL), PELTO_STATUS_REFUSED, "an unreadable CA file is refused");
  /* The size ends just before ca_file, so the unreadable path lies outside what the library reads.
     That shows the refusal above came from the CA file. */
  options.size = offsetof(pelto_options, ca_file);
  check_status(pelto_configure(&options, NULL), PELTO_STATUS_OK,
               "a shorter struct, as an older header has: the members beyond its size are not read");
}

/* Returns 0 when no successful registration callback arrives; main then skips the rest of the walk
   but still shuts down. */
static int register_device(recorder* r, char* device_id, size_t size) {
  outcome o;
  check_status(pelto_register_device(), PELTO_STATUS_OK, "register the device");
  /* The device id comes from the callback's outcome, not from a query. */
  if (!expect_success(r, "register_device", &o)) return 0;
  snprintf(device_id, size, "%s", o.device_id);
  printf("     device id %s\n", device_id);
  check(strlen(device_id) == 32, "the device id is the service's");
  check(query(pelto_is_device_registered) == 1, "the device counts as registered");
  return 1;
}

static void push_token(recorder* r) {
  /* The expected text is these six bytes, two upper-case hex digits each, with leading zeros kept. */
  static const uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x10};
  char* token = NULL;
  /* A length with no buffer is refused before anything is stored. */
  check_status(pelto_set_push_token_bytes(NULL, 1), PELTO_STATUS_INVALID_ARGUMENT, "token bytes without a buffer");
  check_status(pelto_set_push_token_bytes(bytes, sizeof bytes), PELTO_STATUS_OK, "set the push token from bytes");
  check_status(pelto_copy_push_token(&token), PELTO_STATUS_OK, "read the push token");
  check(token != NULL && strcmp(token, "DEADBEEF0010") == 0, "the token is the bytes in upper-case hexadecimal");
  pelto_string_free(token);
  /* Setting a token does not register it; the register_push call below does. */
  check(query(pelto_is_device_push_registered) == 0, "not push-registered yet");
  check_status(pelto_register_push(), PELTO_STATUS_OK, "register the push token");
  check(expect_success(r, "register_push", NULL), "the push registration succeeded");
  check(query(pelto_is_device_push_registered) == 1, "push-registered now");
}

/* Each flush waits up to 60000 ms for the queued events to be sent. */
static void activations(void) {
  check_status(pelto_application_did_become_active(), PELTO_STATUS_OK, "the application becomes active (launch)");
  check_status(pelto_flush(STEP_TIMEOUT_SECONDS * 1000), PELTO_STATUS_OK, "the launch event went out");
  check_status(pelto_received_push("[1, 2]"), PELTO_STATUS_INVALID_ARGUMENT, "a push payload that is no object");
  check_status(pelto_received_push("{\"message_uid\": "), PELTO_STATUS_INVALID_ARGUMENT, "a push payload that is no JSON");
  /* The clickthru's properties are built from this payload's client_app_data, with message_uid
     added. */
  check_status(pelto_received_push_at("{\"message_uid\": \"c-message-1\", \"client_app_data\": {\"campaign\": \"spring\"}}",
                                      INT64_C(1767225600000)),
               PELTO_STATUS_OK, "a push arrives");
  /* This activation takes the payload recorded above, so it yields a launch and a clickthru. */
  check_status(pelto_application_did_become_active(), PELTO_STATUS_OK, "the user taps it (launch and clickthru)");
  check_status(pelto_flush(STEP_TIMEOUT_SECONDS * 1000), PELTO_STATUS_OK, "the events went out");
}

/* The service holds the expected messages, two of them valid; the outcome carries the collection
   retained in on_inbox. */
static void inbox(recorder* r) {
  outcome o;
  const pelto_message* m;
  check_status(pelto_get_inbox_messages(), PELTO_STATUS_OK, "fetch the inbox");
  if (!expect_success(r, "get_inbox_messages", &o)) {
    check(0, "the inbox arrived");
    return;
  }
  /* Two valid messages are expected; nothing past index 1. */
  check(o.message_count == 2, "the inbox holds the two valid messages the service had");
  /* Read after the callback returned: the host retained the collection. */
  m = pelto_messages_at(o.messages, 0);
  check(m != NULL && strcmp(pelto_message_uid(m), "inbox-1") == 0 && strcmp(pelto_message_title(m), "Welcome") == 0 &&
            strcmp(pelto_message_subtitle(m), "Your first message") == 0 &&
            strcmp(pelto_message_detail(m), "Seeded for the C host") == 0 &&
            strcmp(pelto_message_icon_image(m), "https://example.invalid/i.png") == 0 &&
            strcmp(pelto_message_main_image(m), "https://example.invalid/m.png") == 0 && pelto_message_read_status(m) == 0 &&
            strcmp(pelto_message_extra_data(m), "{\"deep_link\":\"app://offers/7\"}") == 0,
        "every field of the first message");
  m = pelto_messages_at(o.messages, 1);
  check(m != NULL && strcmp(pelto_message_uid(m), "inbox-3") == 0 && pelto_message_read_status(m) == 1 &&
            strcmp(pelto_message_extra_data(m), "{}") == 0,
        "the second valid message, in order");
  check(pelto_messages_at(o.messages, 2) == NULL, "nothing past the end");
  /* Balances the retain made in on_inbox. */
  pelto_messages_release(o.messages);
}

static void messages_from_json(void) {
  /* Preset to a non-null pointer (its own address), so the check below shows that a refusal writes
     NULL. */
  pelto_messages* built = (pelto_messages*)&built;
  const pelto_message* m;
  check_status(pelto_messages_from_json("{\"not\": \"a list\"}", &built), PELTO_STATUS_INVALID_ARGUMENT,
               "a collection from a JSON object is refused");
  check(built == NULL, "and gives no collection");
  check_status(pelto_messages_from_json(
                   "[{\"message_uid\":\"a\",\"title\":\"\",\"subtitle\":\"s\",\"detail\":\"d\",\"read_status\":3.9,"
                   "\"images\":{\"icon\":\"i\",\"main\":\"m\"},\"extra_data\":{\"k\":[1,true,null]}},"
                   "{\"message_uid\":\"b\"}]",
                   &built),
               PELTO_STATUS_OK, "a collection from JSON text");
  /* The second element carries only a uid and is left out. */
  check(pelto_messages_count(built) == 1, "the message lacking members is skipped");
  m = pelto_messages_at(built, 0);
  /* A read status of 3.9 comes back as 3, and the extra data keeps its nested list. */
  check(m != NULL && strcmp(pelto_message_title(m), "") == 0 && pelto_message_read_status(m) == 3 &&
            strcmp(pelto_message_extra_data(m), "{\"k\":[1,true,null]}") == 0,
        "an empty title, a truncated read status, the extra data whole");
  /* Retain returns the same pointer. The two releases balance that retain and the reference
     from_json handed out. */
  check(pelto_messages_retain(built) == built, "retain gives the collection");
  pelto_messages_release(built);
  pelto_messages_release(built);
  /* Empty text is accepted and gives an empty collection rather than an error. */
  check_status(pelto_messages_from_json("", &built), PELTO_STATUS_OK, "empty text");
  check(pelto_messages_count(built) == 0, "gives an empty collection");
  pelto_messages_release(built);
}

/* next_outcome is used directly for the NaN case, because expect_success would treat the reported
   error as a failed step. */
static void location(recorder* r) {
  outcome o;
  check_status(pelto_update_device(60.1699, 24.9384), PELTO_STATUS_OK, "update the location");
  check(expect_success(r, "update_device_location", NULL), "the update succeeded");
  /* The call itself succeeds; the error arrives only through the callback. */
  check_status(pelto_update_device(NAN, 0.0), PELTO_STATUS_OK, "update with a latitude that is not a number");
  check(next_outcome(r, &o) && strcmp(o.name, "update_device_location") == 0 && o.has_error && strcmp(o.domain, PELTO_ERROR_DOMAIN) == 0 && o.code == PELTO_ERROR_OTHER,
        "is reported as an error of the library's domain, case other");
}

/* `root` is the service address cut before /mobile_apps, where the pass file is served. The first
   two calls are refused at once: the wallet value is no string, then there is no completion. */
static void wallet_pass(recorder* r, const char* root) {
  char payload[512];
  check_status(pelto_handle_wallet_pass("{\"client_app_data\": {\"wallet\": 7}}", on_pass, r),
               PELTO_STATUS_INVALID_ARGUMENT, "a payload without a wallet address starts nothing");
  check_status(pelto_handle_wallet_pass("{\"client_app_data\": {\"wallet\": \"x\"}}", NULL, r),
               PELTO_STATUS_INVALID_ARGUMENT, "no completion");
  snprintf(payload, sizeof payload, "{\"client_app_data\": {\"wallet\": \"%s/_files/Generic.pkpass\"}}", root);
  check_status(pelto_handle_wallet_pass(payload, on_pass, r), PELTO_STATUS_OK, "handle a wallet pass");
  /* passes_answered is read under the mutex, as on_pass writes it on another thread. */
  check(wait_for(r, &r->passes_answered, 1), "the completion ran");
  pthread_mutex_lock(&r->mutex);
  printf("     pass \"%s\" from %s, serial %s, style %d\n", r->pass_description, r->pass_organization, r->pass_serial,
         (int)r->pass_style);
  check(r->pass_present && r->pass_description[0] && r->pass_organization[0] && r->pass_serial[0] && r->pass_style == 6,
        "with the pass's description, organisation and serial number");
  pthread_mutex_unlock(&r->mutex);

  /* With passes turned off the completion must still run, exactly once. Passes are turned back on
     afterwards for the later steps. */
  pelto_set_can_add_passes(false);
  check_status(pelto_handle_wallet_pass(payload, on_pass, r), PELTO_STATUS_OK, "the same pass on a device that cannot add passes");
  check(wait_for(r, &r->passes_answered, 2), "the completion ran again");
  pthread_mutex_lock(&r->mutex);
  /* Checked after reaching 2, so an extra completion already delivered would show here. */
  check(r->passes_answered == 2, "once");
  pthread_mutex_unlock(&r->mutex);
  pelto_set_can_add_passes(true);
}

/* While tracking is off the activation creates no events. The flushes then check that the largest
   and a negative time-out are both accepted. */
static void consent(void) {
  check(query(pelto_is_tracking_enabled) == 1, "tracking is on by default");
  check_status(pelto_set_tracking_enabled(false), PELTO_STATUS_OK, "turn tracking off");
  check(query(pelto_is_tracking_enabled) == 0, "tracking is off");
  check_status(pelto_application_did_become_active(), PELTO_STATUS_OK, "an activation while off sends nothing");
  check_status(pelto_set_tracking_enabled(true), PELTO_STATUS_OK, "turn tracking back on");
  check_status(pelto_flush(INT64_MAX), PELTO_STATUS_OK, "nothing left running (the largest time-out)");
  check_status(pelto_flush(-1), PELTO_STATUS_OK, "a negative time-out counts as none");
}

/* After the device is unregistered, the inbox fetch fails with a no-credentials error and hands
   over no collection. */
static void unregister(recorder* r) {
  outcome o;
  check_status(pelto_unregister_push(), PELTO_STATUS_OK, "unregister the push token");
  check(expect_success(r, "unregister_push", NULL), "the push unregistration succeeded");
  check(query(pelto_is_device_push_registered) == 0, "not push-registered any more");
  check_status(pelto_unregister_device(), PELTO_STATUS_OK, "unregister the device");
  check(expect_success(r, "unregister_device", NULL), "the unregistration succeeded");
  check(query(pelto_is_device_registered) == 0, "the device is not registered any more");
  check_status(pelto_get_inbox_messages(), PELTO_STATUS_OK, "fetch the inbox without a credential");
  check(next_outcome(r, &o) && strcmp(o.name, "get_inbox_messages") == 0 && o.has_error && o.messages == NULL &&
            strcmp(o.domain, PELTO_ERROR_DOMAIN) == 0 && o.code == PELTO_ERROR_NO_CREDENTIALS,
        "reports no credentials, in the library's error domain, and no collection");
}

/* The push token survives the unregistration but not the erasure. It is preset non-null again so a
   written NULL can be seen. */
static void reset(void) {
  char* token = NULL;
  check_status(pelto_copy_push_token(&token), PELTO_STATUS_OK, "the push token outlives the unregistration");
  check(token != NULL, "it is still stored");
  pelto_string_free(token);
  check_status(pelto_reset_local_data(INT64_MAX), PELTO_STATUS_OK, "erase the local data");
  token = (char*)"untouched";
  check_status(pelto_copy_push_token(&token), PELTO_STATUS_OK, "read the push token after the erasure");
  check(token == NULL, "none is stored");
}

/* `quiet` is a second recorder for the shorter delegate; the checks at the end show it received no
   callback and no release. */
static void replace_and_shut_down(recorder* r) {
  recorder quiet;
  pelto_delegate partial;
  memset(&quiet, 0, sizeof quiet);
  pthread_mutex_init(&quiet.mutex, NULL);
  pthread_cond_init(&quiet.changed, NULL);
  /* A delegate from an older header: only the two first members and the first callback. */
  memset(&partial, 0, sizeof partial);
  /* Covers only `size` and `user_data`. The release set below lies beyond that size, so the
     library never calls it. */
  partial.size = sizeof(size_t) + sizeof(void*);
  partial.user_data = &quiet;
  partial.release = on_release; /* beyond the size given: never read */
  check_status(pelto_set_delegate(&partial), PELTO_STATUS_OK, "replace the delegate with a shorter one");
  /* Replacing the delegate releases the first one, whose user data is `r`. */
  check(wait_for(r, &r->releases, 1), "the first delegate is released");
  check_status(pelto_get_inbox_messages(), PELTO_STATUS_OK, "a command whose callback the host left out");
  check_status(pelto_flush(STEP_TIMEOUT_SECONDS * 1000), PELTO_STATUS_OK, "finishes quietly");
  /* 4 bytes do not reach user_data, so this delegate is refused. */
  partial.size = 4;
  check_status(pelto_set_delegate(&partial), PELTO_STATUS_INVALID_ARGUMENT, "a delegate too short for its user data");

  /* After shutdown nothing is configured, and commands report that instead of running. */
  check_status(pelto_shutdown(10000), PELTO_STATUS_OK, "shut the library down");
  check(!pelto_is_configured(), "nothing is configured after the shutdown");
  check_status(pelto_register_device(), PELTO_STATUS_NOT_CONFIGURED, "a command after the shutdown gives a status");
  pthread_mutex_lock(&quiet.mutex);
  check(quiet.releases == 0 && quiet.count == 0, "the shorter delegate heard nothing, not even its release");
  pthread_mutex_unlock(&quiet.mutex);
  pthread_cond_destroy(&quiet.changed);
  pthread_mutex_destroy(&quiet.mutex);
}

/* Arguments are read in flag and value pairs. Unknown flags are skipped, and a trailing flag
   without a value is ignored. */
int main(int argc, char** argv) {
  const char* service = NULL;
  const char* data_dir = NULL;
  char root[256];
  char device_id[80] = "";
  const char* suffix;
  recorder r;
  pelto_options options;
  pelto_delegate delegate;
  int i;

  for (i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--service") == 0) service = argv[i + 1];
    else if (strcmp(argv[i], "--data-dir") == 0) data_dir = argv[i + 1];
  }
  /* The service address must contain /mobile_apps. The part before it becomes `root`, which must
     fit in 256 bytes with its terminator. */
  suffix = service ? strstr(service, "/mobile_apps") : NULL;
  if (!service || !data_dir || !suffix || (size_t)(suffix - service) >= sizeof root) {
    fprintf(stderr, "usage: c_host --service BASE_URL --data-dir DIR\n");
    return 2;
  }
  /* Copies only the prefix up to /mobile_apps. */
  snprintf(root, sizeof root, "%.*s", (int)(suffix - service), service);

  memset(&r, 0, sizeof r);
  pthread_mutex_init(&r.mutex, NULL);
  pthread_cond_init(&r.changed, NULL);

  printf("PeltoPush %s through its C interface\n", pelto_version());
  before_configuration();
  refused_configuration(data_dir);

  /* The application info is set before configure. */
  check_status(pelto_set_application_info("3.1.0", "com.example.c-host"), PELTO_STATUS_OK, "the application's version");
  pelto_options_init(&options, sizeof options);
  options.app_id = "c-host";
  options.api_url = service;
  options.storage = PELTO_STORAGE_USER_DEFAULTS;
  options.log_level = PELTO_LOG_ERROR;
  options.data_directory = data_dir;
  check_status(pelto_configure(&options, NULL), PELTO_STATUS_OK, "configure against the service");
  check(pelto_is_configured(), "configured");
  delegate = delegate_for(&r);
  check_status(pelto_set_delegate(&delegate), PELTO_STATUS_OK, "install the delegate");

  /* The steps depend on a registered device and run in this order: push before activations, and
     unregistration before reset. */
  if (register_device(&r, device_id, sizeof device_id)) {
    push_token(&r);
    activations();
    inbox(&r);
    messages_from_json();
    location(&r);
    wallet_pass(&r, root);
    consent();
    unregister(&r);
    reset();
  }
  /* Runs even when registration failed, so the shutdown checks always execute. */
  replace_and_shut_down(&r);

  pthread_cond_destroy(&r.changed);
  pthread_mutex_destroy(&r.mutex);
  printf("%d checks, %d failed\n", checks, failures);
  /* A run with no checks at all counts as failed. */
  return failures == 0 && checks > 0 ? 0 : 1;
}
