#pragma once
// ContactPickerViewController: a screen that lists the phone numbers of the contacts a source
// gives and lets the user pick one or cancel, as the platform's address-book picker does when it
// shows phone numbers only. It is a plain view tree: one row button per phone number, titled with
// the contact's name as displayName() writes it, two spaces and the number, under a "取消" button;
// the host's user taps, a test calls pick() or cancel(). Either way the picker dismisses itself; a
// choice is told to its delegate at once, as the dismissal starts, a cancel when the dismissal has
// completed. A picker taken away by a dismissal from below (the screen it stands on leaves)
// without a choice counts as cancelled: its delegate hears the cancel when it has gone.
//
//   auto picker = std::make_shared<ContactPickerViewController>(ContactStore::fromSettings());
//   picker->setDelegate(host);                      // weak
//   top->presentViewController(picker, true);
//   picker->pick(0);                                // the first number shown
//
// Contacts come from the host: a store built from vCard text (FN/N and TEL lines of vCard 2.1,
// 3.0 and 4.0, folded lines joined), typically the file named by the setting "contacts.vcardFile".
// Nothing here logs a name or a number. Main thread only.

#include "Platform/UI/Button.hpp"
#include "Platform/UI/ViewController.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

struct Contact {
    std::string familyName;
    std::string givenName;
    std::vector<std::string> phoneNumbers;
};

// The contact's name as a person writes it, for the list a person reads: family name directly
// followed by given name when every letter of both is Chinese, Japanese or Korean ("王小明");
// otherwise given name, a space, family name ("Anna Maria van Dijk"), a name that mixes a CJK part
// with a Latin one included ("David 陈"), as such names are written in Latin text. A missing part
// leaves no stray space. Scripts are told by GLib's Unicode tables; digits, punctuation and marks
// count for neither side.
std::string displayName(const Contact& contact);

class ContactStore {
public:
    static constexpr const char* kVCardFileSetting = "contacts.vcardFile";

    explicit ContactStore(std::vector<Contact> contacts = {}) : contacts_(std::move(contacts)) {}
    // Reads vCard text; cards without a phone number are kept (they show no row).
    static ContactStore fromVCard(const std::string& text);
    // The vCard file named by the setting; an empty store when it is unset or unreadable.
    static ContactStore fromSettings();

    const std::vector<Contact>& contacts() const { return contacts_; }

private:
    std::vector<Contact> contacts_;
};

class ContactPickerViewController;

class ContactPickerDelegate {
public:
    virtual ~ContactPickerDelegate() = default;
    virtual void contactPickerDidSelectPhoneNumber(ContactPickerViewController&, const Contact&, const std::string&) {}
    virtual void contactPickerDidCancel(ContactPickerViewController&) {}
};

class ContactPickerViewController : public ViewController {
public:
    explicit ContactPickerViewController(ContactStore store);

    void setDelegate(std::weak_ptr<ContactPickerDelegate> delegate) { delegate_ = std::move(delegate); }

    // One row per phone number, in the store's order.
    struct Row {
        size_t contact;
        size_t number;
    };
    const std::vector<Row>& rows() const { return rows_; }
    const std::vector<std::shared_ptr<Button>>& rowButtons() const { return rowButtons_; }
    const std::shared_ptr<Button>& cancelButton() const { return cancelButton_; }

    // The row's number is chosen; false for a row that does not exist.
    bool pick(size_t row);
    void cancel();
    // True once a number was chosen, the picker was cancelled or taken away: it picks nothing more.
    bool hasEnded() const { return answered_; }

    void viewDidLoad() override;
    void viewDidDisappear(bool animated) override;

private:
    ContactStore store_;
    std::weak_ptr<ContactPickerDelegate> delegate_;
    std::vector<Row> rows_;
    std::vector<std::shared_ptr<Button>> rowButtons_;
    std::shared_ptr<Button> cancelButton_;
    bool answered_ = false;
};

} // namespace ombrix
