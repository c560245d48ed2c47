// SPDX-License-Identifier: MIT
// Class-level configuration: builds the collaborators and the shared instance.
#include <string>
#include <utility>

#include "store/LocalStorageType.hpp"
#include "api/PeltoAPI.hpp"
#include "diagnostics/PeltoURLProtocol.hpp"
#include "http/HTTPResourceClient.hpp"
#include "http/PlatformURLSession.hpp"
#include "pelto/ConsoleLogger.hpp"
#include "pelto/Pelto.hpp"
#include "platform/SystemLog.hpp"
#include "pelto/platform/URL.hpp"
#include "platform/URLSession.hpp"
#include "platform/URLSessionConfiguration.hpp"

namespace pelto {

void Pelto::configure(const std::string& appId) noexcept {
  configure(appId, {TrackedEventType::launch, TrackedEventType::clickthru}, PeltoStorageEnum::KEYCHAIN);
}

void Pelto::configure(const std::string& appId, std::vector<TrackedEventType> trackedEventTypes,
                      PeltoStorageEnum storageType, std::optional<std::string> advertisingId,
                      std::shared_ptr<PeltoLogger> logger, std::optional<std::string> apiUrl) noexcept {
  try {
    const std::string address = apiUrl.value_or(DEFAULT_API_URL);
    // Checked before anything process-wide changes, so that a refused configuration leaves the
    // traffic logger and the shared instance exactly as they were.
    auto baseURL = platform::URL::parse(address);
    if (!baseURL) {
      // Masked: a refused address may still carry a password.
      platform::SystemLog::log("Pelto.configure: the base address \"" +
                               platform::redactUserInfo(address) +
                               "\" is not an absolute URL; configuration refused, the previous "
                               "instance stays in use");
      return;
    }
    if (!logger) logger = std::make_shared<ConsoleLogger>(ConsoleLogger::Level::verbose);

    PeltoURLProtocol::registerProtocol();
    PeltoURLProtocol::setLogger(logger);

    auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
    configuration.protocolClasses.insert(configuration.protocolClasses.begin(),
                                         PeltoURLProtocol::protocolClass());
    configuration.timeoutIntervalForRequest = platform::URLSessionConfiguration::Seconds(5.0);
    configuration.timeoutIntervalForResource = platform::URLSessionConfiguration::Seconds(5.0);
    auto session = platform::URLSession::make(std::move(configuration));

    auto client = std::make_shared<HTTPResourceClient>(std::move(*baseURL), asURLSessionType(session));
    auto api = std::make_shared<PeltoAPI>(std::move(client));

    // The typed list already holds only tracked event types; duplicates stay.
    auto instance = create(appId, std::move(api), makeLocalStorage(storageType), std::move(trackedEventTypes),
                           advertisingId.value_or(""), std::move(logger));
    instance->session_ = std::move(session);
    setShared(std::move(instance));
  } catch (const std::exception& error) {
    // Only allocation or thread creation can fail here; the previous instance stays.
    platform::SystemLog::log(std::string("Pelto.configure failed: ") + error.what());
  }
}

}  // namespace pelto
