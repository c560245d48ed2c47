// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "support/PassArchiveBuilder.hpp"
#include "pelto/platform/AddPassesController.hpp"
#include "pelto/platform/Pass.hpp"

using pelto::platform::AddPassesController;
using pelto::platform::Data;
using pelto::platform::dataFromString;
using pelto::platform::Pass;
using pelto::test::PassArchiveBuilder;

namespace {

// PELTO_TESTDATA_DIR is a path string given at build time. A file that cannot be opened yields
// empty Data.
Data readTestFile(const std::string& relative) {
  std::ifstream in(std::string(PELTO_TESTDATA_DIR) + "/" + relative, std::ios::binary);
  return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The four pass.json strings that an accepted archive must report.
struct Identity {
  std::string passTypeIdentifier;
  std::string serialNumber;
  std::string teamIdentifier;
  std::string organizationName;
};

}  // namespace

TEST(Pass, ReadsRealArchivesAndRefusesTamperedOnes) {
  struct Case {
    const char* file;
    // An empty optional means fromData must refuse the archive.
    std::optional<Identity> expected;
  };
  const Case cases[] = {
      {"Generic.pkpass",
       Identity{"pass.com.apple.devpubs.example", "8j23fm3", "A93A5CM278", "Toy Town"}},
      {"cinema.pkpass",
       Identity{"pass.express.kinotickets.pass.ticket", "acyapsjsxxqbkeoazbp9r9k1nxgw5riy",
                "ATN8PB95XQ", "Cinema-Arthouse Osnabr\xC3\xBC" "ck"}},
      {"pkpassvalidator_good.pkpass",
       Identity{"pass.fr.avomark.lerendezvous", "23403552810", "Q4KXHCF368", "Le rendez vous"}},
      // pass.json changed after the manifest was written.
      {"generic_with_invalid_checksum.pkpass", std::nullopt},
      // thumbnail@2x.png is not in the manifest.
      {"generic_with_missing_checksum.pkpass", std::nullopt},
      // Hashes match, but pass.json has a trailing comma: not JSON.
      {"BoardingPass.pkpass", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Data bytes = readTestFile(std::string("pkpass/") + c.file);
    // The size floor keeps a missing file, which reads as empty, from passing a refusal case by
    // accident.
    ASSERT_GT(bytes.size(), 1000u);
    auto pass = Pass::fromData(bytes);
    // An archive is accepted exactly when an identity is expected for it.
    ASSERT_EQ(pass.has_value(), c.expected.has_value());
    if (!pass) continue;
    EXPECT_EQ(pass->passTypeIdentifier(), c.expected->passTypeIdentifier);
    EXPECT_EQ(pass->serialNumber(), c.expected->serialNumber);
    EXPECT_EQ(pass->teamIdentifier(), c.expected->teamIdentifier);
    EXPECT_EQ(pass->organizationName(), c.expected->organizationName);
    EXPECT_EQ(pass->formatVersion(), 1);
    // The description accessor must agree with the raw value in pass.json.
    EXPECT_EQ(pass->description(), pass->passJSON()["description"].get<std::string>());
  }
}

TEST(Pass, ExposesMembersOfABuiltPassWithSubfolders) {
  auto json = PassArchiveBuilder::validPassJSON("abc-42");
  // The entry with a trailing slash and no data is a directory. fileNames lists the file inside it
  // but not the directory itself.
  auto bytes = PassArchiveBuilder::pass(json, {{"en.lproj/", {}},
                                               {"en.lproj/pass.strings", dataFromString("\"a\"=\"b\";")},
                                               {"icon.png", Data(300, 7)}});
  auto pass = Pass::fromData(bytes);
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->passTypeIdentifier(), "pass.test.pelto.loyalty");
  EXPECT_EQ(pass->serialNumber(), "abc-42");
  EXPECT_EQ(pass->teamIdentifier(), "TEAM123456");
  EXPECT_EQ(pass->organizationName(), "Pelto Test Shop");
  EXPECT_EQ(pass->description(), "Loyalty card");
  EXPECT_EQ(pass->formatVersion(), 1);
  EXPECT_EQ(pass->passJSON(), json);
  // Besides the extra files, the names include manifest.json and pass.json, which the builder
  // adds.
  EXPECT_EQ(pass->fileNames(), (std::vector<std::string>{"en.lproj/pass.strings", "icon.png",
                                                         "manifest.json", "pass.json"}));
}

TEST(Pass, AcceptsUpperCaseDigestsAndASignatureOutsideTheManifest) {
  PassArchiveBuilder::Entries files{
      {"pass.json", dataFromString(PassArchiveBuilder::validPassJSON().dump())}};
  auto manifest = PassArchiveBuilder::manifestFor(files);
  std::string digest = manifest["pass.json"];
  // Every letter of the digest is upper-cased, so the digest comparison must ignore case.
  for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  manifest["pass.json"] = digest;
  files.emplace_back("manifest.json", dataFromString(manifest.dump()));
  // signature is not listed in the manifest yet is accepted, whereas the unlisted-extra-file case
  // below is refused.
  files.emplace_back("signature", Data(64, 1));
  EXPECT_TRUE(Pass::fromData(PassArchiveBuilder::zip(files)));
}

TEST(Pass, RefusesMalformedArchives) {
  const auto good = PassArchiveBuilder::validPassJSON();
  const auto passJSON = dataFromString(good.dump());
  const auto icon = Data(200, 9);
  // Appends a caller-chosen manifest, so a case can pair the files with a deliberately wrong one.
  auto withManifest = [](PassArchiveBuilder::Entries files, const nlohmann::json& manifest) {
    files.emplace_back("manifest.json", dataFromString(manifest.dump()));
    return PassArchiveBuilder::zip(files);
  };
  auto manifestOf = [&](const PassArchiveBuilder::Entries& files) {
    return PassArchiveBuilder::manifestFor(files);
  };
  auto passWith = [&](const nlohmann::json& json) { return PassArchiveBuilder::pass(json); };
  // without and with copy good and then remove or replace one key, so each case differs from a
  // valid pass.json in exactly that key.
  auto without = [&](const char* key) {
    auto json = good;
    json.erase(key);
    return json;
  };
  auto with = [&](const char* key, nlohmann::json value) {
    auto json = good;
    json[key] = std::move(value);
    return json;
  };

  PassArchiveBuilder::Entries passAndIcon{{"pass.json", passJSON}, {"icon.png", icon}};
  // This manifest lists only pass.json. Paired with passAndIcon, it leaves icon.png unlisted.
  auto manifestMissingIcon = manifestOf({{"pass.json", passJSON}});
  auto manifestWithGhost = manifestOf(passAndIcon);
  // Lists logo.png, which the archive does not contain, reusing icon.png's digest.
  manifestWithGhost["logo.png"] = manifestWithGhost["icon.png"];
  auto manifestWrongDigest = manifestOf(passAndIcon);
  // Replaces icon.png's digest with forty zeros.
  manifestWrongDigest["icon.png"] = std::string(40, '0');
  auto manifestShortDigest = manifestOf(passAndIcon);
  // Drops the first character, so the digest is one character short.
  manifestShortDigest["icon.png"] = manifestShortDigest["icon.png"].get<std::string>().substr(1);
  auto manifestNumberDigest = manifestOf(passAndIcon);
  // A number where a digest string is expected.
  manifestNumberDigest["icon.png"] = 5;

  // Copying a document this deep would recurse once per level and overflow the stack.
  const auto deep = dataFromString("{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}");

  struct Case {
    const char* what;
    Data bytes;
  };
  std::vector<Case> cases{
      {"pass.json nested 100 000 deep", withManifest({{"pass.json", deep}}, manifestOf({{"pass.json", deep}}))},
      {"manifest.json nested 100 000 deep",
       PassArchiveBuilder::zip({{"pass.json", passJSON}, {"manifest.json", deep}})},
      {"empty data", {}},
      {"garbage", dataFromString("this is not a zip archive at all, only text")},
      {"zip magic then garbage", dataFromString("PK\x03\x04garbagegarbagegarbage")},
      {"truncated archive", [&] {
         auto bytes = PassArchiveBuilder::pass(good);
         // Halving the size cuts off the tail of the archive.
         bytes.resize(bytes.size() / 2);
         return bytes;
       }()},
      {"no pass.json", withManifest({{"icon.png", icon}}, manifestOf({{"icon.png", icon}}))},
      {"no manifest.json", PassArchiveBuilder::zip({{"pass.json", passJSON}})},
      {"pass.json not JSON", PassArchiveBuilder::zip({{"pass.json", dataFromString("{\"a\":")}})},
      {"pass.json an array", passWith(nlohmann::json::array({good}))},
      {"pass.json a string", passWith("pass")},
      {"manifest.json an array",
       withManifest({{"pass.json", passJSON}}, nlohmann::json::array({"pass.json"}))},
      {"manifest.json not JSON", PassArchiveBuilder::zip({{"pass.json", passJSON},
                                                          {"manifest.json", dataFromString("{")}})},
      {"manifest lists a missing file", withManifest(passAndIcon, manifestWithGhost)},
      {"unlisted extra file", withManifest(passAndIcon, manifestMissingIcon)},
      {"digest mismatch", withManifest(passAndIcon, manifestWrongDigest)},
      {"digest too short", withManifest(passAndIcon, manifestShortDigest)},
      {"digest not a string", withManifest(passAndIcon, manifestNumberDigest)},
      {"formatVersion a string", passWith(with("formatVersion", "1"))},
      {"formatVersion a real", passWith(with("formatVersion", 1.5))},
      {"formatVersion beyond 64 bits signed", passWith(with("formatVersion", UINT64_MAX))},
      {"serialNumber a number", passWith(with("serialNumber", 42))},
      {"description null", passWith(with("description", nullptr))},
      {"parent-directory name", PassArchiveBuilder::pass(good, {{"../evil.png", icon}})},
      {"nested parent-directory name", PassArchiveBuilder::pass(good, {{"a/../../evil", icon}})},
      {"absolute name", PassArchiveBuilder::pass(good, {{"/etc/evil", icon}})},
      {"backslash name", PassArchiveBuilder::pass(good, {{"..\\evil.png", icon}})},
      {"control character in name", PassArchiveBuilder::pass(good, {{"ic\non.png", icon}})},
      {"the same name twice", [&] {
         // Renaming in the raw bytes keeps every CRC valid: names are not covered by them.
         auto bytes = withManifest({{"pass.json", passJSON}, {"pasX.json", passJSON}},
                                   manifestOf({{"pass.json", passJSON}}));
         // Zipping under a distinct name and then rewriting it in the bytes leaves two entries
         // named pass.json.
         const std::string from = "pasX.json";
         for (auto it = bytes.begin();
              (it = std::search(it, bytes.end(), from.begin(), from.end())) != bytes.end();) {
           // it[3] is the X. The search then resumes at the rewritten spot, which no longer
           // matches, so the loop moves on and ends at bytes.end().
           it[3] = 's';
         }
         return bytes;
       }()},
  };
  // Each required key, removed in turn, becomes a case named after that key.
  for (const char* key : {"formatVersion", "passTypeIdentifier", "serialNumber", "teamIdentifier",
                          "organizationName", "description"}) {
    cases.push_back({key, passWith(without(key))});
  }
  // This control is built the same way but without a defect. It must be accepted, so each refusal
  // comes from the case's own defect.
  ASSERT_TRUE(Pass::fromData(PassArchiveBuilder::pass(good, {{"icon.png", icon}})));
  for (const auto& c : cases) {
    EXPECT_FALSE(Pass::fromData(c.bytes)) << c.what;
  }
}

TEST(Pass, CapsEntryCount) {
  PassArchiveBuilder::Entries files;
  // One-byte files named f0 to f997.
  for (int i = 0; i < 998; ++i) files.emplace_back("f" + std::to_string(i), Data{1});
  // pass.json + 998 files + manifest.json: exactly the 1000 allowed.
  EXPECT_TRUE(Pass::fromData(PassArchiveBuilder::pass(PassArchiveBuilder::validPassJSON(), files)));
  // One more file makes 1001 entries, which must be refused.
  files.emplace_back("one-too-many", Data{2});
  EXPECT_FALSE(Pass::fromData(PassArchiveBuilder::pass(PassArchiveBuilder::validPassJSON(), files)));
}

TEST(Pass, RefusesArchivesThatInflatePastTheSizeCap) {
  // Two correctly listed entries that together inflate to just over 64 MiB from ~64 KiB.
  const Data half(32u * 1024 * 1024 + 1, 0);
  auto bytes = PassArchiveBuilder::pass(PassArchiveBuilder::validPassJSON(),
                                        {{"a.bin", half}, {"b.bin", half}});
  ASSERT_FALSE(bytes.empty());
  // The archive itself stays under 1 MiB, so only its inflated size can trip the limit.
  ASSERT_LT(bytes.size(), 1024u * 1024);
  EXPECT_FALSE(Pass::fromData(bytes));
}

// Seeds and any crash inputs the fuzzer kept: none may crash, seeds are valid passes, and an
// accepted pass reports the identifiers of its own pass.json.
TEST(Pass, ReplaysTheFuzzCorpus) {
  // The corpus path is formed by joining the PELTO_SOURCE_DIR string macro to a literal.
  std::filesystem::path corpus = PELTO_SOURCE_DIR "/fuzz/corpus/pass";
  ASSERT_TRUE(std::filesystem::is_directory(corpus));
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto pass = Pass::fromData(bytes);
    // Files named seed- must be accepted. Any other file must only be processed without crashing.
    if (entry.path().filename().string().starts_with("seed-")) {
      ++seeds;
      EXPECT_TRUE(pass);
    }
    if (!pass) continue;
    // The raw JSON values are compared with the accessors' strings.
    EXPECT_EQ(pass->passJSON()["serialNumber"], pass->serialNumber());
    EXPECT_EQ(pass->passJSON()["passTypeIdentifier"], pass->passTypeIdentifier());
  }
  // Requires at least one seed, so an empty corpus cannot pass vacuously.
  EXPECT_GT(seeds, 0);
}

TEST(AddPassesController, HoldsItsPassesAndPresentationStyle) {
  auto pass = Pass::fromData(PassArchiveBuilder::pass(PassArchiveBuilder::validPassJSON("s-1")));
  ASSERT_TRUE(pass);
  // The controller is built from a vector holding a copy of the parsed pass.
  auto controller = std::make_shared<AddPassesController>(std::vector<Pass>{*pass});
  ASSERT_EQ(controller->passes().size(), 1u);
  EXPECT_EQ(controller->passes()[0].serialNumber(), "s-1");
  // A new controller defaults to full screen.
  EXPECT_EQ(controller->modalPresentationStyle(), AddPassesController::MODAL_PRESENTATION_STYLE_FULL_SCREEN);
  controller->setModalPresentationStyle(AddPassesController::MODAL_PRESENTATION_STYLE_OVER_CURRENT_CONTEXT);
  // The over-current-context style compares equal to 6.
  EXPECT_EQ(controller->modalPresentationStyle(), 6);
}

TEST(AddPassesController, CanAddPassesIsHostSettableFromAnyThread) {
  EXPECT_TRUE(AddPassesController::canAddPasses());
  std::thread setter([] { AddPassesController::setCanAddPasses(false); });
  // These reads run concurrently with the setter, and the test expects that to be permitted.
  for (int i = 0; i < 1000; ++i) (void)AddPassesController::canAddPasses();  // races the setter
  setter.join();
  EXPECT_FALSE(AddPassesController::canAddPasses());
  // The flag is shared by all controllers, so it is restored to true for any test that runs later.
  AddPassesController::setCanAddPasses(true);
  EXPECT_TRUE(AddPassesController::canAddPasses());
}
