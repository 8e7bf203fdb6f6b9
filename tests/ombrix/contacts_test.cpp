// The contacts request: the picker as a screen in the tree over a vCard source, the cleaning of
// names and numbers, the answer 0.3 s after the choice, and a cancel that ends the request unanswered.

#include "ContainerFixture.hpp"

#include "Classes/OBBridgeRequest.hpp"

#include "Platform/Contacts/ContactPickerViewController.hpp"
#include "Platform/Foundation/Log.hpp"

#include <fstream>

using namespace ombrix;

namespace {

// Three cards back both the file source and the parser test. The first has a structured name, a
// cell number and a TEL value folded onto a second line that begins with a space. The second has
// only a formatted name and a uri-valued number behind a group prefix. The third has no number.
const char* const kCards = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:张;三 丰;;;\r\nFN:张三丰\r\n"
                           "TEL;TYPE=CELL:+86 138-0013 8000\r\nTEL:010\r\n 8888 8888\r\nEND:VCARD\r\n"
                           "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Only Formatted\r\nitem1.TEL;VALUE=uri:tel:+1-202-555-0100\r\n"
                           "END:VCARD\r\nBEGIN:VCARD\r\nN:No;Phone\r\nEND:VCARD\r\n";

// Each test here starts with a picker source read from a file in the fixture's folder, so the
// cards it shows come only from what that file holds.
class Contacts : public ContainerFixture {
protected:
    void SetUp() override
    {
        ContainerFixture::SetUp();
        const auto path = folder_ / "contacts.vcf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the setting names it.
        std::ofstream(path) << kCards;
        Settings::shared().set(ContactStore::kVCardFileSetting, path.string());
    }
    // Opens the picker through the bridge with a request that appends each delivered string to
    // answers_. It settles so the presentation ends, and returns null if what stands over the host
    // screen is not a picker.
    std::shared_ptr<ContactPickerViewController> ask()
    {
        Ombrix::showContactPickerWithContactCallback(
            OBBridgeRequest::withDelivery("contacts", [this](const std::string& a) { answers_.push_back(a); }));
        settle();
        return std::dynamic_pointer_cast<ContactPickerViewController>(hostScreen_->presentedViewController());
    }
    // Every answer delivered, in order; tests expecting no answer check it stays empty.
    std::vector<std::string> answers_;
};

} // namespace

TEST_F(Contacts, NumbersAndNamesAreCleaned)
{
    const std::pair<std::string, std::string> numbers[] = {
        {"+86 138-0013-8000", "13800138000"},
        {" +86 138 0013 8000", "13800138000"},       // spaces go first, so the prefix is found
        {"+1 (202) 555-0100", "+1(202)5550100"},      // another prefix and parentheses stay
        {"138+8600", "138+8600"},                     // "+86" later on stays
        {"138\u00A00013\u00A08000", "13800138000"},   // no-break spaces go
        {"", ""},
    };
    // The raw input is streamed on failure, so a broken case names itself.
    for (const auto& [raw, clean] : numbers)
        EXPECT_EQ(Ombrix::cleanedPhoneNumber(raw), clean) << raw;
    EXPECT_EQ(Ombrix::cleanedContactName("张 三丰"), "张三丰");
    EXPECT_EQ(Ombrix::cleanedContactName("A\u00A0B C"), "A\u00A0BC");
}

TEST_F(Contacts, ListWritesNamesAsPeopleDo)
{
    struct Case {
        const char* family;
        const char* given;
        const char* shown;
    } cases[] = {
        {"Li", "Na", "Na Li"},
        {"van Dijk", "Anna Maria", "Anna Maria van Dijk"},
        {"Müller-Lüdenscheidt", "Jürgen", "Jürgen Müller-Lüdenscheidt"},
        {"张", "三", "张三"},
        {"张", "三 丰", "张三 丰"},           // the person's own spaces stay
        {"山田", "太郎", "山田太郎"},
        {"さとう", "ハナコ", "さとうハナコ"}, // kana
        {"김", "민수", "김민수"},
        {"王", "小明2", "王小明2"},           // digits count for neither side
        {"陈", "David", "David 陈"},          // mixed: as written in Latin text
        {"O'Brien", "李", "李 O'Brien"},
        {"Иванов", "Иван", "Иван Иванов"},
        {"", "Only Formatted", "Only Formatted"},
        {"王", "", "王"},
        {"", "", ""},
    };
    // Only the family and given names reach displayName; the empty third field leaves the contact
    // without numbers.
    for (const auto& c : cases)
        EXPECT_EQ(displayName(Contact{c.family, c.given, {}}), c.shown) << c.family << " / " << c.given;
}

TEST_F(Contacts, RowShowsTheWrittenNameWhileTheAnswerKeepsFamilyThenGiven)
{
    // Replaces the file SetUp wrote, before ask() reads it, so the picker shows a single card.
    std::ofstream(folder_ / "contacts.vcf") << "BEGIN:VCARD\r\nN:van Dijk;Anna Maria;;;\r\nTEL:+31 6 1234\r\nEND:VCARD\r\n";
    auto picker = ask();
    ASSERT_TRUE(picker);
    ASSERT_EQ(picker->rowButtons().size(), 1u);
    EXPECT_EQ(picker->rowButtons()[0]->titleLabel()->text(), std::optional<std::string>("Anna Maria van Dijk  +31 6 1234"));
    picker->rowButtons()[0]->tap();
    settle();
    // The answer joins family and given names with their spaces removed, unlike the row title, and
    // holds the number cleaned.
    EXPECT_EQ(answers_, std::vector<std::string>{R"({"method":"contacts","data":{"name":"vanDijkAnnaMaria","phone":"+3161234"}})"});
}

TEST_F(Contacts, VCardSource)
{
    // Parses the same string directly, without the file or the setting.
    auto store = ContactStore::fromVCard(kCards);
    ASSERT_EQ(store.contacts().size(), 3u);
    EXPECT_EQ(store.contacts()[0].familyName, "张");
    EXPECT_EQ(store.contacts()[0].givenName, "三 丰");
    // The folded line rejoins without its leading space, which turns "010" plus " 8888 8888" into
    // "0108888 8888".
    EXPECT_EQ(store.contacts()[0].phoneNumbers, (std::vector<std::string>{"+86 138-0013 8000", "0108888 8888"}));
    EXPECT_EQ(store.contacts()[1].givenName, "Only Formatted");
    // The "tel:" scheme of the uri value is dropped, leaving the bare number.
    EXPECT_EQ(store.contacts()[1].phoneNumbers, std::vector<std::string>{"+1-202-555-0100"});
    EXPECT_TRUE(store.contacts()[2].phoneNumbers.empty());
}

TEST_F(Contacts, ChoiceIsAnsweredAfterAPause)
{
    auto picker = ask();
    ASSERT_TRUE(picker);
    // Two rows come from the first card's numbers and one from the second card; the third card has
    // none.
    ASSERT_EQ(picker->rowButtons().size(), 3u) << "one row per number";
    Log::Capture log;
    picker->rowButtons()[0]->tap();
    ombrix::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(answers_.empty()) << "not at once";
    // The pause runs from the choice, alongside the picker's own closing, not after it.
    clock_->advance(0.29);
    ombrix::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(answers_.empty());
    // 0.29 + 0.02 = 0.31 s, past the 0.3 s pause, so the answer arrives only after this step.
    clock_->advance(0.02);
    ombrix::RunLoop::main().runUntilIdle();
    EXPECT_EQ(answers_, std::vector<std::string>{R"({"method":"contacts","data":{"name":"张三丰","phone":"13800138000"}})"});
    settle();
    EXPECT_FALSE(hostScreen_->presentedViewController()) << "the picker closed itself";
    EXPECT_EQ(answers_.size(), 1u);
    // The capture began before the tap, so it covers the whole choice and answer path.
    EXPECT_EQ(log.text().find("138"), std::string::npos) << "no number in the log";
    EXPECT_EQ(log.text().find("张"), std::string::npos) << "no name in the log";
}

TEST_F(Contacts, CancelAnswersNothing)
{
    auto picker = ask();
    ASSERT_TRUE(picker);
    picker->cancelButton()->tap();
    settle();
    EXPECT_FALSE(hostScreen_->presentedViewController());
    EXPECT_TRUE(answers_.empty());
    // The request held for contacts is closed even though nothing was delivered.
    EXPECT_FALSE(Ombrix::shareInstance()->contackInfoCallback()->isOpen()) << "the request has ended";
    // The picker still exists through the local pointer, but pick refuses once it has closed.
    EXPECT_FALSE(picker->pick(0)) << "a closed picker picks nothing";
}
