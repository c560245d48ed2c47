// SPDX-License-Identifier: MIT
// The soak run (./run soak [minutes] [kills]); long, so not part of ctest.
//  1. Kills: a host (tests/tools/soak_host.cpp) tracks launches and sends commands against a live
//     pelto-service, which now and then misbehaves; it is SIGKILLed after a random 50-600 ms
//     and started again, <kills> times (100 by default), over one data directory.
//  2. Drain: a last host, with the service well again, sends whatever is still stored.
//  3. Every event a host saw stored must have reached the service at least once or still be
//     stored: lost = 0. Duplicates (the same event received twice: at-least-once delivery, a
//     kill between the service's answer and the removal from the store) are counted and shown.
//  4. RSS: one host runs <minutes> (10 by default) of activations and commands against a
//     service armed with a new fault every few seconds; its resident size is sampled every 10 s.
// Exits 0 when nothing was lost and the drain emptied the store.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/ChildProcess.hpp"
#include "support/ServiceProcess.hpp"
#include "support/TemporaryDataDirectory.hpp"
#include "tools/ToolArguments.hpp"

using namespace std::chrono_literals;
using pelto::test::ChildProcess;
using pelto::test::parseWhole;
using pelto::test::ServiceProcess;
using nlohmann::json;

namespace {

// A misbehaviour for the next few device requests, drawn at random.
json randomFault(std::mt19937& random) {
  switch (random() % 6) {
    case 0: return {{"kind", "status"}, {"status", 500}, {"times", 3}};
    case 1: return {{"kind", "status"}, {"status", 401}, {"times", 2}};
    case 2: return {{"kind", "delay"}, {"delay_ms", 1500}, {"times", 1}};
    case 3: return {{"kind", "drop"}, {"times", 2}};
    case 4: return {{"kind", "truncate"}, {"status", 200}, {"times", 1}};
    default: return {{"kind", "garbage"}, {"status", 200}, {"times", 1}};
  }
}

// Reads "stored <uuid>" lines until `until`; false when the output ended first.
void collectStored(ChildProcess& host, std::set<std::string>& seen, std::chrono::steady_clock::time_point until) {
  for (int lines = 0; lines < 1'000'000; ++lines) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return;
    const auto line = host.readLine(left);
    if (!line) return;
    if (line->starts_with("stored ")) seen.insert(line->substr(7));
  }
}

std::string tool() { return ChildProcess::toolPath("soak_host"); }

}  // namespace

int main(int argc, char** argv) {
  long minutes = 10;
  long kills = 100;
  if (argc > 3 || (argc > 1 && (!parseWhole(argv[1], minutes) || minutes < 0)) ||
      (argc > 2 && (!parseWhole(argv[2], kills) || kills < 1 || kills > 100'000))) {
    std::fprintf(stderr, "usage: %s [minutes of the RSS run, 10] [kills, 100]\n", argv[0]);
    return 2;
  }
  ServiceProcess service;
  if (!service.started()) {
    std::fprintf(stderr, "pelto-service did not start: %s\n", service.startError().c_str());
    return 2;
  }
  pelto::test::TemporaryDataDirectory data;
  const std::string directory = (data.path() / "host").string();
  std::mt19937 random(20261213);
  std::set<std::string> seen;

  const auto killStart = std::chrono::steady_clock::now();
  for (long k = 0; k < kills; ++k) {
    if (k % 5 == 0) service.addFault(randomFault(random));
    auto host = ChildProcess::start(tool(), {directory, service.baseURL(), "churn", "60", std::to_string(k)});
    if (!host) {
      std::fprintf(stderr, "the host did not start\n");
      return 2;
    }
    collectStored(*host, seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(50 + random() % 550));
    host->kill();
  }
  const auto killSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killStart).count();

  service.clearFaults();
  auto drain = ChildProcess::start(tool(), {directory, service.baseURL(), "drain", "120", "0"});
  if (!drain) return 2;
  collectStored(*drain, seen, std::chrono::steady_clock::now() + 150s);
  const auto drainStatus = drain->wait(30s);
  if (!drainStatus) drain->kill();
  const bool drained = drainStatus && WIFEXITED(*drainStatus) && WEXITSTATUS(*drainStatus) == 0;

  std::map<std::string, int> received;
  for (const auto& event : service.events().value_or(json::array())) ++received[event.at("event").at("uuid")];
  long lost = 0;
  for (const auto& uuid : seen) lost += received.contains(uuid) ? 0 : 1;
  long duplicates = 0;
  for (const auto& [uuid, count] : received) duplicates += count - 1;
  std::printf("kills: %ld in %.1f s\nevents seen stored: %zu\nreceived by the service: %zu distinct\n"
              "lost: %ld%s\nduplicates: %ld\n",
              kills, killSeconds, seen.size(), received.size(), lost,
              drained ? "" : " (the drain did not empty the store: those events are still stored)", duplicates);
  std::fflush(stdout);

  if (minutes > 0) {
    service.reset();
    auto host = ChildProcess::start(tool(), {(data.path() / "long").string(), service.baseURL(), "long",
                                             std::to_string(minutes * 60), "1"});
    if (!host) return 2;
    std::vector<long> samples;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(minutes) + 60s;
    for (int n = 0; n < 100'000 && std::chrono::steady_clock::now() < end; ++n) {
      if (n % 5 == 0) service.addFault(randomFault(random));
      const auto line = host->readLine(1s);
      if (line && line->starts_with("rss ")) {
        samples.push_back(std::stol(line->substr(4)));
        const auto rest = line->find(' ', 4);  // what the host adds: its queues' lengths
        std::printf("rss %zu: %ld kB%s\n", samples.size(), samples.back(),
                    rest == std::string::npos ? "" : line->substr(rest).c_str());
        std::fflush(stdout);
      } else if (!line && host->wait(0ms)) {
        break;
      }
    }
    if (!host->wait(60s)) host->kill();
    if (samples.size() >= 2) {
      std::printf("RSS over %ld min: start %ld kB, end %ld kB, max %ld kB\n", minutes, samples.front(),
                  samples.back(), *std::max_element(samples.begin(), samples.end()));
    }
  }
  return lost == 0 && drained ? 0 : 1;
}
