// SPDX-License-Identifier: MIT
// Configuration from one options value: trust, pinning and proxy over real HTTPS on loopback,
// the instance's own data directory, the console level, and the refusal of malformed options.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "facade/PeltoInternals.hpp"
#include "pelto/ConsoleLogger.hpp"
#include "pelto/Pelto.hpp"
#include "pelto/PeltoLogger.hpp"
#include "pelto/PeltoOptions.hpp"
#include "platform/URLError.hpp"
#include "support/CapturingSystemLog.hpp"
#include "support/LoopbackServer.hpp"
#include "support/RecordingDelegate.hpp"
#include "support/Signal.hpp"
#include "support/TemporaryDataDirectory.hpp"
#include "support/TestCertificates.hpp"

namespace pelto::test {
namespace {

using namespace std::chrono_literals;

constexpr int kUntrusted = static_cast<int>(platform::URLErrorCode::serverCertificateUntrusted);

/// Keeps the error codes the traffic protocol reports; prints nothing.
class ErrorRecordingLogger final : public PeltoLogger {
 public:
  void log(const platform::URLRequest&) noexcept override {}
  void log(const platform::URLResponse&, const std::optional<platform::Data>&) noexcept override {}
  void log(const std::error_code& error) noexcept override {
    errors_.update([&](std::vector<int>& errors) { errors.push_back(error.value()); });
  }
  std::vector<int> errors() const { return errors_.get(); }
  /// The protocol tells its client before it logs: a failure may be reported before it is here.
  std::vector<int> waitForErrors() const {
    errors_.waitFor([](const std::vector<int>& errors) { return !errors.empty(); });
    return errors_.get();
  }

 private:
  Watched<std::vector<int>> errors_;
};

/// A loopback service (https or http) that answers device registrations and counts them.
class RegistrationService {
 public:
  explicit RegistrationService(std::unique_ptr<httplib::Server> server)
      : server_(std::move(server), [this](httplib::Server& s) {
          s.Post("/mobile_apps/app/devices", [this](const httplib::Request&, httplib::Response& response) {
            const int n = ++registrations_;
            response.status = 201;
            response.set_content(R"({"device":{"pelto_device_id":"dev-)" + std::to_string(n) +
                                     R"("},"auth_token":"token"})",
                                 "application/json");
          });
          s.Patch(R"(/mobile_apps/app/devices/[^/]+)", [this](const httplib::Request&, httplib::Response& response) {
            ++updates_;
            response.set_content("{}", "application/json");
          });
        }) {}

  static std::unique_ptr<RegistrationService> overTLS(const IssuedCertificate& identity) {
    return std::make_unique<RegistrationService>(
        std::make_unique<httplib::SSLServer>(identity.certificate.get(), identity.key.get()));
  }

  std::string apiUrl() const { return server_.baseURL() + "/mobile_apps"; }
  int registrations() const { return registrations_; }
  int updates() const { return updates_; }
  long handshakes() const { return server_.tlsHandshakes(); }

 private:
  std::atomic<int> registrations_{0};
  std::atomic<int> updates_{0};
  LoopbackServer server_;
};

class PeltoHostOptionsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // shared() stops the process when nothing is configured, hence the flag.
    if (configured_) {
      EXPECT_TRUE(Pelto::shared()->flush(30s));
    }
    Pelto::setShared(nullptr);
  }

  /// Options against `apiUrl` with a data directory of their own below the test's folder.
  PeltoOptions optionsFor(const std::string& apiUrl, const std::string& folder) {
    PeltoOptions options;
    options.appId = "app";
    options.trackedEventTypes = {};
    options.apiUrl = apiUrl;
    options.dataDirectory = data.path() / folder;
    options.logger = logger;
    return options;
  }

  /// Configures, registers the device and waits for the delegate's answer.
  DelegateCall configureAndRegister(const PeltoOptions& options,
                                    const std::shared_ptr<RecordingDelegate>& delegate) {
    auto refusal = Pelto::configure(options);
    EXPECT_EQ(refusal, std::nullopt);
    configured_ = true;
    auto pelto = Pelto::shared();
    pelto->setDelegate(delegate);
    pelto->registerDevice();
    EXPECT_TRUE(pelto->flush(30s));
    EXPECT_TRUE(delegate->waitForCalls(1));
    auto calls = delegate->calls();
    return calls.empty() ? DelegateCall{} : calls.front();
  }

  TemporaryDataDirectory data;
  std::shared_ptr<ErrorRecordingLogger> logger = std::make_shared<ErrorRecordingLogger>();
  TestCertificateAuthority authority;
  bool configured_ = false;
};

// ---- trust over real TLS ------------------------------------------------------------------------

enum class Identity { loopback, otherHost, expired };
enum class Pin { none, matching, wrong, listWithMatching };

struct TrustCase {
  const char* name;
  Identity identity;
  bool caFile;
  bool caDirectory;
  PeltoOptions::CATrust trust;
  Pin pin;
  bool trusted;
};

TEST_F(PeltoHostOptionsTest, TrustDecidesWhetherTheRegistrationGoesThrough) {
  using Trust = PeltoOptions::CATrust;
  const TrustCase cases[] = {
      {"CA file beside the system store", Identity::loopback, true, false, Trust::addToSystem, Pin::none, true},
      {"CA file instead of the system store", Identity::loopback, true, false, Trust::replaceSystem, Pin::none, true},
      {"CA directory", Identity::loopback, false, true, Trust::addToSystem, Pin::none, true},
      {"CA directory instead of the system store", Identity::loopback, false, true, Trust::replaceSystem, Pin::none,
       true},
      {"no CA given", Identity::loopback, false, false, Trust::addToSystem, Pin::none, false},
      {"certificate for another host", Identity::otherHost, true, false, Trust::addToSystem, Pin::none, false},
      {"expired certificate", Identity::expired, true, false, Trust::addToSystem, Pin::none, false},
      {"matching pin", Identity::loopback, true, false, Trust::addToSystem, Pin::matching, true},
      {"matching pin among several", Identity::loopback, true, false, Trust::addToSystem, Pin::listWithMatching,
       true},
      {"wrong pin", Identity::loopback, true, false, Trust::addToSystem, Pin::wrong, false},
  };
  const auto caFile = data.path().parent_path() / "ca.pem";
  const auto caDirectory = data.path().parent_path() / "ca.d";
  std::filesystem::create_directories(caDirectory);
  authority.writePEM(caFile);
  authority.writeHashed(caDirectory);
  const std::string otherPin = publicKeyPin(makeKey().get());

  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IssuedCertificate identity;
    switch (c.identity) {
      case Identity::loopback:
        identity = authority.issue({"IP:127.0.0.1", "DNS:localhost"});
        break;
      case Identity::otherHost:
        identity = authority.issue({"DNS:service.example"});
        break;
      case Identity::expired:
        identity = authority.issue({"IP:127.0.0.1", "DNS:localhost"}, -48h, -24h);
        break;
    }
    auto service = RegistrationService::overTLS(identity);
    auto options = optionsFor(service->apiUrl(), "case-" + std::to_string(index++));
    if (c.caFile) options.caFile = caFile;
    if (c.caDirectory) options.caDirectory = caDirectory;
    options.caTrust = c.trust;
    const std::string pin = publicKeyPin(identity.key.get());
    if (c.pin == Pin::matching) options.pinnedPublicKey = pin;
    if (c.pin == Pin::wrong) options.pinnedPublicKey = otherPin;
    if (c.pin == Pin::listWithMatching) options.pinnedPublicKey = otherPin + ";" + pin;
    logger = std::make_shared<ErrorRecordingLogger>();
    options.logger = logger;

    auto delegate = std::make_shared<RecordingDelegate>();
    CapturingSystemLog systemLog;
    const auto call = configureAndRegister(options, delegate);
    auto pelto = Pelto::shared();
    EXPECT_EQ(call.callback, "didRegisterDevice");
    if (c.trusted) {
      EXPECT_EQ(call, succeeded("didRegisterDevice", "dev-1"));
      EXPECT_TRUE(pelto->isDeviceRegistered());
      EXPECT_EQ(service->registrations(), 1);
      EXPECT_TRUE(logger->errors().empty());
    } else {
      EXPECT_EQ(call, failedWith("didRegisterDevice", 1));
      EXPECT_FALSE(pelto->isDeviceRegistered());
      EXPECT_EQ(service->registrations(), 0);  // no request got past the handshake
      // Every attempt (the first and its resends) failed as an untrusted certificate.
      const auto errors = logger->waitForErrors();
      EXPECT_FALSE(errors.empty());
      EXPECT_EQ(errors, std::vector<int>(errors.size(), kUntrusted));
    }
    // A pin mismatch, and only that, is told apart in the system log.
    bool pinLogged = false;
    for (const auto& message : systemLog.messages()) {
      pinLogged = pinLogged || message.find("matches none of the pinned keys") != std::string::npos;
    }
    EXPECT_EQ(pinLogged, c.pin == Pin::wrong);
  }
}

TEST_F(PeltoHostOptionsTest, RequestsInARowShareOneTLSConnection) {
  auto service = RegistrationService::overTLS(authority.issue({"IP:127.0.0.1"}));
  const auto caFile = data.path().parent_path() / "ca.pem";
  authority.writePEM(caFile);
  auto options = optionsFor(service->apiUrl(), "reuse");
  options.caFile = caFile;

  auto delegate = std::make_shared<RecordingDelegate>();
  EXPECT_EQ(configureAndRegister(options, delegate), succeeded("didRegisterDevice", "dev-1"));
  Pelto::shared()->updateDevice(60.2, 24.9);
  ASSERT_TRUE(delegate->waitForCalls(2));
  EXPECT_EQ(delegate->calls().back(), succeeded("didUpdateDeviceLocation"));
  EXPECT_EQ(service->registrations(), 1);
  EXPECT_EQ(service->updates(), 1);
  EXPECT_EQ(service->handshakes(), 1);
}

TEST_F(PeltoHostOptionsTest, AConnectionTrustedUnderLaxerSettingsIsNotReusedUnderStricterOnes) {
  auto identity = authority.issue({"IP:127.0.0.1"});
  auto service = RegistrationService::overTLS(identity);
  const auto caFile = data.path().parent_path() / "ca.pem";
  authority.writePEM(caFile);

  // A kept-alive connection from an instance that trusts the CA, then an instance that must not
  // take it: one trusting nothing extra, one pinning another key.
  struct StricterCase {
    const char* name;
    bool caFile;
    std::optional<std::string> pin;
  };
  const StricterCase cases[] = {
      {"no CA", false, std::nullopt},
      {"wrong pin", true, publicKeyPin(makeKey().get())},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logger = std::make_shared<ErrorRecordingLogger>();
    auto lax = optionsFor(service->apiUrl(), "lax-" + std::to_string(index));
    lax.caFile = caFile;
    ASSERT_EQ(configureAndRegister(lax, std::make_shared<RecordingDelegate>()).error, -1);

    auto strict = optionsFor(service->apiUrl(), "strict-" + std::to_string(index++));
    if (c.caFile) strict.caFile = caFile;
    strict.pinnedPublicKey = c.pin;
    EXPECT_EQ(configureAndRegister(strict, std::make_shared<RecordingDelegate>()),
              failedWith("didRegisterDevice", 1));
    EXPECT_EQ(logger->waitForErrors().front(), kUntrusted);
  }
  // Laxer settings after the pin: nothing of the stricter transfer stays on a reused handle.
  auto lax = optionsFor(service->apiUrl(), "lax-again");
  lax.caFile = caFile;
  EXPECT_EQ(configureAndRegister(lax, std::make_shared<RecordingDelegate>()).error, -1);
  EXPECT_EQ(service->registrations(), 3);  // the lax ones
}

// ---- proxy, data directory, console level -------------------------------------------------------

TEST_F(PeltoHostOptionsTest, AProxyCarriesTheTransfers) {
  RegistrationService service(std::make_unique<httplib::Server>());
  auto options = optionsFor(service.apiUrl(), "proxy");
  // Nothing listens there: the transfer only fails if it really goes through the proxy.
  options.proxy = "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort());

  EXPECT_EQ(configureAndRegister(options, std::make_shared<RecordingDelegate>()), failedWith("didRegisterDevice", 1));
  EXPECT_EQ(service.registrations(), 0);
  const auto errors = logger->waitForErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), static_cast<int>(platform::URLErrorCode::cannotConnectToHost));

  options.proxy.reset();
  EXPECT_EQ(configureAndRegister(options, std::make_shared<RecordingDelegate>()),
            succeeded("didRegisterDevice", "dev-1"));
}

TEST_F(PeltoHostOptionsTest, EachInstanceKeepsItsStateInItsOwnDataDirectory) {
  RegistrationService service(std::make_unique<httplib::Server>());
  EXPECT_EQ(configureAndRegister(optionsFor(service.apiUrl(), "first"), std::make_shared<RecordingDelegate>()),
            succeeded("didRegisterDevice", "dev-1"));

  const auto isRegisteredWith = [&](std::optional<std::string> folder, PeltoStorageEnum storage) {
    auto options = optionsFor(service.apiUrl(), folder.value_or(""));
    if (!folder) options.dataDirectory.reset();
    options.storageType = storage;
    EXPECT_EQ(Pelto::configure(options), std::nullopt);
    return Pelto::shared()->isDeviceRegistered();
  };
  EXPECT_TRUE(std::filesystem::exists(data.path() / "first" / "keychain.sqlite"));
  EXPECT_TRUE(isRegisteredWith("first", PeltoStorageEnum::KEYCHAIN));
  EXPECT_FALSE(isRegisteredWith("second", PeltoStorageEnum::KEYCHAIN));
  EXPECT_FALSE(isRegisteredWith(std::nullopt, PeltoStorageEnum::KEYCHAIN));  // the process-wide folder
  EXPECT_TRUE(isRegisteredWith("first", PeltoStorageEnum::KEYCHAIN));  // its first-run flag kept it
  EXPECT_FALSE(isRegisteredWith("first", PeltoStorageEnum::USERDEFAULTS));
  EXPECT_TRUE((std::filesystem::status(data.path() / "second").permissions() & std::filesystem::perms::all) ==
              std::filesystem::perms::owner_all);
}

TEST_F(PeltoHostOptionsTest, TheConsoleLevelPicksTheLogger) {
  using Level = PeltoOptions::ConsoleLogLevel;
  const std::pair<Level, std::optional<ConsoleLogger::Level>> cases[] = {
      {Level::verbose, ConsoleLogger::Level::verbose},
      {Level::info, ConsoleLogger::Level::info},
      {Level::error, ConsoleLogger::Level::error},
      {Level::off, std::nullopt},
  };
  for (const auto& [level, console] : cases) {
    SCOPED_TRACE(static_cast<int>(level));
    auto options = optionsFor(Pelto::DEFAULT_API_URL, "console");
    options.logger = nullptr;
    options.consoleLogLevel = level;
    ASSERT_EQ(Pelto::configure(options), std::nullopt);
    configured_ = true;
    const auto& chosen = PeltoInternals::logger(*Pelto::shared());
    ASSERT_TRUE(chosen);
    auto consoleLogger = std::dynamic_pointer_cast<ConsoleLogger>(chosen);
    EXPECT_EQ(consoleLogger ? std::optional(consoleLogger->level()) : std::nullopt, console);
  }
  // A logger of the host's wins over the level.
  auto options = optionsFor(Pelto::DEFAULT_API_URL, "console");
  options.consoleLogLevel = Level::off;
  ASSERT_EQ(Pelto::configure(options), std::nullopt);
  EXPECT_EQ(PeltoInternals::logger(*Pelto::shared()), logger);
}

// ---- refused options -----------------------------------------------------------------------------

TEST_F(PeltoHostOptionsTest, MalformedOptionsAreRefusedWithTheirReasonAndChangeNothing) {
  const auto folder = data.path().parent_path();
  const auto notPEM = folder / "not-a-certificate.txt";
  std::ofstream(notPEM) << "hello";
  const auto aFile = folder / "plain-file";
  std::ofstream(aFile) << "x";
  const std::string goodPin = "sha256//" + std::string(43, 'A') + "=";

  struct RefusedCase {
    const char* name;
    std::function<void(PeltoOptions&)> change;
    const char* reasonPart;
  };
  const RefusedCase cases[] = {
      {"base address", [](PeltoOptions& o) { o.apiUrl = "not a url"; }, "base address \"not a url\""},
      {"missing CA file", [&](PeltoOptions& o) { o.caFile = folder / "missing.pem"; }, "CA file"},
      {"CA file without certificates", [&](PeltoOptions& o) { o.caFile = notPEM; }, "cannot be read as PEM"},
      {"missing CA directory", [&](PeltoOptions& o) { o.caDirectory = folder / "missing.d"; }, "CA directory"},
      {"CA directory that is a file", [&](PeltoOptions& o) { o.caDirectory = aFile; }, "not a readable directory"},
      {"replacing trust with nothing", [](PeltoOptions& o) { o.caTrust = PeltoOptions::CATrust::replaceSystem; },
       "needs a CA file or a CA directory"},
      {"pin without prefix", [](PeltoOptions& o) { o.pinnedPublicKey = std::string(43, 'A') + "="; }, "pinned"},
      {"pin of the wrong length", [](PeltoOptions& o) { o.pinnedPublicKey = "sha256//AAAA"; }, "sha256//<base64>"},
      {"pin with a bad character", [&](PeltoOptions& o) { o.pinnedPublicKey = "sha256//" + std::string(42, 'A') + "*="; },
       "pinned"},
      {"empty pin in a list", [&](PeltoOptions& o) { o.pinnedPublicKey = goodPin + ";"; }, "pinned"},
      {"proxy that is no URL", [](PeltoOptions& o) { o.proxy = "proxy:3128 please"; }, "proxy"},
      {"proxy of another scheme", [](PeltoOptions& o) { o.proxy = "ftp://proxy.example:21"; }, "not a proxy URL"},
      {"proxy password stays hidden", [](PeltoOptions& o) { o.proxy = "ftp://user:secret@proxy.example"; },
       "not a proxy URL"},
      {"data directory below a file", [&](PeltoOptions& o) { o.dataDirectory = aFile / "below"; }, "data directory"},
      {"unknown console level", [](PeltoOptions& o) { o.consoleLogLevel = static_cast<PeltoOptions::ConsoleLogLevel>(9); },
       "console log level"},
  };

  auto accepted = optionsFor(Pelto::DEFAULT_API_URL, "accepted");
  accepted.pinnedPublicKey = goodPin;
  ASSERT_EQ(Pelto::configure(accepted), std::nullopt);
  configured_ = true;
  const auto previous = Pelto::shared();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingSystemLog log;
    auto options = optionsFor(Pelto::DEFAULT_API_URL, "refused");
    options.appId = "other";
    c.change(options);
    const auto reason = Pelto::configure(options);
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find(c.reasonPart), std::string::npos) << *reason;
    EXPECT_EQ(reason->find("secret"), std::string::npos) << *reason;
    EXPECT_EQ(Pelto::shared(), previous);
    EXPECT_EQ(Pelto::shared()->appId(), "app");
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Pelto.configure: " + *reason + "; configuration refused, the previous instance stays in use");
  }
  EXPECT_FALSE(std::filesystem::exists(data.path() / "refused" / "keychain.sqlite"));
}

}  // namespace
}  // namespace pelto::test
