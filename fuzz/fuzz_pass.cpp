// SPDX-License-Identifier: MIT
// Hostile .pkpass bytes: reading must never crash, hang or inflate without bound, and a pass it
// accepts must carry exactly the identifiers of its pass.json and list its own two files.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "pelto/platform/Pass.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pelto::platform::Pass;
  auto pass = Pass::fromData(pelto::platform::Data(data, data + size));
  if (!pass) return 0;
  const auto& json = pass->passJSON();
  const auto& names = pass->fileNames();
  auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  if (!json.is_object() || json["serialNumber"] != pass->serialNumber() ||
      json["passTypeIdentifier"] != pass->passTypeIdentifier() ||
      json["formatVersion"] != pass->formatVersion() || !has("pass.json") || !has("manifest.json")) {
    std::abort();
  }
  return 0;
}
