// SPDX-License-Identifier: MIT
// The fault matrix over real HTTP on loopback: for every way the service or the network can
// fail, a push registration (resent up to three times) and a tracked launch (not resent) of a
// registered device, each with what the host hears, how many requests the library sent, how
// long it took, and what is stored afterwards. docs/fault-matrix.md carries the same table.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/PeltoAPI.hpp"
#include "diagnostics/PeltoURLProtocol.hpp"
#include "facade/PeltoInternals.hpp"
#include "http/HTTPResourceClient.hpp"
#include "http/PlatformURLSession.hpp"
#include "model/PeltoCredential.hpp"
#include "pelto/Pelto.hpp"
#include "pelto/PeltoLogger.hpp"
#include "platform/OperationQueue.hpp"
#include "platform/URLError.hpp"
#include "platform/URLSession.hpp"
#include "store/CredentialManager.hpp"
#include "store/LocalStorageType.hpp"
#include "store/PersistentEventStorage.hpp"
#include "support/LoopbackServer.hpp"
#include "support/RecordingDelegate.hpp"
#include "support/ServiceProcess.hpp"
#include "support/Signal.hpp"
#include "support/TemporaryDataDirectory.hpp"
#include "support/TestCertificates.hpp"

namespace pelto::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

/// Counts the requests the library sends, as its traffic-logging protocol sees them: resends and
/// re-authentications included, whether or not a server ever reads them.
class SentRequestCounter final : public PeltoLogger {
 public:
  void log(const platform::URLRequest&) noexcept override { ++sent_; }
  void log(const platform::URLResponse&, const std::optional<platform::Data>&) noexcept override {}
  void log(const std::error_code&) noexcept override {}
  int sent() const noexcept { return sent_; }

 private:
  std::atomic<int> sent_{0};
};

/// Where the library's base address points.
enum class Peer {
  service,       ///< pelto-service, misbehaving as the row's fault says
  closedPort,    ///< a loopback port nobody listens on
  invalidName,   ///< a host name under ".invalid"
  untrustedTLS,  ///< an https server whose certificate no trusted authority issued
};

/// The stored credential afterwards: the one registered, a fresh one from a re-authentication,
/// or none (the service refused the re-authentication itself, so the credential is dead).
enum class CredentialAfter { kept, renewed, forgotten };

/// What a failed command's PeltoError description reads when a transport error ended it.
std::string transportFailure(platform::URLErrorCode code) {
  const std::error_code error = code;
  return "Error: other(Error Domain=" + std::string(error.category().name()) +
         " Code=" + std::to_string(error.value()) + " \"" + error.message() + "\")";
}

constexpr int kSuccess = -1;  // RecordingDelegate's error for "no error"
constexpr int kOther = 1;     // PeltoError::other's code

struct FaultRow {
  const char* name;
  Peer peer;
  json fault;                         ///< armed for the command's requests; null: none
  bool faultsReauthentication;        ///< the fault answers the device update (PUT) as well
  Seconds requestTimeout;             ///< the library's request time-out (5 s unless the row needs less)
  int pushError;                      ///< PeltoError code the delegate hears; kSuccess for none
  int pushSent;                       ///< requests sent for the push registration
  std::string launchOutcome;          ///< PeltoError description the caller gets; "" for success
  int launchSent;                     ///< requests sent for the tracked launch
  CredentialAfter credential;         ///< the stored credential afterwards
  bool pushFlag;                      ///< "PeltoRegisterPushStatus" afterwards
  std::size_t queuedEvents;           ///< events left in the stored queue afterwards
};

json statusFault(int status, json body = json::object(), int times = 1) {
  return {{"status", status}, {"body", std::move(body)}, {"times", times}};
}

const std::string kUnreachable = "Error: unreachable";
const std::string kUnauthorized = "Error: unauthorized";
constexpr Seconds kRequestTimeout{5.0};
// Short enough that four timed-out sends take a second; the injected delay outlasts it.
constexpr Seconds kShortRequestTimeout{0.25};

// clang-format off
const FaultRow kRows[] = {
  // name                    peer           fault                                         reauth  time-out            push: code, sent  launch: outcome, sent                                               credential                  flag   queued
  {"NoFault",                Peer::service, nullptr,                                      false, kRequestTimeout,      kSuccess, 1,  "", 1,                                                              CredentialAfter::kept,      true,  0},
  {"Unauthorized401Always",  Peer::service, statusFault(401, {{"error", "no"}}, 1000),     true,  kRequestTimeout,      kOther,   2,  "There are no available credentials", 0,                             CredentialAfter::forgotten, false, 1},
  {"Unauthorized401OnTheCommandOnly", Peer::service, statusFault(401, {{"error", "no"}}, 1000), false, kRequestTimeout, kOther, 7,  kUnauthorized, 7,                                                 CredentialAfter::renewed,   false, 1},
  {"Unauthorized401Once",    Peer::service, statusFault(401, {{"error", "no"}}),          false, kRequestTimeout,      kSuccess, 3,  "", 3,                                                              CredentialAfter::renewed,   true,  0},
  {"Status408",              Peer::service, statusFault(408, json::object(), 1000),       false, kRequestTimeout,      kOther,   4,  kUnreachable, 1,                                                  CredentialAfter::kept,      false, 1},
  {"Status429",              Peer::service, statusFault(429, json::object(), 1000),       false, kRequestTimeout,      kOther,   4,  kUnreachable, 1,                                                  CredentialAfter::kept,      false, 1},
  {"Status500",              Peer::service, statusFault(500, json::object(), 1000),       false, kRequestTimeout,      kOther,   4,  kUnreachable, 1,                                                  CredentialAfter::kept,      false, 1},
  {"Status502",              Peer::service, statusFault(502, json::object(), 1000),       false, kRequestTimeout,      kOther,   4,  kUnreachable, 1,                                                  CredentialAfter::kept,      false, 1},
  {"Status503",              Peer::service, statusFault(503, json::object(), 1000),       false, kRequestTimeout,      kOther,   4,  kUnreachable, 1,                                                  CredentialAfter::kept,      false, 1},
  {"Status504",              Peer::service, statusFault(504, json::object(), 1000),       false, kRequestTimeout,      kOther,   4,  kUnreachable, 1,                                                  CredentialAfter::kept,      false, 1},
  {"Status503ThenSuccess",   Peer::service, statusFault(503, json::object(), 2),          false, kRequestTimeout,      kSuccess, 3,  kUnreachable, 1,                                                  CredentialAfter::kept,      true,  1},
  {"Status400",              Peer::service, statusFault(400, {{"error", "bad"}}, 1000),   false, kRequestTimeout,      kOther,   1,  R"(Error: [HTTP 400]: {"error":"bad"})", 1,                        CredentialAfter::kept,      false, 1},
  {"Status404",              Peer::service, statusFault(404, {{"error", "gone"}}, 1000),  false, kRequestTimeout,      kOther,   1,  R"(Error: [HTTP 404]: {"error":"gone"})", 1,                       CredentialAfter::kept,      false, 1},
  {"Status409",              Peer::service, statusFault(409, "", 1000),                   false, kRequestTimeout,      kOther,   1,  "Error: [HTTP 409]: ", 1,                                         CredentialAfter::kept,      false, 1},
  {"DelayBeyondTheTimeOut",  Peer::service, {{"kind", "delay"}, {"delay_ms", 1500}, {"times", 1000}}, false, kShortRequestTimeout, kOther, 4, kUnreachable, 1,                                     CredentialAfter::kept,      false, 1},
  {"DroppedBeforeTheStatusLine", Peer::service, {{"kind", "drop"}, {"times", 1000}},      false, kRequestTimeout,      kOther,   1,  transportFailure(platform::URLErrorCode::networkConnectionLost), 1,        CredentialAfter::kept,      false, 1},
  {"DroppedInTheBody",       Peer::service, {{"kind", "truncate"}, {"times", 1000}},      false, kRequestTimeout,      kOther,   1,  transportFailure(platform::URLErrorCode::networkConnectionLost), 1,        CredentialAfter::kept,      false, 1},
  {"GarbageWith200",         Peer::service, {{"kind", "garbage"}, {"times", 1000}},       false, kRequestTimeout,      kOther,   1,  "Error: couldNotParse(data: 26 bytes)", 1,                        CredentialAfter::kept,      false, 1},
  {"NonUtf8With200",         Peer::service, {{"kind", "non_utf8"}, {"times", 1000}},      false, kRequestTimeout,      kOther,   1,  "Error: couldNotParse(data: 8 bytes)", 1,                         CredentialAfter::kept,      false, 1},
  {"TruncatedJsonWith200",   Peer::service, statusFault(200, R"({"accepted": )", 1000),   false, kRequestTimeout,      kOther,   1,  "Error: couldNotParse(data: 13 bytes)", 1,                        CredentialAfter::kept,      false, 1},
  {"FiftyMegabytesWith200",  Peer::service, {{"kind", "large"}, {"times", 1000}},         false, kRequestTimeout,      kOther,   1,  transportFailure(platform::URLErrorCode::dataLengthExceedsMaximum), 1,     CredentialAfter::kept,      false, 1},
  {"RefusedPort",            Peer::closedPort,   nullptr,                                 false, kRequestTimeout,      kOther,   1,  transportFailure(platform::URLErrorCode::cannotConnectToHost), 1,          CredentialAfter::kept,      false, 1},
  {"HostNameThatDoesNotResolve", Peer::invalidName, nullptr,                              false, kRequestTimeout,      kOther,   1,  transportFailure(platform::URLErrorCode::cannotFindHost), 1,               CredentialAfter::kept,      false, 1},
  {"UntrustedTLSCertificate", Peer::untrustedTLS, nullptr,                                false, kRequestTimeout,      kOther,   1,  transportFailure(platform::URLErrorCode::serverCertificateUntrusted), 1,   CredentialAfter::kept,      false, 1},
};
// clang-format on

// A generous margin over the specified time: proves "no hang", measures nothing.
constexpr auto kSlack = 5s;

/// The specified bound with the resend waits injected to zero: every send may use the whole
/// request time-out.
std::chrono::milliseconds boundFor(int sent, Seconds requestTimeout) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(requestTimeout * sent) + kSlack;
}

/// A loopback https server whose certificate comes from an authority nobody trusts.
class UntrustedTLSServer {
 public:
  UntrustedTLSServer()
      : identity_(TestCertificateAuthority("Untrusted Test CA").issue({"IP:127.0.0.1", "DNS:localhost"})),
        server_(std::make_unique<httplib::SSLServer>(identity_.certificate.get(), identity_.key.get()),
                [this](httplib::Server& server) {
                  server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
                    ++requests_;
                    return httplib::Server::HandlerResponse::Unhandled;
                  });
                }) {}

  std::string baseURL() const { return server_.baseURL(); }
  long handshakes() const { return server_.tlsHandshakes(); }
  int requests() const { return requests_; }

 private:
  IssuedCertificate identity_;
  std::atomic<int> requests_{0};
  LoopbackServer server_;
};

class FaultMatrixTest : public ::testing::TestWithParam<FaultRow> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.started()) << service.startError();
    PeltoURLProtocol::registerProtocol();
    PeltoURLProtocol::setLogger(counter);
  }

  void TearDown() override {
    if (pelto) {
      if (auto queue = PeltoInternals::queue(*pelto)) {
        EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(kPatience));
      }
      pelto.reset();
    }
    PeltoURLProtocol::setLogger(nullptr);
  }

  std::string baseURLFor(Peer peer) {
    switch (peer) {
      case Peer::service:
        return service.baseURL();
      case Peer::closedPort:
        return "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/mobile_apps";
      case Peer::invalidName:
        return "http://pelto-fault-matrix.invalid/mobile_apps";
      case Peer::untrustedTLS:
        tls = std::make_unique<UntrustedTLSServer>();
        return tls->baseURL() + "/mobile_apps";
    }
    return {};
  }

  /// The facade as `configure` builds it (traffic logger first, the same request and resource
  /// time-out), with the time-out the row asks for.
  void makeFacade(const std::string& baseURL, Seconds requestTimeout) {
    auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
    configuration.protocolClasses.insert(configuration.protocolClasses.begin(),
                                         PeltoURLProtocol::protocolClass());
    configuration.timeoutIntervalForRequest = requestTimeout;
    configuration.timeoutIntervalForResource = requestTimeout;
    auto api = std::make_shared<PeltoAPI>(std::make_shared<HTTPResourceClient>(
        *platform::URL::parse(baseURL), asURLSessionType(platform::URLSession::make(configuration))));
    pelto = PeltoInternals::create("app", std::move(api), makeLocalStorage(PeltoStorageEnum::KEYCHAIN),
                                   {TrackedEventType::launch}, "", counter);
    pelto->setDelegate(delegate);
  }

  /// A device the service knows, stored as the library's current credential, with a push token.
  void registerDevice() {
    auto registered = service.registerDevice("app");
    ASSERT_TRUE(registered);
    device = *registered;
    const PeltoCredential credential(device.deviceId, device.authToken);
    auto manager = PeltoInternals::credentialManager(*pelto);
    ASSERT_TRUE(manager->setCurrentCredential(credential));
    ASSERT_TRUE(manager->addCredential(credential));
    pelto->setPushToken("feedface");
    ASSERT_EQ(pelto->pushToken(), "feedface");
  }

  /// Arms the row's fault for the requests of the endpoint `path` matches (and for the device
  /// update when the row says so).
  void armFault(const FaultRow& row, const std::string& path) {
    ASSERT_TRUE(service.clearFaults());
    if (row.peer != Peer::service || row.fault.is_null()) return;
    json fault = row.fault;
    fault["path"] = row.faultsReauthentication ? path + "|/devices/[0-9a-f]+$" : path;
    ASSERT_TRUE(service.addFault(fault));
  }

  std::size_t serviceRequests() {
    const auto log = service.requests();
    return log ? log->size() : 0;
  }

  /// Requests that reached whichever server the row talks to.
  std::size_t peerRequests(Peer peer) {
    if (peer == Peer::untrustedTLS) return static_cast<std::size_t>(tls->requests());
    return serviceRequests();
  }

  struct Measured {
    int sent;
    std::size_t reached;
    std::chrono::milliseconds took;
  };

  template <class Command, class Done>
  Measured measure(Peer peer, Command&& command, Done&& done) {
    const int sentBefore = counter->sent();
    const std::size_t reachedBefore = peerRequests(peer);
    const auto start = std::chrono::steady_clock::now();
    command();
    EXPECT_TRUE(done()) << "no outcome within " << kPatience.count() << " s";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The queue reports the outcome before it lets the operation go: wait for it, so that no
    // request of this command is counted with the next one.
    EXPECT_TRUE(PeltoInternals::queue(*pelto)->waitUntilAllOperationsAreFinished(kPatience));
    return {counter->sent() - sentBefore, peerRequests(peer) - reachedBefore, took};
  }

  ServiceProcess service;
  TemporaryDataDirectory dataDirectory;
  std::shared_ptr<SentRequestCounter> counter = std::make_shared<SentRequestCounter>();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::unique_ptr<UntrustedTLSServer> tls;
  std::shared_ptr<Pelto> pelto;
  ServiceProcess::Credential device;
};

TEST_P(FaultMatrixTest, OutcomeRequestsTimeAndWhatIsStored) {
  const FaultRow& row = GetParam();
  makeFacade(baseURLFor(row.peer), row.requestTimeout);
  ASSERT_NO_FATAL_FAILURE(registerDevice());
  // Only the service reads requests: the others refuse the connection, the name or the
  // certificate before a request is read.
  const bool reachesAServer = row.peer == Peer::service;

  // A push registration: resent up to three times after "unreachable".
  ASSERT_NO_FATAL_FAILURE(armFault(row, "/push_registration$"));
  const auto push = measure(row.peer, [&] { pelto->registerPush(); }, [&] { return delegate->waitForCalls(1); });
  const auto calls = delegate->calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].callback, "didRegisterPush");
  EXPECT_EQ(calls[0].error, row.pushError);
  if (row.pushError != kSuccess) {
    EXPECT_EQ(calls[0].domain, "PeltoPush.PeltoError");
  }
  EXPECT_EQ(push.sent, row.pushSent);
  EXPECT_EQ(push.reached, reachesAServer ? static_cast<std::size_t>(row.pushSent) : 0U);
  EXPECT_LE(push.took, boundFor(row.pushSent, row.requestTimeout));

  // A tracked launch: one send; the event stays queued unless the service took it.
  ASSERT_NO_FATAL_FAILURE(armFault(row, "/events$"));
  Watched<std::optional<std::string>> launch;
  const auto tracked = measure(
      row.peer,
      [&] {
        PeltoInternals::track(*pelto, {Event(TrackedEventType::launch, json::object())},
                              [&launch](const PeltoResult<std::vector<Event>>& result) {
                                launch.update([&](auto& outcome) {
                                  outcome = result.isSuccess() ? "" : result.error().description();
                                });
                              });
      },
      [&] { return launch.waitFor([](const auto& outcome) { return outcome.has_value(); }); });
  EXPECT_EQ(launch.get(), row.launchOutcome);
  EXPECT_EQ(tracked.sent, row.launchSent);
  EXPECT_EQ(tracked.reached, reachesAServer ? static_cast<std::size_t>(row.launchSent) : 0U);
  EXPECT_LE(tracked.took, boundFor(row.launchSent, row.requestTimeout));
  if (row.peer == Peer::untrustedTLS) {
    // Every send tried a handshake of its own, and none got as far as a request.
    EXPECT_EQ(tls->handshakes(), row.pushSent + row.launchSent);
  }

  // What is stored afterwards.
  const auto stored = PeltoInternals::credentialManager(*pelto)->currentCredential();
  ASSERT_EQ(stored.has_value(), row.credential != CredentialAfter::forgotten);
  if (stored) {
    EXPECT_EQ(stored->deviceId(), device.deviceId);
    if (row.credential == CredentialAfter::kept) {
      EXPECT_EQ(stored->authToken(), device.authToken);
    } else {
      EXPECT_NE(stored->authToken(), device.authToken);
      const auto record = service.device(device.deviceId);
      ASSERT_TRUE(record);
      EXPECT_EQ((*record)["auth_token"], stored->authToken()) << "the service's current token";
    }
  }
  EXPECT_EQ(pelto->isDeviceRegistered(), stored.has_value());
  EXPECT_EQ(pelto->isDevicePushRegistered(), row.pushFlag);
  EXPECT_EQ(PeltoInternals::eventStorage(*pelto)->storedEvents().size(), row.queuedEvents);
  EXPECT_EQ(pelto->pushToken(), "feedface");
}

INSTANTIATE_TEST_SUITE_P(EveryFault, FaultMatrixTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelto::test
