/* SPDX-License-Identifier: MIT */
/* A C99 host that knows the library only as the installed header and shared library: built
   with a plain C compiler line from pkg-config. Exits non-zero, naming the step, when something
   is off. */
#include <pelto/pelto.h>

#include <stdio.h>
#include <string.h>

static int fail(const char* step) {
  fprintf(stderr, "pelto-c-host: %s\n", step);
  return 1;
}

int main(void) {
  pelto_options options;
  char* token = NULL;
  int same;
  if (pelto_register_device() != PELTO_STATUS_NOT_CONFIGURED) return fail("a command before configure");
  if (pelto_options_init(&options, sizeof options) != PELTO_STATUS_OK) return fail("options");
  options.app_id = "c-host-app";
  options.api_url = "http://127.0.0.1:9/mobile_apps";
  options.storage = PELTO_STORAGE_USER_DEFAULTS;
  options.log_level = PELTO_LOG_OFF;
  if (pelto_configure(&options, NULL) != PELTO_STATUS_OK) return fail("configure");
  if (pelto_set_push_token("C0FFEE") != PELTO_STATUS_OK) return fail("set the push token");
  if (pelto_copy_push_token(&token) != PELTO_STATUS_OK || !token) return fail("read the push token");
  same = strcmp(token, "C0FFEE") == 0;
  pelto_string_free(token);
  if (!same) return fail("the push token read back");
  if (pelto_shutdown(5000) != PELTO_STATUS_OK) return fail("shutdown");
  printf("pelto-c-host: PeltoPush %s through the C interface\n", pelto_version());
  return 0;
}
