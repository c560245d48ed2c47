// SPDX-License-Identifier: MIT
// Wallet passes announced in push payloads, downloaded over real loopback HTTP.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "facade/PeltoInternals.hpp"
#include "pelto/Pelto.hpp"
#include "pelto/platform/AddPassesController.hpp"
#include "support/InMemoryLocalStorage.hpp"
#include "support/LoopbackServer.hpp"
#include "support/Signal.hpp"
#include "support/TemporaryDataDirectory.hpp"

namespace pelto::test {
namespace {

using nlohmann::json;
using platform::AddPassesController;

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// What one completion received: how often it was called and with which controller.
struct WalletOutcome {
  int calls = 0;
  std::shared_ptr<AddPassesController> controller;
};

class PeltoWalletPassTest : public ::testing::Test {
 protected:
  PeltoWalletPassTest()
      : server([](httplib::Server& s) {
          // Static, so the pass is read once for all fixture instances, and the handlers can use
          // it without capturing it.
          static const std::string pass = readFile(PELTO_TESTDATA_DIR "/pkpass/Generic.pkpass");
          s.Get("/Generic.pkpass", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(pass, "application/vnd.apple.pkpass");
          });
          s.Get("/missing.pkpass", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html>not found</html>", "text/html");
          });
          s.Get("/truncated.pkpass", [](const httplib::Request&, httplib::Response& res) {
            // Serves only the first half of the pass bytes, so the archive is incomplete.
            res.set_content(pass.substr(0, pass.size() / 2), "application/vnd.apple.pkpass");
          });
        }) {
    // The wallet pass path needs no gateway; the facade is built directly.
    pelto = PeltoInternals::create("app", nullptr, std::make_shared<InMemoryLocalStorage>(), {}, "", nullptr);
  }

  // Puts the process-wide flag back, because one case turns it off.
  ~PeltoWalletPassTest() override { AddPassesController::setCanAddPasses(true); }

  static json payloadFor(const std::string& wallet) { return {{"client_app_data", {{"wallet", wallet}}}}; }

  /// Handles `payload` and waits (bounded) until the completion has been called and released,
  /// which proves that it cannot be called again.
  WalletOutcome handle(const json& payload) {
    // Held through shared_ptr so the completion's copies stay valid whatever thread runs them and
    // however long the library keeps them.
    auto outcome = std::make_shared<Watched<WalletOutcome>>();
    auto released = std::make_shared<Watched<bool>>(false);
    auto guard = std::make_shared<ReleaseSignal>(released);
    pelto->handleWalletPass(payload, [outcome, guard](std::shared_ptr<AddPassesController> controller) {
      outcome->update([&](WalletOutcome& o) {
        ++o.calls;
        o.controller = std::move(controller);
      });
    });
    // Drops the local guard, so the ReleaseSignal destructor runs only when the library lets go of
    // its last copy of the completion.
    guard.reset();
    EXPECT_TRUE(outcome->waitFor([](const WalletOutcome& o) { return o.calls > 0; }));
    // released becoming true means the completion object is destroyed, so it cannot be called a
    // second time.
    EXPECT_TRUE(released->waitFor([](bool r) { return r; })) << "the completion is still held";
    return outcome->get();
  }

  /// Tells when the last copy of the completion that captured it is gone.
  struct ReleaseSignal {
    explicit ReleaseSignal(std::shared_ptr<Watched<bool>> target) : released(std::move(target)) {}
    // Runs when the last shared owner, normally the completion's captured copy, is gone.
    ~ReleaseSignal() {
      released->update([](bool& r) { r = true; });
    }
    std::shared_ptr<Watched<bool>> released;
  };

  TemporaryDataDirectory dataDirectory;
  LoopbackServer server;
  std::shared_ptr<Pelto> pelto;
};

TEST_F(PeltoWalletPassTest, ADownloadedPassGivesAControllerReadyToPresent) {
  const auto outcome = handle(payloadFor(server.baseURL() + "/Generic.pkpass"));
  EXPECT_EQ(outcome.calls, 1);
  ASSERT_TRUE(outcome.controller);
  EXPECT_EQ(outcome.controller->passes().size(), 1u);
  EXPECT_EQ(outcome.controller->modalPresentationStyle(),
            AddPassesController::MODAL_PRESENTATION_STYLE_OVER_CURRENT_CONTEXT);
  EXPECT_FALSE(outcome.controller->passes()[0].serialNumber().empty());
}

TEST_F(PeltoWalletPassTest, NoDataNotAPassAndCannotAddGiveNoController) {
  struct Case {
    const char* name;
    std::string address;
    bool canAdd;
  };
  // Each case must call the completion exactly once, and without a controller. The cases are: no
  // data, a 404 HTML body, half an archive, and a device that cannot add passes.
  const std::vector<Case> cases{
      {"connection refused: no data", "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/p", true},
      {"error page is data, not a pass", server.baseURL() + "/missing.pkpass", true},
      {"truncated archive", server.baseURL() + "/truncated.pkpass", true},
      {"device cannot add passes", server.baseURL() + "/Generic.pkpass", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddPassesController::setCanAddPasses(c.canAdd);
    const auto outcome = handle(payloadFor(c.address));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.controller);
  }
}

TEST_F(PeltoWalletPassTest, UnusablePayloadsStartNothingAndNeverCallBack) {
  const std::vector<json> payloads{
      json::object(),
      json("not a map"),
      {{"client_app_data", "text"}},
      {{"client_app_data", json::object()}},
      {{"client_app_data", {{"wallet", 42}}}},
      {{"client_app_data", {{"wallet", "not a url"}}}},
      {{"wallet", server.baseURL() + "/Generic.pkpass"}},  // not inside client_app_data
  };
  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload.dump());
    auto held = std::make_shared<int>(0);
    bool called = false;
    pelto->handleWalletPass(payload, [held, &called](std::shared_ptr<AddPassesController>) { called = true; });
    // Nothing kept the completion: no download was started, so it can never be called.
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_FALSE(called);
  }
}

}  // namespace
}  // namespace pelto::test
