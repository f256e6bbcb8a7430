// The registry API over the Win32 backend, run under wine: the behaviour
// the programs rely on, as the POSIX store gives it.
#include "common/Registry.h"
#include "common/SettingsKey.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kavo;

namespace {

// A key apart from the settings key; SetUp and TearDown empty it, so each test starts with no
// values and leaves none.
constexpr const char* kTestKey = "Software\\KAVO\\RegistryWin32Test";

class RegistryWin32 : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Only the values are deleted. The key itself stays, and a missing key is not created.
    static void clear()
    {
        if (auto key = RegistryKey::open(Hive::CurrentUser, kTestKey, Access::All, false))
            for (const auto& name : key->valueNames())
                key->deleteValue(name);
    }
    static std::unique_ptr<RegistryKey> key(Access access = Access::All, bool create = true)
    {
        return RegistryKey::open(Hive::CurrentUser, kTestKey, access, create);
    }
};

TEST_F(RegistryWin32, StringsKeepTheirExactBytes)
{
    auto k = key();
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->writeString("IpAddress", "10.010.0.1"));
    // Size 4 for a one-character string pads the stored data with zero bytes: '1',0,0,0, which
    // still reads back as "1".
    ASSERT_TRUE(k->writeString("LastUpdate", "1", 4));   // as Flashpost writes it
    // Size 3 keeps only "abc", with no terminator stored.
    ASSERT_TRUE(k->writeString("Cut", "abcdef", 3));
    EXPECT_EQ(k->readRaw("IpAddress")->data,
              (std::vector<std::uint8_t>{'1', '0', '.', '0', '1', '0', '.', '0', '.', '1', 0}));
    EXPECT_EQ(k->readRaw("LastUpdate")->type, RegSz);
    EXPECT_EQ(k->readRaw("LastUpdate")->data, (std::vector<std::uint8_t>{'1', 0, 0, 0}));
    EXPECT_EQ(k->readString("LastUpdate"), "1");
    EXPECT_EQ(k->readString("Cut"), "abc");
    EXPECT_EQ(k->readString("Missing"), "");
    EXPECT_FALSE(k->readRaw("Missing"));
    // In the registry's own order here.
    auto names = k->valueNames();
    // Sorted first, since the test does not depend on the order the registry lists names in.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Cut", "IpAddress", "LastUpdate"}));
}

TEST_F(RegistryWin32, NamesCompareWithoutRegardToCase)
{
    auto k = key();
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->writeString("ApIpAddress", "10.0.0.2"));
    EXPECT_EQ(k->readString("apipaddress"), "10.0.0.2");
    EXPECT_TRUE(k->deleteValue("APIPADDRESS"));
    EXPECT_FALSE(k->readRaw("ApIpAddress"));
    // Deleting the now-missing value a second time still returns true.
    EXPECT_TRUE(k->deleteValue("ApIpAddress")) << "a missing value is not a failure";
}

TEST_F(RegistryWin32, AnotherTypeIsAnErrorForReadString)
{
    auto k = key();
    ASSERT_TRUE(k);
    // A REG_DWORD is written under a name that readString is then asked for, so the type check
    // must throw.
    ASSERT_TRUE(k->writeRaw("Count", {RegDword, {7, 0, 0, 0}}));
    EXPECT_EQ(k->readRaw("Count")->type, RegDword);
    try {
        k->readString("Count");
        ADD_FAILURE() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for 'Count'");
    }
}

TEST_F(RegistryWin32, AKeyOpenedForReadingWritesNothing)
{
    EXPECT_FALSE(RegistryKey::open(Hive::CurrentUser, "Software\\KAVO\\NoSuchKey", Access::Read, false));
    // create with Read access still makes the key, but the handle is not writable.
    auto reader = key(Access::Read, true);  // created, as on Windows
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->writable());
    EXPECT_FALSE(reader->writeString("IpAddress", "10.0.0.1"));
    // A fresh full-access handle confirms that the refused write stored nothing.
    EXPECT_FALSE(key()->readRaw("IpAddress"));
    ASSERT_TRUE(key()->writeString("IpAddress", "10.0.0.1"));
    // The reader cannot delete a value written through another handle, yet it can still read that
    // value.
    EXPECT_FALSE(reader->deleteValue("IpAddress"));
    EXPECT_EQ(reader->readString("IpAddress"), "10.0.0.1");
}

TEST_F(RegistryWin32, TheRunValuesAreDeletedTogether)
{
    {
        auto run = RegistryKey::open(Hive::CurrentUser, settings::kKeyPath, Access::All, true);
        ASSERT_TRUE(run);
        for (const char* name : {settings::kApIpAddress, settings::kIpAddress, settings::kApVersion,
                                 settings::kLastUpdate})
            ASSERT_TRUE(run->writeString(name, "x"));
    }
    settings::deleteRunValues();
    auto run = RegistryKey::open(Hive::CurrentUser, settings::kKeyPath, Access::Read, false);
    ASSERT_TRUE(run);
    // All four values written are run values, so the key is left with none.
    EXPECT_TRUE(run->valueNames().empty());
}

}  // namespace
