# SPDX-License-Identifier: MIT
"""A second language binding to the C interface: Python's ctypes loads the shared library,
configures it against a pelto-service it starts on loopback, registers a device and hears the
delegate's callback.

usage: ctypes_binding.py LIBRARY SERVICE_BINARY
"""
import ctypes
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading

TIMEOUT = 60  # seconds for any one wait

STATUS_OK, STATUS_NOT_CONFIGURED = 0, 1
STORAGE_USER_DEFAULTS = 1
LOG_OFF = 3


class Error(ctypes.Structure):
    _fields_ = [("domain", ctypes.c_char_p), ("code", ctypes.c_int32), ("message", ctypes.c_char_p)]


class Options(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("app_id", ctypes.c_char_p),
        ("tracked_event_types", ctypes.POINTER(ctypes.c_int32)),
        ("tracked_event_type_count", ctypes.c_size_t),
        ("storage", ctypes.c_int32),
        ("advertising_id", ctypes.c_char_p),
        ("api_url", ctypes.c_char_p),
        ("log_level", ctypes.c_int32),
        ("data_directory", ctypes.c_char_p),
        ("ca_file", ctypes.c_char_p),
        ("ca_directory", ctypes.c_char_p),
        ("ca_trust", ctypes.c_int32),
        ("pinned_public_key", ctypes.c_char_p),
        ("proxy", ctypes.c_char_p),
    ]


ErrorCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(Error))
DeviceCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(Error))
InboxCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(Error))
ReleaseCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


class Delegate(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("user_data", ctypes.c_void_p),
        ("did_register_device", DeviceCallback),
        ("did_unregister_device", ErrorCallback),
        ("did_register_push", ErrorCallback),
        ("did_unregister_push", ErrorCallback),
        ("did_update_device_location", ErrorCallback),
        ("did_get_inbox_messages", InboxCallback),
        ("release", ReleaseCallback),
    ]


def load(path):
    lib = ctypes.CDLL(path)
    lib.pelto_version.restype = ctypes.c_char_p
    lib.pelto_status_text.restype = ctypes.c_char_p
    lib.pelto_options_init.argtypes = [ctypes.POINTER(Options), ctypes.c_size_t]
    lib.pelto_configure.argtypes = [ctypes.POINTER(Options), ctypes.POINTER(ctypes.c_void_p)]
    lib.pelto_is_configured.restype = ctypes.c_bool
    lib.pelto_set_delegate.argtypes = [ctypes.POINTER(Delegate)]
    lib.pelto_is_device_registered.argtypes = [ctypes.POINTER(ctypes.c_bool)]
    lib.pelto_shutdown.argtypes = [ctypes.c_int64]
    lib.pelto_messages_from_json.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
    lib.pelto_messages_count.argtypes = [ctypes.c_void_p]
    lib.pelto_messages_count.restype = ctypes.c_size_t
    lib.pelto_messages_at.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    lib.pelto_messages_at.restype = ctypes.c_void_p
    lib.pelto_message_title.argtypes = [ctypes.c_void_p]
    lib.pelto_message_title.restype = ctypes.c_char_p
    lib.pelto_messages_release.argtypes = [ctypes.c_void_p]
    return lib


def start_service(binary):
    service = subprocess.Popen([binary, "--port", "0"], stdout=subprocess.PIPE)
    ready, _, _ = select.select([service.stdout], [], [], TIMEOUT)
    base = service.stdout.readline().decode().strip() if ready else ""
    if not base.startswith("http://127.0.0.1:"):
        service.kill()
        sys.exit("pelto-service did not start")
    return service, base


def main():
    library, service_binary = sys.argv[1], sys.argv[2]
    lib = load(library)
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failures.append(what)

    check(lib.pelto_version() == b"1.0.8", "the library's version")
    check(lib.pelto_register_device() == STATUS_NOT_CONFIGURED, "a command before configure gives a status")

    service, base = start_service(service_binary)
    data = tempfile.mkdtemp(prefix="pelto-ctypes-")
    try:
        options = Options()
        lib.pelto_options_init(ctypes.byref(options), ctypes.sizeof(options))
        options.app_id = b"python-host"
        options.api_url = base.encode()
        options.storage = STORAGE_USER_DEFAULTS
        options.log_level = LOG_OFF
        options.data_directory = os.path.join(data, "store").encode()
        check(lib.pelto_configure(ctypes.byref(options), None) == STATUS_OK, "configure against " + base)

        registered = threading.Event()
        released = threading.Event()
        heard = {}

        def did_register_device(_user_data, device_id, error):
            heard["device_id"] = device_id.decode() if device_id else None
            heard["error"] = error.contents.code if error else None
            heard["thread"] = threading.get_ident()
            registered.set()

        # Kept referenced until the library released the delegate: ctypes frees a callback's
        # trampoline with its Python object.
        callbacks = (DeviceCallback(did_register_device), ReleaseCallback(lambda _user_data: released.set()))
        delegate = Delegate(size=ctypes.sizeof(Delegate), did_register_device=callbacks[0], release=callbacks[1])
        check(lib.pelto_set_delegate(ctypes.byref(delegate)) == STATUS_OK, "install the delegate")

        check(lib.pelto_register_device() == STATUS_OK, "register the device")
        check(registered.wait(TIMEOUT), "the callback arrived")
        check(heard.get("error") is None and len(heard.get("device_id") or "") == 32,
              "with the service's device id and no error: %s" % heard)
        check(heard.get("thread") != threading.get_ident(), "on one of the library's threads")
        answer = ctypes.c_bool(False)
        check(lib.pelto_is_device_registered(ctypes.byref(answer)) == STATUS_OK and answer.value,
              "the device counts as registered")

        messages = ctypes.c_void_p()
        text = b'[{"message_uid":"1","title":"Hei","subtitle":"s","detail":"d","read_status":0,' \
               b'"images":{"icon":"i","main":"m"},"extra_data":{}}]'
        check(lib.pelto_messages_from_json(text, ctypes.byref(messages)) == STATUS_OK
              and lib.pelto_messages_count(messages) == 1
              and lib.pelto_message_title(lib.pelto_messages_at(messages, 0)) == b"Hei",
              "a collection built from JSON text")
        lib.pelto_messages_release(messages)

        check(lib.pelto_shutdown(10000) == STATUS_OK, "shut the library down")
        check(released.wait(TIMEOUT), "the delegate was released")
        check(not lib.pelto_is_configured(), "nothing is configured after the shutdown")
    finally:
        service.terminate()
        try:
            service.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            service.kill()
            service.wait()
        shutil.rmtree(data, ignore_errors=True)

    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
