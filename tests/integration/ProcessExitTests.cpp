// SPDX-License-Identifier: MIT
// Hosts that return from main, or call exit, while the library still has work in flight (a
// request held by the service, a resend waiting, activations being handled; with or without
// shutting it down first): the status is the host's, nothing freed is read, the stores read back
// whole, and whatever the library does while the process tears down stores the credential under
// its real key or stores nothing.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/EventCollection.hpp"
#include "store/KeychainStorage.hpp"
#include "store/LocalStorageKeys.hpp"
#include "model/PeltoCredential.hpp"
#include "support/ChildProcess.hpp"
#include "support/LoopbackServer.hpp"
#include "support/ServiceProcess.hpp"
#include "support/StoreIntegrity.hpp"
#include "support/TemporaryDataDirectory.hpp"

namespace pelto::test {
namespace {

using namespace std::chrono_literals;

// Every (service, account) row of the keychain file, read with SQLite itself.
std::set<std::pair<std::string, std::string>> keychainRows(const std::filesystem::path& directory) {
  std::set<std::pair<std::string, std::string>> rows;
  sqlite3* db = nullptr;
  const auto file = (directory / "keychain.sqlite").string();
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT service, account FROM items", -1, &statement, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        rows.emplace(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                     reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

struct ExitCase {
  const char* name;
  int globalDestructorMs;  // how long the host's own global object takes to be destroyed
  int waitMs;              // how long main waits after registerDevice before it returns
  int answerDelayMs;       // how long the service holds the registration answer
  int configurations;      // instances configured in turn, each replacing the one before
  const char* ending = "return";  // return from main, exit(3), or shutdown and then exit(3)
  bool unreachable = false;       // the base address is a closed port: every send waits to resend
  bool activations = false;       // a host thread posts activations until the process ends
};

class ProcessExitTest : public ::testing::TestWithParam<ExitCase> {};

INSTANTIATE_TEST_SUITE_P(
    Hosts, ProcessExitTest,
    ::testing::Values(ExitCase{"ReturnAtOnce", 0, 0, 0, 1},
                      // The answer arrives while the host's global destructor still runs.
                      ExitCase{"AnswerDuringTeardown", 1500, 300, 1000, 1},
                      ExitCase{"AnswerBeforeReturn", 300, 800, 0, 1},
                      // Released instances still finish their registrations during the exit.
                      ExitCase{"ReplacedInstancesStillRunning", 500, 100, 300, 5},
                      // exit() while the service still holds the registration.
                      ExitCase{"ExitWhileTheRequestIsHeld", 300, 300, 3000, 1, "exit"},
                      ExitCase{"ShutdownThenExitWhileTheRequestIsHeld", 300, 300, 3000, 1, "shutdown-exit"},
                      ExitCase{"ReturnWhileAResendWaits", 300, 300, 0, 1, "return", true},
                      ExitCase{"ExitWhileAResendWaits", 300, 300, 0, 1, "exit", true},
                      ExitCase{"ShutdownThenExitWhileAResendWaits", 300, 300, 0, 1, "shutdown-exit", true},
                      ExitCase{"ReturnWhileActivationsAreHandled", 300, 200, 0, 1, "return", false, true},
                      ExitCase{"ExitWhileActivationsAreHandled", 300, 200, 0, 1, "exit", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ProcessExitTest, StoresHoldTheRealCredentialOrNoneAndNoOtherKey) {
  ServiceProcess service;
  ASSERT_TRUE(service.started()) << service.startError();
  if (GetParam().answerDelayMs > 0) {
    ASSERT_TRUE(service.addFault({{"kind", "delay"},
                                  {"method", "POST"},
                                  {"path", "/devices$"},
                                  {"delay_ms", GetParam().answerDelayMs}}));
  }
  const std::string baseURL = GetParam().unreachable
                                  ? "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/mobile_apps"
                                  : service.baseURL();
  const int expectedStatus = std::string_view(GetParam().ending) == "return" ? 0 : 3;
  TemporaryDataDirectory directory;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::vector<std::string> arguments{directory.path().string(), baseURL,
                                       std::to_string(GetParam().globalDestructorMs),
                                       std::to_string(GetParam().waitMs), std::to_string(GetParam().configurations),
                                       GetParam().ending};
    if (GetParam().activations) arguments.emplace_back("activations");
    auto host = ChildProcess::start(ChildProcess::toolPath("exiting_host"), arguments);
    ASSERT_TRUE(host);
    for (int lines = 0; lines < 1000 && host->readLine(10s); ++lines) {
    }
    // A sanitizer report (use after free at exit) ends the host with another status, or leaves
    // it hanging in its exit.
    const auto status = host->wait(20s);
    if (!status) host->kill();
    ASSERT_TRUE(status) << "the host did not exit";
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == expectedStatus) << "wait status " << *status;
  }

  for (const auto* file : {"keychain.sqlite", "defaults.sqlite"}) {
    EXPECT_EQ(integrityOf(directory.path() / file), "ok") << file;
  }
  const std::set<std::string> known{"PELTO_CURRENT_CREDENTIAL", "PELTO_ALL_CREDENTIALS",
                                    "PELTO_PUSH_TOKEN", "PELTO_EVENTS"};
  for (const auto& [owner, account] : keychainRows(directory.path())) {
    EXPECT_EQ(owner, "Pelto");
    EXPECT_TRUE(known.contains(account)) << "unknown key in the store: " << account;
  }
  KeychainStorage keychain(KeychainStorage::DEFAULT_SERVICE);
  if (keychain.getValue(LocalStorageKeys::events.key)) {
    EXPECT_TRUE(keychain.get(LocalStorageKeys::events)) << "the stored event queue does not read back";
  }
  if (GetParam().activations) {
    EXPECT_TRUE(keychain.getValue(LocalStorageKeys::events.key) || !service.events().value_or(nlohmann::json::array()).empty())
        << "no launch was stored or sent";
  }
  const auto credential = keychain.get(LocalStorageKeys::currentCredential);
  if (credential) {
    const auto device = service.device(credential->deviceId());
    ASSERT_TRUE(device) << "the stored credential names no device of the service";
    EXPECT_EQ((*device)["auth_token"], credential->authToken());
  }
  if (GetParam().answerDelayMs == 0 && GetParam().waitMs > 0 && !GetParam().unreachable) {
    EXPECT_TRUE(credential) << "an answer that arrived before main returned was not stored";
  }
}

}  // namespace
}  // namespace pelto::test
