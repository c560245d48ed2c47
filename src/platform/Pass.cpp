// SPDX-License-Identifier: MIT
#include "pelto/platform/Pass.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>

#include "platform/SHA1.hpp"
#include "platform/StrictJSON.hpp"
#include "platform/ZipReader.hpp"

namespace pelto::platform {
namespace {

// Archive member names: "pass.json" and "manifest.json" must both be present, and the manifest and
// "signature" are left out of the digest check.
constexpr const char* kPassFile = "pass.json";
constexpr const char* kManifestFile = "manifest.json";
constexpr const char* kSignatureFile = "signature";

// Deep enough for any real pass; a bound at all keeps a hostile archive from overflowing the
// stack of whoever copies the document later.
constexpr std::size_t kMaxJSONDepth = 512;

// Gives a null JSON value, never an object, when the bytes do not parse, nest deeper than
// kMaxJSONDepth or hold something other than an object at the top; callers test is_object().
nlohmann::json parseObject(const Data& bytes) {
  auto value = detail::parseStrictJSON(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kMaxJSONDepth);
  if (!value || !value->is_object()) return nlohmann::json();
  return std::move(*value);
}

// A SHA-1 digest written in hex is exactly 40 digits; either letter case passes here.
bool isSHA1Hex(const std::string& text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

// sha1Hex writes lower-case digits, so a digest listed as "AB12…" is lowered to "ab12…" before the
// comparison.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return text;
}

// Listed and present must be the same set of files, and every digest must match.
bool manifestMatches(const nlohmann::json& manifest, const std::map<std::string, Data>& files) {
  // Because archive names and manifest keys are each unique, a count equal to the manifest's size
  // means the manifest lists no absent file; for example, listed {a, b} and present {a} gives 1 ≠
  // 2 and the check fails.
  std::size_t covered = 0;
  for (const auto& [name, content] : files) {
    if (name == kManifestFile || name == kSignatureFile) continue;
    auto entry = manifest.find(name);
    // A present file that is unlisted, or listed with a non-string digest, fails the whole
    // manifest.
    if (entry == manifest.end() || !entry->is_string()) return false;
    const auto& expected = entry->get_ref<const std::string&>();
    if (!isSHA1Hex(expected)) return false;
    if (lowered(expected) != sha1Hex(content.data(), content.size())) return false;
    ++covered;
  }
  return covered == manifest.size();
}

// Only a JSON string counts; a number or null under the key gives nullopt, not a converted text.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only JSON integers are accepted, so a formatVersion written as 1.0 is refused.
std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // An unsigned value above the int64 maximum, such as 2^63, would wrap when read as int64, so it
  // is refused instead.
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

}  // namespace

std::optional<Pass> Pass::fromData(const Data& data) noexcept {
  try {
    // Every archive member is read into memory under the default limits; a failed read means no
    // pass.
    auto files = ZipReader::readAll(data, ZipReader::Limits{});
    if (!files) return std::nullopt;
    auto passFile = files->find(kPassFile);
    auto manifestFile = files->find(kManifestFile);
    if (passFile == files->end() || manifestFile == files->end()) return std::nullopt;

    auto manifest = parseObject(manifestFile->second);
    // The manifest is checked against every file before pass.json is parsed, so a mismatched
    // digest rejects the pass early.
    if (!manifest.is_object() || !manifestMatches(manifest, *files)) return std::nullopt;

    Pass pass;
    pass.passJSON_ = parseObject(passFile->second);
    if (!pass.passJSON_.is_object()) return std::nullopt;
    auto passType = stringMember(pass.passJSON_, "passTypeIdentifier");
    auto serial = stringMember(pass.passJSON_, "serialNumber");
    auto team = stringMember(pass.passJSON_, "teamIdentifier");
    auto organization = stringMember(pass.passJSON_, "organizationName");
    auto description = stringMember(pass.passJSON_, "description");
    auto version = integerMember(pass.passJSON_, "formatVersion");
    // All six fields are required; a single missing or wrongly typed one rejects the pass.
    if (!passType || !serial || !team || !organization || !description || !version) {
      return std::nullopt;
    }
    pass.passTypeIdentifier_ = std::move(*passType);
    pass.serialNumber_ = std::move(*serial);
    pass.teamIdentifier_ = std::move(*team);
    pass.organizationName_ = std::move(*organization);
    pass.description_ = std::move(*description);
    pass.formatVersion_ = *version;
    // The names come in the map's sorted order and include "manifest.json" and, when present,
    // "signature".
    for (const auto& entry : *files) pass.fileNames_.push_back(entry.first);
    return pass;
  } catch (...) {
    // Only allocation can throw here; a pass too large to hold is no pass.
    return std::nullopt;
  }
}

}  // namespace pelto::platform
