// The demo's address book (demo/contacts.vcf) as the contact picker lists it: each name as a
// person writes it, whatever its script, one row per phone number.

#include "Platform/Contacts/ContactPickerViewController.hpp"
#include "Platform/Foundation/Data.hpp"

#include <gtest/gtest.h>

using namespace ombrix;

namespace {

TEST(DemoAddressBook, PickerListsEachNameAsWritten)
{
    auto bytes = dataWithContentsOfRegularFile(std::string(OMBRIX_DEMO_DIR) + "/contacts.vcf");
    ASSERT_TRUE(bytes);
    auto picker = std::make_shared<ContactPickerViewController>(ContactStore::fromVCard(stringFromData(*bytes)));
    picker->view();
    std::vector<std::string> titles;
    for (const auto& row : picker->rowButtons()) titles.push_back(row->titleLabel()->text().value_or(""));
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "王小明  +86 138-0013-8000",
                          "Na Li  +86 139 1234 5678",
                          "Na Li  010-6552-9988",
                          "Anna Maria van Dijk  +31 (6) 1234 5678",
                          "David 陈  +86 137 0000 1234",
                          "山田太郎  +81 90-1234-5678",
                      }));
}

} // namespace
