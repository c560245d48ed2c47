// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "store/KeychainStorage.hpp"
#include "store/LocalStorageKeys.hpp"
#include "store/PeltoLocalValueType.hpp"
#include "support/TemporaryDataDirectory.hpp"
#include "store/UserDefaultsStorage.hpp"
#include "pelto/PeltoStorageEnum.hpp"
#include "platform/Keychain.hpp"

using pelto::KeychainStorage;
using pelto::LocalObject;
using pelto::LocalStorageKeys;
using pelto::LocalStorageType;
using pelto::LocalValue;
using pelto::PeltoLocalValueType;
using pelto::PeltoStorageEnum;
using pelto::UserDefaultsStorage;
using pelto::platform::Data;
using pelto::platform::Keychain;
using pelto::platform::Value;

namespace {

using StringMap = std::map<std::string, std::string>;

// A model object with one required string and one required integer.
struct Record : pelto::LocalObjectType {
  std::string name;
  std::int64_t count = 0;

  Record(std::string n, std::int64_t c) : name(std::move(n)), count(c) {}
  Value::Dictionary attributes() const override { return {{"name", name}, {"count", count}}; }
  static std::optional<Record> fromAttributes(const Value::Dictionary& a) {
    auto name = a.find("name");
    auto count = a.find("count");
    if (name == a.end() || count == a.end() || !name->second.isString() || !count->second.isInteger()) {
      return std::nullopt;
    }
    return Record(*name->second.stringIf(), *count->second.integerIf());
  }
  friend bool operator==(const Record& a, const Record& b) {
    return a.name == b.name && a.count == b.count;
  }
};

const LocalValue<std::string> TEXT{"TEXT"};
const LocalValue<StringMap> MAP{"MAP"};
const LocalValue<Value::Dictionary> ANY_MAP{"ANY_MAP"};
const LocalObject<Record> RECORD{"RECORD"};

class LocalStorageTest : public ::testing::TestWithParam<PeltoStorageEnum> {
 protected:
  void SetUp() override { storage_ = pelto::makeLocalStorage(GetParam()); }
  bool isKeychain() const { return GetParam() == PeltoStorageEnum::KEYCHAIN; }

  pelto::test::TemporaryDataDirectory directory_;
  std::shared_ptr<LocalStorageType> storage_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothBackEnds, LocalStorageTest,
                         ::testing::Values(PeltoStorageEnum::KEYCHAIN, PeltoStorageEnum::USERDEFAULTS),
                         [](const auto& info) {
                           return info.param == PeltoStorageEnum::KEYCHAIN ? "Keychain" : "UserDefaults";
                         });

TEST_P(LocalStorageTest, StoresReadsAndRemovesEveryKeyKind) {
  EXPECT_FALSE(storage_->get(TEXT));
  EXPECT_TRUE(storage_->set(std::string("token"), TEXT));
  EXPECT_EQ(storage_->get(TEXT), "token");
  EXPECT_TRUE(storage_->set(std::string("second"), TEXT));
  EXPECT_EQ(storage_->get(TEXT), "second");

  StringMap map{{"device-a", "t1"}, {"device-b", "t2"}};
  EXPECT_TRUE(storage_->set(map, MAP));
  EXPECT_EQ(storage_->get(MAP), map);

  Value::Dictionary any{{"when", pelto::platform::dateFromMillisecondsSince1970(1523023509123)},
                        {"nested", Value::Dictionary{{"list", Value::Array{1, "x"}}}}};
  EXPECT_TRUE(storage_->set(any, ANY_MAP));
  EXPECT_EQ(storage_->get(ANY_MAP), any);

  EXPECT_TRUE(storage_->set(Record("r", 3), RECORD));
  EXPECT_EQ(storage_->get(RECORD), Record("r", 3));
  // An object is stored as its attribute map under the key's own string.
  EXPECT_EQ(storage_->get(LocalValue<Value::Dictionary>{"RECORD"}), Record("r", 3).attributes());

  for (const auto& key : {std::string("TEXT"), std::string("MAP"), std::string("RECORD")}) {
    EXPECT_TRUE(storage_->setValue(std::nullopt, key)) << key;
  }
  EXPECT_FALSE(storage_->get(TEXT));
  EXPECT_FALSE(storage_->get(MAP));
  EXPECT_TRUE(storage_->set(std::optional<Record>(), RECORD) == !isKeychain());  // already gone
  EXPECT_FALSE(storage_->get(RECORD));
}

TEST_P(LocalStorageTest, RemovingANeverWrittenKeyFailsOnlyInTheKeychain) {
  EXPECT_EQ(storage_->set(std::nullopt, TEXT), !isKeychain());
  EXPECT_FALSE(storage_->get(TEXT));
}

TEST_P(LocalStorageTest, StoredValuesOfAnotherTypeReadAsNothing) {
  struct Case {
    const char* key;
    Value stored;
  } cases[] = {
      {"PELTO_PUSH_TOKEN", Value(42)},
      {"PELTO_PUSH_TOKEN", Value(Value::Dictionary{})},
      {"MAP", Value("text")},
      {"MAP", Value(Value::Dictionary{{"a", "ok"}, {"b", 2}})},  // not every entry a string
      {"ANY_MAP", Value(Value::Array{})},
      {"RECORD", Value("text")},
      {"RECORD", Value(Value::Dictionary{{"name", "only"}})},            // missing entry
      {"RECORD", Value(Value::Dictionary{{"name", 1}, {"count", 1}})},   // wrong type
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(storage_->setValue(c.stored, c.key));
    EXPECT_FALSE(storage_->get(LocalStorageKeys::pushToken));
    EXPECT_EQ(storage_->get(LocalValue<std::string>{c.key}).has_value(), c.stored.isString());
    EXPECT_FALSE(storage_->get(MAP));
    EXPECT_FALSE(storage_->get(ANY_MAP));
    EXPECT_FALSE(storage_->get(RECORD));
    // A rejected entry is left as it was.
    EXPECT_EQ(storage_->getValue(c.key), c.stored);
    storage_->setValue(std::nullopt, c.key);
  }
}

TEST_P(LocalStorageTest, CopiesAreInterchangeable) {
  auto again = pelto::makeLocalStorage(GetParam());
  ASSERT_TRUE(storage_->set(std::string("v"), TEXT));
  EXPECT_EQ(again->get(TEXT), "v");
  ASSERT_TRUE(again->set(std::nullopt, TEXT));
  EXPECT_FALSE(storage_->get(TEXT));
}

TEST_P(LocalStorageTest, RefusesValuesTooDeepToReadBackAndKeepsTheOldOne) {
  Value deep = 1;
  for (std::size_t i = 0; i <= pelto::platform::KeyedArchiver::MAX_NESTING_DEPTH; ++i) {
    deep = Value(Value::Array{std::move(deep)});
  }
  ASSERT_TRUE(storage_->set(Value::Dictionary{{"ok", 1}}, ANY_MAP));
  EXPECT_FALSE(storage_->set(Value::Dictionary{{"deep", deep}}, ANY_MAP));
  EXPECT_EQ(storage_->get(ANY_MAP), (Value::Dictionary{{"ok", 1}}));
}

TEST(KeychainStorage, KeepsOneItemPerServiceAndAccount) {
  pelto::test::TemporaryDataDirectory directory;
  KeychainStorage pelto("Pelto");
  KeychainStorage other("Other");
  ASSERT_TRUE(pelto.set(std::string("first"), TEXT));
  ASSERT_TRUE(pelto.set(std::string("second"), TEXT));
  EXPECT_FALSE(other.get(TEXT));
  ASSERT_TRUE(other.set(std::string("mine"), TEXT));
  EXPECT_EQ(pelto.get(TEXT), "second");

  // Exactly one item holds the second value: one delete removes it.
  Data out;
  ASSERT_EQ(Keychain::copyMatching({"Pelto", "TEXT"}, out), Keychain::SUCCESS);
  EXPECT_EQ(PeltoLocalValueType<std::string>::unarchive(out), "second");
  EXPECT_EQ(Keychain::deleteItem({"Pelto", "TEXT"}), Keychain::SUCCESS);
  EXPECT_EQ(Keychain::copyMatching({"Pelto", "TEXT"}, out), Keychain::ITEM_NOT_FOUND);
  EXPECT_EQ(other.get(TEXT), "mine");
}

TEST(KeychainStorage, ItemsThatAreNoArchiveReadAsNothingAndAreRepairedByTheNextWrite) {
  pelto::test::TemporaryDataDirectory directory;
  KeychainStorage storage("Pelto");
  for (const Data& stored : {Data{}, Data{1, 2, 3}, pelto::platform::dataFromString("plain text"),
                             Data{'P', 'L', 'T', 'A', 1, 1, 0xFF, 0xFF, 0xFF, 0xFF}}) {
    ASSERT_EQ(Keychain::deleteThenAdd({"Pelto", "PELTO_PUSH_TOKEN"}, stored), Keychain::SUCCESS);
    EXPECT_FALSE(storage.get(LocalStorageKeys::pushToken));
    ASSERT_TRUE(storage.set(std::string("fixed"), LocalStorageKeys::pushToken));
    EXPECT_EQ(storage.get(LocalStorageKeys::pushToken), "fixed");
  }
}

TEST(KeychainStorage, ADamagedKeychainFileReadsAsNothingAndIsReplacedByTheNextWrite) {
  pelto::test::TemporaryDataDirectory directory;
  KeychainStorage storage("Pelto");
  ASSERT_TRUE(storage.set(std::string("token"), LocalStorageKeys::pushToken));
  auto file = directory.path() / Keychain::FILE_NAME;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  {
    std::ofstream garbage(file, std::ios::binary);
    garbage << std::string(4096, '\x17');
  }
  EXPECT_FALSE(storage.get(LocalStorageKeys::pushToken));
  ASSERT_TRUE(storage.set(std::string("again"), LocalStorageKeys::pushToken));
  EXPECT_EQ(storage.get(LocalStorageKeys::pushToken), "again");
}

TEST(UserDefaultsStorage, KeepsValuesAsTheyAreWithoutArchive) {
  pelto::test::TemporaryDataDirectory directory;
  auto defaults = pelto::platform::UserDefaults::standard();
  UserDefaultsStorage storage(defaults);
  ASSERT_TRUE(storage.set(std::string("tok"), LocalStorageKeys::pushToken));
  EXPECT_EQ(defaults->object("PELTO_PUSH_TOKEN"), Value("tok"));
  defaults->set(7, "PELTO_PUSH_TOKEN");
  EXPECT_FALSE(storage.get(LocalStorageKeys::pushToken));
}

TEST(LocalStorageKeys, HaveTheExactKeyStrings) {
  EXPECT_EQ(LocalStorageKeys::pushToken.key, "PELTO_PUSH_TOKEN");
  EXPECT_EQ(LocalStorageKeys::currentCredential.key, "PELTO_CURRENT_CREDENTIAL");
  EXPECT_EQ(LocalStorageKeys::allCredentials.key, "PELTO_ALL_CREDENTIALS");
  EXPECT_EQ(LocalStorageKeys::events.key, "PELTO_EVENTS");
}

TEST(PeltoStorageEnum, ComesFromItsRawValueOnly) {
  EXPECT_EQ(pelto::peltoStorageEnumFromRawValue(0), PeltoStorageEnum::KEYCHAIN);
  EXPECT_EQ(pelto::peltoStorageEnumFromRawValue(1), PeltoStorageEnum::USERDEFAULTS);
  for (std::int64_t raw : {-1, 2, 1000}) EXPECT_FALSE(pelto::peltoStorageEnumFromRawValue(raw)) << raw;
  EXPECT_EQ(static_cast<int>(PeltoStorageEnum::USERDEFAULTS), 1);
}

TEST(PeltoLocalValueType, ArchivesAndTestsTheTypeOnTheWayBack) {
  auto text = PeltoLocalValueType<std::string>::archive("hello");
  ASSERT_TRUE(text);
  EXPECT_EQ(PeltoLocalValueType<std::string>::unarchive(*text), "hello");
  EXPECT_FALSE(PeltoLocalValueType<StringMap>::unarchive(*text));
  auto map = PeltoLocalValueType<StringMap>::archive({{"a", "b"}});
  ASSERT_TRUE(map);
  EXPECT_EQ(PeltoLocalValueType<StringMap>::unarchive(*map), (StringMap{{"a", "b"}}));
  EXPECT_EQ(PeltoLocalValueType<Value::Dictionary>::unarchive(*map), (Value::Dictionary{{"a", "b"}}));
  EXPECT_FALSE(PeltoLocalValueType<std::string>::unarchive(*map));
  EXPECT_FALSE(PeltoLocalValueType<std::string>::unarchive(Data{}));
}
