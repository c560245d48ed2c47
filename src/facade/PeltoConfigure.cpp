// SPDX-License-Identifier: MIT
// Class-level configuration: checks the host's settings, builds the collaborators and the shared
// instance.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "store/LocalStorageType.hpp"
#include "api/PeltoAPI.hpp"
#include "diagnostics/PeltoURLProtocol.hpp"
#include "http/HTTPResourceClient.hpp"
#include "http/PlatformURLSession.hpp"
#include "pelto/ConsoleLogger.hpp"
#include "pelto/Pelto.hpp"
#include "platform/DataDirectoryStore.hpp"
#include "platform/SystemLog.hpp"
#include "pelto/platform/URL.hpp"
#include "platform/URLSession.hpp"
#include "platform/URLSessionConfiguration.hpp"
#include "platform/UserDefaults.hpp"

namespace pelto {

namespace {

/// The console level "off": the traffic protocol still runs, nothing is printed.
class SilentLogger final : public PeltoLogger {
 public:
  // Each override ignores its argument, so the traffic protocol handed this logger still runs
  // while nothing reaches the console.
  void log(const platform::URLRequest&) noexcept override {}
  void log(const platform::URLResponse&, const std::optional<platform::Data>&) noexcept override {}
  void log(const std::error_code&) noexcept override {}
};

// Wraps the path in double quotes for refusal messages, so a path with spaces, or an empty one,
// still reads as one value.
std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// One pin as libcurl takes it: "sha256//" and the base64 form of a 32-byte digest.
bool isPin(std::string_view pin) {
  constexpr std::string_view prefix = "sha256//";
  if (!pin.starts_with(prefix)) return false;
  pin.remove_prefix(prefix.size());
  // A 32-byte digest in base64 is 44 characters ending in exactly one '=', since 32 bytes leave
  // two in the last group of three; so after the prefix the length must be 44, the last character
  // '=', and the 43 before it letters, digits, '+' or '/'.
  if (pin.size() != 44 || pin.back() != '=') return false;
  return std::all_of(pin.begin(), pin.end() - 1, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
  });
}

bool isPinList(std::string_view pins) {
  if (pins.empty()) return false;
  // Checks one ';'-separated segment per pass until the last, which has no separator; an empty
  // segment, as from a trailing ';' or ";;", fails isPin and refuses the whole list.
  for (;;) {
    const auto separator = pins.find(';');
    if (!isPin(pins.substr(0, separator))) return false;
    if (separator == std::string_view::npos) return true;
    pins.remove_prefix(separator + 1);
  }
}

bool isProxyURL(std::string_view text) {
  auto url = platform::URL::parse(text);
  // The URL must parse, name a non-empty host and use one of the six schemes below, compared
  // exactly as the parser reports the scheme.
  if (!url || url->host().empty()) return false;
  const std::string& scheme = url->scheme();
  return scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
         scheme == "socks5" || scheme == "socks5h";
}

// A file libcurl can read certificates from: readable and holding at least one PEM block.
bool isPEMFile(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overloads keep a missing or unreachable path from throwing; such a path is
  // simply refused.
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The whole file is read and searched for a "-----BEGIN " marker anywhere in it; the blocks'
  // contents are not decoded here.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !in.bad() && bytes.find("-----BEGIN ") != std::string::npos;
}

bool isReadableDirectory(const std::filesystem::path& path) {
  std::error_code error;
  // R_OK and X_OK together require that the directory can be listed and entered; existence alone
  // is not enough.
  return std::filesystem::is_directory(path, error) && ::access(path.c_str(), R_OK | X_OK) == 0;
}

/// Why `options` cannot be taken, or nothing. Touches nothing process-wide.
std::optional<std::string> refusalReason(const PeltoOptions& options) {
  // The checks run in the order below and the first failure is the reason returned; an absent
  // apiUrl is checked as DEFAULT_API_URL, the same address configure parses later.
  const std::string address = options.apiUrl.value_or(Pelto::DEFAULT_API_URL);
  if (!platform::URL::parse(address)) {
    // Masked: a refused address may still carry a password.
    return "the base address \"" + platform::redactUserInfo(address) + "\" is not an absolute URL";
  }
  switch (options.consoleLogLevel) {
    case PeltoOptions::ConsoleLogLevel::verbose:
    case PeltoOptions::ConsoleLogLevel::info:
    case PeltoOptions::ConsoleLogLevel::error:
    case PeltoOptions::ConsoleLogLevel::off:
      break;
    // A level cast from a number outside the four cases, such as 7, lands here and is refused, so
    // consoleLogger never has to handle one.
    default:
      return "the console log level " + std::to_string(static_cast<int>(options.consoleLogLevel)) +
             " is not one of verbose, info, error, off";
  }
  if (options.caTrust != PeltoOptions::CATrust::addToSystem && options.caTrust != PeltoOptions::CATrust::replaceSystem) {
    return "the CA trust choice " + std::to_string(static_cast<int>(options.caTrust)) + " is unknown";
  }
  if (options.caFile && !isPEMFile(*options.caFile)) {
    return "the CA file " + quoted(*options.caFile) + " cannot be read as PEM certificates";
  }
  if (options.caDirectory && !isReadableDirectory(*options.caDirectory)) {
    return "the CA directory " + quoted(*options.caDirectory) + " is not a readable directory";
  }
  // Reached only after any given file and directory passed their own checks; replaceSystem needs
  // at least one of them, while addToSystem accepts neither.
  if (options.caTrust == PeltoOptions::CATrust::replaceSystem && !options.caFile && !options.caDirectory) {
    return "replacing the system trust store needs a CA file or a CA directory";
  }
  if (options.pinnedPublicKey && !isPinList(*options.pinnedPublicKey)) {
    // Unlike the address and the proxy, the pin text appears in the message unredacted.
    return "the pinned public key \"" + *options.pinnedPublicKey +
           "\" is not of the form sha256//<base64>[;sha256//<base64>...]";
  }
  if (options.proxy && !isProxyURL(*options.proxy)) {
    return "the proxy \"" + platform::redactUserInfo(*options.proxy) +
           "\" is not a proxy URL (http, https, socks4, socks4a, socks5 or socks5h with a host)";
  }
  // An empty path is refused before ensurePrivateDirectory is called, and a false result from that
  // call refuses as well.
  if (options.dataDirectory && (options.dataDirectory->empty() || !platform::ensurePrivateDirectory(*options.dataDirectory))) {
    return "the data directory " + quoted(*options.dataDirectory) + " cannot be created";
  }
  return std::nullopt;
}

std::shared_ptr<PeltoLogger> consoleLogger(PeltoOptions::ConsoleLogLevel level) {
  // Maps the option onto the console logger's own levels, off giving a SilentLogger; verbose
  // breaks out to the final return, which also takes any value outside the enum.
  switch (level) {
    case PeltoOptions::ConsoleLogLevel::info:
      return std::make_shared<ConsoleLogger>(ConsoleLogger::Level::info);
    case PeltoOptions::ConsoleLogLevel::error:
      return std::make_shared<ConsoleLogger>(ConsoleLogger::Level::error);
    case PeltoOptions::ConsoleLogLevel::off:
      return std::make_shared<SilentLogger>();
    case PeltoOptions::ConsoleLogLevel::verbose:
      break;
  }
  return std::make_shared<ConsoleLogger>(ConsoleLogger::Level::verbose);
}

}  // namespace

void Pelto::configure(const std::string& appId) noexcept {
  // The short form tracks launch and click-through events with KEYCHAIN storage; the parameters
  // not passed take their declared defaults.
  configure(appId, {TrackedEventType::launch, TrackedEventType::clickthru}, PeltoStorageEnum::KEYCHAIN);
}

void Pelto::configure(const std::string& appId, std::vector<TrackedEventType> trackedEventTypes,
                      PeltoStorageEnum storageType, std::optional<std::string> advertisingId,
                      std::shared_ptr<PeltoLogger> logger, std::optional<std::string> apiUrl) noexcept {
  // Only building the options can throw here; configure(options) is noexcept and reports a refusal
  // through its own log line.
  try {
    PeltoOptions options;
    options.appId = appId;
    options.trackedEventTypes = std::move(trackedEventTypes);
    options.storageType = storageType;
    options.advertisingId = std::move(advertisingId);
    options.logger = std::move(logger);
    options.apiUrl = std::move(apiUrl);
    // This form reports a refusal through the system log only, as it always has.
    (void)configure(options);
  } catch (const std::exception& error) {
    platform::SystemLog::log(std::string("Pelto.configure failed: ") + error.what());
  }
}

std::optional<std::string> Pelto::configure(const PeltoOptions& options) noexcept {
  try {
    // Checked before anything process-wide changes, so that a refused configuration leaves the
    // traffic logger and the shared instance exactly as they were.
    if (auto reason = refusalReason(options)) {
      platform::SystemLog::log("Pelto.configure: " + *reason +
                               "; configuration refused, the previous instance stays in use");
      return reason;
    }
    // Dereferenced below without a check: refusalReason has already parsed this same address, so
    // the parse cannot fail here.
    auto baseURL = platform::URL::parse(options.apiUrl.value_or(DEFAULT_API_URL));
    // A logger the host supplies wins; consoleLogLevel only chooses the built-in logger when
    // options.logger is null.
    auto logger = options.logger ? options.logger : consoleLogger(options.consoleLogLevel);

    PeltoURLProtocol::registerProtocol();
    PeltoURLProtocol::setLogger(logger);

    auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
    // Inserted at the front, ahead of the classes the default configuration already lists.
    configuration.protocolClasses.insert(configuration.protocolClasses.begin(),
                                         PeltoURLProtocol::protocolClass());
    configuration.timeoutIntervalForRequest = platform::URLSessionConfiguration::Seconds(5.0);
    configuration.timeoutIntervalForResource = platform::URLSessionConfiguration::Seconds(5.0);
    auto& transport = configuration.transport;
    if (options.caFile) transport.caFile = options.caFile->string();
    if (options.caDirectory) transport.caDirectory = options.caDirectory->string();
    transport.replacesSystemTrust = options.caTrust == PeltoOptions::CATrust::replaceSystem;
    // An absent pin list or proxy reaches the transport as an empty string.
    transport.pinnedPublicKey = options.pinnedPublicKey.value_or("");
    transport.proxy = options.proxy.value_or("");
    auto session = platform::URLSession::make(std::move(configuration));

    // The parsed base address moves into the client, which joins each resource path to it.
    auto client = std::make_shared<HTTPResourceClient>(std::move(*baseURL), asURLSessionType(session));
    auto api = std::make_shared<PeltoAPI>(std::move(client));

    std::shared_ptr<LocalStorageType> storage;
    std::shared_ptr<platform::UserDefaults> defaults;  // null: the standard ones
    // With a data directory, the user-defaults file and local storage both live under it, and the
    // one defaults object goes to storage and to create.
    if (options.dataDirectory) {
      defaults = std::make_shared<platform::UserDefaults>(*options.dataDirectory / platform::UserDefaults::FILE_NAME);
      storage = makeLocalStorage(options.storageType, *options.dataDirectory, defaults);
    } else {
      storage = makeLocalStorage(options.storageType);
    }

    // The typed list already holds only tracked event types; duplicates stay.
    auto instance = create(options.appId, std::move(api), std::move(storage), options.trackedEventTypes,
                           options.advertisingId.value_or(""), std::move(logger), std::move(defaults));
    // The instance holds the session; instances made by create alone have none.
    instance->session_ = std::move(session);
    // The shared instance is replaced only here, after every collaborator was built, so a throw
    // anywhere above never leaves a half-built one in use.
    setShared(std::move(instance));
    return std::nullopt;
  } catch (const std::exception& error) {
    // Only allocation or thread creation can fail here; the previous instance stays.
    std::string reason = std::string("Pelto.configure failed: ") + error.what();
    // The same text is logged and returned, so the caller and the system log see one message.
    platform::SystemLog::log(reason);
    return reason;
  }
}

}  // namespace pelto
